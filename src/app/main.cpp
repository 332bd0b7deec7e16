#include "app/Capture.h"
#include "app/Convert.h"
#include "app/DatabaseUrl.h"
#include "app/Demo.h"
#include "app/Service.h"
#include "app/Simulator.h"
#include "app/TariffCommand.h"
#include "database/Schema.h"
#include "database/Sqlca.h"
#include "host/Settings.h"
#include "window/MainFrame.h"
#include "window/QtTranslations.h"
#include "window/SingleWindow.h"
#include "window/w_tel.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QMessageBox>
#include <cstdio>

namespace
{

void printError(const QString& text)
{
    std::fprintf(stderr, "hotel-tel: %s\n", text.toUtf8().constData());
}

int initDb(const QString& dbOption)
{
    Sqlca sqlca;
    if (!DatabaseUrl::connect(sqlca, dbOption, printError))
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
    if (!DatabaseUrl::connect(sqlca, dbOption, printError))
        return Service::DatabaseFailure;
    return Service(sqlca).run(options);
}

// A second start on the folder imports nothing: the first window comes to the front, or,
// where it cannot be reached, the clerk is told where it runs.
int alreadyRunning(SingleWindow& single)
{
    const QString holder = single.holder();
    if (single.askHolderToRaise()) {
        printError(QStringLiteral("a window already runs on %1 (%2); brought it to the front")
                       .arg(single.folder(), holder));
        return 0;
    }
    printError(QStringLiteral("a window already runs on %1 (%2)").arg(single.folder(), holder));
    QMessageBox::information(
        nullptr, QStringLiteral("提示"),
        QStringLiteral("电话接口程序已在此文件夹运行：\n%1\n%2").arg(single.folder(), holder));
    return 3;
}

int window(const QString& dbOption)
{
    SingleWindow single(QDir::currentPath());
    if (!single.claim())
        return alreadyRunning(single);
    Sqlca sqlca;
    if (!DatabaseUrl::connect(sqlca, dbOption, printError)) {
        QMessageBox::critical(
            nullptr, QStringLiteral("警告"),
            QStringLiteral("无法连接数据库：%1\n%2").arg(sqlca.displayUrl(), sqlca.sqlerrtext()));
        return 1;
    }
    MainFrame frame(sqlca);
    QObject::connect(&single, &SingleWindow::raiseRequested, &frame, [&frame] {
        frame.bringToFront();
        printError(QStringLiteral("a second start on this folder brought the window to the front"));
    });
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

// Commands that take the rest of the command line with options of their own.
using OwnCommand = int (*)(const QStringList& arguments);
struct OwnParserCommand {
    const char* name;
    OwnCommand run;
};
constexpr OwnParserCommand OwnParserCommands[] = {
    {"capture", Capture::runCommand},
    {"convert", Convert::runCommand},
    {"tariff", TariffCommand::runCommand},
};

// The options of the commands parsed here. Qt's own -platform and -display are named too,
// hidden from the help, so that the command can be found before Qt takes them.
struct Options {
    QCommandLineOption db{QStringLiteral("db"),
                          QStringLiteral("Database URL (sqlite:PATH or postgresql://user@host:port/dbname)."),
                          QStringLiteral("url")};
    QCommandLineOption once{QStringLiteral("once"), QStringLiteral("service: one read cycle, then exit.")};
    QCommandLineOption post{QStringLiteral("post"),
                            QStringLiteral("service: post the calls' charges after every read.")};
    QCommandLineOption file{QStringLiteral("file"),
                            QStringLiteral("simulate: the call-record file to append to (default: %1 of "
                                           "tavro.ini, else %2).")
                                .arg(Settings::CallFile.keyName(), Settings::CallFile.defaultValue()),
                            QStringLiteral("path")};
    QCommandLineOption rate{
        QStringLiteral("rate"),
        QStringLiteral("simulate: calls per second (default 1; 0.5 is one call every 2 s)."),
        QStringLiteral("n")};
    QCommandLineOption count{
        QStringLiteral("count"),
        QStringLiteral("simulate: write this many calls, then exit (default 0: until Ctrl+C)."),
        QStringLiteral("n")};
    QCommandLineOption seed{
        QStringLiteral("seed"),
        QStringLiteral("simulate: seed of the random calls; a seed always gives the same calls (default 1)."),
        QStringLiteral("n")};
    QCommandLineOption dir{QStringLiteral("dir"),
                           QStringLiteral("demo: the demo hotel's folder (default ./demo)."),
                           QStringLiteral("folder")};
    QCommandLineOption platform{QStringLiteral("platform"), QString(), QStringLiteral("name")};
    QCommandLineOption display{QStringLiteral("display"), QString(), QStringLiteral("name")};

    Options()
    {
        platform.setFlags(QCommandLineOption::HiddenFromHelp);
        display.setFlags(QCommandLineOption::HiddenFromHelp);
    }
    void addTo(QCommandLineParser& parser) const
    {
        parser.addOptions({db, once, post, file, rate, count, seed, dir, platform, display});
    }
};

QStringList argumentsOf(int argc, char** argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    return arguments;
}

// The command and whether help or the version was asked for, read before the application
// object exists: whether it is a QApplication depends on them.
struct Request {
    QString command;
    bool helpOrVersion = false;
};

Request requestOf(const QStringList& arguments)
{
    QCommandLineParser parser;
    // -platform as Qt writes it, not as -p -l -a ...
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    Options().addTo(parser);
    const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help"),
                                              QStringLiteral("?"), QStringLiteral("help-all")});
    const QCommandLineOption version(QStringList{QStringLiteral("v"), QStringLiteral("version")});
    parser.addOptions({help, version});
    parser.parse(arguments); // unknown options are reported by the real parse later
    return {parser.positionalArguments().value(0), parser.isSet(help) || parser.isSet(version)};
}

int runOwnParserCommand(int argc, char** argv, OwnCommand run)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("hotel-tel"));
    QCoreApplication::setApplicationVersion(QStringLiteral(HOTELTEL_VERSION));
    return run(QCoreApplication::arguments());
}

int runCommand(const QString& command, const QCommandLineParser& parser, const Options& o)
{
    if (command.isEmpty())
        return window(parser.value(o.db));
    if (command == QLatin1String("init-db"))
        return initDb(parser.value(o.db));
    if (command == QLatin1String("service"))
        return service(parser.value(o.db), {parser.isSet(o.once), parser.isSet(o.post)});
    if (command == QLatin1String("simulate"))
        return simulate(parser.value(o.file), parser.value(o.rate), parser.value(o.count),
                        parser.value(o.seed));
    if (command == QLatin1String("demo"))
        return demo(parser.isSet(o.dir) ? parser.value(o.dir) : Demo::defaultDir());
    printError(QStringLiteral("unknown command %1 (see --help)").arg(command));
    return 64;
}
} // namespace

int main(int argc, char** argv)
{
    // Only the command's first word is looked at: these commands own the rest of the line.
    if (argc > 1) {
        for (const OwnParserCommand& own : OwnParserCommands)
            if (QByteArrayView(argv[1]) == own.name)
                return runOwnParserCommand(argc, argv, own.run);
    }
    const Request request = requestOf(argumentsOf(argc, argv));
    // The help is read on servers too; only the window, and the demo where there is a
    // display, need one.
    const bool gui =
        !request.helpOrVersion &&
        (request.command.isEmpty() || (request.command == QLatin1String("demo") && Demo::displayAvailable()));
    if (gui && request.command.isEmpty() && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") &&
        !Demo::displayAvailable()) {
        printError(QStringLiteral("the window needs a display (DISPLAY is not set); "
                                  "without one, run `hotel-tel service` (see --help)"));
        return 1;
    }
    std::unique_ptr<QCoreApplication> app(gui ? new QApplication(argc, argv)
                                              : new QCoreApplication(argc, argv));
    QCoreApplication::setApplicationName(QStringLiteral("hotel-tel"));
    QCoreApplication::setApplicationVersion(QStringLiteral(HOTELTEL_VERSION));
    if (gui)
        installQtTranslations(*app);

    QCommandLineParser parser;
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.setApplicationDescription(QStringLiteral("Telephone interface of the hotel front office."));
    parser.addHelpOption();
    parser.addVersionOption();
    const Options options;
    options.addTo(parser);
    QStringList commands{QStringLiteral("init-db"), QStringLiteral("service"), QStringLiteral("simulate"),
                         QStringLiteral("demo")};
    for (const OwnParserCommand& own : OwnParserCommands)
        commands << QString::fromLatin1(own.name);
    parser.addPositionalArgument(QStringLiteral("command"),
                                 QStringLiteral("%1; none opens the window. capture, convert and tariff take "
                                                "their own options (hotel-tel capture --help).")
                                     .arg(commands.join(QStringLiteral(" | "))));
    parser.process(*app);

    try {
        return runCommand(parser.positionalArguments().value(0), parser, options);
    } catch (const std::exception& e) {
        printError(
            QStringLiteral("stopped by an unexpected error: %1").arg(QString::fromLocal8Bit(e.what())));
        return 70;
    }
}
