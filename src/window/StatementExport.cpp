#include "StatementExport.h"

#include "CallStatementModel.h"
#include "database/Sqlca.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QPrinter>
#include <QSaveFile>
#include <QTextDocument>
#include <QUrl>

namespace
{
constexpr int PageSize = 2000;

QString countAndAmount(long long calls, const Decimal& amount)
{
    return calls == 0 ? QStringLiteral("-") : QStringLiteral("%1 次 / %2").arg(calls).arg(amount.toString(2));
}

// `lastColor` colours the last cell: the charge state.
QString htmlRow(const QStringList& cells, const char* tag, const QColor& lastColor = {})
{
    QString row = QStringLiteral("<tr>");
    for (qsizetype i = 0; i < cells.size(); ++i) {
        const bool coloured = lastColor.isValid() && i == cells.size() - 1;
        row += QStringLiteral("<%1%3>%2</%1>")
                   .arg(QLatin1String(tag), cells[i].toHtmlEscaped(),
                        coloured ? QStringLiteral(" style=\"color: %1\"").arg(lastColor.name()) : QString());
    }
    return row + QStringLiteral("</tr>");
}
} // namespace

QString StatementExport::csvField(const QString& text)
{
    static const QString special = QStringLiteral(",\"\r\n");
    bool quote = !text.isEmpty() && (text.front().isSpace() || text.back().isSpace());
    for (QChar c : text)
        quote = quote || special.contains(c);
    if (!quote)
        return text;
    QString quoted = text;
    quoted.replace(u'"', QStringLiteral("\"\""));
    return u'"' + quoted + u'"';
}

QString StatementExport::duration(long long seconds)
{
    return QStringLiteral("%1:%2:%3")
        .arg(seconds / 3600)
        .arg(seconds / 60 % 60, 2, 10, QLatin1Char('0'))
        .arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

QStringList StatementExport::totalsHeaders()
{
    return {QStringLiteral("类型"),     QStringLiteral("通话次数"), QStringLiteral("通话时长"),
            QStringLiteral("话费金额"), QStringLiteral("已计费"),   QStringLiteral("未计费"),
            QStringLiteral("待计费")};
}

QList<QStringList> StatementExport::totalsRows(const StatementTotals& totals)
{
    QList<QStringList> rows;
    const auto row = [](const StatementTotal& t, const QString& name) {
        return QStringList{name,
                           QString::number(t.calls),
                           duration(t.seconds),
                           t.amount.toString(2),
                           countAndAmount(t.posted, t.postedAmount),
                           countAndAmount(t.notCharged, t.notChargedAmount),
                           countAndAmount(t.pending, t.pendingAmount)};
    };
    for (const StatementTotal& t : totals.types)
        rows << row(t, t.teltype.isEmpty() ? QStringLiteral("（无类型）") : t.teltype);
    rows << row(totals.all, QStringLiteral("合计"));
    return rows;
}

bool StatementExport::forEachPage(const std::function<bool(const QList<StatementCall>&)>& perPage)
{
    for (int offset = 0;; offset += PageSize) {
        QList<StatementCall> page;
        if (m_statement.page(m_query, offset, PageSize, page) != Sqlca::Ok) {
            m_error = QStringLiteral("读取通话失败：%1").arg(m_statement.lastError());
            return false;
        }
        if (!perPage(page))
            return false;
        if (page.size() < PageSize)
            return true;
    }
}

bool StatementExport::writeCsv(const QString& path)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        m_error = QStringLiteral("无法写入文件 %1：%2").arg(path, file.errorString());
        return false;
    }
    const auto line = [&](const QStringList& fields) {
        QStringList quoted;
        for (const QString& f : fields)
            quoted << csvField(f);
        return file.write((quoted.join(u',') + QStringLiteral("\r\n")).toUtf8()) >= 0;
    };
    bool ok = file.write("\xEF\xBB\xBF") == 3 && line(CallStatementModel::headers());
    ok = ok && forEachPage([&](const QList<StatementCall>& page) {
             for (const StatementCall& c : page) {
                 QStringList fields;
                 for (int col = 0; col < CallStatementModel::ColumnCount; ++col)
                     fields << CallStatementModel::cellText(c, col);
                 if (!line(fields))
                     return false;
             }
             return true;
         });
    if (!ok) {
        if (m_error.isEmpty())
            m_error = QStringLiteral("无法写入文件 %1：%2").arg(path, file.errorString());
        file.cancelWriting();
        return false;
    }
    if (!file.commit()) {
        m_error = QStringLiteral("无法写入文件 %1：%2").arg(path, file.errorString());
        return false;
    }
    return true;
}

bool StatementExport::buildDocument(QTextDocument& doc, const QString& heading, const StatementTotals& totals,
                                    const QImage& chart)
{
    QString html = QStringLiteral("<html><body><h2>通话账单</h2><p>%1<br/>打印时间：%2</p>")
                       .arg(heading.toHtmlEscaped().replace(u'\n', QStringLiteral("<br/>")),
                            QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
    const QString table =
        QStringLiteral("<table border=\"1\" cellspacing=\"0\" cellpadding=\"3\" width=\"100%\">");
    html += table + htmlRow(totalsHeaders(), "th");
    for (const QStringList& r : totalsRows(totals))
        html += htmlRow(r, "td");
    html += QStringLiteral("</table>");
    if (!chart.isNull()) {
        doc.addResource(QTextDocument::ImageResource, QUrl(QStringLiteral("chart.png")), chart);
        html +=
            QStringLiteral("<p><img src=\"chart.png\" width=\"%1\"/></p>").arg(std::min(chart.width(), 640));
    }
    html += table + htmlRow(CallStatementModel::headers(), "th");
    const bool ok = forEachPage([&](const QList<StatementCall>& page) {
        for (const StatementCall& c : page) {
            QStringList cells;
            for (int col = 0; col < CallStatementModel::ColumnCount; ++col)
                cells << CallStatementModel::cellText(c, col);
            html += htmlRow(cells, "td", CallStatementModel::stateColor(c));
        }
        return true;
    });
    html += QStringLiteral("</table></body></html>");
    doc.setHtml(html);
    return ok;
}

bool StatementExport::print(QPrinter& printer, const QString& heading, const StatementTotals& totals,
                            const QImage& chart)
{
    QTextDocument doc;
    if (!buildDocument(doc, heading, totals, chart))
        return false;
    doc.print(&printer);
    return true;
}

bool StatementExport::writePdf(const QString& path, const QString& heading, const StatementTotals& totals,
                               const QImage& chart)
{
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setPageSize(QPageSize(QPageSize::A4));
    printer.setOutputFileName(path);
    // QPrinter says nothing of a file it could not write: an old file must not pass for it.
    QFile::remove(path);
    if (!print(printer, heading, totals, chart))
        return false;
    if (QFileInfo(path).size() <= 0) {
        m_error = QStringLiteral("无法写入文件 %1").arg(path);
        return false;
    }
    return true;
}
