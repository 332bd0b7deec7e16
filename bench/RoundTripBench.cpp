/*
 * Counts the database round trips of the service program, and times it, by putting a relay with a
 * set delay between the program and PostgreSQL. exec() builds a fresh hotel over direct
 * connections, starts the relay, lets one unmeasured run pass, then calls measure() for each delay
 * and prints a table with one column per delay. The relay's counter runs on through the whole
 * bench, so each figure is a difference of two readings. m_callNumber and m_folderNumber also run
 * on, which gives every run new calls and a file path of its own.
 */
#include "RoundTripBench.h"

#include "BenchRun.h"

#include "BenchHotel.h"
#include "CallFile.h"
#include "CountingProxy.h"
#include "RawDb.h"
#include "ServiceProcess.h"
#include "Timing.h"
#include "app/Simulator.h"
#include "database/Connection.h"
#include "database/ConnectionUrl.h"

#include <QDir>
#include <QFile>
#include <QUrl>
#include <cstdio>
#include <memory>

namespace
{
const QString Database = QStringLiteral("hotel_tel_bench_trips");
// Appended calls measured on the running service, after one that warms it up.
constexpr int AppendedCalls = 5;
// The service ticks once a second, so trips in this window divided by its seconds are trips per
// tick.
constexpr int IdleSeconds = 5;
constexpr int OnceManyCalls = 150;
// A run at 50 ms a round trip that takes longer than this is stuck, not slow.
constexpr int RunLimitMs = 600'000;

void say(const QString& text)
{
    // Flushed line by line, so progress shows at once even when the output goes to a pipe or a
    // file.
    std::printf("%s\n", text.toUtf8().constData());
    std::fflush(stdout);
}

QDateTime firstCall()
{
    // Ten days after the stored call file's date, so the calls written for the service do not meet
    // those.
    return QDateTime(CallFile::day().addDays(10), QTime(0, 0), Qt::UTC);
}
} // namespace

QString RoundTripBench::proxyUrl(const CountingProxy& proxy) const
{
    QUrl u(m_hotelUrl);
    u.setHost(QStringLiteral("127.0.0.1"));
    u.setPort(proxy.port());
    // Replaces the whole query. Without sslmode=disable libpq may first ask the server for TLS,
    // and that exchange would be counted as a round trip.
    u.setQuery(QStringLiteral("sslmode=disable"));
    return u.toString();
}

bool RoundTripBench::writeCalls(const QString& path, int calls, bool append, QString* error)
{
    static const QStringList extensions = BenchHotel::extensions();
    QByteArray lines;
    // Each call is one second later than the one before, across all files of the bench, so none
    // repeats a call that is already stored. With `calls` at 0 the loop adds nothing and the file
    // is just created empty.
    for (int i = 0; i < calls; ++i, ++m_callNumber)
        lines += Simulator::makeLine(m_rng, extensions, firstCall().addSecs(m_callNumber)).toUtf8() + "\r\n";
    QFile out(path);
    // Unbuffered, so the lines are handed to the system by write() itself and its result tells
    // what was really written; a running service may be reading the file meanwhile.
    const QIODevice::OpenMode mode =
        QIODevice::WriteOnly | QIODevice::Unbuffered | (append ? QIODevice::Append : QIODevice::Truncate);
    if (!out.open(mode) || out.write(lines) != lines.size()) {
        *error = QStringLiteral("cannot write %1: %2").arg(path, out.errorString());
        return false;
    }
    return true;
}

bool RoundTripBench::once(CountingProxy& proxy, int calls, long long* trips, double* ms, QString* error)
{
    // The call file lies beside the service's folder, as trips-3 and trips-3.txt. A new path also
    // means that no earlier run has left a read point for it.
    const QString folder = QDir(m_workDir).absoluteFilePath(QStringLiteral("trips-%1").arg(++m_folderNumber));
    const QString file = folder + QStringLiteral(".txt");
    ServiceProcess service(m_program, folder);
    if (!writeCalls(file, calls, false, error) || !service.prepare(file, error))
        return false;
    // Read after the service's folder is prepared and just before the start, so the difference
    // covers the process's whole life, connecting included.
    const long long before = proxy.roundTrips();
    const auto start = Timing::Clock::now();
    service.start(proxyUrl(proxy), true);
    if (!service.waitForStarted(error) || !service.waitForExit(RunLimitMs, error))
        return false;
    *ms = Timing::msSince(start);
    *trips = proxy.roundTrips() - before;
    // A run that stored or charged fewer calls would need less work and look better than it is, so
    // its figures are refused.
    if (service.totals().added != calls || service.totals().posted != calls ||
        service.totals().waiting != 0) {
        *error =
            QStringLiteral("service --once stored %1 and charged %2 of %3 new calls, left %4 waiting: %5")
                .arg(service.totals().added)
                .arg(service.totals().posted)
                .arg(calls)
                .arg(service.totals().waiting)
                .arg(service.errorTail());
        return false;
    }
    return true;
}

bool RoundTripBench::running(CountingProxy& proxy, Figures& out, QString* error)
{
    const QString folder = QDir(m_workDir).absoluteFilePath(QStringLiteral("trips-%1").arg(++m_folderNumber));
    const QString file = folder + QStringLiteral(".txt");
    ServiceProcess service(m_program, folder);
    // The service starts on an empty file; the calls are appended later, while it runs.
    if (!writeCalls(file, 0, false, error) || !service.prepare(file, error))
        return false;
    service.start(proxyUrl(proxy), false);
    if (!service.waitForStarted(error))
        return false;
    // poll() returns at the service's next line: these wait the whole time.
    const auto waitFor = [&](double ms) {
        const auto from = Timing::Clock::now();
        while (Timing::msSince(from) < ms)
            service.poll(50);
    };
    // Waits for the service to report `posted` calls charged, then for the trips of that
    // read to end: a quiet half second.
    const auto chargedBy = [&](long long posted) {
        const auto start = Timing::Clock::now();
        // `posted` is the total since the service started, not an increase. The wait ends with an
        // error as soon as poll() returns false or the run limit has passed.
        while (service.totals().posted < posted) {
            if (!service.poll(100) || Timing::msSince(start) > RunLimitMs) {
                *error = QStringLiteral("the running service did not charge call %1: %2")
                             .arg(posted)
                             .arg(service.errorTail());
                return false;
            }
        }
        // Returns once the charge is reported, when the read may still have exchanges to come; the
        // callers wait for those themselves.
        return true;
    };
    // The warm-up call, which is charge number 1 in the service's total.
    if (!writeCalls(file, 1, true, error) || !chargedBy(1))
        return false;
    // The tick after the start's read reads once more (that read leaves the file's time as
    // it found it): that read is no idle tick, and the window starts after it. poll()
    // returns at the service's next line, which that read prints.
    waitFor(2500);
    const long long idleStart = proxy.roundTrips();
    const auto idleFrom = Timing::Clock::now();
    while (Timing::msSince(idleFrom) < IdleSeconds * 1000.0)
        service.poll(200);
    // For example, 5 trips in the 5 seconds give 1.0 per tick.
    out.idlePerTick = double(proxy.roundTrips() - idleStart) / IdleSeconds;
    std::vector<double> trips, ms;
    for (int i = 0; i < AppendedCalls; ++i) {
        const long long before = proxy.roundTrips();
        const auto start = Timing::Clock::now();
        // The warm-up was charge 1, so the first measured call (i = 0) is awaited as charge 2 and
        // the last (i = 4) as charge 6.
        if (!writeCalls(file, 1, true, error) || !chargedBy(i + 2))
            return false;
        // Taken before the waits below, so they do not count. The time does include the service's
        // own delay until it notices the longer file.
        ms.push_back(Timing::msSince(start));
        // The rest of the read's exchanges, and nothing of the next tick (a second away).
        waitFor(300);
        trips.push_back(double(proxy.roundTrips() - before));
        // Longer than one tick, so the next call's count starts clear of this one.
        waitFor(1200);
    }
    // Of five counts the median is one of them, so the cast loses no fraction: 6, 6, 7, 6, 9 give
    // 6.
    out.perCall = static_cast<long long>(Timing::median(trips));
    out.perCallMs = Timing::median(ms);
    return service.stop(error);
}

bool RoundTripBench::measure(CountingProxy& proxy, int delayMs, Figures& out, QString* error)
{
    // Set before any of the three measurements and left in place until the next measure() changes
    // it. The first failure skips the rest, and `out` is then only partly filled.
    proxy.setDelayMs(delayMs);
    return once(proxy, 1, &out.onceOne, &out.onceOneMs, error) &&
           once(proxy, OnceManyCalls, &out.onceMany, &out.onceManyMs, error) && running(proxy, out, error);
}

int RoundTripBench::exec()
{
    QString error;
    QDir().mkpath(m_workDir);
    QString direct;
    if (!BenchRun::freshPgDatabase(m_url, Database, &direct, &error)) {
        say(QStringLiteral("hotel-tel-bench: ") + error);
        return 1;
    }
    const std::optional<ConnectionUrl> parsed = ConnectionUrl::parse(direct, &error);
    if (!parsed) {
        say(QStringLiteral("hotel-tel-bench: ") + error);
        return 1;
    }
    // Only scheme, user and database name are set here; proxyUrl() adds the relay's host and port,
    // which are not known until it has started.
    QUrl hotel;
    hotel.setScheme(QStringLiteral("postgresql"));
    hotel.setUserName(parsed->user);
    hotel.setPath(QLatin1Char('/') + Database);
    m_hotelUrl = hotel.toString();
    {
        // The setup's connections go straight to the server and live only in this block, so they
        // add nothing to the relay's counts.
        Connection connection(QStringLiteral("bench_trips"));
        CallFile file;
        std::unique_ptr<RawDb> raw;
        if (!connection.connect(direct) ||
            !file.write(QDir(m_workDir).absoluteFilePath(QStringLiteral("trips-stored.txt")),
                        BenchHotel::extensions(), CallFile::day(), 2) ||
            !(raw = RawDb::open(direct, &error))) {
            // Only RawDb::open() fills `error` in this chain; when it is empty the text comes from
            // the connection.
            say(QStringLiteral("hotel-tel-bench: ") + (error.isEmpty() ? connection.errorText() : error));
            return 1;
        }
        BenchHotel setup(connection, *raw, file);
        if (!setup.create(&error)) {
            say(QStringLiteral("hotel-tel-bench: ") + error);
            return 1;
        }
    }
    // The relay needs a host and a port to connect to, so a URL that leaves them out gets
    // localhost and PostgreSQL's default port.
    CountingProxy proxy(parsed->host.isEmpty() ? QStringLiteral("localhost") : parsed->host,
                        parsed->port.isEmpty() ? 5432 : parsed->port.toInt());
    if (!proxy.start(&error)) {
        say(QStringLiteral("hotel-tel-bench: ") + error);
        return 1;
    }
    // The hotel's first run writes every room's account and stay; the figures are for the
    // runs after it.
    {
        long long trips = 0;
        double ms = 0;
        // Runs before any measure() has set a delay. Its trips are printed for information and its
        // time is dropped.
        if (!once(proxy, 1, &trips, &ms, &error)) {
            say(QStringLiteral("hotel-tel-bench: first run: ") + error);
            return 1;
        }
        say(QStringLiteral("first run on the new hotel (not a figure): %1 round trips").arg(trips));
    }
    QList<Figures> figures;
    for (int delay : std::as_const(m_delaysMs)) {
        Figures f;
        if (!measure(proxy, delay, f, &error)) {
            say(QStringLiteral("hotel-tel-bench: round trips at %1 ms each way: %2").arg(delay).arg(error));
            // One failed delay ends the bench before the table, so a table is printed only when
            // all its columns are filled.
            return 1;
        }
        say(QStringLiteral("%1 ms each way: --once 1 call %2 trips %3 ms; --once %4 calls %5 trips %6 ms; "
                           "appended call %7 trips %8 ms; idle tick %9 trips")
                .arg(delay)
                .arg(f.onceOne)
                .arg(f.onceOneMs, 0, 'f', 0)
                .arg(OnceManyCalls)
                .arg(f.onceMany)
                .arg(f.onceManyMs, 0, 'f', 0)
                .arg(f.perCall)
                .arg(f.perCallMs, 0, 'f', 0)
                .arg(f.idlePerTick, 0, 'f', 1));
        figures << f;
    }
    QString header = QStringLiteral("| Figure | Target |");
    QString rule = QStringLiteral("|---|---|");
    for (int delay : std::as_const(m_delaysMs)) {
        // The relay delays each direction, so a round trip takes twice the value: 25 ms each way
        // is headed 50 ms.
        header += QStringLiteral(" %1 ms round trip |").arg(2 * delay);
        rule += QStringLiteral("---|");
    }
    say(QString());
    say(header);
    say(rule);
    // `value` turns one delay's figures into the text of a cell. The cells follow the order of
    // m_delaysMs, as the header's columns do.
    const auto row = [&](const QString& name, const QString& target, auto value) {
        QString line = QStringLiteral("| %1 | %2 |").arg(name, target);
        for (const Figures& f : std::as_const(figures))
            line += QStringLiteral(" %1 |").arg(value(f));
        say(line);
    };
    // The targets are text for the reader. Nothing compares them with the figures, and the exit
    // code is 0 even when one is missed.
    row(QStringLiteral("round trips, `service --once --post`, 1 new call"), QStringLiteral("≤ 12"),
        [](const Figures& f) { return QString::number(f.onceOne); });
    row(QStringLiteral("round trips, `service --once --post`, %1 new calls").arg(OnceManyCalls),
        QStringLiteral("≤ 16"), [](const Figures& f) { return QString::number(f.onceMany); });
    row(QStringLiteral("round trips per call appended to a running service"), QStringLiteral("≤ 6"),
        [](const Figures& f) { return QString::number(f.perCall); });
    // An average over the idle window, so it keeps one decimal where the other trip counts are
    // whole numbers.
    row(QStringLiteral("round trips per idle tick (1 s tick)"), QStringLiteral("≤ 1"),
        [](const Figures& f) { return QString::number(f.idlePerTick, 'f', 1); });
    row(QStringLiteral("wall time, `service --once --post`, 1 new call"), QStringLiteral("≤ 1 s at 50 ms"),
        [](const Figures& f) { return QStringLiteral("%1 ms").arg(f.onceOneMs, 0, 'f', 0); });
    row(QStringLiteral("wall time, `service --once --post`, %1 new calls").arg(OnceManyCalls),
        QStringLiteral("≤ 1 s at 50 ms"),
        [](const Figures& f) { return QStringLiteral("%1 ms").arg(f.onceManyMs, 0, 'f', 0); });
    row(QStringLiteral("appended call → its charge reported"), QStringLiteral("—"),
        [](const Figures& f) { return QStringLiteral("%1 ms").arg(f.perCallMs, 0, 'f', 0); });
    say(QStringLiteral("connections through the relay: %1").arg(proxy.connections()));
    return 0;
}
