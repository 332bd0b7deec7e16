/*
 * Measures how long the window's event loop is blocked while calls are read, posted and shown.
 * run() prepares a hotel over a direct connection, optionally puts a delaying relay before the
 * window's connection, and then plays its scenarios in a fixed order: a posted backlog with two
 * dialogs, an opening on the window's own thread, an opening with the worker, a first read and a
 * full re-read. watchLoop() does the timing for the reading scenarios and print() reports them.
 * The scenarios share one database and one call file, so later ones work over the history that the
 * backlog left.
 */
#include "WindowStall.h"

#include "CountingProxy.h"
#include "Timing.h"
#include "app/StreamNotice.h"
#include "database/Connection.h"
#include "database/ConnectionUrl.h"
#include "database/Schema.h"
#include "host/Settings.h"
#include "sheet/BackgroundCycle.h"
#include "window/CallStatementDialog.h"
#include "window/MainFrame.h"
#include "window/NightAuditDialog.h"
#include "window/TelephoneWindow.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>
#include <cstdio>
#include <functional>
#include <memory>

namespace
{
// Used both in the call lines and in the frt_roomtel row, so that the generated calls belong to a
// room the hotel knows.
const QString Extension = QStringLiteral("8101");

// Replaces the file with one call a second from midnight: index 3661 is stamped 01:01:01. Two
// files made here begin with the same lines, as the start time is fixed.
bool writeCalls(const QString& path, int lines)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    const QDateTime first(QDate(2026, 12, 14), QTime(0, 0));
    for (int i = 0; i < lines; ++i) {
        const QDateTime at = first.addSecs(i);
        f.write(QStringLiteral("S01 %1 guest LOCAL %2 %3 00:01:30 IDD 007 0.5000 1.5000 - E\r\n")
                    .arg(Extension, at.toString(QStringLiteral("yyyy-MM-dd")),
                         at.toString(QStringLiteral("hh:mm:ss")))
                    .toUtf8());
    }
    return true;
}

// Empties the listed tables before filling them, so a run does not build on rows of an earlier
// one. With a PostgreSQL URL this deletes what that database holds in them.
bool prepareHotel(Connection& connection)
{
    for (const char* table : {"mecount", "h_frt_tel", "frt_roomtel", "fcount", "pay_currency_class",
                              "sys_parameter", "tel_posting", "tel_readpoint", "tel_stay"})
        if (connection.executeDirect(QStringLiteral("DELETE FROM %1").arg(QLatin1String(table))) !=
            Connection::Ok)
            return false;
    if (connection.commit() != Connection::Ok)
        return false;
    // These rows form the chain a charge needs: extension 8101 belongs to room 101, fcount gives
    // that room account A101, and the TEL class is the one named by the parameter.
    const QList<std::pair<QString, QList<Value>>> rows{
        {QStringLiteral("INSERT INTO sys_parameter (name, value) VALUES (?, ?)"),
         {Value(QStringLiteral("qtxf_telcode")), Value(QStringLiteral("TEL"))}},
        {QStringLiteral("INSERT INTO pay_currency_class (code, name, register_class, expense_class, prc) "
                        "VALUES (?, ?, ?, ?, 1.5)"),
         {Value(QStringLiteral("TEL")), Value(QStringLiteral("电话费")), Value(QStringLiteral("R1")),
          Value(QStringLiteral("C1"))}},
        {QStringLiteral("INSERT INTO fcount (room, checkout, acno) VALUES (?, ?, ?)"),
         {Value(QStringLiteral("101")), Value(QStringLiteral("0")), Value(QStringLiteral("A101"))}},
        {QStringLiteral("INSERT INTO frt_roomtel (roomno, telno, lasttelno, acnotime) VALUES (?, ?, '', ?)"),
         {Value(QStringLiteral("101")), Value(Extension), Value(QStringLiteral("2026-01-01 00:00:00"))}},
    };
    for (const auto& [sql, binds] : rows)
        if (connection.execute(sql, binds) != Connection::Ok)
            return false;
    // The relayed connection is a different session and sees these rows only once they are
    // committed.
    return connection.commit() == Connection::Ok;
}

// Runs `work`, then spins the event loop until `done`, keeping the longest gap between
// two ticks of a 5 ms timer.
WindowStall::Result watchLoop(const std::function<void()>& work, const std::function<bool()>& done,
                              bool* finished)
{
    // The window's first paint and font loading are the open's cost, measured elsewhere.
    const QDeadlineTimer settled(300);
    while (!settled.hasExpired())
        QApplication::processEvents(QEventLoop::AllEvents, 50);
    WindowStall::Result result;
    QElapsedTimer clock;
    qint64 last = 0;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, &tick, [&] {
        // Ticks at 5, 10 and 90 ms give a longest gap of 80 ms that ended at 90. A tick that comes
        // late means the loop was busy with something else.
        const qint64 now = clock.elapsed();
        if (double(now - last) > result.longestStallMs) {
            result.longestStallMs = double(now - last);
            result.stallEndMs = double(now);
        }
        last = now;
    });
    // Clock and timer start before the work: the timer cannot fire until the loop runs, so time
    // spent inside work() itself lands in the first gap.
    clock.start();
    tick.start(5);
    work();
    // A condition that is never met ends after 600 s with *finished false. The 5 ms timer also
    // wakes the waiting loop, so done() and the deadline are tested regularly even when nothing
    // else happens.
    const QDeadlineTimer deadline(600'000);
    while (!done() && !deadline.hasExpired())
        QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    // Counts the stretch since the last tick too; work that completes before any tick would
    // otherwise show no stall at all.
    result.longestStallMs = std::max(result.longestStallMs, double(clock.elapsed() - last));
    result.elapsedMs = double(clock.elapsed());
    *finished = done();
    return result;
}

// The same database reached through the relay: loopback TCP, no TLS to hide the bursts.
QString throughRelay(const ConnectionUrl& direct, const CountingProxy& proxy)
{
    // Only user, password and database name are taken over from the direct URL; host and port
    // become the relay's, which knows the real server itself.
    QUrl u;
    u.setScheme(QStringLiteral("postgresql"));
    u.setUserName(direct.user);
    if (!direct.password.isEmpty())
        u.setPassword(direct.password);
    u.setHost(QStringLiteral("127.0.0.1"));
    u.setPort(proxy.port());
    u.setPath(QLatin1Char('/') + direct.dbname);
    u.setQuery(QStringLiteral("sslmode=disable"));
    return u.toString();
}

void print(const QString& engine, const QString& scenario, const WindowStall::Result& r, bool finished)
{
    std::printf(
        "%s %s: longest event-loop stall %.1f ms (target %.0f ms, ended %.0f ms in), work %.0f ms%s\n",
        engine.toUtf8().constData(), scenario.toUtf8().constData(), r.longestStallMs, WindowStall::TargetMs,
        r.stallEndMs, r.elapsedMs, finished ? "" : " -- DID NOT FINISH");
    // Flushed line by line, so figures already measured reach a redirected output even if a later
    // scenario ends the program.
    std::fflush(stdout);
}
} // namespace

// Returns 1 when the set-up or a step between scenarios fails, and 2 when a watched read did not
// finish in time; in that case the remaining scenarios still run.
int WindowStall::run(const QString& url, int lines, int backlog, int linkDelayMs)
{
    // Relative paths resolve inside this temporary folder from here on, and the folder is removed
    // with its contents when the function returns.
    QTemporaryDir folder;
    if (!folder.isValid() || !QDir::setCurrent(folder.path()))
        return 1;
    Connection connection(QStringLiteral("bench_stall"));
    // The bare word "sqlite" stands for a new database file in the temporary folder; any other
    // value is used as the connection URL.
    const QString db = url == QLatin1String("sqlite")
                           ? QStringLiteral("sqlite:") + folder.filePath(QStringLiteral("hotel.db"))
                           : url;
    if (!connection.connect(db) || !Schema::create(connection) || connection.commit() != Connection::Ok ||
        !prepareHotel(connection)) {
        std::fprintf(stderr, "window-stall: %s\n", connection.errorText().toUtf8().constData());
        return 1;
    }
    QString engine =
        connection.engine() == Engine::PostgreSQL ? QStringLiteral("PostgreSQL") : QStringLiteral("SQLite");
    // The bench's own set-up and clean-up stay on the direct connection; the window and
    // its worker go through the relay.
    std::unique_ptr<CountingProxy> proxy;
    // Declared after the proxy and so destroyed before it: the connection closes while its relay
    // still exists.
    std::unique_ptr<Connection> relayed;
    if (linkDelayMs > 0) {
        QString error;
        const std::optional<ConnectionUrl> parsed = ConnectionUrl::parse(db, &error);
        if (!parsed || parsed->engine != Engine::PostgreSQL) {
            std::fprintf(stderr, "window-stall: a link's delay needs a PostgreSQL URL %s\n",
                         error.toUtf8().constData());
            return 1;
        }
        // A URL may list several hosts and ports separated by commas; the relay takes the first of
        // each, so "5433,5434" gives 5433. An empty host means localhost and an empty port 5432.
        proxy = std::make_unique<CountingProxy>(
            parsed->host.isEmpty() ? QStringLiteral("localhost")
                                   : parsed->host.section(QLatin1Char(','), 0, 0),
            parsed->port.isEmpty() ? 5432 : parsed->port.section(QLatin1Char(','), 0, 0).toInt());
        if (!proxy->start(&error)) {
            std::fprintf(stderr, "window-stall: %s\n", error.toUtf8().constData());
            return 1;
        }
        // Set before the window's connection is made, so connecting pays the delay as well.
        proxy->setDelayMs(linkDelayMs);
        relayed = std::make_unique<Connection>(QStringLiteral("bench_stall_relayed"));
        if (!relayed->connect(throughRelay(*parsed, *proxy))) {
            std::fprintf(stderr, "window-stall: %s\n", relayed->errorText().toUtf8().constData());
            return 1;
        }
        // The delay applies to each direction: a setting of 20 is labelled as a link of 40 ms.
        engine += QStringLiteral(" across a link of %1 ms").arg(2 * linkDelayMs);
    }
    Connection& windowConnection = relayed ? *relayed : connection;
    // As the program opens its window: the grids are retrieved by the cycle's worker.
    TelephoneWindow::setCycleInBackgroundFromStart(true);
    const QString file = folder.filePath(QStringLiteral("calls.txt"));
    Settings::CallFile.write(file);
    Settings::RefreshSeconds.write(1);
    // 1 << 30 is 1,073,741,824, the largest power of two a 32-bit int holds.
    Settings::MaxFileSize.write(1 << 30);
    int status = 0;

    {
        // The block's scope closes this window before the next scenario opens its own. Posting is
        // switched on and the backlog written before the window exists, so its first read already
        // finds both.
        Settings::AutoPost.write(true);
        if (!writeCalls(file, backlog))
            return 1;
        StreamNotice notice;
        MainFrame frame(windowConnection, notice);
        frame.show();
        TelephoneWindow& window = *frame.sheet();
        window.runCycleInBackground();
        bool finished = false;
        const Result r = watchLoop([&window] { window.ue_start(); },
                                   [&window, backlog] {
                                       // Rows in the grid show that the read is done, but the
                                       // posting comes after it; both are required so that the
                                       // charging falls inside the watched time.
                                       return window.sheet().state().liveCalls.rowCount() >= backlog &&
                                              window.sheet().lastPosting().posted > 0;
                                   },
                                   &finished);
        print(engine, QStringLiteral("backlog of %1 calls posted after the read").arg(backlog), r, finished);
        // Keeps an earlier 2: a later scenario that finishes does not turn the status back to 0.
        status = finished ? status : 2;
        // The clerk's dialogs over the calls just stored: each reads on a connection of its own.
        CallStatementDialog* statement = nullptr;
        // The pointer stays null until showFor() returns, so the condition tests it first; the
        // watch then lasts until the dialog has stopped reading.
        const Result opened =
            watchLoop([&] { statement = CallStatementDialog::showFor(window.sheet(), &frame); },
                      [&statement] { return statement && !statement->isReading(); }, &finished);
        print(engine, QStringLiteral("call statement opened and read"), opened, finished);
        NightAuditDialog* audit = nullptr;
        const Result audited =
            watchLoop([&] { audit = NightAuditDialog::showFor(window.sheet().connection(), &frame); },
                      [&audit] { return audit && !audit->isReading(); }, &finished);
        print(engine, QStringLiteral("night audit opened and read"), audited, finished);
        window.ue_start();
    }

    {
        // For comparison: the window's own thread retrieving the grids, as a window does that
        // runs its cycle itself.
        TelephoneWindow::setCycleInBackgroundFromStart(false);
        StreamNotice notice;
        QElapsedTimer opening;
        opening.start();
        MainFrame frame(windowConnection, notice);
        frame.show();
        QCoreApplication::processEvents();
        std::printf("%s opening the window with its grids retrieved on its own thread (history of %d calls): "
                    "%lld ms\n",
                    engine.toUtf8().constData(), backlog, static_cast<long long>(opening.elapsed()));
        std::fflush(stdout);
        // The switch belongs to the class, not to one window, so it is turned back on before the
        // last window is created.
        TelephoneWindow::setCycleInBackgroundFromStart(true);
    }

    // The remaining scenarios time reading alone, without charges. The new file takes the
    // backlog's place at the same path while no window is open.
    Settings::AutoPost.write(false);
    if (!writeCalls(file, lines))
        return 1;
    StreamNotice notice;
    // Opening is work on the window's thread before its loop runs: the whole of it stalls.
    QElapsedTimer opening;
    opening.start();
    MainFrame frame(windowConnection, notice);
    frame.show();
    TelephoneWindow& window = *frame.sheet();
    window.runCycleInBackground();
    QCoreApplication::processEvents();
    // Taken before waiting for the worker, so it holds only what blocked this thread; the clock
    // runs on, and the second figure printed includes the worker's retrieval.
    const qint64 openingOnThread = opening.elapsed();
    window.backgroundCycle()->waitForCommands(60'000);
    std::printf("%s opening the window (history of %d calls): %lld ms on the window's thread, grids shown "
                "after %lld ms\n",
                engine.toUtf8().constData(), backlog, static_cast<long long>(openingOnThread),
                static_cast<long long>(opening.elapsed()));
    std::fflush(stdout);
    int reads = 0;
    int linesRead = 0;
    // With the window as context object the lambda runs on the window's thread, the one that
    // evaluates the conditions below, so the counters need no lock. linesRead is overwritten by
    // each read, not summed.
    QObject::connect(&window.sheet(), &TelSheet::readFinished, &window, [&] {
        ++reads;
        linesRead = window.sheet().cycle().lastRead().calls;
    });
    bool finished = false;
    // A read that found no lines does not end the watch; the first one that brings some does.
    Result r =
        watchLoop([&window] { window.ue_start(); }, [&] { return reads > 0 && linesRead > 0; }, &finished);
    print(engine, QStringLiteral("first read of %1 lines").arg(lines), r, finished);
    status = finished ? status : 2;
    window.ue_start();
    // Lets the worker finish its commands before the read point is deleted over the other
    // connection, so that the two do not cross.
    window.backgroundCycle()->waitForCommands(60'000);
    // Without a read point the restart reads every line again, as a new workstation would.
    if (connection.executeDirect(QStringLiteral("DELETE FROM tel_readpoint")) != Connection::Ok ||
        connection.commit() != Connection::Ok) {
        std::printf("window-stall: %s\n", connection.errorText().toUtf8().constData());
        return 1;
    }
    // Left as they are, the first read's counts could satisfy the next condition before the
    // re-read has begun.
    reads = 0;
    linesRead = 0;
    // Here a single read has to bring at least the whole file, since linesRead holds the last
    // read's count only.
    r = watchLoop([&window] { window.ue_start(); }, [&] { return reads > 0 && linesRead >= lines; },
                  &finished);
    print(engine, QStringLiteral("full re-read of %1 lines after a restart").arg(lines), r, finished);
    status = finished ? status : 2;
    // Without a link delay there is no relay, and proxy is null.
    if (proxy)
        std::printf("round trips through the relay: %lld\n", proxy->roundTrips());
    return status;
}
