/*
 * Turns one command line into one run of the program and its exit code. main first offers the line
 * to the commands with parsers of their own; otherwise checkedRequest parses it against a table of
 * definitions and either answers it at once (help, version, usage error) or names the command to
 * run. The application object is built after that, since its kind depends on the command and on
 * the display. runCommand then passes the parsed values to the function behind the command. One
 * Options object and one parser go through all these steps, so an option is declared, recognised
 * and read through the same definition.
 */
#include "app/AuditCommand.h"
#include "app/Capture.h"
#include "app/ClerkCommand.h"
#include "app/CommandHelp.h"
#include "app/Convert.h"
#include "app/DatabaseUrl.h"
#include "app/Demo.h"
#include "app/InitDbCommand.h"
#include "app/Service.h"
#include "app/Simulator.h"
#include "app/StatusCommand.h"
#include "app/StopSignals.h"
#include "app/TariffCommand.h"
#include "database/Connection.h"
#include "host/Settings.h"
#include "window/MainFrame.h"
#include "window/QtTranslations.h"
#include "window/SingleWindow.h"
#include "window/TelephoneWindow.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QMessageBox>
#include <QRegularExpression>
#include <algorithm>
#include <cstdio>
#include <sys/stat.h>

namespace
{

// Also handed to DatabaseUrl::connect as its way to tell messages. Standard error keeps them apart
// from output such as the help and the version.
void printError(const QString& text)
{
    std::fprintf(stderr, "hotel-tel: %s\n", text.toUtf8().constData());
}

// The connection is a local of this function, so it lives until run has returned; the number run
// returns becomes the exit code.
int service(const QString& dbOption, const Service::Options& options)
{
    Connection connection;
    if (!DatabaseUrl::connect(connection, dbOption, printError))
        return Service::DatabaseFailure;
    return Service(connection).run(options);
}

// A second start on the folder imports nothing: the first window comes to the front, or,
// where it cannot be reached, the clerk is told where it runs.
int alreadyRunning(SingleWindow& single)
{
    // Read before the holder is asked to raise itself, so that both messages below can name it.
    const QString holder = single.holder();
    if (single.askHolderToRaise()) {
        printError(QStringLiteral("a window already runs on %1 (%2); brought it to the front")
                       .arg(single.folder(), holder));
        return 0;
    }
    printError(QStringLiteral("a window already runs on %1 (%2)").arg(single.folder(), holder));
    // No parent, since this process has built no window; the box blocks until the clerk closes it,
    // and the exit code follows after that.
    QMessageBox::information(
        nullptr, QStringLiteral("提示"),
        QStringLiteral("电话接口程序已在此文件夹运行：\n%1\n%2").arg(single.folder(), holder));
    // Differs from the 1 that window() returns for a failed connection, so a caller can tell the
    // two apart.
    return 3;
}

// The claim on the current folder comes before the database: a second start returns without
// connecting. Locals are destroyed in reverse, so the frame goes first, then the connection it
// works on, then the claim.
int window(const QString& dbOption)
{
    SingleWindow single(QDir::currentPath());
    if (!single.claim())
        return alreadyRunning(single);
    Connection connection;
    if (!DatabaseUrl::connect(connection, dbOption, printError)) {
        QMessageBox::critical(
            nullptr, QStringLiteral("警告"),
            QStringLiteral("无法连接数据库：%1\n%2").arg(connection.displayUrl(), connection.errorText()));
        return 1;
    }
    // A static setting, made before the frame is constructed; demo() keeps the same order.
    TelephoneWindow::setCycleInBackgroundFromStart(true);
    MainFrame frame(connection);
    frame.sheet()->runCycleInBackground();
    // The frame is the context object, so the connection ends with the frame, and the reference
    // the lambda holds cannot be used after it.
    QObject::connect(&single, &SingleWindow::raiseRequested, &frame, [&frame] {
        frame.bringToFront();
        printError(QStringLiteral("a second start on this folder brought the window to the front"));
    });
    frame.show();
    return QApplication::exec();
}

// The values come as the text of the command line. An empty one means the option was not given and
// leaves the default of Simulator::Options in place; a bad one ends with a usage error before the
// simulator starts.
int simulate(const QString& file, const QString& rate, const QString& count, const QString& seed)
{
    Simulator::Options options;
    options.file = file.isEmpty() ? Simulator::defaultFile() : file;
    // Shared by the three conversions and written only by those that run. Each is checked before
    // the next, or a later good value would hide an earlier bad one: `--rate x --count 5` must
    // fail on the rate.
    bool ok = true;
    if (!rate.isEmpty())
        options.ratePerSecond = rate.toDouble(&ok);
    if (!ok) {
        printError(QStringLiteral("--rate takes calls per second, e.g. 0.5 for one call every 2 s"));
        return CommandHelp::UsageError;
    }
    if (!count.isEmpty())
        options.count = count.toInt(&ok);
    // toInt accepts a minus sign, so -3 converts well and is refused by the second half of the
    // test; 0 passes and means no end.
    if (!ok || options.count < 0) {
        printError(QStringLiteral("--count takes a number of calls, 0 for no end"));
        return CommandHelp::UsageError;
    }
    // toUInt refuses a minus sign and anything above the unsigned range, so -1 and 4294967296 both
    // clear ok.
    if (!seed.isEmpty())
        options.seed = seed.toUInt(&ok);
    if (!ok) {
        printError(QStringLiteral("--seed takes a whole number from 0 to 4294967295"));
        return CommandHelp::UsageError;
    }
    return Simulator::runCommand(options);
}

int demo(const QString& dir)
{
    // Asks the application object that main really built: a plain QCoreApplication makes the cast
    // null, and && then skips platformName(), which belongs to a GUI application. A GUI
    // application on a platform without a real window also counts as no display.
    const bool gui = qobject_cast<QApplication*>(QCoreApplication::instance()) &&
                     Demo::isWindowPlatform(QGuiApplication::platformName());
    if (!gui) {
        std::printf(
            "hotel-tel: no display for the window here, so the demo runs as `hotel-tel service --post` "
            "would. To see the window, run `hotel-tel demo` in a desktop session or over `ssh -X` "
            "(DISPLAY or WAYLAND_DISPLAY set, QT_QPA_PLATFORM not offscreen).\n");
        // Standard output is buffered when it goes to a pipe or a file; without the flush the
        // notice could appear long after the demo has started.
        std::fflush(stdout);
        // The empty second argument stands where the other branch passes the function that opens
        // the window.
        return Demo::run(dir, {});
    }
    // Demo::run supplies the connection. The event loop runs inside this function, so the frame
    // and the signal handling live exactly as long as the window session.
    return Demo::run(dir, [](Connection& connection) {
        TelephoneWindow::setCycleInBackgroundFromStart(true);
        MainFrame frame(connection);
        frame.sheet()->runCycleInBackground();
        frame.show();
        // Calls flow at once, as if the clerk had pressed start.
        frame.sheet()->ue_start();
        // Started from a terminal, the demo ends with Ctrl+C as the headless one does.
        const StopSignals stopSignals(0);
        return QApplication::exec();
    });
}

// Commands that take the rest of the command line with options of their own.
using OwnCommand = int (*)(const QStringList& arguments);
// One row of the table below: main compares the name with the first argument, runOwnParserCommand
// calls run, and overviewCommands prints the summary. A row without a fifth value leaves paints
// false.
struct OwnParserCommand {
    const char* name;
    OwnCommand run;
    const char* summary;
    // Writes PDF, which needs Qt's painting even without a display.
    bool paints = false;
};
// main looks here before it parses anything, so a name listed both here and in commandDefinitions
// would run from this table. The order of the rows is their order in the help.
constexpr OwnParserCommand OwnParserCommands[] = {
    {"capture", Capture::runCommand, "receives the switchboard's records into the call-record file"},
    {"convert", Convert::runCommand, "converts a switchboard's records on standard input to call lines"},
    {"tariff", TariffCommand::runCommand, "stores, shows or checks the hotel's telephone tariff"},
    {"clerk", ClerkCommand::runCommand, "lists the calls waiting for the clerk and posts chosen ones"},
    {"audit", AuditCommand::runCommand, "the night audit of a business day, reconciled with the folios",
     true},
    {"status", StatusCommand::runCommand, "tells a monitoring system how the interface is doing"},
};

// The options of the commands parsed here. Qt's own -platform and -display are named too,
// hidden from the help, so that the command can be found before Qt takes them.
struct Options {
    // Has no default value in the parser: when it is missing, the commands receive an empty string
    // and pass it on to find the database.
    QCommandLineOption db{QStringLiteral("db"),
                          QStringLiteral("Database URL (sqlite:PATH or postgresql://user@host:port/dbname; "
                                         "default: url of [database] in tavro.ini, else sqlite:hotel.db)."),
                          QStringLiteral("url")};
    QCommandLineOption once{QStringLiteral("once"),
                            QStringLiteral("One read, then exit: 1 when it could not be saved, 3 (with "
                                           "--post) when calls were left awaiting posting.")};
    QCommandLineOption yes{
        QStringLiteral("yes"),
        QStringLiteral("Build on SQLite although writers will wait more than a few seconds "
                       "(init-db says how long first).")};
    QCommandLineOption post{QStringLiteral("post"),
                            QStringLiteral("Post the calls' charges after every read.")};
    // The two-argument arg() fills both places in one pass, so a percent sign in a value is not
    // taken for a place to fill. The default is help text here; simulate() applies it when the
    // value is empty.
    QCommandLineOption file{QStringLiteral("file"),
                            QStringLiteral("The call-record file to append to (default: %1 of "
                                           "tavro.ini, else %2).")
                                .arg(Settings::CallFile.keyName(), Settings::CallFile.defaultValue()),
                            QStringLiteral("path")};
    // The defaults named for rate, count and seed are help text as well. The values in force are
    // those of Simulator::Options, so a change there needs a change here.
    QCommandLineOption rate{QStringLiteral("rate"),
                            QStringLiteral("Calls per second (default 1; 0.5 is one call every 2 s)."),
                            QStringLiteral("n")};
    QCommandLineOption count{QStringLiteral("count"),
                             QStringLiteral("Write this many calls, then exit (default 0: until Ctrl+C)."),
                             QStringLiteral("n")};
    QCommandLineOption seed{
        QStringLiteral("seed"),
        QStringLiteral("Seed of the random calls; a seed always gives the same calls (default 1)."),
        QStringLiteral("n")};
    QCommandLineOption dir{QStringLiteral("dir"), QStringLiteral("The demo hotel's folder (default ./demo)."),
                           QStringLiteral("folder")};
    // Without this, `-platform offscreen demo` would make commandOf take offscreen for the
    // command, as the word would not be known as an option's value.
    QCommandLineOption platform{QStringLiteral("platform"), QString(), QStringLiteral("name")};
    QCommandLineOption display{QStringLiteral("display"), QString(), QStringLiteral("name")};
    // Declared by hand rather than with Qt's addHelpOption, because checkedRequest tests it itself
    // and prints a synopsis and the command list. The same object is used in each definition.
    QCommandLineOption help{QStringList{QStringLiteral("h"), QStringLiteral("help"), QStringLiteral("?"),
                                        QStringLiteral("help-all")},
                            QStringLiteral("Show this help (hotel-tel COMMAND --help: the command's own).")};
    QCommandLineOption version{QStringList{QStringLiteral("v"), QStringLiteral("version")},
                               QStringLiteral("Show the program's version.")};

    // The flags are set before commandDefinitions copies the options, so the copies in the table
    // are hidden too.
    Options()
    {
        platform.setFlags(QCommandLineOption::HiddenFromHelp);
        display.setFlags(QCommandLineOption::HiddenFromHelp);
    }
};

// A command parsed here: its name (empty for the window), what follows it in the usage
// line, its line in the overview, its description and its options.
struct CommandDefinition {
    // checkedRequest finds the definition by this name. The empty name matches a command line that
    // has no command word.
    QString name;
    QString synopsis;
    // Empty for the window, which overviewCommands leaves out of the list.
    QString summary;
    QString description;
    // Copies of members of Options. The parser looks an option up by name, so asking it with the
    // original finds what was parsed through the copy.
    QList<QCommandLineOption> options;
};

// The window's entry must stay first: checkedRequest falls back on front() for an unknown command.
// Each entry lists help and version, which are tested for whatever the command is. An option that
// runCommand reads for a command must be in that command's list, or the parser refuses it on the
// command line.
QList<CommandDefinition> commandDefinitions(const Options& o)
{
    return {
        {{},
         QStringLiteral("[--db URL] | COMMAND [options]"),
         {},
         QStringLiteral("Telephone interface of the hotel front office.\nWithout a command it opens the "
                        "front-desk window (needs a display)."),
         {o.db, o.platform, o.display, o.help, o.version}},
        {QStringLiteral("init-db"),
         QStringLiteral("init-db [--db URL] [--yes]"),
         QStringLiteral("creates the tables and indexes that are missing in the database"),
         QStringLiteral("Creates the tables and indexes the interface needs that are missing.\nIt never "
                        "alters, empties or drops a table and never touches rows.\nOn PostgreSQL each index "
                        "is built CONCURRENTLY, free of the statement timeout: writers go on.\nOn SQLite "
                        "every writer waits while an index is built: init-db says how long first, and "
                        "builds\nwhat takes more than 5 s only with --yes (exit 64 without)."),
         {o.db, o.yes, o.help, o.version}},
        {QStringLiteral("service"),
         QStringLiteral("service [--db URL] [--once] [--post]"),
         QStringLiteral("runs the import without a display (the systemd unit's command)"),
         QStringLiteral("Runs the import without a display until SIGINT or SIGTERM.\nOne progress line per "
                        "read on standard output, notices on standard error.\nExits 1 when the database "
                        "cannot be used or written or a setting is refused, 2 when the call-record file is "
                        "missing or is not a file."),
         {o.db, o.once, o.post, o.help, o.version}},
        {QStringLiteral("simulate"),
         QStringLiteral("simulate [--file PATH] [--rate N] [--count N] [--seed N]"),
         QStringLiteral("appends realistic calls to a call-record file"),
         QStringLiteral("Appends realistic calls to a call-record file."),
         {o.file, o.rate, o.count, o.seed, o.help, o.version}},
        {QStringLiteral("demo"),
         QStringLiteral("demo [--dir FOLDER]"),
         QStringLiteral("prepares a demo hotel and runs the interface on it"),
         QStringLiteral("Prepares a demo hotel in a folder, starts the switchboard simulator and runs the "
                        "interface on it:\nin the window where there is a display, else as the service."),
         {o.dir, o.platform, o.display, o.help, o.version}},
    };
}

// Stands in for QCoreApplication::arguments(), which needs an application object that does not
// exist yet. The program's name stays in front, as the parser skips the first entry.
QStringList argumentsOf(int argc, char** argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    return arguments;
}

// The command: the first word that is not an option or an option's value, looked for with
// every command's options so that `--db URL init-db` finds init-db. Unknown options are
// reported by the command's own parse.
QString commandOf(const QStringList& arguments, const QList<CommandDefinition>& definitions)
{
    // A parser of its own, so that the mixed options added here do not reach the strict parse in
    // checkedRequest.
    QCommandLineParser parser;
    // -platform as Qt writes it, not as -p -l -a ...
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    // Options such as db and help occur in several definitions, and the parser refuses a name it
    // already has. The first name is enough to recognise a repeat, as the copies come from one
    // Options object.
    QStringList added;
    for (const CommandDefinition& definition : definitions)
        for (const QCommandLineOption& option : definition.options)
            if (!added.contains(option.names().constFirst())) {
                added << option.names().constFirst();
                parser.addOption(option);
            }
    // The result is ignored on purpose: words that are not options are still collected after an
    // error.
    parser.parse(arguments);
    // value(0) gives an empty string when there is no such word, which selects the window. With
    // `--db sqlite:x.db service --once` the URL belongs to --db, so the first word left is
    // service.
    return parser.positionalArguments().value(0);
}

// Joins both tables of commands into the text that follows the program's own help; help for a
// single command does not include it.
QString overviewCommands(const QList<CommandDefinition>& definitions)
{
    QString text = QStringLiteral("\nCommands:\n");
    // Names are padded to 10 columns, so with the indent the summaries start at column 13.
    // leftJustified does not cut, so a name of 10 letters or more would touch its summary.
    const auto line = [&text](const QString& name, const QString& summary) {
        text += QStringLiteral("  %1%2\n").arg(name.leftJustified(10), summary);
    };
    for (const CommandDefinition& definition : definitions)
        if (!definition.name.isEmpty())
            line(definition.name, definition.summary);
    for (const OwnParserCommand& own : OwnParserCommands)
        line(QString::fromLatin1(own.name), QString::fromLatin1(own.summary));
    // Written by hand, not derived from the codes: 2 for `tariff show` is
    // TariffCommand::NoneStored and 70 is what main returns after an exception. A changed code
    // must be changed here too.
    text +=
        QStringLiteral("\nExit status:\n"
                       "  0   done\n"
                       "  1   failed (the message says what)\n"
                       "  2   service: the call-record file is missing or not a file;\n"
                       "      tariff show: no tariff stored; clerk post: a named call is not in the ledger;\n"
                       "      audit: the folios differ from what was charged\n"
                       "  3   service --once --post: calls were left awaiting posting;\n"
                       "      clerk post: a named call could not be charged;\n"
                       "      audit: calls of the day wait for a posting or the clerk\n"
                       "  64  usage error\n"
                       "  65  convert: lines were rejected\n"
                       "  70  internal error\n");
    return text;
}

int runOwnParserCommand(int argc, char** argv, const OwnParserCommand& command)
{
    // Has to happen before the QGuiApplication is constructed, since it picks its platform then. A
    // platform set by the user is left alone.
    if (command.paints && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && !Demo::displayAvailable())
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Commands that do not paint get the core application, which needs no display at all.
    std::unique_ptr<QCoreApplication> app(command.paints ? new QGuiApplication(argc, argv)
                                                         : new QCoreApplication(argc, argv));
    QCoreApplication::setApplicationName(QStringLiteral("hotel-tel"));
    QCoreApplication::setApplicationVersion(QStringLiteral(HOTELTEL_VERSION));
    // Taken from Qt rather than argv, so options the GUI application has consumed are gone. Entry
    // 0 is the program and entry 1 the command, hence mid(2) for what belongs to the command.
    QStringList arguments = QCoreApplication::arguments();
    // Every command answers -v and --version alike; Qt's --help-all, which these commands'
    // help lists, shows the same help as --help.
    if (arguments.mid(2).contains(QStringLiteral("--version")) ||
        arguments.mid(2).contains(QStringLiteral("-v"))) {
        std::printf("hotel-tel %s\n", HOTELTEL_VERSION);
        return 0;
    }
    // The anchors limit the replacement to an argument that is exactly --help-all.
    arguments.replaceInStrings(QRegularExpression(QStringLiteral("^--help-all$")), QStringLiteral("--help"));
    return command.run(arguments);
}

// checkedRequest has refused unknown names, so what is left at the end can be taken for demo. A
// new command in commandDefinitions needs its own branch before that, or it would start the demo.
int runCommand(const QString& command, const QCommandLineParser& parser, const Options& o)
{
    if (command.isEmpty())
        return window(parser.value(o.db));
    if (command == QLatin1String("init-db"))
        return InitDbCommand::run(parser.value(o.db), parser.isSet(o.yes));
    // The two flags fill Service::Options by position: once first, then post.
    if (command == QLatin1String("service"))
        return service(parser.value(o.db), {parser.isSet(o.once), parser.isSet(o.post)});
    if (command == QLatin1String("simulate"))
        return simulate(parser.value(o.file), parser.value(o.rate), parser.value(o.count),
                        parser.value(o.seed));
    return demo(parser.isSet(o.dir) ? parser.value(o.dir) : Demo::defaultDir());
}

// What the command line asks for, checked before any application object exists: the help,
// the version and every usage error need no display.
struct Request {
    // Answered means the output has been printed and exitCode is final. Run means that command is
    // to be carried out, with an empty one for the window. The fields are filled by position, so
    // their order matters.
    enum class Kind { Run, Answered };
    Kind kind = Kind::Run;
    int exitCode = 0;
    QString command;
};

// Fills the caller's parser, which runCommand reads later. The order of the checks decides which
// answer wins: a parse error, then an unknown command, then help, version and surplus words, so
// `service x --help` still shows the help.
Request checkedRequest(const QStringList& arguments, const Options& o, QCommandLineParser& parser)
{
    const QList<CommandDefinition> definitions = commandDefinitions(o);
    const QString command = commandOf(arguments, definitions);
    const auto definition =
        std::find_if(definitions.begin(), definitions.end(),
                     [&command](const CommandDefinition& s) { return s.name == command; });
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.setApplicationDescription(definition == definitions.end() ? definitions.front().description
                                                                     : definition->description);
    // An unknown command is parsed with the window's options, so that --db and the like raise no
    // error of their own before the command is reported.
    parser.addOptions(definition == definitions.end() ? definitions.front().options : definition->options);
    const auto answered = [](int code) { return Request{Request::Kind::Answered, code, {}}; };
    // parse() reports an error and returns, where Qt's process() would print and exit by itself.
    if (!parser.parse(arguments))
        return answered(CommandHelp::usageError(parser.errorText(),
                                                definition == definitions.end() ? QString() : command));
    if (definition == definitions.end())
        return answered(CommandHelp::usageError(QStringLiteral("unknown command %1").arg(command), {}));
    if (parser.isSet(o.help)) {
        CommandHelp::print(parser, definition->synopsis);
        if (command.isEmpty())
            std::printf("%s", overviewCommands(definitions).toUtf8().constData());
        return answered(0);
    }
    if (parser.isSet(o.version)) {
        std::printf("hotel-tel %s\n", HOTELTEL_VERSION);
        return answered(0);
    }
    // The command is itself the first such word and is skipped: `init-db a b` leaves a and b, and
    // a is reported. With an empty command the whole list is examined, so an empty string given as
    // an argument is refused too.
    if (const QStringList extra = parser.positionalArguments().mid(command.isEmpty() ? 0 : 1);
        !extra.isEmpty())
        return answered(
            CommandHelp::usageError(QStringLiteral("unexpected argument %1").arg(extra.front()), command));
    return {Request::Kind::Run, 0, command};
}
} // namespace

int main(int argc, char** argv)
{
    // What the program creates (the database and its logs, the call-record file, the raw
    // log, the settings) holds guests' calls: its owner and group only, whatever umask the
    // shell or the unit that started it has.
    ::umask(027);
    // Only the command's first word is looked at: these commands own the rest of the line.
    if (argc > 1) {
        // Compares the text, not the pointers, and the whole word. The command must come directly
        // after the program's name to be found here.
        for (const OwnParserCommand& own : OwnParserCommands)
            if (QByteArrayView(argv[1]) == own.name)
                return runOwnParserCommand(argc, argv, own);
    }
    const Options options;
    QCommandLineParser parser;
    const Request request = checkedRequest(argumentsOf(argc, argv), options, parser);
    if (request.kind == Request::Kind::Answered)
        return request.exitCode;
    // Only the window, and the demo where there is a display, need one.
    const bool gui =
        request.command.isEmpty() || (request.command == QLatin1String("demo") && Demo::displayAvailable());
    // Checked here because a QApplication without a usable platform aborts the process instead of
    // returning an error. A platform named in the environment skips the check, so offscreen works
    // without a display.
    if (gui && request.command.isEmpty() && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") &&
        !Demo::displayAvailable()) {
        printError(QStringLiteral("the window needs a display (DISPLAY is not set); "
                                  "without one, run `hotel-tel service` (see --help)"));
        return 1;
    }
    // Declared outside the try block, so the application outlives whatever runCommand creates,
    // even when an exception unwinds it.
    std::unique_ptr<QCoreApplication> app(gui ? new QApplication(argc, argv)
                                              : new QCoreApplication(argc, argv));
    QCoreApplication::setApplicationName(QStringLiteral("hotel-tel"));
    QCoreApplication::setApplicationVersion(QStringLiteral(HOTELTEL_VERSION));
    // Before runCommand, so that the translations are installed when the first widget is built.
    if (gui)
        installQtTranslations(*app);

    try {
        return runCommand(request.command, parser, options);
    } catch (const std::exception& e) {
        printError(
            QStringLiteral("stopped by an unexpected error: %1").arg(QString::fromLocal8Bit(e.what())));
        // The code the help lists as an internal error, apart from the failures that commands
        // report themselves.
        return 70;
    }
}
