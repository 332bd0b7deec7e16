#include "database/Schema.h"
#include "database/Sqlca.h"
#include "app/Capture.h"
#include "app/DatabaseUrl.h"
#include "app/Convert.h"
#include "app/Demo.h"
#include "app/Service.h"
#include "app/Simulator.h"
#include "app/TariffCommand.h"
#include "host/Settings.h"
#include "window/MainFrame.h"
#include "window/QtTranslations.h"
#include "window/w_tel.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QMessageBox>
#include <QUrl>
#include <QUrlQuery>
#include <cstdio>

namespace
{

void printError(const QString& text)
{
    std::fprintf(stderr, "hotel-tel: %s\n", text.toUtf8().constData());
}

bool connectDatabase(Sqlca& sqlca, const QString& option)
{
    const QString url = DatabaseUrl::resolve(option);
    Sqlca::Timeouts bounds;
    bounds.connectS = Settings::DbConnectTimeout.read();
    bounds.statementS = Settings::DbStatementTimeout.read();
    bounds.lockWaitS = Settings::DbLockWait.read();
    sqlca.setTimeouts(bounds);
    if (!QUrl(url).password().isEmpty() || QUrlQuery(QUrl(url)).hasQueryItem(QStringLiteral("password")))
        printError(
            QStringLiteral("the database URL holds a password, which others can read in the process list "
                           "or in tavro.ini; put it in PGPASSWORD or a pgpass file instead"));
    if (sqlca.connect(url))
        return true;
    printError(QStringLiteral("cannot connect to the database %1: %2")
                   .arg(sqlca.displayUrl().isEmpty() ? url.section(u'@', -1) : sqlca.displayUrl(),
                        sqlca.sqlerrtext()));
    return false;
}

int initDb(const QString& dbOption)
{
    Sqlca sqlca;
    if (!connectDatabase(sqlca, dbOption))
        return 1;
    if (!Schema::create(sqlca)) {
        printError(QStringLiteral("init-db failed: %1").arg(sqlca.sqlerrtext()));
        return 1;
    }
    std::printf("hotel-tel: schema ready in %s\n", sqlca.displayUrl().toUtf8().constData());
    return 0;
}

int service(const QString& dbOption, const Service::Options& options)
{
    Sqlca sqlca;
    if (!connectDatabase(sqlca, dbOption))
        return Service::DatabaseFailure;
    return Service(sqlca).run(options);
}

int window(const QString& dbOption)
{
    Sqlca sqlca;
    if (!connectDatabase(sqlca, dbOption)) {
        QMessageBox::critical(
            nullptr, QStringLiteral("警告"),
            QStringLiteral("无法连接数据库：%1\n%2").arg(sqlca.displayUrl(), sqlca.sqlerrtext()));
        return 1;
    }
    MainFrame frame(sqlca);
    frame.show();
    return QApplication::exec();
}

int simulate(const QString& file, const QString& rate, const QString& count, const QString& seed)
{
    Simulator::Options options;
    options.file = file.isEmpty() ? Simulator::defaultFile() : file;
    bool ok = true;
    if (!rate.isEmpty())
        options.ratePerSecond = rate.toDouble(&ok);
    if (!ok) {
        printError(QStringLiteral("--rate takes calls per second, e.g. 0.5 for one call every 2 s"));
        return 64;
    }
    if (!count.isEmpty())
        options.count = count.toInt(&ok);
    if (!ok || options.count < 0) {
        printError(QStringLiteral("--count takes a number of calls, 0 for no end"));
        return 64;
    }
    if (!seed.isEmpty())
        options.seed = seed.toUInt(&ok);
    if (!ok) {
        printError(QStringLiteral("--seed takes a whole number from 0 to 4294967295"));
        return 64;
    }
    return Simulator::runCommand(options);
}

int demo(const QString& dir)
{
    const bool gui = qobject_cast<QApplication*>(QCoreApplication::instance()) &&
                     Demo::isWindowPlatform(QGuiApplication::platformName());
    if (!gui)
        return Demo::run(dir, {});
    return Demo::run(dir, [](Sqlca& sqlca) {
        MainFrame frame(sqlca);
        frame.show();
        // Calls flow at once, as if the clerk had pressed start.
        frame.sheet()->ue_start();
        return QApplication::exec();
    });
}

// The command: the first argument that is neither an option nor an option's value.
QByteArray commandOf(int argc, char** argv)
{
    static const QList<QByteArray> withValue{"--db",   "--file", "--rate",    "--count",
                                             "--seed", "--dir",  "-platform", "-display"};
    for (int i = 1; i < argc; ++i) {
        const QByteArray arg(argv[i]);
        if (!arg.startsWith('-'))
            return arg;
        if (withValue.contains(arg))
            ++i;
    }
    return {};
}

bool wantsGui(int argc, char** argv)
{
    // The help is read on servers too.
    for (int i = 1; i < argc; ++i) {
        const QByteArray arg(argv[i]);
        if (arg == "--help" || arg == "-h" || arg == "-?" || arg == "--help-all")
            return false;
    }
    const QByteArray command = commandOf(argc, argv);
    return command.isEmpty() || (command == "demo" && Demo::displayAvailable());
}
} // namespace

int main(int argc, char** argv)
{
    // Filters and database commands that parse their own options.
    if (argc > 1 && (qstrcmp(argv[1], "convert") == 0 || qstrcmp(argv[1], "tariff") == 0)) {
        QCoreApplication app(argc, argv);
        const bool convert = qstrcmp(argv[1], "convert") == 0;
        return convert ? Convert::runCommand(app.arguments()) : TariffCommand::runCommand(app.arguments());
    }
    if (argc > 1 && QByteArrayView(argv[1]) == "capture") {
        QCoreApplication app(argc, argv);
        QCoreApplication::setApplicationName(QStringLiteral("hotel-tel"));
        return Capture::runCommand(QCoreApplication::arguments());
    }
    if (commandOf(argc, argv).isEmpty() && wantsGui(argc, argv) &&
        qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && !Demo::displayAvailable()) {
        printError(QStringLiteral("the window needs a display (DISPLAY is not set); "
                                  "without one, run `hotel-tel service` (see --help)"));
        return 1;
    }
    // Only the window, and the demo where there is a display, need one; the other commands
    // run on a bare server.
    std::unique_ptr<QCoreApplication> app(wantsGui(argc, argv) ? new QApplication(argc, argv)
                                                               : new QCoreApplication(argc, argv));
    QCoreApplication::setApplicationName(QStringLiteral("hotel-tel"));
    if (qobject_cast<QApplication*>(app.get()))
        installQtTranslations(*app);

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Telephone interface of the hotel front office."));
    parser.addHelpOption();
    const QCommandLineOption db(
        QStringLiteral("db"),
        QStringLiteral("Database URL (sqlite:PATH or postgresql://user@host:port/dbname)."),
        QStringLiteral("url"));
    const QCommandLineOption once(QStringLiteral("once"),
                                  QStringLiteral("service: one read cycle, then exit."));
    const QCommandLineOption post(QStringLiteral("post"),
                                  QStringLiteral("service: post the calls' charges after every read."));
    const QCommandLineOption file(QStringLiteral("file"),
                                  QStringLiteral("simulate: the call-record file to append to (default: "
                                                 "TELFILENAME of tavro.ini, else hoteltxt.txt)."),
                                  QStringLiteral("path"));
    const QCommandLineOption rate(
        QStringLiteral("rate"),
        QStringLiteral("simulate: calls per second (default 1; 0.5 is one call every 2 s)."),
        QStringLiteral("n"));
    const QCommandLineOption count(
        QStringLiteral("count"),
        QStringLiteral("simulate: write this many calls, then exit (default 0: until Ctrl+C)."),
        QStringLiteral("n"));
    const QCommandLineOption seed(
        QStringLiteral("seed"),
        QStringLiteral("simulate: seed of the random calls; a seed always gives the same calls (default 1)."),
        QStringLiteral("n"));
    const QCommandLineOption dir(QStringLiteral("dir"),
                                 QStringLiteral("demo: the demo hotel's folder (default ./demo)."),
                                 QStringLiteral("folder"));
    parser.addOptions({db, once, post, file, rate, count, seed, dir});
    parser.addPositionalArgument(
        QStringLiteral("command"),
        QStringLiteral("init-db | service | simulate | demo; none opens the window."));
    parser.process(*app);

    const QStringList args = parser.positionalArguments();
    const QString command = args.value(0);
    try {
        if (command.isEmpty())
            return window(parser.value(db));
        if (command == QLatin1String("init-db"))
            return initDb(parser.value(db));
        if (command == QLatin1String("service"))
            return service(parser.value(db), {parser.isSet(once), parser.isSet(post)});
        if (command == QLatin1String("simulate"))
            return simulate(parser.value(file), parser.value(rate), parser.value(count), parser.value(seed));
        if (command == QLatin1String("demo"))
            return demo(parser.isSet(dir) ? parser.value(dir) : Demo::defaultDir());
        printError(QStringLiteral("unknown command %1 (see --help)").arg(command));
        return 64;
    } catch (const std::exception& e) {
        printError(
            QStringLiteral("stopped by an unexpected error: %1").arg(QString::fromLocal8Bit(e.what())));
        return 70;
    }
}
