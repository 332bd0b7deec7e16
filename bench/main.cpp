// hotel-tel-bench: the read cycle, the posting and the window measured on SQLite and
// PostgreSQL against the engines' own floor; the read point on a file of the whole history,
// importers at once and a running service's memory through the hotel-tel program itself.
// See scripts/bench.sh.

#include "AuditBench.h"
#include "BenchRun.h"
#include "LedgerListBench.h"
#include "RoundTripBench.h"
#include "ServiceProcess.h"
#include "WindowProbe.h"
#include "WindowStall.h"
#include "database/Connection.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QUrl>
#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <type_traits>

namespace
{
// "1000,100000": whole numbers of at least `least`; false on anything else.
bool parseList(const QString& text, long long least, QList<long long>& out)
{
    // The list is emptied first, so a default the caller put there is replaced and not extended.
    // After a false return it may still hold the numbers read before the bad one, so a caller must
    // not go on with it.
    out.clear();
    // Empty parts are dropped: "1000,,100000" gives two numbers, while "," gives none and so fails
    // at the end.
    for (const QString& s : text.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        bool ok = false;
        const long long n = s.trimmed().toLongLong(&ok);
        // The conversion also fails on a number too large for long long, so such a text is refused
        // and not cut down.
        if (!ok || n < least)
            return false;
        out << n;
    }
    return !out.isEmpty();
}
// Prints the error itself and then returns the URL as it stands. The callers take an empty one as
// the failure and only have to leave with 1.
QString freshPgDatabase(const QString& pgUrl, const QString& name)
{
    QString url;
    QString error;
    if (!BenchRun::freshPgDatabase(pgUrl, name, &url, &error))
        std::printf("%s\n", error.toUtf8().constData());
    return url;
}

// Measures SQLite first, then PostgreSQL when a server is given, and returns the larger of the two
// exit codes.
int runAuditBench(long long history, long long dayCalls, int runs, const QString& workDir,
                  const QString& pgUrl)
{
    // The audited day is part of the history, so it cannot hold more calls than the history does.
    // This also catches option texts that are no numbers, which arrive as 0: a history of 0 is
    // below the default day of 20000, and a day of 0 is below 1. The code is the one a wrong
    // command line gives elsewhere in main.
    if (history < dayCalls || dayCalls < 1)
        return 64;
    // SQLite creates a missing database file but not a missing folder, so the folder has to be
    // there first.
    QDir().mkpath(workDir);
    int status =
        AuditBench::run(QStringLiteral("SQLite"),
                        QStringLiteral("sqlite:") + QDir(workDir).filePath(QStringLiteral("audit.db")),
                        history, dayCalls, runs);
    if (pgUrl.isEmpty())
        return status;
    const QString url = freshPgDatabase(pgUrl, QStringLiteral("hotel_tel_bench_audit"));
    // Without the second database the run ends with 1, whatever SQLite returned, because half of
    // what was asked for was not measured.
    if (url.isEmpty())
        return 1;
    // A failed SQLite run does not skip this one: both run, and the larger status wins, so 0 and 1
    // give 1.
    return std::max(status, AuditBench::run(QStringLiteral("PostgreSQL"), url, history, dayCalls, runs));
}

// The same course as runAuditBench, for several ledger sizes. The sizes come from parseList, so
// there is at least one and none is below 1.
int runLedgerBench(const QList<long long>& sizes, int runs, const QString& workDir, const QString& pgUrl)
{
    QDir().mkpath(workDir);
    int status = LedgerListBench::run(
        QStringLiteral("SQLite"),
        QStringLiteral("sqlite:") + QDir(workDir).filePath(QStringLiteral("ledger.db")), sizes, runs);
    if (pgUrl.isEmpty())
        return status;
    const QString url = freshPgDatabase(pgUrl, QStringLiteral("hotel_tel_bench_ledger"));
    if (url.isEmpty())
        return 1;
    // The larger status again, so that a good PostgreSQL run cannot hide a failed SQLite one.
    return std::max(status, LedgerListBench::run(QStringLiteral("PostgreSQL"), url, sizes, runs));
}
} // namespace

// The two window modes are recognised from the bare arguments before any parser exists, because
// they decide which application object is built. Everything else goes through the option parser:
// the ledger, round-trip and audit modes each return on their own, and what is left runs as the
// general benchmark.
int main(int argc, char** argv)
{
    // The window's child process needs widgets; the rest runs without a display.
    const bool windowChild = argc >= 3 && std::strcmp(argv[1], "window-open") == 0;
    // Five arguments mean that the URL, the line count and the backlog are present, so argv[2] to
    // argv[4] can be read below without another check.
    const bool windowStall = argc >= 5 && std::strcmp(argv[1], "window-stall") == 0;
    // A QApplication needs a display platform and a QCoreApplication does not, so only the window
    // modes ask for one. It is held until main returns, as Qt's event loop and the parser's
    // process() rely on it.
    std::unique_ptr<QCoreApplication> app(windowChild || windowStall ? new QApplication(argc, argv)
                                                                     : new QCoreApplication(argc, argv));
    // window-stall URL LINES BACKLOG [DELAY_MS]: the window's event loop while its cycle
    // works, with the database DELAY_MS away in each direction.
    if (windowStall)
        return WindowStall::run(QString::fromLocal8Bit(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]),
                                argc >= 6 ? std::atoi(argv[5]) : 0);
    // The check of argc above covers argv[2]; without a URL "window-open" is not taken as this
    // mode and falls through to the parser.
    if (windowChild)
        return WindowProbe::runChild(QString::fromLocal8Bit(argv[2]));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Benchmark of the telephone interface: the read cycle, the read point on a file of the "
        "whole history, importers at once and a running service's memory, on SQLite and "
        "PostgreSQL. It measures; it fails only when the work it measures did not happen."));
    parser.addHelpOption();
    const QCommandLineOption pg(QStringLiteral("pg"),
                                QStringLiteral("PostgreSQL server URL of a superuser: the bench creates "
                                               "the databases hotel_tel_bench and hotel_tel_bench_service "
                                               "there (dropping any of that name) and checkpoints them."),
                                QStringLiteral("url"));
    const QCommandLineOption sizes(
        QStringLiteral("sizes"),
        QStringLiteral("History sizes, comma-separated (default 10000,100000,1000000)."),
        QStringLiteral("list"));
    const QCommandLineOption runs(
        QStringLiteral("runs"), QStringLiteral("Measured runs per figure (default 7)."), QStringLiteral("n"));
    const QCommandLineOption windowRuns(QStringLiteral("window-runs"),
                                        QStringLiteral("Window opens per history size (default 5)."),
                                        QStringLiteral("n"));
    const QCommandLineOption work(
        QStringLiteral("work"), QStringLiteral("Work folder (default ./bench-work)."), QStringLiteral("dir"));
    const QCommandLineOption hotelTel(
        QStringLiteral("hotel-tel"),
        QStringLiteral("The hotel-tel program the importers and the service run (default: ../src/hotel-tel "
                       "from this program's folder, where the build puts it)."),
        QStringLiteral("path"));
    const QCommandLineOption fullRead(
        QStringLiteral("full-read-lines"),
        QStringLiteral("Lines of the file read in full without a read point, all but one of them stored "
                       "(default 100000); measured at the first history size that holds them, else at the "
                       "largest."),
        QStringLiteral("n"));
    const QCommandLineOption serviceCalls(
        QStringLiteral("service-calls"),
        QStringLiteral("Calls a running hotel-tel service has imported and charged when its resident memory "
                       "is read, ascending, comma-separated (default 1000,11000,100000,1000000: 11000 is "
                       "after the first whole append)."),
        QStringLiteral("list"));
    const QCommandLineOption serviceAppend(
        QStringLiteral("service-append"),
        QStringLiteral("Calls per append to the running service's call-record file (default 10000)."),
        QStringLiteral("n"));
    const QCommandLineOption latencyCalls(
        QStringLiteral("latency-calls"),
        QStringLiteral("Calls appended one at a time to a running hotel-tel service --post at its default "
                       "settings, with the file watched and without, for the time to each call's charge "
                       "(default 300; 0: not measured)."),
        QStringLiteral("n"));
    const QCommandLineOption latencyInterval(
        QStringLiteral("latency-interval"),
        QStringLiteral("Mean time between those calls in ms (default 500; spread from half to one and a half "
                       "of it)."),
        QStringLiteral("ms"));
    const QCommandLineOption auditHistory(
        QStringLiteral("audit-history"),
        QStringLiteral("Measure only the night audit, of one day at a history of this many calls, on SQLite "
                       "and (with --pg) PostgreSQL."),
        QStringLiteral("n"));
    const QCommandLineOption auditDay(QStringLiteral("audit-day-calls"),
                                      QStringLiteral("Calls of the audited day (default 20000)."),
                                      QStringLiteral("n"));
    const QCommandLineOption ledgerSizes(
        QStringLiteral("ledger-sizes"),
        QStringLiteral(
            "Measure only the clerk's lists and the waiting summary, at ledgers of these many calls "
            "(comma-separated, e.g. 1000,1000000,10000000), on SQLite and (with --pg) PostgreSQL."),
        QStringLiteral("list"));
    const QCommandLineOption roundTrips(
        QStringLiteral("round-trips"),
        QStringLiteral(
            "Measure only the round trips hotel-tel service makes to PostgreSQL (--pg), counted at a "
            "relay on loopback: --once with 1 and 150 new calls, a call appended to a running "
            "service, its idle tick."));
    const QCommandLineOption tripDelays(
        QStringLiteral("trip-delays"),
        QStringLiteral("Delays the relay adds in each direction, ms, comma-separated (default 0,25: a 50 ms "
                       "round trip)."),
        QStringLiteral("list"));
    const QCommandLineOption firstRead(
        QStringLiteral("first-read-only"),
        QStringLiteral("Measure only hotel-tel service --once's first read of a 660-line file (330 new) at "
                       "the first history size (default 100000), against its floor; every run printed."));
    parser.addOptions({pg, sizes, runs, windowRuns, work, hotelTel, fullRead, serviceCalls, serviceAppend,
                       latencyCalls, latencyInterval, auditHistory, auditDay, ledgerSizes, roundTrips,
                       tripDelays, firstRead});
    // Ends the program itself on --help or on an option it does not know, so the lines below see
    // only a command line that could be parsed.
    parser.process(*app);
    // The single-purpose modes are tried in a fixed order: ledger, round trips, audit. When
    // several are given the first one found runs and the others are ignored.
    if (parser.isSet(ledgerSizes)) {
        QList<long long> ledger;
        // showHelp() prints the help and exits with the given code; it does not return, so the bad
        // list is not used.
        if (!parseList(parser.value(ledgerSizes), 1, ledger))
            parser.showHelp(64);
        // A run count that is no number converts to 0 and is raised to 1, as is a negative one:
        // "abc" and "-3" both give a single run, and a missing option gives 7.
        return runLedgerBench(
            ledger, parser.isSet(runs) ? std::max(1, parser.value(runs).toInt()) : 7,
            QDir(parser.isSet(work) ? parser.value(work) : QStringLiteral("bench-work")).absolutePath(),
            parser.value(pg));
    }
    if (parser.isSet(roundTrips)) {
        // These defaults stay only while --trip-delays is absent, since parseList empties the list
        // before it reads.
        QList<long long> delays{0, 25};
        // Round trips are counted towards a PostgreSQL server, so --pg is required here, while the
        // ledger and audit modes can do without it. A delay of 0 is allowed and means the bare
        // relay.
        if (parser.value(pg).isEmpty() ||
            (parser.isSet(tripDelays) && !parseList(parser.value(tripDelays), 0, delays)))
            parser.showHelp(64);
        QString error;
        const QString program = ServiceProcess::locate(parser.value(hotelTel), &error);
        // An empty path means the program was not found. That is a failure of the set-up and not
        // of the command line, hence 1 and not 64.
        if (program.isEmpty()) {
            std::printf("hotel-tel-bench: %s\n", error.toUtf8().constData());
            return 1;
        }
        QList<int> delaysMs;
        // Capped while still a long long, so that the narrowing cannot overflow: 25 stays 25 and
        // 3000000000 becomes 10000.
        for (long long d : delays)
            delaysMs << int(std::min<long long>(d, 10000));
        return RoundTripBench(program, parser.value(pg),
                              QDir(parser.isSet(work) ? parser.value(work) : QStringLiteral("bench-work"))
                                  .absolutePath(),
                              delaysMs)
            .exec();
    }
    // The history is not checked here: a text that is no number becomes 0, which runAuditBench
    // refuses.
    if (parser.isSet(auditHistory))
        return runAuditBench(
            parser.value(auditHistory).toLongLong(),
            parser.isSet(auditDay) ? parser.value(auditDay).toLongLong() : 20000,
            parser.isSet(runs) ? std::max(1, parser.value(runs).toInt()) : 7,
            QDir(parser.isSet(work) ? parser.value(work) : QStringLiteral("bench-work")).absolutePath(),
            parser.value(pg));

    // Fields that no option sets keep the defaults of BenchRun::Options.
    BenchRun::Options options;
    options.pgUrl = parser.value(pg);
    options.workDir = parser.isSet(work) ? parser.value(work) : QStringLiteral("bench-work");
    // Resolved against the folder the bench was started in, so the path stays right wherever it is
    // used later.
    options.workDir = QDir(options.workDir).absolutePath();
    options.hotelTel = parser.value(hotelTel);
    options.firstReadOnly = parser.isSet(firstRead);
    // Set before --sizes is read, so that an explicit --sizes still replaces it.
    if (options.firstReadOnly)
        options.sizes = {100000};
    // 0 is allowed here, a history without calls, whereas ledger sizes start at 1.
    if (parser.isSet(sizes) && !parseList(parser.value(sizes), 0, options.sizes))
        parser.showHelp(64);
    // The counts are totals that one running service reaches in turn, so they may not go down:
    // "1000,11000" passes and "11000,1000" shows the help. Equal neighbours pass as well.
    if (parser.isSet(serviceCalls) &&
        (!parseList(parser.value(serviceCalls), 1, options.serviceCalls) ||
         !std::is_sorted(options.serviceCalls.begin(), options.serviceCalls.end())))
        parser.showHelp(64);
    // A whole number of at least `least` into `out` when the option is given.
    const auto number = [&](const QCommandLineOption& option, long long least, auto& out) {
        using Number = std::remove_reference_t<decltype(out)>;
        // An option that was not given leaves the default in `out` untouched.
        if (!parser.isSet(option))
            return;
        bool ok = false;
        const long long n = parser.value(option).toLongLong(&ok);
        // The upper bound is that of the target's own type, taken from `out` by the alias above.
        // For a 32-bit int 3000000000 is refused here and not turned into a negative number by the
        // cast.
        if (!ok || n < least || n > std::numeric_limits<Number>::max())
            parser.showHelp(64);
        out = static_cast<Number>(n);
    };
    // At least 2, because all lines but one are stored beforehand: with 2 there is one stored line
    // and one new one.
    number(fullRead, 2, options.fullReadLines);
    number(serviceAppend, 1, options.serviceAppend);
    number(latencyCalls, 0, options.latencyCalls);
    // The waits spread from half to one and a half of this value, so 2 gives 1 to 3 ms, and a mean
    // of 1 would have a half below one whole millisecond.
    number(latencyInterval, 2, options.latencyIntervalMs);
    // Unlike the options read by `number`, a bad run count is not refused but raised to 1.
    if (parser.isSet(runs))
        options.runs = std::max(1, parser.value(runs).toInt());
    if (parser.isSet(windowRuns))
        options.windowRuns = std::max(1, parser.value(windowRuns).toInt());
    return BenchRun(options).exec();
}
