#include "BenchHotel.h"

#include "CallFile.h"
#include "RawDb.h"
#include "app/Simulator.h"
#include "database/Connection.h"
#include "database/DataObject.h"
#include "database/Schema.h"
#include "posting/ExpenseItems.h"

#include <QFile>

namespace
{
QList<QByteArray> callColumns()
{
    QList<QByteArray> columns;
    for (const ColumnDef& c : DataObjects::callColumns())
        columns << c.dbColumn.toUtf8();
    return columns;
}

void fillCall(const QStringList& fields, std::vector<QByteArray>& row)
{
    row.resize(size_t(fields.size()));
    for (qsizetype i = 0; i < fields.size(); ++i)
        row[size_t(i)] = fields[i].toUtf8();
}
} // namespace

QStringList BenchHotel::roomNumbers()
{
    QStringList rooms;
    for (int floor = 1; floor <= 20; ++floor)
        for (int room = 1; room <= 50; ++room)
            rooms << QStringLiteral("%1%2").arg(floor).arg(room, 2, 10, QLatin1Char('0'));
    return rooms;
}

QStringList BenchHotel::extensions()
{
    QStringList list;
    for (const QString& room : roomNumbers())
        list << QLatin1Char('8') + room;
    return list;
}

bool BenchHotel::load(const QByteArray& table, const QList<QByteArray>& columns, long long rows,
                      const std::function<void(long long, std::vector<QByteArray>&)>& fill, QString* error)
{
    long long i = 0;
    const long long n = m_raw.bulkInsert(table, columns, [&](std::vector<QByteArray>& row) {
        if (i >= rows)
            return false;
        fill(i++, row);
        return true;
    });
    if (n == rows)
        return true;
    *error = QStringLiteral("loading %1 failed: %2").arg(QString::fromUtf8(table), m_raw.lastError());
    return false;
}

bool BenchHotel::create(QString* error)
{
    if (!Schema::create(m_connection)) {
        *error = QStringLiteral("schema: ") + m_connection.errorText();
        return false;
    }
    const QStringList rooms = roomNumbers();
    // The account column starts empty: the first read writes every room's open account,
    // the reads after it find nothing to change.
    const bool ok =
        load(
            "frt_roomtel", {"roomno", "telno", "lasttime", "lasttelno", "lastTotal", "acno", "acnotime"},
            Rooms,
            [&](long long i, std::vector<QByteArray>& row) {
                row = {rooms[i].toUtf8(), "8" + rooms[i].toUtf8(), "2026-12-01 00:00:00", "", "0",
                       QByteArray(),      accountTime().toUtf8()};
            },
            error) &&
        load(
            "fcount", {"acno", "room", "checkout"}, Accounts,
            [&](long long i, std::vector<QByteArray>& row) {
                // Every room has a guest, so that every call is charged: the first account of
                // each room is open; of the rest, which are spread at random, about 1% are.
                const quint32 r = m_rng();
                const bool guestOfRoom = i < Rooms;
                row = {"A" + QByteArray::number(i).rightJustified(7, '0'),
                       rooms[guestOfRoom ? i : r % Rooms].toUtf8(),
                       guestOfRoom || (r / Rooms) % 100 == 0 ? "0" : "1"};
            },
            error) &&
        load(
            "sys_parameter", {"name", "value"}, 1,
            [](long long, std::vector<QByteArray>& row) {
                row = {ExpenseItems::parameterKey().toUtf8(), "TEL"};
            },
            error) &&
        load(
            "pay_currency_class", {"code", "name", "register_class", "expense_class", "prc"}, 1,
            [](long long, std::vector<QByteArray>& row) {
                row = {"TEL", QStringLiteral("电话费").toUtf8(), "1", QStringLiteral("电话").toUtf8(), "0"};
            },
            error) &&
        storeFirstHalf(m_file, error);
    return ok && settle(error);
}

bool BenchHotel::storeFirstHalf(const CallFile& file, QString* error)
{
    return load(
        "h_frt_tel", callColumns(), file.storedCount(),
        [&](long long i, std::vector<QByteArray>& row) { fillCall(file.calls()[i], row); }, error);
}

bool BenchHotel::growHistory(long long rows, QString* error)
{
    if (rows <= m_history)
        return true;
    const QStringList list = extensions();
    // Older and older calls, one every 37 s back from the evening before the file's day;
    // generated oldest first, so that the history file reads as the switchboard wrote it.
    const QDateTime last(CallFile::day().addDays(-1), QTime(23, 59, 30), Qt::UTC);
    const long long from = m_history;
    QFile older(m_historyFile + QStringLiteral(".older"));
    if (!m_historyFile.isEmpty() && !older.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        *error = QStringLiteral("cannot write %1: %2").arg(older.fileName(), older.errorString());
        return false;
    }
    if (!load(
            "h_frt_tel", callColumns(), rows - from,
            [&](long long i, std::vector<QByteArray>& row) {
                const QDateTime when = last.addSecs(-37 * (rows - 1 - i));
                const QString line = Simulator::makeLine(m_rng, list, when);
                fillCall(line.split(QLatin1Char(' ')), row);
                if (older.isOpen())
                    older.write(line.toUtf8() + "\r\n");
            },
            error))
        return false;
    if (older.isOpen() && !prependToHistoryFile(older, error))
        return false;
    m_history = rows;
    return settle(error);
}

// The older calls go before the ones already kept: the file is rewritten with them first.
bool BenchHotel::prependToHistoryFile(QFile& older, QString* error)
{
    QFile kept(m_historyFile);
    if (m_history > 0) {
        if (!kept.open(QIODevice::ReadOnly)) {
            *error = QStringLiteral("cannot read %1: %2").arg(kept.fileName(), kept.errorString());
            return false;
        }
        while (!kept.atEnd())
            older.write(kept.read(1 << 20));
        kept.close();
    }
    older.close();
    if (older.error() != QFileDevice::NoError) {
        *error = QStringLiteral("cannot write %1: %2").arg(older.fileName(), older.errorString());
        return false;
    }
    QFile::remove(m_historyFile);
    if (!QFile::rename(older.fileName(), m_historyFile)) {
        *error = QStringLiteral("cannot rename %1 to %2").arg(older.fileName(), m_historyFile);
        return false;
    }
    return true;
}

// What a hotel's database looks like between bulk loads: SQLite's log folded back into the
// file, PostgreSQL's tables vacuumed and their statistics current (autovacuum's work). The
// load's pages are written out before anything is measured: a checkpoint still writing a
// million rows in the background would slow whatever runs next.
bool BenchHotel::settle(QString* error)
{
    const bool ok = m_raw.kind() == RawDb::Kind::SQLite
                        ? m_raw.exec("PRAGMA wal_checkpoint(TRUNCATE)")
                        : m_raw.exec("VACUUM ANALYZE") && m_raw.exec("CHECKPOINT");
    if (!ok)
        *error = m_raw.lastError();
    return ok;
}
