#include "CallStatementDialog.h"

#include "CallChart.h"
#include "CallStatementModel.h"
#include "FileDialogFactory.h"
#include "FileDialogGuard.h"
#include "StatementExport.h"
#include "database/Connection.h"
#include "sheet/TelSheet.h"

#include <QComboBox>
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

QString shown(const DateTime& value)
{
    return value.toString().left(19);
}

const QString PeriodRefusal = QStringLiteral("期间的开始晚于结束。");

// What is known of a stay's end: the interface saw it open until one time and ended from
// another, and the guest left somewhere between.
QString stayEndText(const StatementStay& stay)
{
    if (!stay.hasEnded()) {
        if (stay.current)
            return QStringLiteral("在住");
        return QStringLiteral("未见离店，最后见到在住于 %1")
            .arg(shown(stay.lastSeenOpen ? *stay.lastSeenOpen : stay.checkIn));
    }
    if (!stay.lastSeenOpen)
        return QStringLiteral("离店于 %1 之前").arg(shown(*stay.endedAt));
    if (shown(*stay.lastSeenOpen) == shown(*stay.endedAt))
        return QStringLiteral("离店于 %1").arg(shown(*stay.endedAt));
    return QStringLiteral("离店于 %1 至 %2 之间").arg(shown(*stay.lastSeenOpen), shown(*stay.endedAt));
}

QString stayText(const StatementStay& stay)
{
    return QStringLiteral("入住 %1　%2").arg(shown(stay.checkIn), stayEndText(stay));
}

QString stayLabel(const StatementStay& stay)
{
    return QStringLiteral("%1　%2%3")
        .arg(stay.acno.value_or(QString()), stayText(stay),
             stay.current ? QStringLiteral("（当前住客）") : QString());
}
} // namespace

CallStatementDialog::CallStatementDialog(Connection& connection, const QString& room, QWidget* parent,
                                         int pageSize)
    : QDialog(parent), m_connection(connection), m_statement(std::make_unique<CallStatement>(connection))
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

CallStatementDialog* CallStatementDialog::showFor(TelSheet& sheet, QWidget* parent)
{
    const DataStore& rooms = sheet.state().roomPhones;
    const long row = rooms.getRow();
    const QString room = row > 0 ? rooms.getItem(row, QStringLiteral("roomno")).display() : QString();
    auto* dialog = new CallStatementDialog(sheet.connection(), room, parent);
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
    const int widths[] = {90, 70, 55, 120, 70, 60, 70};
    for (int c = 0; c < int(std::size(widths)); ++c)
        m_calls->setColumnWidth(c, widths[c]);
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
    m_byRoom = new QRadioButton(QStringLiteral("房间"), this);
    m_byRoom->setObjectName(QStringLiteral("rb_room"));
    m_byRoom->setChecked(true);
    m_byExtension = new QRadioButton(QStringLiteral("分机"), this);
    m_byExtension->setObjectName(QStringLiteral("rb_extension"));
    m_subjectEdit = new QLineEdit(this);
    m_subjectEdit->setObjectName(QStringLiteral("sle_subject"));
    m_subjectEdit->setMaximumWidth(120);
    m_stayChoice = new QComboBox(this);
    m_stayChoice->setObjectName(QStringLiteral("ddlb_stay"));
    m_stayChoice->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    m_stayChoice->setToolTip(QStringLiteral("本房间或分机已知的住客，或指定期间"));
    connect(m_stayChoice, &QComboBox::activated, this, &CallStatementDialog::showStay);
    m_from = new QDateTimeEdit(this);
    m_to = new QDateTimeEdit(this);
    m_from->setObjectName(QStringLiteral("em_from"));
    m_to->setObjectName(QStringLiteral("em_to"));
    for (QDateTimeEdit* e : {m_from, m_to}) {
        e->setDisplayFormat(DateTimeFormat);
        e->setCalendarPopup(true);
        // A period the clerk types is no longer a stay's.
        connect(e, &QDateTimeEdit::dateTimeChanged, this, [this] {
            if (!m_settingPeriod)
                m_stayChoice->setCurrentIndex(m_stayChoice->count() - 1);
        });
    }
    auto* stay = new QPushButton(QStringLiteral("本次入住"), this);
    stay->setObjectName(QStringLiteral("cb_stay"));
    stay->setToolTip(QStringLiteral("从本次入住到现在"));
    auto* run = new QPushButton(QStringLiteral("查询"), this);
    run->setObjectName(QStringLiteral("cb_query"));
    run->setDefault(true);
    connect(stay, &QPushButton::clicked, this, [this] {
        m_subjectKey.clear();
        runQuery();
    });
    connect(run, &QPushButton::clicked, this, &CallStatementDialog::runQuery);
    row->addWidget(m_byRoom);
    row->addWidget(m_byExtension);
    row->addWidget(m_subjectEdit);
    row->addWidget(m_stayChoice);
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

DateTime CallStatementDialog::now()
{
    if (const DateTimeV server = m_connection.serverTime())
        return *server;
    return DateTime::fromMSecsSinceEpochLocal(QDateTime::currentMSecsSinceEpoch());
}

bool CallStatementDialog::showRoom(const QString& room)
{
    m_byRoom->setChecked(true);
    m_subjectEdit->setText(room.trimmed());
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

// A new room or extension opens on its current stay; the same one keeps the stay or the
// period the clerk chose.
bool CallStatementDialog::runQuery()
{
    if (m_subjectEdit->text().trimmed().isEmpty()) {
        m_subject = {};
        m_subjectKey.clear();
        fillStayChoice();
        query(CallStatement::defaultQuery(m_subject, now()), nullptr);
        showError(m_byRoom->isChecked() ? QStringLiteral("请输入房间号。")
                                        : QStringLiteral("请输入分机号。"));
        return false;
    }
    const QString key = (m_byRoom->isChecked() ? QStringLiteral("room:") : QStringLiteral("ext:")) +
                        m_subjectEdit->text().trimmed();
    const bool fresh = key != m_subjectKey;
    if (fresh) {
        if (!loadSubject())
            return false;
        m_subjectKey = key;
        fillStayChoice();
    }
    const DateTime at = now();
    const StatementStay* stay = chosenStay();
    StatementQuery q =
        stay ? CallStatement::queryForStay(m_subject, *stay, at) : CallStatement::defaultQuery(m_subject, at);
    if (!stay && !fresh) {
        q.from = fromEdit(m_from);
        q.to = fromEdit(m_to);
    }
    if (q.to < q.from) {
        showError(PeriodRefusal);
        return false;
    }
    setPeriod(q);
    return query(q, stay);
}

bool CallStatementDialog::showStay(int index)
{
    if (index < 0 || index >= m_stayChoice->count())
        return false;
    m_stayChoice->setCurrentIndex(index);
    return runQuery();
}

bool CallStatementDialog::loadSubject()
{
    const QString text = m_subjectEdit->text().trimmed();
    const int code = m_byRoom->isChecked() ? m_statement->subjectForRoom(text, m_subject)
                                           : m_statement->subjectForExtension(text, m_subject);
    if (code == Connection::Error) {
        showError(QStringLiteral("无法读取客房电话对应表：%1").arg(m_statement->lastError()));
        return false;
    }
    return true;
}

// The subject's stays, then a period of the clerk's own; the current stay is chosen where
// the mapping names one.
void CallStatementDialog::fillStayChoice()
{
    m_stayChoice->clear();
    int chosen = -1;
    for (qsizetype i = 0; i < m_subject.stays.size(); ++i) {
        m_stayChoice->addItem(stayLabel(m_subject.stays[i]));
        if (m_subject.stays[i].current)
            chosen = int(i);
    }
    m_stayChoice->addItem(QStringLiteral("指定期间"));
    m_stayChoice->setCurrentIndex(chosen >= 0 ? chosen : m_stayChoice->count() - 1);
}

const StatementStay* CallStatementDialog::chosenStay() const
{
    const int index = m_stayChoice->currentIndex();
    return index >= 0 && index < m_subject.stays.size() ? &m_subject.stays[index] : nullptr;
}

void CallStatementDialog::setPeriod(const StatementQuery& q)
{
    m_settingPeriod = true;
    toEdit(m_from, q.from);
    toEdit(m_to, q.to);
    m_settingPeriod = false;
}

bool CallStatementDialog::query(const StatementQuery& q, const StatementStay* stay)
{
    m_message->hide();
    m_shownStay = stay ? std::optional<StatementStay>(*stay) : std::nullopt;
    m_totals = {};
    QList<StatementPoint> points;
    const bool ok = m_model->setQuery(q) && m_statement->totals(q, m_totals) == Connection::Ok &&
                    m_statement->series(q, points) == Connection::Ok;
    showHeading();
    showTotals();
    m_chart->setSeries(points, q);
    if (!ok) {
        showError(QStringLiteral("查询通话失败：%1").arg(m_statement->lastError()));
        return false;
    }
    if (m_subjectKey.startsWith(QStringLiteral("room:")) && !m_subject.mapped)
        showError(QStringLiteral("房间 %1 不在客房电话对应表中；可按分机查询。").arg(m_subject.room));
    return true;
}

QString CallStatementDialog::shownSubjectKey() const
{
    return m_subjectKey.section(u':', 1);
}

QString CallStatementDialog::subjectText() const
{
    if (m_subjectKey.startsWith(QStringLiteral("room:"))) {
        QString subject = QStringLiteral("房间 %1").arg(m_subject.room);
        if (!m_subject.extensions.isEmpty())
            subject += QStringLiteral("（分机 %1）").arg(m_subject.extensions.join(QStringLiteral("、")));
        return subject;
    }
    return QStringLiteral("分机 %1").arg(m_subject.extensions.value(0)) +
           (m_subject.mapped ? QStringLiteral("（房间 %1）").arg(m_subject.room)
                             : QStringLiteral("（不在客房电话对应表中）"));
}

// The chosen stay's account; for a period of the clerk's own, the accounts of the stays
// whose calls it may hold.
QString CallStatementDialog::shownAccounts() const
{
    if (m_shownStay)
        return m_shownStay->acno.value_or(QString());
    const StatementQuery& q = m_model->query();
    QStringList accounts = CallStatement::accountsWithin(m_subject, q.from, q.to, q.to);
    const QString mapped = m_subject.acno.value_or(QString()).trimmed();
    if (accounts.isEmpty() && !mapped.isEmpty() && !m_subject.stayStart)
        accounts << mapped;
    return accounts.join(QStringLiteral("、"));
}

StatementHeading CallStatementDialog::statementHeading() const
{
    const StatementQuery& q = m_model->query();
    return {subjectText(), shownAccounts(), QStringLiteral("%1 至 %2").arg(shown(q.from), shown(q.to)),
            m_shownStay ? stayText(*m_shownStay) : QString()};
}

void CallStatementDialog::showHeading()
{
    const StatementHeading heading = statementHeading();
    QString text = heading.subject;
    if (heading.acno.isEmpty())
        text += m_shownStay ? QString() : QStringLiteral("　期间内无住客账户");
    else
        text += QStringLiteral("　账户 %1").arg(heading.acno);
    if (!heading.stay.isEmpty())
        text += QStringLiteral("　") + heading.stay;
    m_heading->setText(text + QStringLiteral("\n期间 %1").arg(heading.period));
}

void CallStatementDialog::showTotals()
{
    const QList<QStringList> rows = StatementExport::totalsRows(m_totals);
    m_totalsTable->setRowCount(int(rows.size()));
    for (int r = 0; r < rows.size(); ++r) {
        for (int c = 0; c < rows[r].size(); ++c) {
            auto* item = new QTableWidgetItem(rows[r][c]);
            item->setTextAlignment(c == 0 ? Qt::AlignLeft | Qt::AlignVCenter
                                          : Qt::AlignRight | Qt::AlignVCenter);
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

// With no room or extension named the statement is empty, and may still be put out as such.
bool CallStatementDialog::readyForOutput()
{
    return runQuery() || m_subjectEdit->text().trimmed().isEmpty();
}

bool CallStatementDialog::exportCsv(const QString& path)
{
    return readyForOutput() && writeCsv(path);
}

bool CallStatementDialog::exportPdf(const QString& path)
{
    return readyForOutput() && writePdf(path);
}

bool CallStatementDialog::writeCsv(const QString& path)
{
    StatementExport out(*m_statement, m_model->query());
    if (out.writeCsv(path))
        return true;
    showError(out.lastError());
    return false;
}

bool CallStatementDialog::writePdf(const QString& path)
{
    StatementExport out(*m_statement, m_model->query());
    if (out.writePdf(path, statementHeading(), m_totals, chartImage()))
        return true;
    showError(out.lastError());
    return false;
}

void CallStatementDialog::printStatement()
{
    if (!readyForOutput())
        return;
    QPrinter printer(QPrinter::HighResolution);
    QPrintDialog dialog(&printer, this);
    FileDialogGuard::protect(&dialog);
    dialog.setWindowTitle(QStringLiteral("打印通话账单"));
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
    const QString name =
        QStringLiteral("通话账单_%1_%2.%3")
            .arg(subject.isEmpty() ? QStringLiteral("全部") : subject,
                 QDate::currentDate().toString(QStringLiteral("yyyyMMdd")), QLatin1String(suffix));
    return QDir(QDir::homePath()).filePath(name);
}

// The settings file is found through the working directory: no dialog may move it.
QString askPath(QWidget* parent, const QString& title, const QString& suggested, const QString& filter)
{
    const QString cwd = QDir::currentPath();
    const QString path = FileDialogFactory::askSaveFileName(parent, title, suggested, filter);
    QDir::setCurrent(cwd);
    return path;
}
} // namespace

// The period is checked before a file is asked for.
void CallStatementDialog::saveCsv()
{
    if (!readyForOutput())
        return;
    const QString path = askPath(this, QStringLiteral("导出 CSV"), suggestedName(shownSubjectKey(), "csv"),
                                 QStringLiteral("CSV 文件 (*.csv)"));
    if (!path.isEmpty() && writeCsv(path))
        QMessageBox::information(this, windowTitle(), QStringLiteral("已导出到 %1").arg(path));
}

void CallStatementDialog::savePdf()
{
    if (!readyForOutput())
        return;
    const QString path = askPath(this, QStringLiteral("导出 PDF"), suggestedName(shownSubjectKey(), "pdf"),
                                 QStringLiteral("PDF 文件 (*.pdf)"));
    if (!path.isEmpty() && writePdf(path))
        QMessageBox::information(this, windowTitle(), QStringLiteral("已导出到 %1").arg(path));
}
