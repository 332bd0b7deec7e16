/*
 * Turns switchboard records from standard input into call lines on standard output, one record per
 * input line. runCommand() checks the options, loads the profile into a RecordConverter, gives it
 * a tariff and then hands it to convertStream(), which reads until the input ends. Only call lines
 * go to standard output; rejections, errors and the closing summary go to standard error, so the
 * output can be piped on. The exit code tells a run with rejected lines from one without.
 */
#include "Convert.h"

#include "CommandHelp.h"
#include "TariffCommand.h"
#include "capture/RecordConverter.h"

#include <QCommandLineParser>
#include <QFile>
#include <QMap>
#include <cstdio>

namespace
{
void printError(const QString& text)
{
    std::fprintf(stderr, "hotel-tel convert: %s\n", text.toUtf8().constData());
}

// The tariff given as a file, else the one stored in the hotel database when the profile
// prices calls with one.
bool setUpTariff(RecordConverter& converter, const QCommandLineParser& parser)
{
    QString error;
    // Both options may be empty here, which leaves the choice of tariff to setUpConverter(); a
    // false result ends the run before any record is read.
    const bool ok = TariffCommand::setUpConverter(converter, parser.value(QStringLiteral("tariff")),
                                                  parser.value(QStringLiteral("db")), &error);
    if (!ok)
        printError(error);
    return ok;
}

// "incoming (direction is "I")" counts as "incoming".
QString reasonKind(const QString& reason)
{
    // Cutting at the first " (" drops the details that differ from record to record, so that such
    // reasons share one counter in the summary.
    const qsizetype paren = reason.indexOf(QStringLiteral(" ("));
    return paren < 0 ? reason : reason.left(paren);
}

int convertStream(const RecordConverter& converter, const QDateTime& at)
{
    QFile in;
    QFile out;
    if (!in.open(stdin, QIODevice::ReadOnly) || !out.open(stdout, QIODevice::WriteOnly)) {
        printError(QStringLiteral("cannot open standard input or output"));
        return Convert::Failed;
    }
    qint64 lines = 0;
    qint64 calls = 0;
    qint64 rejected = 0;
    QMap<QString, qint64> ignored;
    while (!in.atEnd()) {
        const QByteArray record = in.readLine();
        // readLine() keeps the line end, so a blank line arrives as "\n" and is counted and
        // converted like the others; an empty result means that nothing more could be read.
        if (record.isEmpty())
            break;
        ++lines;
        // Without --at each record is given the clock time of its own conversion, not the time the
        // run started.
        const Conversion c = converter.convert(record, at.isValid() ? at : QDateTime::currentDateTime());
        if (c.kind == Conversion::Call) {
            ++calls;
            // The one byte more is the line end. After a short write the run stops at once,
            // without the summary, since the remaining calls could not be delivered either.
            if (out.write(c.line + '\n') != c.line.size() + 1) {
                printError(QStringLiteral("cannot write to standard output: %1").arg(out.errorString()));
                return Convert::Failed;
            }
        } else if (c.kind == Conversion::Ignored) {
            ++ignored[reasonKind(c.reason)];
        } else {
            ++rejected;
            // The number counts input lines from 1, ignored ones included, so it matches the line
            // in the raw log.
            std::fprintf(stderr, "line %lld: rejected: %s\n", static_cast<long long>(lines),
                         c.reason.toUtf8().constData());
        }
    }
    out.flush();
    qint64 ignoredCount = 0;
    QStringList kinds;
    for (auto it = ignored.cbegin(); it != ignored.cend(); ++it) {
        ignoredCount += it.value();
        // QMap runs in key order, so the kinds come out sorted by name, whatever order they
        // arrived in; three records with the kind "incoming" give "3 incoming".
        kinds << QStringLiteral("%1 %2").arg(it.value()).arg(it.key());
    }
    std::fprintf(stderr, "hotel-tel convert: %lld lines: %lld calls, %lld ignored%s, %lld rejected\n",
                 static_cast<long long>(lines), static_cast<long long>(calls),
                 static_cast<long long>(ignoredCount),
                 kinds.isEmpty() ? "" : QStringLiteral(" (%1)").arg(kinds.join(u", ")).toUtf8().constData(),
                 static_cast<long long>(rejected));
    // Ignored records are a normal outcome and leave the status at 0; a single rejected one makes
    // it 65.
    return rejected > 0 ? Convert::SomeRejected : Convert::AllConverted;
}
} // namespace

int Convert::runCommand(const QStringList& arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Converts switchboard records on standard input to call lines "
                       "on standard output."));
    parser.addHelpOption();
    parser.addOptions({
        {QStringLiteral("format"),
         QStringLiteral("The switchboard's profile (a section of the profiles file), or "
                        "hotel-tel for call lines."),
         QStringLiteral("name")},
        {QStringLiteral("profiles"),
         QStringLiteral("The profiles file (default %1).").arg(RecordConverter::defaultProfilesFile()),
         QStringLiteral("file"), RecordConverter::defaultProfilesFile()},
        {QStringLiteral("tariff"),
         QStringLiteral("Price the calls with this tariff file instead of the stored one."),
         QStringLiteral("file")},
        {QStringLiteral("db"), QStringLiteral("The database whose stored tariff prices the calls."),
         QStringLiteral("url")},
        {QStringLiteral("at"),
         QStringLiteral("Resolve missing years as if the records arrived at this time (yyyy-MM-dd HH:mm:ss; "
                        "default now)."),
         QStringLiteral("time")},
    });
    // parse() returns on a bad option where process() would end the program itself, so the message
    // and the status 64 stay in this command's hands.
    if (!parser.parse(arguments)) {
        printError(parser.errorText());
        return Usage;
    }
    // Help is answered before the check for --format, which would otherwise refuse a plain
    // "convert --help".
    if (parser.isSet(QStringLiteral("help"))) {
        CommandHelp::print(parser, QStringLiteral("convert --format NAME [options] < records > calls"));
        return AllConverted;
    }
    // The word "convert" is itself a positional argument, so one is expected and a second is a
    // mistake, such as a file name given without "<".
    if (!parser.isSet(QStringLiteral("format")) || parser.positionalArguments().size() > 1) {
        printError(QStringLiteral("usage: hotel-tel convert --format NAME [--profiles FILE] [--tariff FILE] "
                                  "< records > calls"));
        return Usage;
    }
    QDateTime at;
    if (parser.isSet(QStringLiteral("at"))) {
        // The ISO form is tried first, then the form with a space that the help names; if neither
        // fits, the run ends rather than falling back to the current time.
        at = QDateTime::fromString(parser.value(QStringLiteral("at")), Qt::ISODate);
        if (!at.isValid())
            at = QDateTime::fromString(parser.value(QStringLiteral("at")),
                                       QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        if (!at.isValid()) {
            printError(QStringLiteral("--at takes a time like 2026-01-01 00:05:00"));
            return Usage;
        }
    }
    RecordConverter converter;
    QString error;
    if (!converter.load(parser.value(QStringLiteral("profiles")), parser.value(QStringLiteral("format")),
                        &error)) {
        printError(error);
        return Failed;
    }
    if (!setUpTariff(converter, parser))
        return Failed;
    return convertStream(converter, at);
}
