/*
 * Reads and upserts one tel_tariff row by name and passes the connection's result code straight
 * back, so the caller tells a missing row from a failure by that code alone.
 */
#include "TariffTable.h"

#include "Connection.h"

int TariffTable::read(Connection& connection, const QString& name, Stored& out)
{
    QList<Value> row;
    const int code =
        connection.selectInto(QStringLiteral("SELECT body, source, saved_at FROM tel_tariff WHERE name = ?"),
                              {name}, {ColumnType::Text, ColumnType::Text, ColumnType::DateTime}, row);
    // Assigned only on success, so after no row or an error the caller's earlier tariff stands; a
    // NULL body or source becomes an empty string.
    if (code == Connection::Ok)
        out = {row[0].toText().value_or(QString()), row[1].toText().value_or(QString()), row[2].toDateTime()};
    return code;
}

int TariffTable::save(Connection& connection, const QString& name, const Stored& tariff)
{
    return connection.execute(
        QStringLiteral("INSERT INTO tel_tariff (name, body, source, saved_at) VALUES (?, ?, ?, ?)"
                       " ON CONFLICT (name) DO UPDATE SET body = excluded.body,"
                       " source = excluded.source, saved_at = excluded.saved_at"),
        {name, tariff.body, tariff.source, tariff.savedAt});
}
