/*
 * Writes the calls of one query, with their totals, as CSV or as a printed or PDF statement. Both
 * forms read the calls through forEachPage(), but the CSV carries every model column and reads its
 * totals itself, while paper shows the guest's columns and takes totals from the caller. CSV text
 * passes first through csvText(), which guards against a spreadsheet's reading of it, then through
 * csvField(), which quotes it. A failed read or write returns false up the chain and leaves its
 * reason in m_error.
 */
#include "StatementExport.h"

#include "CallStatementModel.h"
#include "database/Connection.h"
#include "database/HotelDb.h"
#include "host/Settings.h"
#include "posting/ChargeStateNames.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QPrinter>
#include <QSaveFile>
#include <QTextDocument>
#include <QUrl>

namespace
{
// Calls asked for in one read. forEachPage() also takes a page shorter than this as the last one.
constexpr int PageSize = 2000;

// Three calls for 4.5 give "3 次 / 4.50"; no calls give "-" whatever the amount.
QString countAndAmount(long long calls, const Decimal& amount)
{
    return calls == 0 ? QStringLiteral("-") : QStringLiteral("%1 次 / %2").arg(calls).arg(amount.toString(2));
}

// No cell breaks inside its value: a date or a dialled number cut in two is misread.
// Cells of the columns in `rightAligned` are aligned right, as amounts are read.
QString htmlRow(const QStringList& cells, const char* tag, const QList<int>& rightAligned = {},
                bool bold = false)
{
    // One arg() call fills all the places at once, so a "%1" inside a cell's text is not taken for
    // a placeholder.
    QString row = QStringLiteral("<tr>");
    for (qsizetype i = 0; i < cells.size(); ++i) {
        row += QStringLiteral("<%1 style=\"white-space: nowrap;%3\"%4>%2</%1>")
                   .arg(QLatin1String(tag), cells[i].toHtmlEscaped(),
                        bold ? QStringLiteral(" font-weight: bold;") : QString(),
                        rightAligned.contains(int(i)) ? QStringLiteral(" align=\"right\"") : QString());
    }
    return row + QStringLiteral("</tr>");
}

// Every column but the first, which holds the row's name: 4 columns give 1, 2 and 3.
QList<int> rightOfName(qsizetype columns)
{
    QList<int> right;
    for (int c = 1; c < columns; ++c)
        right << c;
    return right;
}

// The guest's columns: the call's own, the amount, and the charge in the guest's words.
const QList<int>& guestColumns()
{
    // The order here is the order on paper. Headings, cells and the right-aligned positions are
    // all derived from this list, so a column added or moved here stays in step in all three.
    static const QList<int> columns{CallStatementModel::DateCol,      CallStatementModel::TimeCol,
                                    CallStatementModel::ExtensionCol, CallStatementModel::DialledCol,
                                    CallStatementModel::DurationCol,  CallStatementModel::TypeCol,
                                    CallStatementModel::AmountCol};
    return columns;
}

// The closing "备注" heading belongs to the state text that guestCells() appends; the two must stay
// paired, as neither is in guestColumns().
QStringList guestHeaders()
{
    QStringList headers;
    for (int column : guestColumns())
        headers << CallStatementModel::headers().value(column);
    return headers << QStringLiteral("备注");
}

QStringList guestCells(const StatementCall& call)
{
    QStringList cells;
    for (int column : guestColumns())
        cells << CallStatementModel::cellText(call, column);
    return cells << CallStatementModel::guestStateText(call);
}
} // namespace

// Quotes a field only where needed: for a comma, a quote, a line break, or white space at either
// end, which some readers would trim. Inner quotes are doubled, so a"b becomes "a""b". A tab put
// in front by csvText() counts as white space and so gets quoted too.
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

// Meant for text from outside the program, and to be applied once: a second pass over a tabbed
// number would add an apostrophe, since a tab is itself in the list. Amounts should not pass
// through here, because "-5.00" would become the text "'-5.00".
QString StatementExport::csvText(const QString& text, bool identifier)
{
    static const QString formulaStart = QStringLiteral("=+-@\t\r");
    if (!text.isEmpty() && formulaStart.contains(text.front()))
        return u'\'' + text;
    // A spreadsheet reads "007" as the number 7; after a tab it is text.
    if (identifier && !text.isEmpty() && text.front().isDigit())
        return u'\t' + text;
    return text;
}

// Hours are not folded into days: 90061 seconds give "25:01:01". Minutes and seconds are padded to
// two digits, hours are not.
QString StatementExport::duration(long long seconds)
{
    return QStringLiteral("%1:%2:%3")
        .arg(seconds / 3600)
        .arg(seconds / 60 % 60, 2, 10, QLatin1Char('0'))
        .arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

// The state columns follow ChargeStateNames::states(), and totalsRows() walks the same list; the
// order must stay the same in both or amounts land under the wrong heading.
QStringList StatementExport::totalsHeaders()
{
    QStringList headers{QStringLiteral("类型"), QStringLiteral("通话次数"), QStringLiteral("通话时长"),
                        QStringLiteral("话费金额")};
    for (const QString& state : ChargeStateNames::states())
        headers << ChargeStateNames::nameOf(state);
    return headers;
}

// One row for each type, then the row for all types last.
QList<QStringList> StatementExport::totalsRows(const StatementTotals& totals)
{
    QList<QStringList> rows;
    const auto row = [](const StatementTotal& t, const QString& name) {
        QStringList cells{name, QString::number(t.calls), duration(t.seconds), t.amount.toString(2)};
        for (const QString& state : ChargeStateNames::states()) {
            const auto [calls, amount] = t.inState(state);
            cells << countAndAmount(calls, amount);
        }
        return cells;
    };
    for (const StatementTotal& t : totals.types)
        rows << row(t, t.teltype.isEmpty() ? QStringLiteral("（无类型）") : t.teltype);
    rows << row(totals.all, QStringLiteral("合计"));
    return rows;
}

// The charged calls always; each other state where the period has calls in it, so that a
// guest's copy shows apart what is not on the bill.
QStringList StatementExport::guestStates(const StatementTotals& totals)
{
    // Judged by the totals of all types and not type by type, so every row gets the same columns;
    // a type without calls in a shown state has "-" there.
    QStringList states;
    for (const QString& state : ChargeStateNames::states())
        if (state == HotelDb::postedState() || totals.all.inState(state).first > 0)
            states << state;
    return states;
}

QStringList StatementExport::guestTotalsHeaders(const StatementTotals& totals)
{
    QStringList headers{QStringLiteral("类型"), QStringLiteral("通话次数"), QStringLiteral("通话时长"),
                        QStringLiteral("金额")};
    for (const QString& state : guestStates(totals))
        headers << ChargeStateNames::nameOf(state);
    return headers;
}

// Must be given the same totals as guestTotalsHeaders(), since both derive their state columns
// from them. The row for all types comes last, and buildDocument() relies on that to set it bold.
QList<QStringList> StatementExport::guestTotalsRows(const StatementTotals& totals)
{
    const QStringList states = guestStates(totals);
    QList<QStringList> rows;
    const auto row = [&states](const StatementTotal& t, const QString& name) {
        QStringList cells{name, QString::number(t.calls), duration(t.seconds), t.amount.toString(2)};
        for (const QString& state : states) {
            const auto [calls, amount] = t.inState(state);
            cells << countAndAmount(calls, amount);
        }
        return cells;
    };
    for (const StatementTotal& t : totals.types)
        rows << row(t, t.teltype.isEmpty() ? QStringLiteral("其他") : t.teltype);
    rows << row(totals.all, QStringLiteral("合计"));
    return rows;
}

// Hands the calls over page by page, so that they need not all be held at once. 4500 calls arrive
// as 2000, 2000 and 500; exactly 4000 need a third, empty page to show the end, and a query
// without calls gives one empty page. So perPage must accept an empty list. When perPage returns
// false the reading stops and m_error is left as it was.
bool StatementExport::forEachPage(const std::function<bool(const QList<StatementCall>&)>& perPage)
{
    for (int offset = 0;; offset += PageSize) {
        QList<StatementCall> page;
        if (m_statement.page(m_query, offset, PageSize, page) != Connection::Ok) {
            m_error = QStringLiteral("读取通话失败：%1").arg(m_statement.lastError());
            return false;
        }
        if (!perPage(page))
            return false;
        if (page.size() < PageSize)
            return true;
    }
}

bool StatementExport::writeCsvFile(const QString& path, const std::function<bool(const CsvLine&)>& write,
                                   QString& error)
{
    // Callers pass their own m_error here, and the callback may set it too, as a failed read does.
    // Cleared first, it tells the two kinds of failure apart below: still empty after a failure
    // means that the file could not be written.
    error.clear();
    // QSaveFile writes to a temporary file and puts it in place on commit(), so a failure on the
    // way leaves an existing file at the path untouched.
    QSaveFile file(path);
    const auto cannotWrite = [&] {
        return QStringLiteral("无法写入文件 %1：%2").arg(path, file.errorString());
    };
    if (!file.open(QIODevice::WriteOnly)) {
        error = cannotWrite();
        return false;
    }
    // Quoting happens here for every caller, so fields must come unquoted. An empty list gives a
    // bare line end, which serves as the empty row between sections.
    const CsvLine line = [&](const QStringList& fields) {
        QStringList quoted;
        for (const QString& f : fields)
            quoted << csvField(f);
        return file.write((quoted.join(u',') + QStringLiteral("\r\n")).toUtf8()) >= 0;
    };
    // The byte order mark lets Excel recognise UTF-8; without it Chinese text may be read in the
    // system's own encoding. It must be the first thing in the file.
    if (file.write("\xEF\xBB\xBF") != 3 || !write(line)) {
        // A reason set by the callback is more exact than the file's and is kept. The message is
        // made before cancelWriting(), which changes the file's error state.
        if (error.isEmpty())
            error = cannotWrite();
        file.cancelWriting();
        return false;
    }
    // Data still buffered is written out here, so a full disk may show only now, after every
    // line() has succeeded.
    if (!file.commit()) {
        error = cannotWrite();
        return false;
    }
    return true;
}

bool StatementExport::writeCsv(const QString& path)
{
    return writeCsvFile(
        path,
        [this](const CsvLine& line) {
            // Headings, calls, then totals, each only if the part before it succeeded. Any false
            // makes writeCsvFile() drop the whole file, so a partly read statement is never left
            // looking complete.
            return line(CallStatementModel::headers()) && forEachPage([&](const QList<StatementCall>& page) {
                       for (const StatementCall& c : page) {
                           QStringList fields;
                           for (int col = 0; col < CallStatementModel::ColumnCount; ++col) {
                               const QString text = CallStatementModel::cellText(c, col);
                               // Dates, times, durations and amounts are the program's own: numbers.
                               const bool ours = col == CallStatementModel::DateCol ||
                                                 col == CallStatementModel::TimeCol ||
                                                 col == CallStatementModel::DurationCol ||
                                                 col == CallStatementModel::AmountCol;
                               // Only the dialled number counts as an identifier: "01088" gets a
                               // tab in front and keeps its leading zero.
                               fields << (ours ? text : csvText(text, col == CallStatementModel::DialledCol));
                           }
                           if (!line(fields))
                               return false;
                       }
                       return true;
                   }) &&
                   writeCsvTotals(line);
        },
        m_error);
}

// After an empty line: calls, seconds and amounts per type and for all, as numbers.
bool StatementExport::writeCsvTotals(const CsvLine& line)
{
    // Read anew for the same query after the calls, where the printed statement uses totals its
    // caller already has.
    StatementTotals totals;
    if (m_statement.totals(m_query, totals) != Connection::Ok) {
        m_error = QStringLiteral("读取合计失败：%1").arg(m_statement.lastError());
        return false;
    }
    // Count and amount take a cell each, unlike the joined "3 次 / 4.50" of the other totals, so
    // that a spreadsheet can add them up.
    const auto fields = [](const StatementTotal& t, const QString& name) {
        QStringList cells{name, QString::number(t.calls), duration(t.seconds), t.amount.toString(2)};
        for (const QString& state : ChargeStateNames::states()) {
            const auto [calls, amount] = t.inState(state);
            cells << QString::number(calls) << amount.toString(2);
        }
        return cells;
    };
    QStringList headers{QStringLiteral("合计"), QStringLiteral("通话次数"), QStringLiteral("通话时长"),
                        QStringLiteral("话费金额")};
    // Two headings for each state, count before amount, matching the pairs that fields() appends.
    for (const QString& state : ChargeStateNames::states())
        headers << ChargeStateNames::nameOf(state) + QStringLiteral("次数")
                << ChargeStateNames::nameOf(state) + QStringLiteral("金额");
    bool ok = line({}) && line(headers);
    // The type's name is data and goes through csvText(); the numbers do not, so they stay
    // numbers.
    for (const StatementTotal& t : std::as_const(totals.types))
        ok = ok && line(fields(t, csvText(t.teltype.isEmpty() ? QStringLiteral("其他") : t.teltype)));
    return ok && line(fields(totals.all, QStringLiteral("全部")));
}

// Gathers the whole statement as one HTML string and sets it on the document at the end. Text from
// the settings, the heading and the calls is escaped on the way in. False means that the calls
// could not be read in full: the document is still filled, but must not be printed.
bool StatementExport::buildDocument(QTextDocument& doc, const StatementHeading& heading,
                                    const StatementTotals& totals, const QImage& chart)
{
    const QString hotel = Settings::HotelName.read().trimmed();
    const QString address = Settings::HotelAddress.read().trimmed();
    QString html = QStringLiteral("<html><body>");
    if (!hotel.isEmpty())
        html += QStringLiteral("<p align=\"center\" style=\"font-size: 16pt; font-weight: bold;\">%1</p>")
                    .arg(hotel.toHtmlEscaped());
    if (!address.isEmpty())
        html += QStringLiteral("<p align=\"center\">%1</p>").arg(address.toHtmlEscaped());
    html +=
        QStringLiteral("<p align=\"center\" style=\"font-size: 14pt; font-weight: bold;\">电话费用明细</p>");
    const QString acno = heading.acno.isEmpty() ? QStringLiteral("无") : heading.acno;
    // A borderless two-column table for the heading, with {1} aligning the second column right.
    html += QStringLiteral("<table width=\"100%\" cellpadding=\"2\">") +
            htmlRow({heading.subject, QStringLiteral("账号：") + acno}, "td", {1}) +
            htmlRow({QStringLiteral("期间：") + heading.period,
                     QStringLiteral("打印时间：") +
                         QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm"))},
                    "td", {1}) +
            // Across both columns: a long stay text in one of them would push the account
            // off the page.
            (heading.stay.isEmpty()
                 ? QString()
                 : QStringLiteral("<tr><td colspan=\"2\">%1</td></tr>").arg(heading.stay.toHtmlEscaped())) +
            QStringLiteral("</table><br/>");
    const QString table =
        QStringLiteral("<table border=\"1\" cellspacing=\"0\" cellpadding=\"3\" width=\"100%\">");
    // Positions within the guest's columns, not the model's column numbers: duration is at 4 and
    // amount at 6. Were a column moved in guestColumns(), these would follow.
    const QList<int> amountAndDuration{int(guestColumns().indexOf(CallStatementModel::DurationCol)),
                                       int(guestColumns().indexOf(CallStatementModel::AmountCol))};
    html += table + htmlRow(guestHeaders(), "th");
    // The callback itself cannot fail, so false here means a failed read, with the reason already
    // in m_error.
    const bool ok = forEachPage([&](const QList<StatementCall>& page) {
        for (const StatementCall& c : page)
            html += htmlRow(guestCells(c), "td", amountAndDuration);
        return true;
    });
    html += QStringLiteral("</table><br/>") + table + htmlRow(guestTotalsHeaders(totals), "th");
    const QList<QStringList> totalRows = guestTotalsRows(totals);
    // The alignment is worked out from each row's own length, as the number of state columns
    // varies with the period.
    for (qsizetype r = 0; r < totalRows.size(); ++r)
        html += htmlRow(totalRows[r], "td", rightOfName(totalRows[r].size()), r == totalRows.size() - 1);
    html += QStringLiteral("</table>");
    if (!chart.isNull()) {
        // The image lives in the document under this name, not on disk; the src below must match
        // it exactly.
        doc.addResource(QTextDocument::ImageResource, QUrl(QStringLiteral("chart.png")), chart);
        // A chart 1000 pixels wide is shown at 640, one 300 wide stays at 300: it is shrunk to fit
        // but never enlarged.
        html +=
            QStringLiteral("<p><img src=\"chart.png\" width=\"%1\"/></p>").arg(std::min(chart.width(), 640));
    }
    html += QStringLiteral("</body></html>");
    doc.setHtml(html);
    return ok;
}

// Nothing reaches the printer unless every call was read, so no statement goes out on paper with
// calls missing.
bool StatementExport::print(QPrinter& printer, const StatementHeading& heading, const StatementTotals& totals,
                            const QImage& chart)
{
    QTextDocument doc;
    if (!buildDocument(doc, heading, totals, chart))
        return false;
    doc.print(&printer);
    return true;
}

bool StatementExport::writePdf(const QString& path, const StatementHeading& heading,
                               const StatementTotals& totals, const QImage& chart)
{
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setPageSize(QPageSize(QPageSize::A4));
    printer.setOutputFileName(path);
    // QPrinter says nothing of a file it could not write: an old file must not pass for it.
    QFile::remove(path);
    // A failed read returns here with its own reason in m_error, before the file test could
    // replace it with one about writing.
    if (!print(printer, heading, totals, chart))
        return false;
    // A missing file has size 0 as well, so this catches both a file never created and one left
    // empty.
    if (QFileInfo(path).size() <= 0) {
        m_error = QStringLiteral("无法写入文件 %1").arg(path);
        return false;
    }
    return true;
}
