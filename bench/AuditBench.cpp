/*
 * Times the night audit on a generated hotel and checks how its statements read their tables. The
 * history, the posting ledger and the expense entries all come from one formula, callAt, so they
 * agree call by call without a list of calls in memory. Two connections work on the same database:
 * Connection makes the schema and runs the audit, RawDb does the bulk load and explains the
 * statements. The timed audits run first, then one more with an observer that sends each statement
 * it is handed to RawDb for its plan. The result is 0 when both the figures and the plans hold.
 */
#include "AuditBench.h"

#include "RawDb.h"
#include "Timing.h"
#include "database/Connection.h"
#include "database/Schema.h"
#include "posting/NightAudit.h"

#include <QDateTime>
#include <QFile>
#include <cstdio>
#include <random>

namespace
{
// The flush makes progress appear at once even when the output goes to a pipe or a log, where
// stdio would hold it back until its buffer is full.
void say(const QString& text)
{
    std::printf("%s\n", text.toUtf8().constData());
    std::fflush(stdout);
}

// The result is false whatever the text, so a caller can store the reason and leave in one return
// statement.
bool failed(QString* error, const QString& text)
{
    *error = text;
    return false;
}

// The audited day; the history reaches back from its end.
const QDate AuditedDay(2026, 12, 14);

// The fraction comes from micros alone; any milliseconds in t are dropped. It must lie in
// 0..999999 to stay six digits wide: 42 gives ".000042".
QByteArray stamp(const QDateTime& t, int micros)
{
    return t.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toUtf8() + '.' +
           QByteArray::number(micros).rightJustified(6, '0');
}

struct GeneratedCall {
    QDateTime when;
    QByteArray telno;
    QByteArray room;
    QByteArray amount;
    int outcome = 0; // 0..79 posted, 80..89 not charged, then pending, late, uncertain
};

// Call i of the history, counted back from the end of the audited business day: evenly
// spaced, `dayCalls` to a day.
GeneratedCall callAt(long long i, long long history, long long dayCalls)
{
    // The last call lies one spacing before midnight and call history - dayCalls exactly one day
    // before it. With 3,000 calls a day the spacing is 28.8 s, so the day's calls run from
    // 00:00:00 to 23:59:31.2.
    const QDateTime end(AuditedDay.addDays(1), QTime(0, 0), Qt::UTC);
    const double spacing = 86400.0 / double(dayCalls);
    GeneratedCall c;
    c.when = end.addMSecs(-qint64(double(history - i) * spacing * 1000.0));
    // 7919 and 1000 share no factor, so any 1,000 calls in a row fall on 1,000 different rooms,
    // "100" to "1099". Call 123 gives 974037 % 1000 = 37, which is room "137" and extension
    // "8137".
    const int room = int(i * 7919 % 1000);
    c.room = QByteArray::number(100 + room);
    c.telno = "8" + c.room;
    c.amount = QByteArray::number(i % 50) + '.' + QByteArray::number(i % 100).rightJustified(2, '0');
    // 31 and 100 share no factor, so every 100 calls in a row take each outcome once: 80 posted,
    // 10 not charged, 5 pending, 3 late, 2 uncertain. Call 123 gives 3813 % 100 = 13, a posted
    // one.
    c.outcome = int(i * 31 % 100);
    return c;
}

// Fills the tables one after another and stops at the first whose row count is not the expected
// one. The counter i is shared by the row producers, so it goes back to 0 before each table.
bool load(RawDb& raw, long long history, long long dayCalls, QString* error)
{
    const QList<QByteArray> callColumns{"starttel", "telno",     "telname", "telzx",  "teldate",
                                        "teltime",  "telthtime", "teltype", "telsno", "telprc",
                                        "teltotal", "telmemo",   "endtel"};
    // The values stand in the order of callColumns. The row is assigned whole, so nothing of the
    // row before is left in it; the ledger's rows below rely on this too.
    const auto callRow = [&](const GeneratedCall& c, RawRow& row) {
        row = {"S",
               c.telno,
               "-",
               "021",
               c.when.date().toString(Qt::ISODate).toUtf8(),
               c.when.time().toString(QStringLiteral("HH:mm:ss")).toUtf8(),
               "00:01:30",
               c.outcome % 3 == 0 ? "L" : (c.outcome % 3 == 1 ? "D" : "I"),
               "88880000",
               "0.3",
               c.amount,
               "-",
               "E"};
    };
    long long i = 0;
    // Turns a fill function into a row producer that ends after the last call. fill is captured by
    // copy because the parameter is gone once step returns. i moves on after fill has run, so fill
    // may read it as the number of its own call.
    const auto step = [&](const std::function<void(const GeneratedCall&, RawRow&)>& fill) {
        return [&, fill](RawRow& row) {
            if (i >= history)
                return false;
            fill(callAt(i, history, dayCalls), row);
            ++i;
            return true;
        };
    };
    i = 0;
    if (raw.bulkInsert("h_frt_tel", callColumns, step(callRow)) != history)
        return failed(error, QStringLiteral("loading h_frt_tel: ") + raw.lastError());
    QList<QByteArray> ledgerColumns{"id"};
    ledgerColumns << callColumns << "state"
                  << "reason"
                  << "imported_at"
                  << "posted_at"
                  << "acno"
                  << "room";
    i = 0;
    if (raw.bulkInsert("tel_posting", ledgerColumns, step([&](const GeneratedCall& c, RawRow& row) {
                           RawRow call;
                           callRow(c, call);
                           row = {"b" + QByteArray::number(i)};
                           row.insert(row.end(), call.begin(), call.end());
                           const int o = c.outcome;
                           const char* state = o < 80   ? "posted"
                                               : o < 90 ? "not_charged"
                                               : o < 95 ? "pending"
                                               : o < 98 ? "late"
                                                        : "uncertain";
                           const QByteArray reason = o < 80   ? QByteArray()
                                                     : o < 85 ? QStringLiteral("房间无住客").toUtf8()
                                                     : o < 90 ? QStringLiteral("入住前的通话").toUtf8()
                                                     : o < 95 ? QByteArray()
                                                     : o < 98 ? QStringLiteral("离店后通话").toUtf8()
                                                              : QStringLiteral("离店时间不明的通话").toUtf8();
                           row.push_back(state);
                           row.push_back(reason);
                           row.push_back(stamp(c.when.addSecs(3), 0));
                           // The same expression gives the entry's expense_time in mecount below,
                           // so a posted call and its entry carry the same time to the
                           // microsecond. The call's number as the fraction tells apart calls that
                           // fall in the same second.
                           row.push_back(o < 80 ? stamp(c.when.addSecs(5), int(i % 1000000)) : QByteArray());
                           row.push_back("A" + c.room);
                           row.push_back(c.room);
                       })) != history)
        return failed(error, QStringLiteral("loading tel_posting: ") + raw.lastError());
    i = 0;
    long long entries = 0;
    const long long posted =
        raw.bulkInsert("mecount",
                       {"acno", "cashier", "expense_time", "items_sequence", "code", "name", "expenditure",
                        "deposit", "room", "turn", "checkout", "virement", "expense_class", "input_time"},
                       [&](RawRow& row) {
                           // Uncharged calls are passed over inside one request for a row, so the
                           // table gets fewer rows than the history has calls; entries counts them
                           // for the check afterwards.
                           for (; i < history; ++i) {
                               const GeneratedCall c = callAt(i, history, dayCalls);
                               if (c.outcome >= 80)
                                   continue;
                               const QByteArray at = stamp(c.when.addSecs(5), int(i % 1000000));
                               row = {"A" + c.room, QStringLiteral("系统增加").toUtf8(),
                                      at,           "0",
                                      "TEL",        "-",
                                      c.amount,     "0",
                                      c.room,       "0",
                                      "0",          "0",
                                      "-",          at};
                               // The return leaves the loop before its own increment, so without
                               // this line the same call would be delivered again without end.
                               ++i;
                               ++entries;
                               return true;
                           }
                           return false;
                       });
    if (posted != entries)
        return failed(error, QStringLiteral("loading mecount: ") + raw.lastError());
    // n is 0 at the first request and 1 at the second, so exactly one row is delivered.
    if (raw.bulkInsert("sys_parameter", {"name", "value"}, [n = 0](RawRow& row) mutable {
            row = {"qtxf_telcode", "TEL"};
            return n++ == 0;
        }) != 1)
        return failed(error, QStringLiteral("loading sys_parameter: ") + raw.lastError());
    // The planner chooses between an index and a scan by its statistics, so they are brought up to
    // date before any plan is judged.
    return raw.exec(raw.kind() == RawDb::Kind::SQLite ? "ANALYZE" : "VACUUM ANALYZE") ||
           failed(error, raw.lastError());
}

// A plan line that reads a whole table of calls or entries, or the whole of an index of
// one: SQLite says SCAN for both (SEARCH is a range of an index), PostgreSQL Seq Scan.
bool scansWholeTable(const QString& line)
{
    static const QStringList tables{QStringLiteral("h_frt_tel"), QStringLiteral("tel_posting"),
                                    QStringLiteral("mecount"), QStringLiteral("h"), QStringLiteral("p")};
    if (line.contains(QLatin1String("Seq Scan on")))
        return line.contains(QLatin1String("h_frt_tel")) || line.contains(QLatin1String("tel_posting")) ||
               line.contains(QLatin1String("mecount"));
    // The word after "SCAN " is the table's name, or its alias where the statement gives one,
    // which is why the list also holds short names. "SCAN tel_posting USING INDEX x" yields
    // "tel_posting".
    const qsizetype scan = line.indexOf(QLatin1String("SCAN "));
    if (scan < 0)
        return false;
    const QString table = line.mid(scan + 5).section(u' ', 0, 0);
    return tables.contains(table);
}
} // namespace

int AuditBench::run(const QString& name, const QString& url, long long history, long long dayCalls, int runs)
{
    if (url.startsWith(QLatin1String("sqlite:")))
        QFile::remove(url.mid(7));
    QString error;
    Connection connection(QStringLiteral("audit_bench"));
    // The commit has to come before the bulk load: RawDb is a second connection and sees the new
    // tables only once they are committed.
    if (!connection.connect(url) || !Schema::create(connection) || connection.commit() != Connection::Ok) {
        say(QStringLiteral("%1: %2").arg(name, connection.errorText()));
        return 1;
    }
    const std::unique_ptr<RawDb> raw = RawDb::open(url, &error);
    if (!raw) {
        say(QStringLiteral("%1: %2").arg(name, error));
        return 1;
    }
    const auto loadStart = Timing::Clock::now();
    if (!load(*raw, history, dayCalls, &error)) {
        say(QStringLiteral("%1: %2").arg(name, error));
        return 1;
    }
    say(QStringLiteral("%1: %2 calls loaded in %3 s")
            .arg(name)
            .arg(history)
            .arg(Timing::msSince(loadStart) / 1000, 0, 'f', 0));
    const BusinessDay day = BusinessDay::of(AuditedDay, TimeOfDay());
    const DateTime now(AuditedDay.addDays(2), TimeOfDay());
    std::vector<double> times;
    NightAuditReport report;
    // Run 0 warms the caches and is not counted, so runs + 1 audits give runs times. The clock
    // covers audit.run alone, without the rollback.
    for (int r = 0; r <= runs; ++r) {
        NightAudit audit(connection);
        const auto start = Timing::Clock::now();
        const bool ok = audit.run(day, now, SilenceWatch{30, 7, 23}, report);
        const double ms = Timing::msSince(start);
        (void)connection.rollback(); // the audit only read
        if (!ok) {
            say(QStringLiteral("%1: the audit failed: %2").arg(name, audit.lastError()));
            return 1;
        }
        if (r > 0)
            times.push_back(ms);
    }
    // Judges the report left by the last timed run, with one call either way allowed at the edges
    // of the day. The test for more than zero charged calls keeps an empty result, where 0 equals
    // 0, from passing.
    bool sound = report.allCalls.calls >= dayCalls - 1 && report.allCalls.calls <= dayCalls + 1 &&
                 report.isConsistent() && report.chargedWithEntry == report.chargedCalls &&
                 report.chargedCalls > 0;
    say(QStringLiteral(
            "%1: audit of a day of %2 calls (%3 charged, %4 entries paired, %5 differences) at %6 calls:"
            " median %7 ms of %8 runs")
            .arg(name)
            .arg(report.allCalls.calls)
            .arg(report.chargedCalls)
            .arg(report.chargedWithEntry)
            .arg(report.differences.size())
            .arg(history)
            .arg(Timing::median(times), 0, 'f', 1)
            .arg(runs));
    NightAudit planned(connection);
    QStringList problems;
    // Runs inside planned.run, for the statements as the audit really sends them, with their own
    // binds. A statement that cannot be explained counts as a problem, so a missing plan does not
    // pass for a good one.
    planned.queries().setStatementObserver([&](const QString& sql, const QList<Value>& binds) {
        RawRow params;
        for (const Value& v : binds)
            params.push_back(v.isNull() ? QByteArray() : v.display().toUtf8());
        const QStringList plan = raw->explain(sql.toUtf8(), params);
        for (const QString& line : plan)
            if (scansWholeTable(line) || line.startsWith(QLatin1String("EXPLAIN failed")) ||
                line.startsWith(QLatin1String("PREPARE failed")))
                problems << QStringLiteral("%1\n    in: %2").arg(line, sql.left(160));
    });
    NightAuditReport again;
    planned.run(day, now, SilenceWatch{30, 7, 23}, again);
    (void)connection.rollback(); // the audit only read
    say(problems.isEmpty()
            ? QStringLiteral("%1: every statement of the audit reads through an index").arg(name)
            : QStringLiteral("%1: plans that scan a whole table:\n  %2")
                  .arg(name, problems.join(QStringLiteral("\n  "))));
    if (!sound)
        say(QStringLiteral("%1: the audit's figures are not those of the generated day").arg(name));
    return sound && problems.isEmpty() ? 0 : 1;
}
