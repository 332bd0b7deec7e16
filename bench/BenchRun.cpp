/*
 * Measures the telephone interface on SQLite and, given a server, PostgreSQL, next to a floor that
 * does the same work straight through the engine's API. exec prepares the work folder and takes
 * the engines in turn; runEngine builds one hotel per engine, grows its history size by size and
 * measures at each size, then goes on to the stale accounts, the racing importers and the running
 * service. Medians collect in m_table and plans in m_plans and m_planProblems, which exec prints
 * at the end. Every step returns false with its reason in *error, and the first failure ends the
 * run before the table is printed.
 */
#include "BenchRun.h"

#include "BenchHotel.h"
#include "CallLatency.h"
#include "CycleBench.h"
#include "EngineFloor.h"
#include "ImporterRace.h"
#include "ProcessFirstRead.h"
#include "RawDb.h"
#include "ReadPointBench.h"
#include "ServiceMemory.h"
#include "ServiceProcess.h"
#include "Timing.h"
#include "WindowProbe.h"
#include "database/Connection.h"
#include "database/DataObject.h"
#include "host/Settings.h"

#include <QDir>
#include <QFile>
#include <QLocale>
#include <QRegularExpression>
#include <QUrl>
#include <algorithm>
#include <cstdio>

using Unit = ResultTable::Unit;

namespace
{
// Flushed line by line, so that a long run can be followed while it goes on and a failure leaves
// the lines before it in the log.
void say(const QString& text)
{
    std::printf("%s\n", text.toUtf8().constData());
    std::fflush(stdout);
}

// The first three fields of the line are the 1, 5 and 15 minute averages: "0.52 0.58 0.59 1/467
// 12345" gives "0.52 0.58 0.59". Where there is no /proc the answer is "?", and the run goes on.
QString loadAverage()
{
    QFile f(QStringLiteral("/proc/loadavg"));
    return f.open(QIODevice::ReadOnly) ? QString::fromLatin1(f.readAll()).section(QLatin1Char(' '), 0, 2)
                                       : QStringLiteral("?");
}

// Both databases are dropped and created again at every run with a server, so these names must not
// be those of a database anyone keeps. The service has its own, so its calls do not mix with the
// measured history.
const QString PgDatabase = QStringLiteral("hotel_tel_bench");
const QString PgServiceDatabase = QStringLiteral("hotel_tel_bench_service");

// The statement the history grid retrieves with when the window opens, as DataStore words it.
QByteArray historyRetrieveSql()
{
    // Columns that are not text go through Connection::asText, the rest by their bare name. The
    // wording has to follow DataStore's: the plan check says something about the window only while
    // both send the same statement.
    const DataObjectDef& def = DataObjects::callHistory();
    QStringList cols;
    for (const ColumnDef& c : def.columns)
        cols << (c.type == ColumnType::Text ? c.dbColumn : Connection::asText(c.dbColumn));
    return QStringLiteral("SELECT %1 FROM %2 ORDER BY %3 LIMIT 1000")
        .arg(cols.join(QStringLiteral(", ")), def.table, def.newestFirst)
        .toUtf8();
}

// HotelDb::openAccounts' statement for `rooms` rooms, as it words it.
QByteArray openAccountsSql(int rooms)
{
    // Two rooms give VALUES (0, ?), (1, ?); both engines name these columns column1 and column2 by
    // themselves. column1 comes back as the room's position, so an answer can be matched to its
    // room in any order. The EXISTS tells a room without an open account from one whose account
    // number is null. At least one room is needed, since an empty VALUES list is not valid SQL.
    const QString open = QStringLiteral("FROM fcount WHERE trim(room) = trim(v.column2) AND checkout = '0'");
    QStringList numbered;
    for (int i = 0; i < rooms; ++i)
        numbered << QStringLiteral("(%1, ?)").arg(i);
    return QStringLiteral("SELECT v.column1, (SELECT acno %1 ORDER BY acno LIMIT 1),"
                          " CASE WHEN EXISTS (SELECT 1 %1) THEN 1 ELSE 0 END FROM (VALUES %2) AS v")
        .arg(open, numbered.join(QStringLiteral(", ")))
        .toUtf8();
}
} // namespace

// 1000000 becomes "1,000,000" whatever the machine's locale. The text is part of the figures'
// names, and the interface and the floor pass the same name to share one line of the table.
QString BenchRun::sizeText(long long size)
{
    return QLocale(QLocale::English).toString(size);
}

// Makes the work folder the process's current one, which the relative database file names in exec
// depend on, and writes the call-record file that m_file then describes to all the measurements.
// It has to run before anything else here.
bool BenchRun::prepareWorkDir(QString* error)
{
    QDir dir(m_options.workDir);
    if (!dir.mkpath(QStringLiteral(".")) || !QDir::setCurrent(dir.absolutePath())) {
        *error = QStringLiteral("cannot use the work folder %1").arg(m_options.workDir);
        return false;
    }
    const QString callFile = dir.absoluteFilePath(Settings::CallFile.defaultValue());
    if (!m_file.write(callFile, BenchHotel::extensions())) {
        *error = QStringLiteral("cannot write %1").arg(callFile);
        return false;
    }
    // The settings the sheet reads: the call-record file, no size limit (the files of a
    // whole history are read too), and a recorded time before the file's.
    const QString ini = dir.absoluteFilePath(QStringLiteral("tavro.ini"));
    // Starts from no file at all, so that settings left by an earlier run cannot change what is
    // measured.
    QFile::remove(ini);
    if (!Settings::CallFile.writeTo(ini, callFile) || !Settings::MaxFileSize.writeTo(ini, 0) ||
        !Settings::ReadTime.writeTo(ini, Settings::ReadTime.defaultValue())) {
        *error = QStringLiteral("cannot write tavro.ini in %1").arg(dir.absolutePath());
        return false;
    }
    return true;
}

// Drops the named database, creates it empty and returns its URL. serverUrl must lead to some
// other database, because PostgreSQL does not drop the one a session is connected to. FORCE ends
// sessions still open on it, such as those of a run that was cut short.
bool BenchRun::freshPgDatabase(const QString& serverUrl, const QString& name, QString* url, QString* error)
{
    {
        Connection admin(QStringLiteral("bench_pg_admin"));
        if (!admin.connect(serverUrl) ||
            admin.executeDirect(QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(name)) !=
                Connection::Ok ||
            admin.executeDirect(QStringLiteral("CREATE DATABASE %1").arg(name)) != Connection::Ok) {
            *error = QStringLiteral("PostgreSQL: ") + admin.errorText();
            return false;
        }
    }
    QUrl u(serverUrl);
    // Replaces the database name alone; user, host, port and options stay as given. A path of
    // "/postgres" becomes "/hotel_tel_bench".
    u.setPath(QLatin1Char('/') + name);
    *url = u.toString();
    return true;
}

// Returns 1 when the preparation or a measurement fails. Plan problems are printed after the plans
// and leave the result at 0, so a caller has to look for the "PLAN PROBLEM" lines.
int BenchRun::exec()
{
    QString error;
    if (!prepareWorkDir(&error)) {
        say(QStringLiteral("hotel-tel-bench: ") + error);
        return 1;
    }
    // Checked before an hour of measuring, not at its end.
    m_hotelTel = ServiceProcess::locate(m_options.hotelTel, &error);
    if (m_hotelTel.isEmpty()) {
        say(QStringLiteral("hotel-tel-bench: ") + error);
        return 1;
    }
    say(QStringLiteral("load average at start: %1").arg(loadAverage()));
    say(QStringLiteral("hotel-tel: %1").arg(m_hotelTel));
    say(QStringLiteral("call-record file: %1 bytes, %2 calls, %3 of them stored beforehand")
            .arg(m_file.bytes())
            .arg(m_file.calls().size())
            .arg(m_file.storedCount()));
    QList<Engine> engines;
    // The -wal and -shm files go together with their database: SQLite would otherwise find the log
    // of a deleted file beside the new one.
    for (const QString& db : {QStringLiteral("sqlite.db"), QStringLiteral("service.db")})
        for (const QString& suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")})
            QFile::remove(db + suffix);
    // The paths are absolute because the URLs are handed on to child processes too, and must mean
    // the same file there.
    engines.append(
        {QStringLiteral("SQLite"),
         QStringLiteral("sqlite:") + QDir::current().absoluteFilePath(QStringLiteral("sqlite.db")),
         QStringLiteral("sqlite:") + QDir::current().absoluteFilePath(QStringLiteral("service.db")),
         ResultTable::Column::SQLite, ResultTable::Column::FloorSQLite});
    if (!m_options.pgUrl.isEmpty()) {
        QString url, serviceUrl;
        if (!freshPgDatabase(m_options.pgUrl, PgDatabase, &url, &error) ||
            !freshPgDatabase(m_options.pgUrl, PgServiceDatabase, &serviceUrl, &error)) {
            say(QStringLiteral("hotel-tel-bench: ") + error);
            return 1;
        }
        engines.append({QStringLiteral("PostgreSQL"), url, serviceUrl, ResultTable::Column::PostgreSQL,
                        ResultTable::Column::FloorPostgreSQL});
    } else {
        say(QStringLiteral("no PostgreSQL URL given (--pg): SQLite only"));
    }
    for (const Engine& engine : engines) {
        if (!runEngine(engine, &error)) {
            say(QStringLiteral("hotel-tel-bench: %1: %2").arg(engine.name, error));
            return 1;
        }
    }
    say(QString());
    // The batches and calls named in this text are written out by hand; they are the 15 and 2000
    // passed to idleTickMicros in measureSize, as is the 30,000 in that figure's name. Change them
    // together.
    say(QStringLiteral(
            "Medians of %1 runs (after one warm-up run) for the read cycle, the posting, the floor, the "
            "appended call, the full read and the importers at once; the idle tick: median of 15 batches of "
            "2,000 calls; window: median of %2 child processes, the largest peak; the first read of a "
            "history's file: one run; the service's memory: one service fed in appends of %3 calls.")
            .arg(m_options.runs)
            .arg(m_options.windowRuns)
            .arg(sizeText(m_options.serviceAppend)));
    say(QString());
    say(m_table.markdown());
    say(QString());
    for (const QString& line : std::as_const(m_plans))
        say(line);
    if (!m_planProblems.isEmpty()) {
        say(QString());
        for (const QString& p : std::as_const(m_planProblems))
            say(QStringLiteral("PLAN PROBLEM: ") + p);
    }
    say(QStringLiteral("load average at end: %1").arg(loadAverage()));
    return 0;
}

// connection is the interface's way to the database, raw the engine's own for bulk loads, the
// floor and the plans. Both stay open throughout, so each has to end its transactions before the
// other writes.
bool BenchRun::runEngine(const Engine& engine, QString* error)
{
    Connection connection(QStringLiteral("bench_") + engine.name);
    if (!connection.connect(engine.url)) {
        *error = connection.errorText();
        return false;
    }
    std::unique_ptr<RawDb> raw = RawDb::open(engine.url, error);
    if (!raw)
        return false;
    BenchHotel hotel(connection, *raw, m_file);
    // The first read alone needs no file of the whole history.
    if (!m_options.firstReadOnly)
        hotel.setHistoryFile(
            QDir(m_options.workDir).absoluteFilePath(QStringLiteral("history-%1.txt").arg(engine.name)));
    // Set by measureReadPoint once this engine's full read is measured. Without the reset the
    // second engine would get neither its full read nor its first read by a whole process.
    m_fullReadDone = false;
    auto start = Timing::Clock::now();
    if (!hotel.create(error))
        return false;
    say(QStringLiteral("%1: hotel created in %2 s; load average %3")
            .arg(engine.name)
            .arg(Timing::msSince(start) / 1000, 0, 'f', 1)
            .arg(loadAverage()));
    // The sizes must ascend. growHistory only adds calls and returns at once when it has enough,
    // so a smaller size after a larger one would be measured on the larger history under the
    // smaller name.
    for (long long size : m_options.sizes) {
        start = Timing::Clock::now();
        if (!hotel.growHistory(size, error))
            return false;
        say(QStringLiteral("%1: history of %2 calls ready in %3 s")
                .arg(engine.name, sizeText(size))
                .arg(Timing::msSince(start) / 1000, 0, 'f', 1));
        // Leaves within the first pass, so this mode measures the first size and nothing else: no
        // read cycle, no race, no service.
        if (m_options.firstReadOnly)
            return measureProcessFirstRead(engine, connection, *raw, hotel, size, error);
        // Remembers whether the full read was still to do before this size, so that the process's
        // first read happens once, at the size where the flag turns. With sizes of 10,000, 100,000
        // and 1,000,000 and a full read of 100,000 lines, that is the second size.
        const bool fullReadSize = !m_fullReadDone;
        if (!measureSize(engine, connection, *raw, size, error) ||
            !measureReadPoint(engine, connection, hotel, size, error))
            return false;
        if (fullReadSize && m_fullReadDone &&
            !measureProcessFirstRead(engine, connection, *raw, hotel, size, error))
            return false;
    }
    // The file holds a line for every call of the history, so it goes as soon as the last size is
    // done. The measurements below do not read it.
    QFile::remove(hotel.historyFile());
    return measureStaleAccounts(engine, connection, *raw, error) && measureRace(engine, connection, error) &&
           measureService(engine, error);
}

// Measures the interface's cycle, the floor's, the plans and the window at one history size. The
// interface and the floor work on the same tables, so each run of either begins with a reset.
bool BenchRun::measureSize(const Engine& engine, Connection& connection, RawDb& raw, long long size,
                           QString* error)
{
    const QString history = QStringLiteral("history %1").arg(sizeText(size));
    CycleBench cycle(connection, m_file);
    std::vector<double> read, mapping, write, total, posting;
    for (int i = 0; i <= m_options.runs; ++i) {
        CycleBench::Run r;
        if (!cycle.reset(false, error) || !cycle.run(r, error))
            return false;
        if (i == 0)
            continue; // the warm-up: caches filled, statements prepared, accounts written
        read.push_back(r.readMs);
        mapping.push_back(r.mappingMs);
        write.push_back(r.writeMs);
        // Summed within a run before the median is taken, because a median of sums is not the sum
        // of medians. Read and mapping times of 1+9, 2+2 and 9+1 ms have a median total of 10,
        // while their own medians add up to 4.
        total.push_back(r.readMs + r.mappingMs + r.writeMs);
        // Calls per second from milliseconds: 500 calls posted in 250 ms make 500 / 0.25 = 2,000.
        posting.push_back(r.posted / (r.postMs / 1000.0));
    }
    m_table.set(QStringLiteral("%1: ue_read_hoteltxt").arg(history), Unit::Milliseconds, engine.app,
                Timing::median(read));
    m_table.set(QStringLiteral("%1: ue_init_frm_roomtel").arg(history), Unit::Milliseconds, engine.app,
                Timing::median(mapping));
    m_table.set(QStringLiteral("%1: ue_write_mecount").arg(history), Unit::Milliseconds, engine.app,
                Timing::median(write));
    m_table.set(QStringLiteral("%1: read cycle").arg(history), Unit::Milliseconds, engine.app,
                Timing::median(total));
    m_table.set(QStringLiteral("%1: posting (of_inserttel)").arg(history), Unit::CallsPerSecond, engine.app,
                Timing::median(posting));
    say(QStringLiteral("%1 %2: cycle %3 ms (read %4, mapping %5), posting %6 calls/s")
            .arg(engine.name, history)
            .arg(Timing::median(total), 0, 'f', 2)
            .arg(Timing::median(read), 0, 'f', 2)
            .arg(Timing::median(mapping), 0, 'f', 2)
            .arg(Timing::median(posting), 0, 'f', 0));

    // The tick's figures carry no history size in their names, so they are taken once per engine,
    // at the first size. A negative time from idleTickMicros means failure, with the reason in
    // *error.
    if (size == m_options.sizes.first()) {
        int statements = 0;
        const double tick = cycle.idleTickMicros(15, 2000, raw, &statements, error);
        if (tick < 0)
            return false;
        m_table.set(QStringLiteral("idle tick (of_ismodify, file unchanged)"), Unit::Microseconds, engine.app,
                    tick);
        m_table.set(QStringLiteral("idle tick: statements sent to the database in 30,000 ticks"), Unit::Count,
                    engine.app, statements);
    }

    EngineFloor floor(raw, m_file);
    if (!floor.prepare(error))
        return false;
    std::vector<double> fRead, fMapping, fTotal, fPosting;
    for (int i = 0; i <= m_options.runs; ++i) {
        EngineFloor::Run r;
        if (!floor.reset(false, error) || !floor.run(r, error))
            return false;
        if (i == 0)
            continue;
        fRead.push_back(r.readMs);
        fMapping.push_back(r.mappingMs);
        // The floor reports no separate write time, so its cycle is read plus mapping and the
        // table gets no floor figure for ue_write_mecount.
        fTotal.push_back(r.readMs + r.mappingMs);
        // The count is the file's number of new calls, not one the run reports. The rate holds
        // because every room has an open guest account, so that every new call is charged.
        fPosting.push_back(m_file.newCount() / (r.postMs / 1000.0));
    }
    m_table.set(QStringLiteral("%1: ue_read_hoteltxt").arg(history), Unit::Milliseconds, engine.floor,
                Timing::median(fRead));
    m_table.set(QStringLiteral("%1: ue_init_frm_roomtel").arg(history), Unit::Milliseconds, engine.floor,
                Timing::median(fMapping));
    m_table.set(QStringLiteral("%1: read cycle").arg(history), Unit::Milliseconds, engine.floor,
                Timing::median(fTotal));
    m_table.set(QStringLiteral("%1: posting (of_inserttel)").arg(history), Unit::CallsPerSecond, engine.floor,
                Timing::median(fPosting));
    // One more reset after the last run, so that the plans and the window meet the same state that
    // each run started from.
    if (!floor.reset(false, error))
        return false;

    checkPlans(engine, raw, size);

    WindowProbe::Result window;
    // Peak memory belongs to a whole process, so the window is opened in child processes; measured
    // in this one, it would include everything the benchmark has loaded. They open the database
    // themselves, hence the URL.
    if (!WindowProbe::measure(engine.url, m_options.windowRuns, window, error))
        return false;
    m_table.set(QStringLiteral("%1: window open").arg(history), Unit::Milliseconds, engine.app,
                window.openMs);
    m_table.set(QStringLiteral("%1: window peak resident memory").arg(history), Unit::MiB, engine.app,
                window.peakMb);
    say(QStringLiteral("%1 %2: window %3 ms, %4 MiB, %5 history rows shown")
            .arg(engine.name, history)
            .arg(window.openMs, 0, 'f', 1)
            .arg(window.peakMb, 0, 'f', 1)
            .arg(window.gridRows));
    return true;
}

// A refresh that finds every room's account changed, as after the mapping table lost its
// accounts: the grid writes all 1,000 rows.
bool BenchRun::measureStaleAccounts(const Engine& engine, Connection& connection, RawDb& raw, QString* error)
{
    // The name has no history size: this is measured once per engine, after the loop, on the
    // history as the last size left it.
    const QString figure = QStringLiteral("account refresh, all 1,000 rows changed");
    CycleBench cycle(connection, m_file);
    std::vector<double> app;
    for (int i = 0; i <= m_options.runs; ++i) {
        // The true passed to reset is what makes the accounts stale; the other measurements pass
        // false. Of the run's times the mapping alone is kept, since that is the step that writes
        // the accounts.
        CycleBench::Run r;
        if (!cycle.reset(true, error) || !cycle.run(r, error))
            return false;
        if (i > 0)
            app.push_back(r.mappingMs);
    }
    EngineFloor floor(raw, m_file);
    if (!floor.prepare(error))
        return false;
    std::vector<double> floorMs;
    for (int i = 0; i <= m_options.runs; ++i) {
        EngineFloor::Run r;
        if (!floor.reset(true, error) || !floor.run(r, error))
            return false;
        if (i > 0)
            floorMs.push_back(r.mappingMs);
    }
    m_table.set(figure, Unit::Milliseconds, engine.app, Timing::median(app));
    m_table.set(figure, Unit::Milliseconds, engine.floor, Timing::median(floorMs));
    // Both resets go back to false, so that the importers that follow do not find the mapping
    // table without its accounts.
    return floor.reset(false, error) && cycle.reset(false, error);
}

// Explains the statements behind the cycle and the window at every size, because a planner may
// change its choice as a table grows. Problems are noted for each size, while the plans themselves
// are shown for the last one.
void BenchRun::checkPlans(const Engine& engine, RawDb& raw, long long size)
{
    const CallFile& f = m_file;
    RawRow call;
    // The binds are a real call of the file, the first, which belongs to the half stored
    // beforehand. The check is thus explained for values that exist.
    for (const QString& field : f.calls().first())
        call.push_back(field.toUtf8());
    struct Check {
        QString what;
        QByteArray sql;
        RawRow params;
        QStringList indexes; // the plan must use one of them; none: shown only
    };
    // The values follow BenchHotel: rooms "101" to "2050", each with the extension "8" and its
    // room number. A statement worded here by hand must follow the code it stands for, and an
    // index renamed in the schema must be renamed here, or a good plan is reported as a problem.
    const QList<Check> checks{
        // Either index answers the check on all three of its columns.
        {QStringLiteral("duplicate check per line"),
         EngineFloor::duplicateCheckSql(),
         call,
         {QStringLiteral("h_frt_tel_call"), QStringLiteral("h_frt_tel_time")}},
        {QStringLiteral("open account per mapping row (the floor's lookup)"),
         EngineFloor::openAccountSql(),
         {"101"},
         {QStringLiteral("fcount_open_accounts"), QStringLiteral("fcount_open_room")}},
        {QStringLiteral("open accounts of many rooms in one statement (the interface's lookup)"),
         openAccountsSql(3),
         {"101", "102", "2050"},
         {QStringLiteral("fcount_open_accounts"), QStringLiteral("fcount_open_room")}},
        {QStringLiteral("mapping row per posted call"),
         EngineFloor::mappingSql(),
         {"8101"},
         {QStringLiteral("frt_roomtel_telno")}},
        {QStringLiteral("mapping grid's save of a changed row"),
         "UPDATE frt_roomtel SET acno = ? WHERE roomno = ? AND telno = ?",
         {"A0000001", "101", "8101"},
         {QStringLiteral("frt_roomtel_telno")}},
        {QStringLiteral("history grid's retrieve"),
         historyRetrieveSql(),
         {},
         {QStringLiteral("h_frt_tel_time")}},
    };
    const bool show = size == m_options.sizes.last();
    if (show)
        m_plans << QString()
                << QStringLiteral("Query plans, %1, history %2:").arg(engine.name, sizeText(size));
    for (const Check& c : checks) {
        const QStringList plan = raw.explain(c.sql, c.params);
        if (show) {
            m_plans << QStringLiteral("  %1:").arg(c.what);
            for (const QString& line : plan)
                m_plans << QStringLiteral("    ") + line;
        }
        if (c.indexes.isEmpty())
            continue;
        // Every plan PostgreSQL gives (generic and custom) must use one of the indexes.
        const auto usesIndex = [&](const QString& text) {
            // A match anywhere in the text is enough, so an index name that is the beginning of
            // another would be satisfied by either.
            return std::any_of(c.indexes.begin(), c.indexes.end(),
                               [&](const QString& index) { return text.contains(index); });
        };
        const QString joined = plan.join(QLatin1Char('\n'));
        const bool lite = raw.kind() == RawDb::Kind::SQLite;
        // SQLite gives one plan without a label, so the generic half counts as met and the custom
        // half decides. For PostgreSQL each half is looked for in the lines with its own label; if
        // a label is missing, its text is empty and the check fails.
        const bool generic = lite || usesIndex(plan.filter(QStringLiteral("generic:")).join(QString()));
        const bool custom =
            usesIndex(joined) && (lite || usesIndex(plan.filter(QStringLiteral("custom:")).join(QString())));
        if (generic && custom)
            continue;
        // When both PostgreSQL plans miss the index, the generic one is reported. An SQLite
        // problem is always worded as the custom plan, since its generic half is set to true
        // above.
        const QString which = !generic ? QStringLiteral("generic") : QStringLiteral("custom");
        const QString lines = lite ? joined : plan.filter(which + u':').join(u'\n');
        // Picks the index the plan did use for the message. "Index Scan using frt_roomtel_telno on
        // frt_roomtel" gives "frt_roomtel_telno".
        const QRegularExpressionMatch used =
            QRegularExpression(QStringLiteral("(?:using|USING INDEX) (\\w+)")).match(lines);
        m_planProblems << QStringLiteral("%1, history %2: the %3 plan of the %4 uses %5, not %6")
                              .arg(engine.name, sizeText(size), which, c.what,
                                   used.hasMatch() ? used.captured(1) : QStringLiteral("no index"),
                                   c.indexes.join(QStringLiteral(" or ")));
    }
}

// The history as one call-record file read before: one call appended is read from the read
// point. At the size that holds the full read's lines, a file of them read without one.
bool BenchRun::measureReadPoint(const Engine& engine, Connection& connection, const BenchHotel& hotel,
                                long long size, QString* error)
{
    const QString history = QStringLiteral("history %1").arg(sizeText(size));
    ReadPointBench bench(connection, m_options.workDir);
    ReadPointBench::Cycle first;
    std::vector<double> appended;
    // start must come first: its read of the whole file leaves the read point that the appended
    // calls are then read from. The file's lines are the same calls growHistory put into the
    // table.
    if (!bench.start(hotel.historyFile(), size, &first, error) ||
        !bench.appendRuns(m_options.runs, appended, error))
        return false;
    m_table.set(QStringLiteral("%1: first read of a file of all %2 calls (no read point; one run)")
                    .arg(history, sizeText(size)),
                Unit::Milliseconds, engine.app, first.ms);
    m_table.set(QStringLiteral("%1: one call appended to that file, read from the read point: read cycle")
                    .arg(history),
                Unit::Milliseconds, engine.app, Timing::median(appended));
    say(QStringLiteral("%1 %2: file of %3 calls: first read %4 ms, one call appended %5 ms")
            .arg(engine.name, history, sizeText(size))
            .arg(first.ms, 0, 'f', 1)
            .arg(Timing::median(appended), 0, 'f', 2));

    // The file cannot have more lines than the history has calls. With 100,000 lines wanted and
    // sizes of 1,000 and 10,000, nothing happens at 1,000, and the last size reads 10,000.
    const long long lines = std::min(m_options.fullReadLines, size);
    // One line is the new call, so at least two are needed for a file that also has a known one.
    // When fewer are asked for, the flag stays unset and runEngine leaves out the process's first
    // read as well.
    if (!m_fullReadDone && lines >= 2 &&
        (size >= m_options.fullReadLines || size == m_options.sizes.last())) {
        std::vector<double> full;
        if (!bench.fullReads(hotel.historyFile(), lines, m_options.runs, full, error))
            return false;
        m_fullReadDone = true;
        m_table.set(QStringLiteral("full read (no read point) of a %1-line file, 1 call new: read cycle")
                        .arg(sizeText(lines)),
                    Unit::Milliseconds, engine.app, Timing::median(full));
        say(QStringLiteral("%1: full read of %2 lines: %3 ms")
                .arg(engine.name, sizeText(lines))
                .arg(Timing::median(full), 0, 'f', 1));
    }
    // Comes after both measurements, since the full reads use the same bench object as the
    // appended calls.
    return bench.finish(error);
}

// At the full read's history size: hotel-tel service --once reading a file for the first
// time, against the floor's same work plus the program's start-up.
bool BenchRun::measureProcessFirstRead(const Engine& engine, Connection& connection, RawDb& raw,
                                       BenchHotel& hotel, long long size, QString* error)
{
    // The program runs as a process with its own connection, so it gets the URL, while connection
    // and raw serve the work done on this side.
    ProcessFirstRead bench(connection, raw, m_hotelTel, engine.url, m_options.workDir);
    if (!bench.prepare(hotel, error))
        return false;
    std::vector<double> process, startUp, floorAndStartUp;
    for (int i = 0; i <= m_options.runs; ++i) {
        ProcessFirstRead::Run r;
        if (!bench.run(r, error))
            return false;
        if (i == 0)
            continue;
        // In this mode the single runs are shown too. The ratio sets the process against the floor
        // plus the start-up of the same run: 300 ms against 200 + 40 ms is 1.25.
        if (m_options.firstReadOnly)
            say(QStringLiteral("%1 first read run %2: %3 ms; start-up %4 ms; floor %5 ms; ratio %6; load %7")
                    .arg(engine.name)
                    .arg(i)
                    .arg(r.processMs, 0, 'f', 1)
                    .arg(r.startUpMs, 0, 'f', 1)
                    .arg(r.floorMs, 0, 'f', 1)
                    .arg(r.processMs / (r.floorMs + r.startUpMs), 0, 'f', 2)
                    .arg(loadAverage()));
        process.push_back(r.processMs);
        startUp.push_back(r.startUpMs);
        // The process's time contains loading and starting the program, which the floor's does
        // not, so the start-up is added run by run before the median is taken.
        floorAndStartUp.push_back(r.floorMs + r.startUpMs);
    }
    const QString figure =
        QStringLiteral("history %1: hotel-tel service --once, first read of a %2-line file, "
                       "%3 new (whole process; floor: the same work through the engine's "
                       "API plus the program's start-up)")
            .arg(sizeText(size))
            .arg(ProcessFirstRead::Lines)
            .arg(ProcessFirstRead::Lines / 2);
    m_table.set(figure, Unit::Milliseconds, engine.app, Timing::median(process));
    m_table.set(figure, Unit::Milliseconds, engine.floor, Timing::median(floorAndStartUp));
    m_table.set(QStringLiteral("the program's start-up: the same command with nothing new to read"),
                Unit::Milliseconds, engine.app, Timing::median(startUp));
    say(QStringLiteral("%1 %2: service --once first read %3 ms; start-up %4 ms; floor plus start-up %5 ms")
            .arg(engine.name, sizeText(size))
            .arg(Timing::median(process), 0, 'f', 1)
            .arg(Timing::median(startUp), 0, 'f', 1)
            .arg(Timing::median(floorAndStartUp), 0, 'f', 1));
    return true;
}

// Times several hotel-tel processes that read and post the same file at the same moment. They
// share nothing with this process but the database and the work folder, and the time is that of
// the whole group, not of one importer.
bool BenchRun::measureRace(const Engine& engine, Connection& connection, QString* error)
{
    ImporterRace race(connection, m_hotelTel, engine.url, m_options.workDir);
    if (!race.prepare(error))
        return false;
    std::vector<double> wall;
    for (int i = 0; i <= m_options.runs; ++i) {
        double ms = 0;
        if (!race.run(&ms, error))
            return false;
        if (i > 0)
            wall.push_back(ms);
    }
    m_table.set(QStringLiteral("%1 importers at once on one file of %2 new calls (hotel-tel service --once "
                               "--post): wall time, each call stored and charged once")
                    .arg(ImporterRace::Importers)
                    .arg(sizeText(ImporterRace::Calls)),
                Unit::Milliseconds, engine.app, Timing::median(wall));
    say(QStringLiteral("%1: %2 importers at once: %3 ms; last run: %4")
            .arg(engine.name)
            .arg(ImporterRace::Importers)
            .arg(Timing::median(wall), 0, 'f', 1)
            .arg(race.lastRunText()));
    // Runs after the last figure has been printed, and its failure still counts as one of the
    // engine's.
    return race.reset(error);
}

// A running service on a database of its own: the time a call takes to its charge, then
// its memory as the calls add up.
bool BenchRun::measureService(const Engine& engine, QString* error)
{
    // With both service measurements switched off, the function leaves before it connects or
    // builds a second hotel.
    if (m_options.serviceCalls.isEmpty() && m_options.latencyCalls == 0)
        return true;
    Connection connection(QStringLiteral("bench_service_") + engine.name);
    if (!connection.connect(engine.serviceUrl)) {
        *error = connection.errorText();
        return false;
    }
    std::unique_ptr<RawDb> raw = RawDb::open(engine.serviceUrl, error);
    if (!raw)
        return false;
    // This hotel's history is not grown: the service starts on the stored half of the call-record
    // file alone.
    BenchHotel hotel(connection, *raw, m_file);
    if (!hotel.create(error))
        return false;
    // Loading was its one use here. It is closed before the service starts, which leaves this side
    // with a single connection.
    raw.reset();
    if (m_options.latencyCalls > 0) {
        CallLatency latency(connection, m_hotelTel, engine.serviceUrl, m_options.workDir);
        // Measures the latency twice, with the file watched and without. Without the watch a call
        // waits for the next tick, so that figure depends mostly on the refresh interval named in
        // its text.
        for (const bool watch : {true, false}) {
            CallLatency::Result r;
            if (!latency.measure(watch, m_options.latencyCalls, m_options.latencyIntervalMs, r, error))
                return false;
            const QString how = watch ? QStringLiteral("default settings")
                                      : QStringLiteral("TELwatchfile=0, the %1 s tick alone")
                                            .arg(Settings::RefreshSeconds.defaultValue());
            // Filled in two steps: arg(how) replaces %1, and the later arg, which takes the lowest
            // marker left, replaces %2 with "median" or "95th percentile". Text in how must
            // therefore contain no marker such as %1 itself.
            const QString figure =
                QStringLiteral("call appended to the file → committed expense entry, running "
                               "hotel-tel service --post (%1): %2")
                    .arg(how);
            m_table.set(figure.arg(QStringLiteral("median")), Unit::Milliseconds, engine.app, r.medianMs);
            m_table.set(figure.arg(QStringLiteral("95th percentile")), Unit::Milliseconds, engine.app,
                        r.p95Ms);
            say(QStringLiteral("%1: %2 calls one by one, %3: median %4 ms, p95 %5 ms, max %6 ms")
                    .arg(engine.name)
                    .arg(r.calls)
                    .arg(how)
                    .arg(r.medianMs, 0, 'f', 1)
                    .arg(r.p95Ms, 0, 'f', 1)
                    .arg(r.maxMs, 0, 'f', 1));
        }
    }
    if (m_options.serviceCalls.isEmpty())
        return true;
    // Runs after the latency calls on the same database, so their rows are already there when the
    // memory is measured.
    ServiceMemory service(connection, m_hotelTel, engine.serviceUrl, m_options.workDir);
    QList<ServiceMemory::Mark> marks;
    const auto start = Timing::Clock::now();
    // Called as a mark is reached, so the figures and the progress line do not wait for the end of
    // a long feed. The seconds count from just before measure, with the service's start and the
    // feeding included.
    const auto onMark = [&](const ServiceMemory::Mark& m) {
        m_table.set(
            QStringLiteral("hotel-tel service --post: resident memory after %1 calls").arg(sizeText(m.calls)),
            Unit::MiB, engine.app, m.residentMib);
        say(QStringLiteral("%1: service after %2 calls: VmRSS %3 MiB, VmHWM %4 MiB (%5 s since its start)")
                .arg(engine.name, sizeText(m.calls))
                .arg(m.residentMib, 0, 'f', 1)
                .arg(m.peakMib, 0, 'f', 1)
                .arg(Timing::msSince(start) / 1000, 0, 'f', 0));
    };
    if (!service.measure(m_options.serviceCalls, m_options.serviceAppend, marks, onMark, error))
        return false;
    // VmHWM is the kernel's high-water mark and does not fall, so the value at the last mark
    // covers the service's whole life up to there. marks.last() needs at least one mark; the
    // return on an empty serviceCalls above guards that.
    m_table.set(QStringLiteral("hotel-tel service --post: peak resident memory (VmHWM) after %1 calls")
                    .arg(sizeText(marks.last().calls)),
                Unit::MiB, engine.app, marks.last().peakMib);
    return true;
}
