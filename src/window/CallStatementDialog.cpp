/*
 * Shows the calls of one room or extension over a period as a paged table, with totals, a chart,
 * and CSV, PDF and print output. The text typed in the controls is first resolved to a subject,
 * then turned into a query that fills the call model, the totals and the chart in turn. The model
 * and the dialog share one statement object, so a read error from either is reported from the same
 * place. A remembered subject key decides whether a run opens on the default period or keeps the
 * one in the date fields. Exports work from the model's last query and the totals read with it.
 */
#include "CallStatementDialog.h"

#include "CallChart.h"
#include "CallStatementModel.h"
#include "FileDialogFactory.h"
#include "FileDialogGuard.h"
#include "StatementExport.h"
#include "database/Sqlca.h"
#include "sheet/TelSheet.h"

#include <QDateTimeEdit>
#include <QDir>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QRadioButton>
#include <QTableView>
#include <QTableWidget>
#include <QVBoxLayout>

namespace
{
const QString DateTimeFormat = QStringLiteral("yyyy-MM-dd HH:mm:ss");

// Seconds are the finest unit carried over, so milliseconds in the editor are dropped. A time that
// cannot be converted falls back to a default TimeOfDay instead of failing.
DateTime fromEdit(const QDateTimeEdit* edit)
{
    const QDateTime dt = edit->dateTime();
    const QTime t = dt.time();
    return DateTime(dt.date(), TimeOfDay::fromHms(t.hour(), t.minute(), t.second()).value_or(TimeOfDay()));
}

void toEdit(QDateTimeEdit* edit, const DateTime& value)
{
    const TimeOfDay t = value.time();
    edit->setDateTime(QDateTime(value.date(), QTime(t.hour(), t.minute(), t.second())));
}

// Keeps at most 19 characters, the length of a date, a space and a time to the second (10 + 1 +
// 8), so any fraction after the seconds is cut off.
QString shown(const DateTime& value)
{
    return value.toString().left(19);
}
} // namespace

// The order matters: the model holds a reference to the statement, the controls attach the model
// to the table, and showRoom writes into those controls. With a blank room nothing is queried and
// the dialog opens empty.
CallStatementDialog::CallStatementDialog(Sqlca& sqlca, const QString& room, QWidget* parent, int pageSize)
    : QDialog(parent), m_sqlca(sqlca), m_statement(std::make_unique<CallStatement>(sqlca))
{
    setWindowTitle(QStringLiteral("通话账单"));
    setObjectName(QStringLiteral("w_call_statement"));
    m_model = new CallStatementModel(*m_statement, pageSize, this);
    createControls();
    resize(900, 680);
    if (!room.trimmed().isEmpty())
        showRoom(room);
}

CallStatementDialog::~CallStatementDialog() = default;

// Rows are numbered from 1, so a current row of 0 means none is selected and the dialog opens
// without a room. It is shown without blocking and deletes itself on close, so a caller must not
// delete it or use the returned pointer after that. The sheet's connection is kept by reference
// and has to outlive the dialog.
CallStatementDialog* CallStatementDialog::showFor(TelSheet& sheet, QWidget* parent)
{
    const DataStore& rooms = sheet.state().dw_roomtel;
    const long row = rooms.getRow();
    const QString room = row > 0 ? rooms.getItem(row, QStringLiteral("roomno")).display() : QString();
    auto* dialog = new CallStatementDialog(sheet.sqlca(), room, parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->show();
    return dialog;
}

void CallStatementDialog::createControls()
{
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(createSelection());
    m_heading = new QLabel(this);
    m_heading->setObjectName(QStringLiteral("st_heading"));
    m_heading->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(m_heading);
    m_message = new QLabel(this);
    m_message->setObjectName(QStringLiteral("st_message"));
    m_message->setStyleSheet(QStringLiteral("color: #b00000"));
    m_message->setWordWrap(true);
    m_message->hide();
    layout->addWidget(m_message);

    m_calls = new QTableView(this);
    m_calls->setObjectName(QStringLiteral("dw_calls"));
    m_calls->setModel(m_model);
    m_calls->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_calls->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_calls->setAlternatingRowColors(true);
    m_calls->verticalHeader()->setDefaultSectionSize(m_calls->fontMetrics().height() + 6);
    m_calls->horizontalHeader()->setStretchLastSection(true);
    // Seven widths for eight columns: the last one, the charge state, has none because it
    // stretches over whatever width is left.
    const int widths[] = {90, 70, 55, 120, 70, 60, 70};
    for (int c = 0; c < int(std::size(widths)); ++c)
        m_calls->setColumnWidth(c, widths[c]);
    // The stretch factors 3, 1 and 1 give the call table three fifths of the spare height, and the
    // totals and the chart one fifth each.
    layout->addWidget(m_calls, 3);

    m_totalsTable = new QTableWidget(0, int(StatementExport::totalsHeaders().size()), this);
    m_totalsTable->setObjectName(QStringLiteral("dw_totals"));
    m_totalsTable->setHorizontalHeaderLabels(StatementExport::totalsHeaders());
    m_totalsTable->verticalHeader()->hide();
    m_totalsTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_totalsTable->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    m_totalsTable->verticalHeader()->setDefaultSectionSize(m_calls->fontMetrics().height() + 6);
    layout->addWidget(m_totalsTable, 1);

    m_chart = new CallChart(this);
    m_chart->setObjectName(QStringLiteral("gr_calls"));
    layout->addWidget(m_chart, 1);
    layout->addLayout(createButtons());
}

QLayout* CallStatementDialog::createSelection()
{
    auto* row = new QHBoxLayout;
    // Both radio buttons have the same parent, so Qt makes them exclusive. The rest of the class
    // tests only the room button and takes unchecked to mean extension.
    m_byRoom = new QRadioButton(QStringLiteral("房间"), this);
    m_byRoom->setObjectName(QStringLiteral("rb_room"));
    m_byRoom->setChecked(true);
    m_byExtension = new QRadioButton(QStringLiteral("分机"), this);
    m_byExtension->setObjectName(QStringLiteral("rb_extension"));
    m_subjectEdit = new QLineEdit(this);
    m_subjectEdit->setObjectName(QStringLiteral("sle_subject"));
    m_subjectEdit->setMaximumWidth(120);
    m_from = new QDateTimeEdit(this);
    m_to = new QDateTimeEdit(this);
    m_from->setObjectName(QStringLiteral("em_from"));
    m_to->setObjectName(QStringLiteral("em_to"));
    for (QDateTimeEdit* e : {m_from, m_to}) {
        e->setDisplayFormat(DateTimeFormat);
        e->setCalendarPopup(true);
    }
    auto* stay = new QPushButton(QStringLiteral("本次入住"), this);
    stay->setObjectName(QStringLiteral("cb_stay"));
    stay->setToolTip(QStringLiteral("从本次入住到现在"));
    auto* run = new QPushButton(QStringLiteral("查询"), this);
    run->setObjectName(QStringLiteral("cb_query"));
    // As the default button it answers Enter in the subject field, which is why the buttons of the
    // bottom row switch their autoDefault off.
    run->setDefault(true);
    connect(stay, &QPushButton::clicked, this, [this] {
        // Clearing the key makes runQuery treat the subject as new: it is read again and the
        // period goes back to the default, discarding dates the clerk had set.
        m_subjectKey.clear();
        runQuery();
    });
    connect(run, &QPushButton::clicked, this, &CallStatementDialog::runQuery);
    row->addWidget(m_byRoom);
    row->addWidget(m_byExtension);
    row->addWidget(m_subjectEdit);
    row->addSpacing(12);
    row->addWidget(new QLabel(QStringLiteral("从"), this));
    row->addWidget(m_from);
    row->addWidget(new QLabel(QStringLiteral("至"), this));
    row->addWidget(m_to);
    row->addWidget(stay);
    row->addWidget(run);
    row->addStretch();
    return row;
}

QLayout* CallStatementDialog::createButtons()
{
    auto* row = new QHBoxLayout;
    const auto button = [&](const QString& text, const QString& name, auto slot) {
        auto* b = new QPushButton(text, this);
        b->setObjectName(name);
        b->setAutoDefault(false);
        connect(b, &QPushButton::clicked, this, slot);
        row->addWidget(b);
    };
    button(QStringLiteral("打印..."), QStringLiteral("cb_print"), &CallStatementDialog::printStatement);
    button(QStringLiteral("导出 PDF..."), QStringLiteral("cb_pdf"), &CallStatementDialog::savePdf);
    button(QStringLiteral("导出 CSV..."), QStringLiteral("cb_csv"), &CallStatementDialog::saveCsv);
    row->addStretch();
    button(QStringLiteral("关闭"), QStringLiteral("cb_close"), &CallStatementDialog::close);
    return row;
}

// Prefers the database server's clock, so the end of a default period does not depend on how this
// workstation's clock is set. The local clock serves only when the server gives no time.
DateTime CallStatementDialog::now()
{
    if (const DateTimeV server = m_sqlca.serverTime())
        return *server;
    return DateTime::fromMSecsSinceEpochLocal(QDateTime::currentMSecsSinceEpoch());
}

bool CallStatementDialog::showRoom(const QString& room)
{
    m_byRoom->setChecked(true);
    m_subjectEdit->setText(room.trimmed());
    // Without this, asking again for the room already shown would keep the dates in the fields
    // instead of opening on its default period.
    m_subjectKey.clear();
    return runQuery();
}

bool CallStatementDialog::showExtension(const QString& telno)
{
    m_byExtension->setChecked(true);
    m_subjectEdit->setText(telno.trimmed());
    m_subjectKey.clear();
    return runQuery();
}

// A new room or extension opens on its current stay; the same one keeps the period the
// clerk set.
bool CallStatementDialog::runQuery()
{
    // A blank subject still runs a query with an empty StatementSubject, so the heading, table,
    // totals and chart no longer show the previous one. The prompt comes after it because query()
    // hides the message label at its start.
    if (m_subjectEdit->text().trimmed().isEmpty()) {
        m_subject = {};
        m_subjectKey.clear();
        query(CallStatement::defaultQuery(m_subject, now()));
        showError(m_byRoom->isChecked() ? QStringLiteral("请输入房间号。")
                                        : QStringLiteral("请输入分机号。"));
        return false;
    }
    // The prefix keeps room 801 ("room:801") apart from extension 801 ("ext:801"), so switching
    // the radio button alone counts as a new subject.
    const QString key = (m_byRoom->isChecked() ? QStringLiteral("room:") : QStringLiteral("ext:")) +
                        m_subjectEdit->text().trimmed();
    if (key != m_subjectKey) {
        if (!loadSubject())
            return false;
        // Stored only once the subject has loaded. After a failed load the old key stays, so
        // pressing the query button again retries the load.
        m_subjectKey = key;
        const StatementQuery q = CallStatement::defaultQuery(m_subject, now());
        // The date fields must be set before query() runs, because the heading takes its period
        // from them and not from the query.
        toEdit(m_from, q.from);
        toEdit(m_to, q.to);
        return query(q);
    }
    // Starts from the default query to carry over what it derives from the subject, then replaces
    // just the period. Equal start and end are accepted; a reversed period is refused before
    // anything is read, so the table keeps its former rows.
    StatementQuery q = CallStatement::defaultQuery(m_subject, now());
    q.from = fromEdit(m_from);
    q.to = fromEdit(m_to);
    if (q.to < q.from) {
        showError(QStringLiteral("期间的开始晚于结束。"));
        return false;
    }
    return query(q);
}

// Only Sqlca::Error counts as failure. A room or extension without a mapping passes as success,
// and query() and subjectText() then tell the clerk about it through m_subject.mapped.
bool CallStatementDialog::loadSubject()
{
    const QString text = m_subjectEdit->text().trimmed();
    const int code = m_byRoom->isChecked() ? m_statement->subjectForRoom(text, m_subject)
                                           : m_statement->subjectForExtension(text, m_subject);
    if (code == Sqlca::Error) {
        showError(QStringLiteral("无法读取客房电话对应表：%1").arg(m_statement->lastError()));
        return false;
    }
    return true;
}

bool CallStatementDialog::query(const StatementQuery& q)
{
    m_message->hide();
    showHeading();
    // Totals and points start empty so that a failed read cannot leave the previous subject's
    // figures beside the new heading.
    m_totals = {};
    QList<StatementPoint> points;
    // The chain stops at the first failure, so lastError() below still belongs to the read that
    // failed. The table and chart are refreshed either way.
    const bool ok = m_model->setQuery(q) && m_statement->totals(q, m_totals) == Sqlca::Ok &&
                    m_statement->series(q, points) == Sqlca::Ok;
    showTotals();
    m_chart->setSeries(points, q);
    if (!ok) {
        showError(QStringLiteral("查询通话失败：%1").arg(m_statement->lastError()));
        return false;
    }
    // This is a notice and not a failure: the query ran, so the result stays true. A blank subject
    // is left out because runQuery has its own prompt for it.
    if (m_byRoom->isChecked() && !m_subject.mapped && !m_subjectEdit->text().trimmed().isEmpty())
        showError(QStringLiteral("房间 %1 不在客房电话对应表中；可按分机查询。")
                      .arg(m_subjectEdit->text().trimmed()));
    return true;
}

// Names the other side of the mapping in brackets: a room 801 with two extensions reads "房间 801（分机
// 8801、8802）", an extension names its room or says that it is not in the mapping table. A room
// without extensions gets no brackets.
QString CallStatementDialog::subjectText() const
{
    QString subject;
    const QString text = m_subjectEdit->text().trimmed();
    if (m_byRoom->isChecked()) {
        subject = QStringLiteral("房间 %1").arg(text);
        if (!m_subject.extensions.isEmpty())
            subject += QStringLiteral("（分机 %1）").arg(m_subject.extensions.join(QStringLiteral("、")));
    } else {
        subject = QStringLiteral("分机 %1").arg(text);
        subject += m_subject.mapped ? QStringLiteral("（房间 %1）").arg(m_subject.room)
                                    : QStringLiteral("（不在客房电话对应表中）");
    }
    return subject;
}

// The fields are filled by position: subject, account, period. The account is an empty string when
// the subject has none, whereas the heading on screen spells that out.
StatementHeading CallStatementDialog::statementHeading() const
{
    return {subjectText(), m_subject.acno.value_or(QString()).trimmed(),
            QStringLiteral("%1 至 %2").arg(shown(fromEdit(m_from)), shown(fromEdit(m_to)))};
}

void CallStatementDialog::showHeading()
{
    QString subject = subjectText();
    const QString acno = m_subject.acno.value_or(QString()).trimmed();
    subject += acno.isEmpty() ? QStringLiteral("　当前无住客账户") : QStringLiteral("　账户 %1").arg(acno);
    if (m_subject.stayStart)
        subject += QStringLiteral("　入住 %1").arg(shown(*m_subject.stayStart));
    m_heading->setText(subject +
                       QStringLiteral("\n期间 %1 至 %2").arg(shown(fromEdit(m_from)), shown(fromEdit(m_to))));
}

void CallStatementDialog::showTotals()
{
    const QList<QStringList> rows = StatementExport::totalsRows(m_totals);
    // Surplus rows from the previous result are dropped here. In the rows that stay, setItem
    // deletes the old item and the table owns the new one.
    m_totalsTable->setRowCount(int(rows.size()));
    for (int r = 0; r < rows.size(); ++r) {
        for (int c = 0; c < rows[r].size(); ++c) {
            auto* item = new QTableWidgetItem(rows[r][c]);
            item->setTextAlignment(c == 0 ? Qt::AlignLeft | Qt::AlignVCenter
                                          : Qt::AlignRight | Qt::AlignVCenter);
            // The last row is set in bold. With no rows the loop body never runs, so the index -1
            // is never compared.
            if (r == rows.size() - 1) {
                QFont bold = item->font();
                bold.setBold(true);
                item->setFont(bold);
            }
            m_totalsTable->setItem(r, c, item);
        }
    }
}

void CallStatementDialog::showError(const QString& text)
{
    m_message->setText(text);
    m_message->show();
}

// Draws the chart at a fixed 1280 by 320 pixels, so the exported picture does not vary with the
// window's size. The white fill is required because a new QImage holds uninitialised pixels, and
// the font is sized in pixels to keep its proportion to the image.
QImage CallStatementDialog::chartImage() const
{
    QImage image(QSize(1280, 320), QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    QFont font = painter.font();
    font.setPixelSize(18);
    painter.setFont(font);
    m_chart->paint(painter, image.rect());
    return image;
}

bool CallStatementDialog::exportCsv(const QString& path)
{
    // The exporter gets the query and not the model's rows, since the table may have loaded only
    // the first pages. The same holds for the PDF and the printout.
    StatementExport out(*m_statement, m_model->query());
    if (out.writeCsv(path))
        return true;
    showError(out.lastError());
    return false;
}

bool CallStatementDialog::exportPdf(const QString& path)
{
    StatementExport out(*m_statement, m_model->query());
    // The totals are those of the last query() run; they are not read again here.
    if (out.writePdf(path, statementHeading(), m_totals, chartImage()))
        return true;
    showError(out.lastError());
    return false;
}

void CallStatementDialog::printStatement()
{
    QPrinter printer(QPrinter::HighResolution);
    QPrintDialog dialog(&printer, this);
    FileDialogGuard::protect(&dialog);
    dialog.setWindowTitle(QStringLiteral("打印通话账单"));
    // Accepting the dialog writes the clerk's choices into `printer`, which is then handed to the
    // exporter. Cancelling leaves without printing or a message.
    if (dialog.exec() != QDialog::Accepted)
        return;
    StatementExport out(*m_statement, m_model->query());
    if (!out.print(printer, statementHeading(), m_totals, chartImage()))
        showError(out.lastError());
}

namespace
{
QString suggestedName(const QString& subject, const char* suffix)
{
    // For subject 801 and suffix "csv" this gives 通话账单_801_, today's date as eight digits, and
    // .csv, in the home directory. All three values go in through one arg() call, so a percent
    // sign typed in the subject is not taken for a placeholder.
    const QString name =
        QStringLiteral("通话账单_%1_%2.%3")
            .arg(subject.isEmpty() ? QStringLiteral("全部") : subject,
                 QDate::currentDate().toString(QStringLiteral("yyyyMMdd")), QLatin1String(suffix));
    return QDir(QDir::homePath()).filePath(name);
}

// The settings file is found through the working directory: no dialog may move it.
QString askPath(QWidget* parent, const QString& title, const QString& suggested, const QString& filter)
{
    // Saved before the dialog and restored whatever the clerk chose. Callers take an empty path to
    // mean that no file was picked.
    const QString cwd = QDir::currentPath();
    const QString path = FileDialogFactory::askSaveFileName(parent, title, suggested, filter);
    QDir::setCurrent(cwd);
    return path;
}
} // namespace

void CallStatementDialog::saveCsv()
{
    const QString path =
        askPath(this, QStringLiteral("导出 CSV"), suggestedName(m_subjectEdit->text().trimmed(), "csv"),
                QStringLiteral("CSV 文件 (*.csv)"));
    // The confirmation box appears only after a successful export; a failure has already been
    // shown in the message label by exportCsv.
    if (!path.isEmpty() && exportCsv(path))
        QMessageBox::information(this, windowTitle(), QStringLiteral("已导出到 %1").arg(path));
}

void CallStatementDialog::savePdf()
{
    const QString path =
        askPath(this, QStringLiteral("导出 PDF"), suggestedName(m_subjectEdit->text().trimmed(), "pdf"),
                QStringLiteral("PDF 文件 (*.pdf)"));
    if (!path.isEmpty() && exportPdf(path))
        QMessageBox::information(this, windowTitle(), QStringLiteral("已导出到 %1").arg(path));
}
