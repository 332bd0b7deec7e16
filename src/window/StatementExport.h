#pragma once

#include "database/CallStatement.h"

#include <QImage>
#include <QStringList>

class QPrinter;
class QTextDocument;

// What heads a statement besides the hotel: whose calls, on which account, over which period.
struct StatementHeading {
    QString subject; // "房间 1203（分机 8203、8213）"
    QString acno;    // empty when the room has no guest account
    QString period;  // "2026-12-13 14:00 至 2026-12-15 10:00"
    QString stay;    // "入住 … 离店于 … 至 … 之间"; empty for a period of the clerk's own
};

// The statement on paper, in a PDF file and in a CSV file for Excel. Each reads every call
// of the period a page at a time, not only the rows the dialog has loaded.
class StatementExport
{
  public:
    StatementExport(CallStatement& statement, const StatementQuery& query)
        : m_statement(statement), m_query(query)
    {
    }

    // UTF-8 with a byte order mark (Excel reads Chinese text only so), one line per call,
    // then the totals; the file is replaced only once it was written in full.
    bool writeCsv(const QString& path);
    // The guest's copy: the hotel from the settings, the heading, one line per call and the
    // totals. The totals and the chart picture come from the dialog, which has them already.
    bool print(QPrinter& printer, const StatementHeading& heading, const StatementTotals& totals,
               const QImage& chart);
    bool writePdf(const QString& path, const StatementHeading& heading, const StatementTotals& totals,
                  const QImage& chart);
    QString lastError() const { return m_error; }

    // Writes one CSV line; false when the file refused it.
    using CsvLine = std::function<bool(const QStringList& fields)>;
    // A CSV file spreadsheets open as UTF-8, replaced only once `write` has given every line
    // through the writer it gets; on failure `error` says why (unless `write` already did).
    static bool writeCsvFile(const QString& path, const std::function<bool(const CsvLine&)>& write,
                             QString& error);
    // A field quoted when it holds a separator, a quote, a line end or edge blanks.
    static QString csvField(const QString& text);
    // A value from the switchboard as a spreadsheet must read it: never as a formula, and a
    // dialled number as text, with its leading zeros.
    static QString csvText(const QString& text, bool identifier = false);
    static QString duration(long long seconds);
    static QStringList totalsHeaders();
    // A row per call type and a last row for all calls.
    static QList<QStringList> totalsRows(const StatementTotals& totals);
    // The same for the guest: calls, time and amount, the charged calls and those of each
    // other state the period has.
    static QStringList guestTotalsHeaders(const StatementTotals& totals);
    static QList<QStringList> guestTotalsRows(const StatementTotals& totals);

  private:
    static QStringList guestStates(const StatementTotals& totals);
    bool forEachPage(const std::function<bool(const QList<StatementCall>&)>& perPage);
    bool buildDocument(QTextDocument& doc, const StatementHeading& heading, const StatementTotals& totals,
                       const QImage& chart);
    bool writeCsvTotals(const CsvLine& line);

    CallStatement& m_statement;
    StatementQuery m_query;
    QString m_error;
};
