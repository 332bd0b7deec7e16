/*
 * Audits one business day from the command line and reports the result three ways: tables on
 * stdout, optional PDF and CSV files, and an exit code a scheduled job can act on. The arguments
 * are checked before the settings and the database are touched. The audit then reads the audit
 * time, connects, checks the schema, takes the server's clock to settle the day and fills one
 * report. The printed tables, the exports, the closing verdict and the exit code are all drawn
 * from that report, so they describe the same reading. Messages go to stderr and leave stdout to
 * the tables.
 */
#include "AuditCommand.h"

#include "CommandHelp.h"
#include "DatabaseUrl.h"
#include "database/Connection.h"
#include "database/Schema.h"
#include "posting/NightAuditTables.h"
#include "window/NightAuditExport.h"

#include <QCommandLineParser>
#include <cstdio>

namespace
{
// Shown both by --help and after a wrong command line, so a new option has to be added here as
// well as to the parser.
const QString Synopsis = QStringLiteral("audit [--date YYYY-MM-DD] [--pdf FILE] [--csv FILE] [--db URL]");

void printError(const QString& text)
{
    std::fprintf(stderr, "hotel-tel audit: %s\n", text.toUtf8().constData());
}

void printLine(const QString& text)
{
    std::printf("%s\n", text.toUtf8().constData());
}

// Cells are separated by tabs. A table without rows prints one word in place of its headers, so a
// reader of the output cannot count on a header line under each title.
void printTables(const NightAuditReport& report)
{
    printLine(NightAuditTables::title() + u' ' + NightAuditTables::period(report));
    printLine(QStringLiteral("电话消费代码：%1")
                  .arg(report.telephoneCode.isEmpty() ? QStringLiteral("未设置（qtxf_telcode）")
                                                      : report.telephoneCode));
    for (const AuditTable& t : NightAuditTables::tables(report)) {
        printLine(QString());
        printLine(t.title);
        if (t.rows.isEmpty()) {
            printLine(QStringLiteral("无"));
            continue;
        }
        printLine(t.headers.join(u'\t'));
        for (const QStringList& row : t.rows)
            printLine(row.join(u'\t'));
    }
}

// Differences outrank waiting calls: a report with differing folios and three waiting calls gives
// 2, and 3 comes only when the folios agree.
int exitOf(const NightAuditReport& report)
{
    if (!report.isConsistent())
        return AuditCommand::Differences;
    return report.waitingCalls.isEmpty() ? AuditCommand::Consistent : AuditCommand::Waiting;
}

int audit(const QString& dbOption, const QString& dateText, const QString& pdf, const QString& csv)
{
    // Read before connecting, since without an audit time no business day has limits and the
    // database would be opened for nothing.
    const std::optional<TimeOfDay> auditTime = NightAudit::auditTime();
    if (!auditTime) {
        printError(QStringLiteral("TELaudittime in [W_TEL] of tavro.ini is no time of day (hh:mm)"));
        return AuditCommand::Failed;
    }
    Connection connection;
    if (!DatabaseUrl::connect(connection, dbOption, printError))
        return AuditCommand::Failed;
    // Asked before the audit so that an unprepared database gives a hint to run init-db and not a
    // failed query.
    if (const QStringList missing = Schema::missing(connection); !missing.isEmpty()) {
        printError(QStringLiteral("%1 lacks %2: run `hotel-tel init-db` first")
                       .arg(connection.displayUrl(), missing.join(QStringLiteral(", "))));
        return AuditCommand::Failed;
    }
    // The database server's clock decides which day has ended, so a wrong clock on this machine
    // does not shift the audited day.
    const DateTimeV now = connection.serverTime();
    if (!now) {
        printError(
            QStringLiteral("could not read the database server's time: %1").arg(connection.errorText()));
        return AuditCommand::Failed;
    }
    // Without a date: the last business day that has ended.
    BusinessDay day = BusinessDay::containing(*now, *auditTime);
    // If the server's time falls in the business day of 10 March, no date means 9 March. The
    // parsed date can be dereferenced because runCommand has already refused any text that
    // parseDate does not take.
    day = BusinessDay::of(dateText.isEmpty() ? day.day.addDays(-1) : *parseDate(dateText), *auditTime);
    NightAudit nightAudit(connection);
    NightAuditReport report;
    const bool ok = nightAudit.run(day, *now, SilenceWatch::fromSettings(), report);
    // The audit only read: ending its unit loses nothing, whatever the rollback says.
    (void)connection.rollback();
    // Tested only after the rollback, so that a failed audit ends its unit too.
    if (!ok) {
        printError(nightAudit.lastError());
        return AuditCommand::Failed;
    }
    printTables(report);
    NightAuditExport exporter(report);
    // The tables are already printed, so a failed export still leaves the report on stdout, though
    // the exit code is Failed. The PDF comes first, and when it fails the CSV is not written.
    if (!pdf.isEmpty() && !exporter.writePdf(pdf)) {
        printError(exporter.lastError());
        return AuditCommand::Failed;
    }
    if (!csv.isEmpty() && !exporter.writeCsv(csv)) {
        printError(exporter.lastError());
        return AuditCommand::Failed;
    }
    // stdout is buffered when it goes to a file or pipe. Flushed here, the tables stand before the
    // verdict when both streams share one target.
    std::fflush(stdout);
    std::fprintf(stderr, "hotel-tel audit: %s: %s, %lld calls waiting for a posting or the clerk\n",
                 dateToString(day.day).toUtf8().constData(),
                 NightAuditTables::reconciliationVerdict(report).toUtf8().constData(),
                 static_cast<long long>(report.waitingCalls.size()));
    return exitOf(report);
}
} // namespace

int AuditCommand::runCommand(const QStringList& arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "The night audit of one business day (from TELaudittime to the next): the calls the\n"
        "switchboard reported, charged and not charged with their reasons, and the charges set\n"
        "against the expense entries under the telephone code. Without --date, the last\n"
        "business day that has ended. Exits 0 when the folios agree and no call of the day\n"
        "waits, 2 when the folios differ, 3 when calls wait for a posting or the clerk."));
    parser.addHelpOption();
    const QCommandLineOption db(QStringLiteral("db"),
                                QStringLiteral("Database URL (default: tavro.ini, else hotel.db)."),
                                QStringLiteral("url"));
    const QCommandLineOption date(QStringLiteral("date"), QStringLiteral("The business day, YYYY-MM-DD."),
                                  QStringLiteral("date"));
    const QCommandLineOption pdf(QStringLiteral("pdf"), QStringLiteral("Also write the report as PDF."),
                                 QStringLiteral("file"));
    const QCommandLineOption csv(QStringLiteral("csv"), QStringLiteral("Also write the report as CSV."),
                                 QStringLiteral("file"));
    parser.addOptions({db, date, pdf, csv});
    // parse() and not process(), which would exit the program on an error; this way the caller
    // gets the code.
    if (!parser.parse(arguments)) {
        printError(parser.errorText());
        return Usage;
    }
    if (parser.isSet(QStringLiteral("help"))) {
        CommandHelp::print(parser, Synopsis);
        return Consistent;
    }
    const QString dateText = parser.value(date).trimmed();
    // The word "audit" is itself the first positional argument, so only a second one is too many.
    // The length is checked besides the parsing, so "2026-3-5" with its 8 characters is refused
    // whatever parseDate makes of it. A blank date counts as none.
    if (parser.positionalArguments().size() > 1 ||
        (!dateText.isEmpty() && (dateText.size() != 10 || !parseDate(dateText)))) {
        printError(QStringLiteral("usage: hotel-tel ") + Synopsis);
        return Usage;
    }
    return audit(parser.value(db), dateText, parser.value(pdf), parser.value(csv));
}
