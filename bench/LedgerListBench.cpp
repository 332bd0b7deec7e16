/*
 * Times the reads behind the ledger's lists, some of them beside older statements for the same
 * list, on generated ledgers of each size asked for. For every size, run() sets up the tables,
 * loads the same calls into history and ledger over a raw connection, builds the indexes, and then
 * takes a median for each figure. rowAt() works out a call from its number alone, so both tables
 * agree and a repeated run reads the same data.
 */
#include "LedgerListBench.h"

#include "RawDb.h"
#include "Timing.h"
#include "database/CallStatement.h"
#include "database/Connection.h"
#include "database/HotelDb.h"
#include "database/Schema.h"
#include "database/SchemaIndexes.h"

#include <QDateTime>
#include <QFile>
#include <cstdio>
#include <functional>

namespace
{
void say(const QString& text)
{
    std::printf("%s\n", text.toUtf8().constData());
    std::fflush(stdout);
}

constexpr int Extensions = 1000;
// A busy hotel's calls a day: the ledger reaches back size / CallsPerDay days.
constexpr long long CallsPerDay = 20000;
const QDateTime LastCall(QDate(2026, 12, 14), QTime(23, 0), Qt::UTC);

struct LedgerRow {
    QDateTime when;
    QByteArray telno;
    const char* state;
    QByteArray reason;
};

// Call i, counted back from the last: of each 1000, 899 posted, 100 not charged and one
// waiting for the clerk or a posting.
LedgerRow rowAt(long long i)
{
    LedgerRow r;
    // 86400000 / 20000 makes 4320 ms between calls, so call 20000 lies exactly one day before the
    // last.
    r.when = LastCall.addMSecs(-qint64(double(i) * 86400000.0 / double(CallsPerDay)));
    // 7919 shares no factor with 1000, so 1000 calls in a row use each extension once: call 0 is
    // on 8100, call 1 on 81019. The state also depends on i % 1000, so an extension keeps one kind
    // of call, and all the waiting ones are on 8181.
    r.telno = "8" + QByteArray::number(100 + i * 7919 % Extensions);
    const long long k = i % 1000;
    // Calls 0 to 898 are posted, 899 to 998 not charged, and 999 waits. The waiting state changes
    // with each thousand: 999 is pending, 1999 late, 2999 uncertain.
    r.state = k < 899               ? "posted"
              : k < 999             ? "not_charged"
              : (i / 1000) % 3 == 0 ? "pending"
              : (i / 1000) % 3 == 1 ? "late"
                                    : "uncertain";
    r.reason = k < 899 ? QByteArray() : k < 999 ? QStringLiteral("分机不在对应表").toUtf8() : QByteArray();
    return r;
}

bool load(RawDb& raw, long long rows, QString* error)
{
    const QList<QByteArray> callColumns{"starttel", "telno",     "telname", "telzx",  "teldate",
                                        "teltime",  "telthtime", "teltype", "telsno", "telprc",
                                        "teltotal", "telmemo",   "endtel"};
    // The fields must stand in the order of callColumns. Both loads use them; a ledger row puts
    // its id before them and five more values after.
    const auto callFields = [](const LedgerRow& r, long long i) {
        return RawRow{"S",
                      r.telno,
                      "-",
                      "021",
                      r.when.date().toString(Qt::ISODate).toUtf8(),
                      r.when.time().toString(QStringLiteral("HH:mm:ss")).toUtf8(),
                      "00:01:30",
                      "L",
                      "6" + QByteArray::number(i % 10000000).rightJustified(7, '0'),
                      "0.3",
                      QByteArray::number(i % 50) + ".50",
                      "-",
                      "E"};
    };
    long long i = 0;
    // The callback ends the load by returning false, and the result must equal the row count, so a
    // load that stops short is a failure.
    if (raw.bulkInsert("h_frt_tel", callColumns, [&](RawRow& row) {
            if (i >= rows)
                return false;
            row = callFields(rowAt(i), i);
            ++i;
            return true;
        }) != rows) {
        *error = QStringLiteral("loading h_frt_tel: ") + raw.lastError();
        return false;
    }
    QList<QByteArray> ledgerColumns{"id"};
    ledgerColumns << callColumns << "state"
                  << "reason"
                  << "imported_at"
                  << "acno"
                  << "room";
    // Both callbacks share i: left at rows, the second would end at once and load nothing.
    i = 0;
    if (raw.bulkInsert("tel_posting", ledgerColumns, [&](RawRow& row) {
            if (i >= rows)
                return false;
            const LedgerRow r = rowAt(i);
            // Nine digits with leading zeros make the ids sort as text in the order of their
            // numbers: call 42 is L000000042.
            row = {"L" + QByteArray::number(i).rightJustified(9, '0')};
            const RawRow call = callFields(r, i);
            row.insert(row.end(), call.begin(), call.end());
            row.push_back(r.state);
            row.push_back(r.reason);
            row.push_back(r.when.addSecs(3).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toUtf8());
            row.push_back("A" + r.telno.mid(1));
            row.push_back(r.telno.mid(1));
            ++i;
            return true;
        }) != rows) {
        *error = QStringLiteral("loading tel_posting: ") + raw.lastError();
        return false;
    }
    return true;
}

// The lists' statements as they ran before they were paged: every open call sorted.
int oldWaitingList(Connection& connection)
{
    // Of 1,000,000 calls, 101,000 are in the four states asked for, and the LIMIT keeps 500 of
    // them.
    long long listed = 0;
    const QList<ColumnType> types(21, ColumnType::Text);
    int code = connection.selectRows(
        QStringLiteral("SELECT state, COUNT(*) FROM tel_posting WHERE state IN (?, ?, ?, ?) GROUP BY state"),
        {QStringLiteral("pending"), QStringLiteral("late"), QStringLiteral("uncertain"),
         QStringLiteral("not_charged")},
        {ColumnType::Text, ColumnType::Long}, [](QList<Value>&&) {});
    if (code == Connection::Ok)
        code = connection.selectRows(
            QStringLiteral(
                "SELECT id, starttel, telno, telname, telzx, CAST(teldate AS TEXT), CAST(teltime AS TEXT),"
                " CAST(telthtime AS TEXT), teltype, telsno, CAST(telprc AS TEXT), CAST(teltotal AS TEXT),"
                " telmemo, endtel, state, reason, acno, room, id, id, id FROM tel_posting"
                " WHERE state IN (?, ?, ?, ?)"
                " ORDER BY teldate DESC, teltime DESC, imported_at DESC, id LIMIT ?"),
            {QStringLiteral("pending"), QStringLiteral("late"), QStringLiteral("uncertain"),
             QStringLiteral("not_charged"), 500},
            types, [&](QList<Value>&&) { ++listed; });
    // An empty list is a failure too, so no time is reported for listing nothing.
    return code == Connection::Ok && listed > 0 ? Connection::Ok : -1;
}

// Leaves out not_charged, so it groups one call in 1000, against 101 in 1000 for the list above.
int oldWaitingSummary(Connection& connection)
{
    return connection.selectRows(
        QStringLiteral("SELECT state, reason, COUNT(*) FROM tel_posting WHERE state IN (?, ?, ?)"
                       " GROUP BY state, reason ORDER BY state, reason"),
        {QStringLiteral("pending"), QStringLiteral("late"), QStringLiteral("uncertain")},
        {ColumnType::Text, ColumnType::Text, ColumnType::Long}, [](QList<Value>&&) {});
}

struct Figure {
    QString what;
    std::function<bool()> work;
};
} // namespace

int LedgerListBench::run(const QString& name, const QString& url, const QList<long long>& sizes, int runs)
{
    int status = 0;
    for (long long size : sizes) {
        // mid(7) drops "sqlite:" and leaves the path. The file has to go before connect() opens
        // it, or the previous size's rows would still be there.
        if (url.startsWith(QLatin1String("sqlite:")))
            QFile::remove(url.mid(7));
        QString error;
        Connection connection(QStringLiteral("ledger_bench"));
        // Index builds and the older statements can take long on a large ledger, so the statement
        // limit is set to 0 before connecting.
        Connection::Timeouts unbounded = connection.timeouts();
        unbounded.statementS = 0;
        connection.setTimeouts(unbounded);
        if (!connection.connect(url)) {
            say(QStringLiteral("%1: %2").arg(name, connection.errorText()));
            return 1;
        }
        if (connection.engine() == Engine::PostgreSQL) {
            for (const char* table : {"h_frt_tel", "tel_posting"}) {
                if (connection.executeDirect(
                        QStringLiteral("DROP TABLE IF EXISTS %1").arg(QLatin1String(table))) !=
                    Connection::Ok) {
                    say(QStringLiteral("%1: %2").arg(name, connection.errorText()));
                    return 1;
                }
            }
        }
        // The commit makes the new tables visible to raw, which is a connection of its own.
        if (!Schema::createTables(connection) || connection.commit() != Connection::Ok) {
            say(QStringLiteral("%1: %2").arg(name, connection.errorText()));
            return 1;
        }
        const std::unique_ptr<RawDb> raw = RawDb::open(url, &error);
        const auto loadStart = Timing::Clock::now();
        QList<SchemaIndexes::PlannedBuild> builds;
        // The order matters: the planned indexes are built once the rows are in, and their commit
        // comes before VACUUM, which on PostgreSQL would wait for an open index build's locks. The
        // statistics then describe the full tables. The chain ends at the first failure, so a null
        // raw is not used.
        if (!raw || !load(*raw, size, &error) || !SchemaIndexes::plan(connection, builds) ||
            !SchemaIndexes::build(connection, builds, SchemaIndexes::Build::Plain, error) ||
            connection.commit() != Connection::Ok ||
            !raw->exec(raw->kind() == RawDb::Kind::SQLite ? "ANALYZE" : "VACUUM ANALYZE")) {
            say(QStringLiteral("%1: %2 %3").arg(name, error, raw ? raw->lastError() : QString()));
            return 1;
        }
        say(QStringLiteral("%1: a ledger of %2 calls loaded and indexed in %3 s")
                .arg(name)
                .arg(size)
                .arg(Timing::msSince(loadStart) / 1000, 0, 'f', 0));

        HotelDb db(connection);
        CallStatement statement(connection);
        // A stay of three days on one extension, ending at the last call.
        StatementQuery stay;
        // Extension 8100 has every thousandth call. From 11 December to the end of the 14th that
        // is calls 0, 1000 and so on to 79000, if the ledger reaches back that far: 80 calls,
        // which fit one page of 500.
        stay.extensions = {QString::fromLatin1(rowAt(0).telno)};
        stay.from = DateTime(LastCall.date().addDays(-3), TimeOfDay());
        stay.to = DateTime(LastCall.date().addDays(1), TimeOfDay());
        const int pageSize = 200;
        LedgerListPosition firstPageEnd;
        QList<LedgerCall> calls;
        // Read once untimed to learn where the first page ends, which is where the scrolled figure
        // goes on. A failure here sets the status, but the figures still run.
        const bool enough =
            db.ledgerListPage(LedgerList::Unsettled, pageSize, firstPageEnd, calls) == Connection::Ok;
        QList<Figure> figures{
            {QStringLiteral("waiting list opened, before (count and sort every open call, 500 listed)"),
             [&] { return oldWaitingList(connection) == Connection::Ok; }},
            {QStringLiteral("waiting list opened: capped counts and the first page of 200"),
             [&] {
                 // A full page is demanded from 10,000 calls on, where 10 * 101 = 1010 are not
                 // posted; a ledger of 1000 has only 101, less than a page.
                 long long waiting = 0, notCharged = 0;
                 LedgerListPosition start;
                 QList<LedgerCall> page;
                 return db.unsettledCountsUpTo(10000, waiting, notCharged) == Connection::Ok &&
                        db.ledgerListPage(LedgerList::Unsettled, pageSize, start, page) == Connection::Ok &&
                        (page.size() == pageSize || size < 10000);
             }},
            {QStringLiteral("waiting list scrolled: the next page of 200"),
             [&] {
                 // Works on a copy because the read moves the position on; with firstPageEnd
                 // itself, each run would read a later page.
                 LedgerListPosition after = firstPageEnd;
                 QList<LedgerCall> page;
                 return db.ledgerListPage(LedgerList::Unsettled, pageSize, after, page) == Connection::Ok;
             }},
            {QStringLiteral("clerk list: the first page of 500 waiting calls"),
             [&] {
                 LedgerListPosition start;
                 QList<LedgerCall> page;
                 return db.ledgerListPage(LedgerList::Waiting, 500, start, page) == Connection::Ok;
             }},
            {QStringLiteral("a stay's statement: its first page and totals"),
             [&] {
                 QList<StatementCall> page;
                 StatementTotals totals;
                 return statement.page(stay, 0, 500, page) == Connection::Ok &&
                        statement.totals(stay, totals) == Connection::Ok && !page.isEmpty();
             }},
            {QStringLiteral("the cycle's waiting summary, before (bound states)"),
             [&] { return oldWaitingSummary(connection) == Connection::Ok; }},
            {QStringLiteral("the cycle's waiting summary"),
             [&] {
                 // The first waiting call is number 999, so a ledger of fewer than 1000 calls has
                 // no group to return and this figure fails.
                 QList<WaitingGroup> groups;
                 return db.waitingSummary(groups) == Connection::Ok && !groups.isEmpty();
             }},
        };
        if (!enough)
            status = 1;
        for (const Figure& f : std::as_const(figures)) {
            std::vector<double> times;
            bool ok = true;
            // Run 0 is a warm-up left out of the times: runs = 5 does the work six times and keeps
            // five. A failure ends the loop, and the remaining figures are still measured.
            for (int r = 0; r <= runs && ok; ++r) {
                const auto start = Timing::Clock::now();
                ok = f.work();
                const double ms = Timing::msSince(start);
                // The lists only read; the rollback ends the read's transaction.
                (void)connection.rollback();
                if (r > 0)
                    times.push_back(ms);
            }
            if (!ok) {
                say(QStringLiteral("%1: %2 failed: %3").arg(name, f.what, connection.errorText()));
                status = 1;
                continue;
            }
            say(QStringLiteral("%1: %2 at %3 calls: median %4 ms of %5 runs")
                    .arg(name, f.what)
                    .arg(size)
                    .arg(Timing::median(times), 0, 'f', 2)
                    .arg(runs));
        }
    }
    return status;
}
