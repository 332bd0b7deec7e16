#pragma once

#include "posting/NightAudit.h"

#include <QString>

class QPrinter;
class QTextDocument;

// The night audit on paper, in a PDF file and in a CSV file for Excel, in the statement's
// style: the hotel from the settings, the title and the day, then each table.
class NightAuditExport
{
  public:
    explicit NightAuditExport(const NightAuditReport& report) : m_report(report) {}

    // UTF-8 with a byte order mark, each table after its title and an empty line; the file
    // is replaced only once it was written in full.
    bool writeCsv(const QString& path);
    bool print(QPrinter& printer);
    bool writePdf(const QString& path);
    // The report as HTML, for the screen and the paper.
    QString html() const;
    QString lastError() const { return m_error; }

  private:
    const NightAuditReport& m_report;
    QString m_error;
};
