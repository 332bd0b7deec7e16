#include "Queries.h"

#include "database/Connection.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <gtest/gtest.h>

void run(Connection& connection, const QString& sql)
{
    QSqlQuery q(connection.database());
    EXPECT_TRUE(q.exec(sql)) << sql.toStdString() << ": " << q.lastError().text().toStdString();
}

QStringList rows(Connection& connection, const QString& sql, const QString& nullText)
{
    QSqlQuery q(connection.database());
    if (!q.exec(sql)) {
        ADD_FAILURE() << sql.toStdString() << ": " << q.lastError().text().toStdString();
        return {};
    }
    QStringList out;
    while (q.next()) {
        QStringList cells;
        for (int i = 0; i < q.record().count(); ++i)
            cells << (q.isNull(i) ? nullText : q.value(i).toString());
        out << cells.join(u'|');
    }
    return out;
}

void rejectInserts(Connection& connection, const QString& table, const QString& when)
{
    if (connection.engine() == Engine::SQLite) {
        const QString condition = when.isEmpty() ? QString() : QStringLiteral(" WHEN ") + when;
        // An error of the statement, not a constraint (RAISE would be one): SQLite's word for
        // a failure that is not the row's.
        run(connection, QStringLiteral("CREATE TRIGGER reject_%1 BEFORE INSERT ON %1%2"
                                       " BEGIN SELECT json('rejected by the test'); END")
                            .arg(table, condition));
        return;
    }
    const QString condition = when.isEmpty() ? QString() : QStringLiteral(" WHEN (%1)").arg(when);
    run(connection, QStringLiteral("CREATE OR REPLACE FUNCTION reject_row() RETURNS trigger LANGUAGE plpgsql"
                                   " AS $$BEGIN RAISE EXCEPTION 'rejected by the test'; END$$"));
    run(connection, QStringLiteral("CREATE TRIGGER reject_%1 BEFORE INSERT ON %1 FOR EACH ROW%2"
                                   " EXECUTE FUNCTION reject_row()")
                        .arg(table, condition));
}

void acceptInserts(Connection& connection, const QString& table)
{
    run(connection, connection.engine() == Engine::SQLite
                        ? QStringLiteral("DROP TRIGGER reject_%1").arg(table)
                        : QStringLiteral("DROP TRIGGER reject_%1 ON %1").arg(table));
}
