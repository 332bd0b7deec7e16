// hotel-tel-bench: the read cycle, the posting and the window measured on SQLite and
// PostgreSQL against the engines' own floor. See scripts/bench.sh.

#include "BenchRun.h"
#include "WindowProbe.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <cstring>
#include <memory>

int main(int argc, char** argv)
{
    // The window's child process needs widgets; the rest runs without a display.
    const bool windowChild = argc >= 3 && std::strcmp(argv[1], "window-open") == 0;
    std::unique_ptr<QCoreApplication> app(windowChild ? new QApplication(argc, argv)
                                                      : new QCoreApplication(argc, argv));
    if (windowChild)
        return WindowProbe::runChild(QString::fromLocal8Bit(argv[2]));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Benchmark of the telephone interface's read cycle."));
    parser.addHelpOption();
    const QCommandLineOption pg(QStringLiteral("pg"),
                                QStringLiteral("PostgreSQL server URL of a superuser: the bench creates "
                                               "a database hotel_tel_bench there and checkpoints it."),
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
    parser.addOptions({pg, sizes, runs, windowRuns, work});
    parser.process(*app);

    BenchRun::Options options;
    options.pgUrl = parser.value(pg);
    options.workDir = parser.isSet(work) ? parser.value(work) : QStringLiteral("bench-work");
    options.workDir = QDir(options.workDir).absolutePath();
    if (parser.isSet(sizes)) {
        options.sizes.clear();
        for (const QString& s : parser.value(sizes).split(QLatin1Char(','), Qt::SkipEmptyParts)) {
            bool ok = false;
            const long long n = s.trimmed().toLongLong(&ok);
            if (!ok || n < 0)
                parser.showHelp(64);
            options.sizes << n;
        }
    }
    if (parser.isSet(runs))
        options.runs = std::max(1, parser.value(runs).toInt());
    if (parser.isSet(windowRuns))
        options.windowRuns = std::max(1, parser.value(windowRuns).toInt());
    return BenchRun(options).exec();
}
