/*
 * Renders one night audit report as HTML, for screen and paper, and as CSV. Both forms walk the
 * same tables from NightAuditTables in the same order, so a table added there appears in each. The
 * HTML goes through a QTextDocument to a printer, or to a PDF by way of print(). The CSV reuses
 * the statement's writer, which puts its failure reason straight into this object's m_error.
 */
#include "NightAuditExport.h"

#include "StatementExport.h"
#include "host/Settings.h"
#include "posting/NightAuditTables.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QPrinter>
#include <QTextDocument>

namespace
{
QString htmlRow(const QStringList& cells, const char* tag, bool bold)
{
    // All four values go into one arg() call, so a cell that itself contains "%1" is left as it
    // is. The second letter of the tag tells "td" from "th": data cells after the first column
    // align right, while headings keep their default.
    QString row = QStringLiteral("<tr>");
    for (qsizetype i = 0; i < cells.size(); ++i)
        row += QStringLiteral("<%1 style=\"white-space: nowrap;%3\"%4>%2</%1>")
                   .arg(QLatin1String(tag), cells[i].toHtmlEscaped(),
                        bold ? QStringLiteral(" font-weight: bold;") : QString(),
                        i > 0 && tag[1] == 'd' ? QStringLiteral(" align=\"right\"") : QString());
    return row + QStringLiteral("</tr>");
}
} // namespace

QString NightAuditExport::html() const
{
    const QString hotel = Settings::HotelName.read().trimmed();
    QString html = QStringLiteral("<html><body>");
    if (!hotel.isEmpty())
        html += QStringLiteral("<p align=\"center\" style=\"font-size: 16pt; font-weight: bold;\">%1</p>")
                    .arg(hotel.toHtmlEscaped());
    html += QStringLiteral("<p align=\"center\" style=\"font-size: 14pt; font-weight: bold;\">%1</p>")
                .arg(NightAuditTables::title());
    html += QStringLiteral("<p>%1　电话消费代码：%2　打印时间：%3</p>")
                .arg(NightAuditTables::period(m_report).toHtmlEscaped(),
                     m_report.telephoneCode.isEmpty() ? QStringLiteral("未设置")
                                                      : m_report.telephoneCode.toHtmlEscaped(),
                     QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm")));
    // An empty table keeps its title and shows "无", so that a reader can tell nothing happened
    // from a table left out.
    for (const AuditTable& t : NightAuditTables::tables(m_report)) {
        html += QStringLiteral("<p style=\"font-weight: bold;\">%1</p>").arg(t.title.toHtmlEscaped());
        if (t.rows.isEmpty()) {
            html += QStringLiteral("<p>无</p>");
            continue;
        }
        html += QStringLiteral("<table border=\"1\" cellspacing=\"0\" cellpadding=\"3\">") +
                htmlRow(t.headers, "th", false);
        // Only the row whose index equals totalRow is bold; an index outside the rows marks none.
        for (qsizetype r = 0; r < t.rows.size(); ++r)
            html += htmlRow(t.rows[r], "td", r == t.totalRow);
        html += QStringLiteral("</table>");
    }
    return html + QStringLiteral("</body></html>");
}

bool NightAuditExport::writeCsv(const QString& path)
{
    // writeCsvFile() clears m_error, writes the byte order mark and replaces the file only when
    // this callback returns true.
    return StatementExport::writeCsvFile(
        path,
        [this](const StatementExport::CsvLine& writeLine) {
            // Every cell may hold a switchboard's or a guest's text: none is read as a formula.
            const auto line = [&](const QStringList& fields) {
                QStringList safe;
                for (const QString& f : fields)
                    safe << StatementExport::csvText(f);
                return writeLine(safe);
            };
            // Once a line fails, the && chain skips every later write and the failure is returned.
            // line({}) writes an empty row, which separates each table from what stands before it.
            bool ok = line({NightAuditTables::title(), NightAuditTables::period(m_report)});
            for (const AuditTable& t : NightAuditTables::tables(m_report)) {
                ok = ok && line({}) && line({t.title}) && line(t.headers);
                for (const QStringList& row : t.rows)
                    ok = ok && line(row);
            }
            return ok;
        },
        m_error);
}

bool NightAuditExport::print(QPrinter& printer)
{
    QTextDocument doc;
    doc.setHtml(html());
    doc.print(&printer);
    return true;
}

bool NightAuditExport::writePdf(const QString& path)
{
    // The page setup must come before print(), which paginates for the printer as it finds it.
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setPageSize(QPageSize(QPageSize::A4));
    printer.setPageOrientation(QPageLayout::Landscape);
    printer.setOutputFileName(path);
    // QPrinter says nothing of a file it could not write: an old file must not pass for it.
    QFile::remove(path);
    print(printer);
    // The size is 0 both for a missing file and for an empty one, so one test covers both.
    if (QFileInfo(path).size() <= 0) {
        m_error = QStringLiteral("无法写入文件 %1").arg(path);
        return false;
    }
    return true;
}
