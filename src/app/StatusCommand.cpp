/*
 * Follows the hotel's calls from the call-record file through the database to posting, and answers
 * with an exit code and either text or one JSON object. runCommand parses the arguments, then
 * hands one Report to databaseFacts, checkCallFile, checkWaiting and checkCapture, which add their
 * JSON sections and raise the level for what they find wrong. The database is asked first because
 * its read point tells checkCallFile how much of the file is imported; without its facts
 * checkWaiting is skipped. printText reads the same JSON sections back, so it must run after the
 * checks.
 */
#include "StatusCommand.h"

#include "CaptureLinkFile.h"
#include "CommandHelp.h"
#include "DatabaseUrl.h"
#include "database/Connection.h"
#include "database/ConnectionUrl.h"
#include "database/InterfaceHealth.h"
#include "database/Schema.h"
#include "database/SchemaIndexes.h"
#include "host/Settings.h"
#include "import/ImportCycle.h"
#include "import/ResumePoint.h"
#include "posting/ChargeStateNames.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <cstdio>

namespace
{
// Only the help prints this; the options themselves are declared in runCommand, so a new option
// has to be added in both places.
const QString Synopsis = QStringLiteral("status [--db URL] [--json] [--late SECONDS]");
// One limit serves three checks: unread bytes in the call file, the oldest call awaiting posting,
// and a capture link that is down. All compare with >, so a wait of exactly 300 s is not yet late.
constexpr int DefaultLateSeconds = 300;

// What was found, and the worst of what it means.
struct Report {
    // Starts at the best level and is moved by raise() alone.
    StatusCommand::Exit exit = StatusCommand::Ok;
    // In the order the checks found them; both outputs keep that order.
    QStringList problems;
    // Sections are keyed by name, such as callFile or database, and printText looks them up by the
    // same names: renaming a key here changes the JSON and silently empties the text line.
    QJsonObject json;

    // Relies on the Exit values growing with severity. A missing call file (2) followed by calls
    // waiting for the clerk (1) stays at 2, while both problems are listed.
    void raise(StatusCommand::Exit level, const QString& problem)
    {
        exit = std::max(exit, level);
        problems << problem;
    }
};

// The switch has no default, so a compiler can warn when a new level is left out. Unknown leaves
// the switch for the last return, which also serves a value outside the enum.
QString levelName(StatusCommand::Exit exit)
{
    switch (exit) {
    case StatusCommand::Ok:
        return QStringLiteral("OK");
    case StatusCommand::Warning:
        return QStringLiteral("WARNING");
    case StatusCommand::Critical:
        return QStringLiteral("CRITICAL");
    case StatusCommand::Unknown:
        break;
    }
    return QStringLiteral("UNKNOWN");
}

// Keeps the first 19 characters and accepts a T or a blank between date and time:
// "2024-05-01T10:20:30.123" is read as "2024-05-01 10:20:30". Fractions and any zone suffix are
// cut off, so the result is taken as local time. Empty or malformed text gives an invalid
// QDateTime, which secondsBetween tests for.
QDateTime stamp(const QString& text)
{
    return QDateTime::fromString(text.left(19).replace(u'T', u' '), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// Seconds from `earlier` to `later`, both as the database writes times; -1 when either is unknown.
qint64 secondsBetween(const QString& earlier, const QString& later)
{
    const QDateTime from = stamp(earlier);
    const QDateTime to = stamp(later);
    // The -1 for an unknown time can never exceed the late limit, because runCommand refuses a
    // negative --late; a missing time therefore raises no problem.
    return from.isValid() && to.isValid() ? from.secsTo(to) : -1;
}

// `facts` is null when the database gave none. The file's size and time are still reported then,
// but readTo and unreadBytes are left out and lateness is not judged, since nothing tells how far
// the import has come.
void checkCallFile(const QString& path, const InterfaceHealth::Facts* facts, int lateSeconds, Report& report)
{
    const QFileInfo info(path);
    QJsonObject file{{QStringLiteral("path"), info.absoluteFilePath()},
                     {QStringLiteral("exists"), info.exists()}};
    // isFile() is false both for a missing path and for a directory, and exists() picks the
    // wording. The section is inserted before returning, so that the path still appears in the
    // output; its missing size tells printText that there was no file to measure.
    if (!info.isFile()) {
        report.raise(StatusCommand::Critical,
                     info.exists() ? QStringLiteral("the call-record file %1 is not a file").arg(path)
                                   : QStringLiteral("the call-record file %1 is missing").arg(path));
        report.json.insert(QStringLiteral("callFile"), file);
        return;
    }
    const qint64 size = info.size();
    file.insert(QStringLiteral("size"), size);
    file.insert(QStringLiteral("modifiedAt"), info.lastModified().toString(Qt::ISODate));
    if (facts) {
        const std::optional<ReadPoint>& point = facts->readPoint;
        // A point of another file (the name now points at a new one) leaves the whole file to read.
        const bool sameFile = point && point->fileKey == ResumePoint::pathKey(path);
        // The cap keeps unreadBytes from going below zero when the file is shorter than the stored
        // point: a point at 900 in a file of 500 bytes gives 500, hence 0 unread. With no point,
        // or one of another file, reading starts at 0.
        const qint64 readTo = sameFile ? std::min(point->readTo, size) : 0;
        file.insert(QStringLiteral("readTo"), readTo);
        file.insert(QStringLiteral("readPointSavedAt"), facts->readPointSavedAt);
        file.insert(QStringLiteral("unreadBytes"), size - readTo);
        const qint64 waitedSeconds = info.lastModified().secsTo(QDateTime::currentDateTime());
        // Both conditions are needed: a fully read file may be old without harm, and fresh bytes
        // get lateSeconds to be imported. With size 1200, readTo 1000 and the last write 400 s
        // ago, the default limit reports 200 bytes.
        if (size > readTo && waitedSeconds > lateSeconds)
            report.raise(StatusCommand::Critical,
                         QStringLiteral("%1 bytes of %2 written %3 s ago are not imported")
                             .arg(size - readTo)
                             .arg(path)
                             .arg(waitedSeconds));
    }
    report.json.insert(QStringLiteral("callFile"), file);
}

// Needs facts that were really read, so runCommand calls it only when databaseFacts returned some.
// What it finds is at most a WARNING, and its three sections are written even when nothing is
// wrong.
void checkWaiting(const InterfaceHealth::Facts& facts, int lateSeconds, Report& report)
{
    // These calls need a person's decision, so one is enough for a WARNING at once, whatever the
    // late limit.
    if (facts.keptForClerk > 0)
        report.raise(StatusCommand::Warning,
                     QStringLiteral("%1 calls wait for the clerk's decision (hotel-tel clerk list)")
                         .arg(facts.keptForClerk));
    // Measured against the server time from the same facts, not this computer's clock as for the
    // call file. Imported at 10:00:00 with a server time of 10:06:40 makes 400 s, which is over
    // the default limit.
    const qint64 waited = secondsBetween(facts.oldestAwaitingImportedAt, facts.serverTime);
    if (facts.awaitingPosting > 0 && waited > lateSeconds)
        report.raise(StatusCommand::Warning,
                     QStringLiteral("%1 calls await posting, the oldest imported %2 s ago")
                         .arg(facts.awaitingPosting)
                         .arg(waited));
    report.json.insert(
        QStringLiteral("waiting"),
        QJsonObject{{QStringLiteral("forClerk"), facts.keptForClerk},
                    {QStringLiteral("awaitingPosting"), facts.awaitingPosting},
                    {QStringLiteral("oldestAwaitingImportedAt"), facts.oldestAwaitingImportedAt}});
    // The last call and the last posting are for the reader only: however old they are, they do
    // not change the level.
    report.json.insert(QStringLiteral("lastCall"),
                       QJsonObject{{QStringLiteral("importedAt"), facts.lastImportedAt},
                                   {QStringLiteral("date"), facts.lastCallDate},
                                   {QStringLiteral("time"), facts.lastCallTime},
                                   {QStringLiteral("extension"), facts.lastCallExtension}});
    report.json.insert(QStringLiteral("lastPosting"),
                       QJsonObject{{QStringLiteral("postedAt"), facts.lastPostedAt},
                                   {QStringLiteral("account"), facts.lastPostedAccount},
                                   {QStringLiteral("room"), facts.lastPostedRoom},
                                   {QStringLiteral("amount"), facts.lastPostedAmount}});
}

// The waiting states less those not kept for the clerk. Deriving the list from ChargeStateNames,
// rather than naming states here, lets a change there reach the health query by itself.
QStringList clerkStates()
{
    QStringList states = ChargeStateNames::waitingStates();
    states.removeIf([](const QString& state) { return !ChargeStateNames::isKeptForClerk(state); });
    return states;
}

// The database's facts, or none when it does not answer (said in the report).
std::optional<InterfaceHealth::Facts> databaseFacts(const QString& dbOption, const QString& callFile,
                                                    Report& report)
{
    // Connecting would create an empty SQLite file where the hotel's is missing.
    QString refused;
    // Resolved here only to look for the SQLite file before connecting. A URL that does not parse,
    // or that names another engine, passes this test and is left to DatabaseUrl::connect below.
    const QString url = DatabaseUrl::resolve(dbOption);
    if (const std::optional<ConnectionUrl> parsed = ConnectionUrl::parse(url, &refused);
        parsed && parsed->engine == Engine::SQLite && !QFileInfo::exists(parsed->path)) {
        report.raise(StatusCommand::Critical,
                     QStringLiteral("the database file %1 is missing").arg(parsed->path));
        report.json.insert(QStringLiteral("database"), QJsonObject{{QStringLiteral("url"), parsed->shown},
                                                                   {QStringLiteral("answers"), false}});
        return std::nullopt;
    }
    Connection connection;
    QStringList said;
    // Messages are collected instead of printed, so that they become one problem in the report and
    // standard output stays a single JSON object under --json.
    const bool connected =
        DatabaseUrl::connect(connection, dbOption, [&said](const QString& text) { said << text; });
    // Begins as "does not answer"; only the branches that got a reply from the database turn it to
    // true.
    QJsonObject database{{QStringLiteral("url"), connection.displayUrl()},
                         {QStringLiteral("answers"), false}};
    std::optional<InterfaceHealth::Facts> facts;
    if (!connected) {
        report.raise(StatusCommand::Critical, said.join(QStringLiteral("; ")));
    } else if (const QStringList missing = Schema::missing(connection); !missing.isEmpty()) {
        // The database answers but cannot be asked for facts without its tables. The facts stay
        // unset, so the file's lateness and the waiting calls are not judged in this case.
        database.insert(QStringLiteral("answers"), true);
        report.raise(StatusCommand::Critical,
                     QStringLiteral("%1 lacks %2: run `hotel-tel init-db`")
                         .arg(connection.displayUrl(), missing.join(QStringLiteral(", "))));
    } else {
        // Unlike missing tables, missing indexes do not stop the reading: the report is CRITICAL
        // and still carries the read point and the counts.
        if (const QStringList indexes = SchemaIndexes::missingForImport(connection); !indexes.isEmpty())
            report.raise(StatusCommand::Critical,
                         QStringLiteral("%1 lacks the indexes %2, without which nothing is imported: run "
                                        "`hotel-tel init-db`")
                             .arg(connection.displayUrl(), indexes.join(QStringLiteral(", "))));
        InterfaceHealth::Facts read;
        // The importer's key is built from the same path that checkCallFile examines, so the read
        // point and the file belong together. The result is filled into a local first and handed
        // on only after Ok, so that a failed read never passes as facts.
        if (InterfaceHealth::read(connection, ImportCycle::importerKey(callFile), clerkStates(), read) ==
            Connection::Ok) {
            database.insert(QStringLiteral("answers"), true);
            facts = read;
        } else {
            report.raise(StatusCommand::Critical, QStringLiteral("the database %1 does not answer: %2")
                                                      .arg(connection.displayUrl(), connection.errorText()));
        }
    }
    report.json.insert(QStringLiteral("database"), database);
    return facts;
}

// A capture started in this folder: its link, WARNING when it is down longer than `late`
// or the capture that wrote it ended without a word (killed).
void checkCapture(int lateSeconds, Report& report)
{
    // Running a capture is optional: without a link file there is neither a section nor a problem.
    const std::optional<CaptureLinkFile::Link> link = CaptureLinkFile::read();
    if (!link)
        return;
    const bool running = CaptureLinkFile::isRunning(*link);
    // An unreadable `since` gives an invalid time, for which secsTo returns 0, so it never counts
    // as late.
    const qint64 seconds =
        QDateTime::fromString(link->since, Qt::ISODate).secsTo(QDateTime::currentDateTime());
    // A killed capture leaves its last words in the file, possibly "up"; combining them with
    // `running` keeps a dead process from being shown as a live link.
    report.json.insert(QStringLiteral("capture"), QJsonObject{{QStringLiteral("source"), link->source},
                                                              {QStringLiteral("running"), running},
                                                              {QStringLiteral("up"), running && link->up},
                                                              {QStringLiteral("peer"), link->peer},
                                                              {QStringLiteral("reason"), link->reason},
                                                              {QStringLiteral("since"), link->since}});
    // A vanished process is reported at once, as it will not come back by waiting. A link that is
    // down gets lateSeconds to recover, and is judged only while the capture runs.
    if (!running)
        report.raise(StatusCommand::Warning,
                     QStringLiteral("capture from %1 ended without stopping (process %2 is gone)")
                         .arg(link->source)
                         .arg(link->pid));
    else if (!link->up && seconds > lateSeconds)
        report.raise(StatusCommand::Warning, QStringLiteral("capture's link to %1 is down for %2 s: %3")
                                                 .arg(link->source)
                                                 .arg(seconds)
                                                 .arg(link->reason));
}

// For a time that may be absent, such as that of a read point not saved yet: the line then ends in
// "read to byte 0 (saved never)".
QString orNever(const QString& text)
{
    return text.isEmpty() ? QStringLiteral("never") : text;
}

// The first line carries the level and all problems, because monitoring systems take a plugin's
// first line as its summary; the details follow one per line.
void printText(const Report& report, const std::optional<InterfaceHealth::Facts>& facts)
{
    // raise() always adds a problem along with a level, so an empty list means the level is still
    // OK and the good summary is true to it.
    const QString summary = report.problems.isEmpty() ? QStringLiteral("the interface imports and charges")
                                                      : report.problems.join(QStringLiteral("; "));
    std::printf("HOTEL-TEL %s - %s\n", levelName(report.exit).toUtf8().constData(),
                summary.toUtf8().constData());
    const QJsonObject file = report.json.value(QStringLiteral("callFile")).toObject();
    QString fileLine = QStringLiteral("call file: %1").arg(file.value(QStringLiteral("path")).toString());
    // The two tests mirror the ways through checkCallFile: no size when the path is not a file, no
    // readTo when the database gave no facts.
    if (file.contains(QStringLiteral("size")))
        fileLine += QStringLiteral(", %1 bytes").arg(file.value(QStringLiteral("size")).toInteger());
    if (file.contains(QStringLiteral("readTo")))
        fileLine += QStringLiteral(", read to byte %1 (saved %2)")
                        .arg(file.value(QStringLiteral("readTo")).toInteger())
                        .arg(orNever(file.value(QStringLiteral("readPointSavedAt")).toString()));
    QStringList lines{fileLine};
    // An empty time stands for "nothing yet" here, so that an interface just installed shows
    // "none" instead of blanks between words.
    if (facts) {
        lines << (facts->lastImportedAt.isEmpty()
                      ? QStringLiteral("last call read: none")
                      : QStringLiteral("last call read: %1 %2 extension %3, imported %4")
                            .arg(facts->lastCallDate, facts->lastCallTime, facts->lastCallExtension,
                                 facts->lastImportedAt));
        lines << (facts->lastPostedAt.isEmpty()
                      ? QStringLiteral("last posting: none")
                      : QStringLiteral("last posting: %1 to account %2 (room %3), %4")
                            .arg(facts->lastPostedAt, facts->lastPostedAccount, facts->lastPostedRoom,
                                 facts->lastPostedAmount));
        lines << QStringLiteral("waiting: %1 for the clerk's decision, %2 awaiting posting")
                     .arg(facts->keptForClerk)
                     .arg(facts->awaitingPosting);
    }
    // An empty section means that checkCapture found no link, and no line is printed. Since "up"
    // already includes "running", a false value leaves two cases, down and not running. The texts
    // go into one arg() call, which fills all places in one pass, so a percent sign in a reason is
    // not taken for a place marker.
    if (const QJsonObject capture = report.json.value(QStringLiteral("capture")).toObject();
        !capture.isEmpty())
        lines << (capture.value(QStringLiteral("up")).toBool()
                      ? QStringLiteral("capture: %1 up, from %2 since %3")
                            .arg(capture.value(QStringLiteral("source")).toString(),
                                 capture.value(QStringLiteral("peer")).toString(),
                                 capture.value(QStringLiteral("since")).toString())
                      : QStringLiteral("capture: %1 %2 since %3%4")
                            .arg(capture.value(QStringLiteral("source")).toString(),
                                 capture.value(QStringLiteral("running")).toBool()
                                     ? QStringLiteral("down")
                                     : QStringLiteral("not running"),
                                 capture.value(QStringLiteral("since")).toString(),
                                 capture.value(QStringLiteral("reason")).toString().isEmpty()
                                     ? QString()
                                     : QStringLiteral(": ") +
                                           capture.value(QStringLiteral("reason")).toString()));
    const QJsonObject database = report.json.value(QStringLiteral("database")).toObject();
    lines << QStringLiteral("database: %1 %2")
                 .arg(database.value(QStringLiteral("url")).toString(),
                      database.value(QStringLiteral("answers")).toBool() ? QStringLiteral("answers")
                                                                         : QStringLiteral("does not answer"));
    for (const QString& line : std::as_const(lines))
        std::printf("%s\n", line.toUtf8().constData());
}

// For a command line that cannot be used, before any check has run: the JSON has just status,
// exitCode and problems, without the sections of a full report. Returns the exit code, so that
// callers can return the call itself.
int unknown(const QString& problem, bool json)
{
    if (json)
        std::printf("%s\n",
                    QJsonDocument(QJsonObject{{QStringLiteral("status"), levelName(StatusCommand::Unknown)},
                                              {QStringLiteral("exitCode"), StatusCommand::Unknown},
                                              {QStringLiteral("problems"), QJsonArray{problem}}})
                        .toJson(QJsonDocument::Compact)
                        .constData());
    else
        std::printf("HOTEL-TEL UNKNOWN - %s (see hotel-tel status --help)\n", problem.toUtf8().constData());
    return StatusCommand::Unknown;
}
} // namespace

// Settings, files and database are touched only after the whole command line has been accepted.
int StatusCommand::runCommand(const QStringList& arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("The interface's health for the working folder's settings: the call-record file\n"
                       "and its read point, the last call read, the last posting, the calls waiting and\n"
                       "whether the database answers, and the link of a capture run in the folder.\n"
                       "Exits as a monitoring plugin does: 0 OK; 1 WARNING: calls wait for the clerk,\n"
                       "or await posting longer than --late, or capture's link is down that long or\n"
                       "capture died;\n"
                       "2 CRITICAL: the database does not answer or lacks the interface's tables, the\n"
                       "call-record file is missing, or calls written to it longer than --late ago are\n"
                       "not imported; 3 UNKNOWN: the command line cannot be used."));
    const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Show this help."));
    const QCommandLineOption version(QStringList{QStringLiteral("v"), QStringLiteral("version")},
                                     QStringLiteral("Show the program's version."));
    const QCommandLineOption db(QStringLiteral("db"),
                                QStringLiteral("Database URL (default: tavro.ini, else hotel.db)."),
                                QStringLiteral("url"));
    const QCommandLineOption json(QStringLiteral("json"), QStringLiteral("One JSON object instead of text."));
    const QCommandLineOption late(QStringLiteral("late"),
                                  QStringLiteral("Seconds after which calls not imported or not posted are a "
                                                 "problem (default %1).")
                                      .arg(DefaultLateSeconds),
                                  QStringLiteral("seconds"));
    parser.addOptions({db, json, late, help, version});
    // Looked up in the raw arguments, since it is needed even when parsing fails: a monitor that
    // asked for JSON then gets the error as JSON too.
    const bool asJson = arguments.contains(QStringLiteral("--json"));
    // parse() only reports an error, where process() would print it and end the program with code
    // 1, which a monitor would read as WARNING. It also leaves help and version to be handled
    // below.
    if (!parser.parse(arguments))
        return unknown(parser.errorText(), asJson);
    if (parser.isSet(help)) {
        CommandHelp::print(parser, Synopsis);
        return Ok;
    }
    if (parser.isSet(version)) {
        std::printf("hotel-tel %s\n", QCoreApplication::applicationVersion().toUtf8().constData());
        return Ok;
    }
    // The first positional argument is the word "status" itself, so a second one is already too
    // many.
    if (parser.positionalArguments().size() > 1)
        return unknown(QStringLiteral("unexpected argument %1").arg(parser.positionalArguments().at(1)),
                       asJson);
    bool ok = true;
    // toInt clears `ok` for text that is no number and for one too large for an int. Zero is
    // accepted and makes any wait of a second or more late.
    const int lateSeconds = parser.isSet(late) ? parser.value(late).toInt(&ok) : DefaultLateSeconds;
    if (!ok || lateSeconds < 0)
        return unknown(QStringLiteral("--late takes a number of seconds, e.g. 300"), asJson);

    Report report;
    const QString callFile = Settings::CallFile.read();
    const std::optional<InterfaceHealth::Facts> facts = databaseFacts(parser.value(db), callFile, report);
    checkCallFile(callFile, facts ? &*facts : nullptr, lateSeconds, report);
    if (facts)
        checkWaiting(*facts, lateSeconds, report);
    checkCapture(lateSeconds, report);
    // The status, exit code and problems are added last, because each check before this point may
    // still raise them.
    if (asJson) {
        report.json.insert(QStringLiteral("status"), levelName(report.exit));
        report.json.insert(QStringLiteral("exitCode"), report.exit);
        report.json.insert(QStringLiteral("problems"), QJsonArray::fromStringList(report.problems));
        std::printf("%s\n", QJsonDocument(report.json).toJson(QJsonDocument::Compact).constData());
    } else {
        printText(report, facts);
    }
    // Output to a pipe is buffered, so it is pushed out before the exit code is handed back.
    std::fflush(stdout);
    return report.exit;
}
