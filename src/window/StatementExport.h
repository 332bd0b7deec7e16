#pragma once

#include "database/CallStatement.h"

#include <QImage>
#include <QStringList>

class QPrinter;
class QTextDocument;

// The statement on paper, in a PDF file and in a CSV file for Excel. Each reads every call
// of the period a page at a time, not only the rows the dialog has loaded.
class StatementExport
{
  public:
    StatementExport(CallStatement& statement, const StatementQuery& query)
        : m_statement(statement), m_query(query)
    {
    }

    // UTF-8 with a byte order mark (Excel reads Chinese text only so), one line per call;
    // the file is replaced only once it was written in full.
    bool writeCsv(const QString& path);
    // `heading` names the room or extension and the period; the totals and the chart
    // picture come from the dialog, which has them already.
    bool print(QPrinter& printer, const QString& heading, const StatementTotals& totals, const QImage& chart);
    bool writePdf(const QString& path, const QString& heading, const StatementTotals& totals,
                  const QImage& chart);
    QString lastError() const { return m_error; }

    // A field quoted when it holds a separator, a quote, a line end or edge blanks.
    static QString csvField(const QString& text);
    static QString duration(long long seconds);
    static QStringList totalsHeaders();
    // A row per call type and a last row for all calls.
    static QList<QStringList> totalsRows(const StatementTotals& totals);

  private:
    bool forEachPage(const std::function<bool(const QList<StatementCall>&)>& perPage);
    bool buildDocument(QTextDocument& doc, const QString& heading, const StatementTotals& totals,
                       const QImage& chart);

    CallStatement& m_statement;
    StatementQuery m_query;
    QString m_error;
};
