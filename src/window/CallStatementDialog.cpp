/*
 * Turns the window's controls into a StatementRequest, has StatementRead::of answer it on the
 * reader's connection, and puts the answer in the widgets through showRead. Requests and answers
 * are passed as copies, so the thread of reads touches no widget. Headings, totals and output are
 * built from the statement last shown and the model's query, not from the edit fields.
 * m_subjectKey says which subject m_subject holds: while it matches the controls, a query reuses
 * the known stays, and clearing it forces a new lookup. Print and export run the query first and
 * write afterwards through the same reader.
 */
#include "CallStatementDialog.h"

#include "BackgroundReader.h"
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
#include <QPointer>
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

// Works to the second: milliseconds in the edit are dropped. A time fromHms does not accept
// becomes a default TimeOfDay.
DateTime fromEdit(const QDateTimeEdit* edit)
{
    const QDateTime dt = edit->dateTime();
    const QTime t = dt.time();
    return DateTime(dt.date(), TimeOfDay::fromHms(t.hour(), t.minute(), t.second()).value_or(TimeOfDay()));
}

// Anything below a second is lost here, so the fields may differ slightly from the query they
// display.
void toEdit(QDateTimeEdit* edit, const DateTime& value)
{
    const TimeOfDay t = value.time();
    edit->setDateTime(QDateTime(value.date(), QTime(t.hour(), t.minute(), t.second())));
}

QString shown(const DateTime& value)
{
    // 19 characters is the length of "yyyy-MM-dd HH:mm:ss"; whatever follows is cut.
    return value.toString().left(19);
}

const QString PeriodRefusal = QStringLiteral("期间的开始晚于结束。");

// What is known of a stay's end: the interface saw it open until one time and ended from
// another, and the guest left somewhere between.
QString stayEndText(const StatementStay& stay)
{
    if (!stay.hasEnded()) {
        // An open stay that is not the current one was merely lost sight of. Its last sighting is
        // given, or its check-in when it was never seen open later.
        if (stay.current)
            return QStringLiteral("在住");
        return QStringLiteral("未见离店，最后见到在住于 %1")
            .arg(shown(stay.lastSeenOpen ? *stay.lastSeenOpen : stay.checkIn));
    }
    if (!stay.lastSeenOpen)
        return QStringLiteral("离店于 %1 之前").arg(shown(*stay.endedAt));
    // Compared as displayed, so two times within the same second read as one moment and not as a
    // range with equal ends.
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
    // The arguments go in together, in one pass, so a percent sign inside an account number is not
    // taken for a placeholder.
    return QStringLiteral("%1　%2%3")
        .arg(stay.acno.value_or(QString()), stayText(stay),
             stay.current ? QStringLiteral("（当前住客）") : QString());
}
// The database's clock comes first, so a stay still open ends at the server's time even when this
// machine's clock is off. The local clock serves only when the server gives no time.
DateTime serverOrLocalNow(Connection& connection)
{
    if (const DateTimeV server = connection.serverTime())
        return *server;
    return DateTime::fromMSecsSinceEpochLocal(QDateTime::currentMSecsSinceEpoch());
}

const QString ReadingText = QStringLiteral("正在查询……");
} // namespace

// What the controls ask for, taken on the window's thread for the thread of reads.
struct StatementRequest {
    QString subject;
    bool byRoom = true;
    // "room:1203" or "ext:8203"; empty without a subject.
    QString key;
    // A subject other than the one shown: read it and open on its current stay.
    bool fresh = true;
    // The subject already read, filled only when fresh is false; it saves a second lookup when
    // just the stay or the period changes.
    StatementSubject known;
    // Excludes typedPeriod: request() fills one or the other, and StatementRead::of ignores a
    // typed period when a stay is set.
    std::optional<StatementStay> stay;
    // A period of the clerk's own for the subject shown.
    std::optional<std::pair<DateTime, DateTime>> typedPeriod;
    int pageSize = CallStatementModel::DefaultPageSize;
};

// The answer to a request, read on the thread of reads.
struct StatementRead {
    // Travels with the answer because the controls may have changed by the time it is shown.
    StatementRequest request;
    // Set only when the lookup of the subject failed; no query was built and no calls were read
    // then.
    QString subjectError;
    StatementSubject subject;
    std::optional<StatementStay> stay;
    StatementQuery query;
    // The period ended before it began, so the calls, totals and points were never read.
    bool refused = false;
    CallStatementModel::Page page;
    StatementTotals totals;
    QList<StatementPoint> points;
    // True only when the page, the totals and the series were all read; page.ok can be true while
    // this is false.
    bool ok = false;
    QString error;

    static StatementRead of(Connection& connection, const StatementRequest& request);
};

// A new subject opens on its current stay; the one shown keeps the stay or the period chosen.
StatementRead StatementRead::of(Connection& connection, const StatementRequest& request)
{
    StatementRead read;
    read.request = request;
    CallStatement statement(connection);
    read.subject = request.fresh ? StatementSubject{} : request.known;
    read.stay = request.stay;
    if (request.fresh && !request.subject.isEmpty()) {
        const int code = request.byRoom ? statement.subjectForRoom(request.subject, read.subject)
                                        : statement.subjectForExtension(request.subject, read.subject);
        // Only an error stops here. Any other code goes on with the subject as filled in, and a
        // room without a mapping is reported later by showStatement.
        if (code == Connection::Error) {
            read.subjectError = statement.lastError();
            return read;
        }
        // With several current stays the last one wins. fillStayChoice picks by the same rule, so
        // the list and the calls read agree.
        for (const StatementStay& stay : std::as_const(read.subject.stays))
            if (stay.current)
                read.stay = stay;
    }
    const DateTime now = serverOrLocalNow(connection);
    read.query = read.stay ? CallStatement::queryForStay(read.subject, *read.stay, now)
                           : CallStatement::defaultQuery(read.subject, now);
    // Only the two ends are replaced; the rest of the default query stays as built from the
    // subject.
    if (request.typedPeriod && !read.stay) {
        read.query.from = request.typedPeriod->first;
        read.query.to = request.typedPeriod->second;
    }
    // Equal ends pass: a period of a single moment is still queried.
    if (read.query.to < read.query.from) {
        read.refused = true;
        return read;
    }
    read.page.ok = statement.page(read.query, 0, request.pageSize, read.page.calls) == Connection::Ok;
    // The chain stops at the first failure, so lastError below belongs to the step that failed. If
    // the page is read and the totals fail, the page keeps its calls and its ok, and only read.ok
    // turns false.
    read.ok = read.page.ok && statement.totals(read.query, read.totals) == Connection::Ok &&
              statement.series(read.query, read.points) == Connection::Ok;
    if (!read.ok)
        read.error = statement.lastError();
    if (!read.page.ok)
        read.page.error = read.error;
    return read;
}

// The order matters: the model must exist before createControls gives it to the table, and
// followReading needs both the label made there and its connection before the first query starts.
// The room button is checked by default and m_subjectKey is empty, so a given room is looked up as
// a new subject.
CallStatementDialog::CallStatementDialog(Connection& connection, const QString& room, QWidget* parent,
                                         int pageSize)
    : QDialog(parent), m_reader(new BackgroundReader(connection, this))
{
    setWindowTitle(QStringLiteral("通话账单"));
    setObjectName(QStringLiteral("w_call_statement"));
    m_model = new CallStatementModel(
        [this](const StatementQuery& query, int offset, int limit,
               std::function<void(const CallStatementModel::Page&)> done) {
            readPage(query, offset, limit, std::move(done));
        },
        pageSize, this);
    createControls();
    connect(m_reader, &BackgroundReader::busyChanged, this, &CallStatementDialog::followReading);
    resize(900, 680);
    if (!room.trimmed().isEmpty()) {
        m_subjectEdit->setText(room.trimmed());
        askQuery();
    }
}

CallStatementDialog::~CallStatementDialog() = default;

// Rows count from 1, so 0 or less means nothing is selected and the window opens without a query.
// The dialog deletes itself on closing: callers must not use the returned pointer after that.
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
    m_reading = new QLabel(ReadingText, this);
    m_reading->setObjectName(QStringLiteral("st_reading"));
    m_reading->hide();
    layout->addWidget(m_reading);

    m_calls = new QTableView(this);
    m_calls->setObjectName(QStringLiteral("dw_calls"));
    m_calls->setModel(m_model);
    m_calls->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_calls->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_calls->setAlternatingRowColors(true);
    m_calls->verticalHeader()->setDefaultSectionSize(m_calls->fontMetrics().height() + 6);
    m_calls->horizontalHeader()->setStretchLastSection(true);
    // Set after setModel, because a header has no sections to size before it has a model. Columns
    // past the seventh keep their default width, except that the last one stretches.
    const int widths[] = {90, 70, 55, 120, 70, 60, 70};
    for (int c = 0; c < int(std::size(widths)); ++c)
        m_calls->setColumnWidth(c, widths[c]);
    layout->addWidget(m_calls, 3);

    // The column count and the labels come from the same list, so they cannot drift apart.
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

// Gives back a layout without a parent; createControls must add it to the dialog's layout. The
// widgets already belong to the dialog.
QLayout* CallStatementDialog::createSelection()
{
    auto* row = new QHBoxLayout;
    // The two radio buttons exclude each other because they share a parent; no button group is
    // needed.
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
    // activated is sent for the user's choice only. fillStayChoice and the period fields also move
    // the index, and with currentIndexChanged each such move would start a query.
    connect(m_stayChoice, &QComboBox::activated, this, &CallStatementDialog::chooseStay);
    m_from = new QDateTimeEdit(this);
    m_to = new QDateTimeEdit(this);
    m_from->setObjectName(QStringLiteral("em_from"));
    m_to->setObjectName(QStringLiteral("em_to"));
    for (QDateTimeEdit* e : {m_from, m_to}) {
        e->setDisplayFormat(DateTimeFormat);
        e->setCalendarPopup(true);
        // A period the clerk types is no longer a stay's.
        connect(e, &QDateTimeEdit::dateTimeChanged, this, [this] {
            // The last entry is the clerk's own period. Before the first answer the list is empty,
            // the index becomes -1 and nothing is chosen, which chosenStay also reads as no stay.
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
        // Without a key the same room counts as a new subject, so its stays are read again and the
        // current one is opened, whatever was chosen before.
        m_subjectKey.clear();
        askQuery();
    });
    connect(run, &QPushButton::clicked, this, [this] { askQuery(); });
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
        // A focused auto-default button takes over the Enter key in a dialog; turned off, Enter
        // goes on to the query button and does not print or close.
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

bool CallStatementDialog::showRoom(const QString& room)
{
    m_byRoom->setChecked(true);
    m_subjectEdit->setText(room.trimmed());
    // Forces a new lookup even when this room is already shown, so a change of guest since then is
    // seen.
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

// m_lastQueryOk is looked at only after the wait, when it describes the answer just shown. A query
// refused at once or a wait that times out gives false without consulting it.
bool CallStatementDialog::runQuery()
{
    return askQuery() && waitForReads() && m_lastQueryOk;
}

// The entry after the last stay is accepted too: with three stays, 0 to 2 name stays and 3 runs
// the period in the date fields. Before a subject is read the list is empty and any index gives
// false.
bool CallStatementDialog::showStay(int index)
{
    if (index < 0 || index >= m_stayChoice->count())
        return false;
    m_stayChoice->setCurrentIndex(index);
    return runQuery();
}

void CallStatementDialog::chooseStay(int index)
{
    if (index < 0 || index >= m_stayChoice->count())
        return;
    m_stayChoice->setCurrentIndex(index);
    askQuery();
}

bool CallStatementDialog::isReading() const
{
    return m_reader->isReading();
}

bool CallStatementDialog::waitForReads(int timeoutMs)
{
    return m_reader->waitUntilShown(timeoutMs);
}

void CallStatementDialog::followReading(bool reading)
{
    m_reading->setVisible(reading);
    if (reading)
        setCursor(Qt::BusyCursor);
    else
        unsetCursor();
}

// For a new subject the chosen stay and the date fields are left out, since they still belong to
// the one shown before.
StatementRequest CallStatementDialog::request() const
{
    StatementRequest r;
    r.subject = m_subjectEdit->text().trimmed();
    r.byRoom = m_byRoom->isChecked();
    if (!r.subject.isEmpty())
        r.key = (r.byRoom ? QStringLiteral("room:") : QStringLiteral("ext:")) + r.subject;
    // The kind is part of the key: going from "room:1203" to "ext:1203" is a new subject though
    // the text is the same. The empty test is needed because an empty key would equal the
    // m_subjectKey of a window that has shown nothing.
    r.fresh = r.subject.isEmpty() || r.key != m_subjectKey;
    r.pageSize = m_model->pageSize();
    if (r.fresh)
        return r;
    r.known = m_subject;
    // Copied out of m_subject, which a later answer may replace while this request is being read.
    if (const StatementStay* stay = chosenStay())
        r.stay = *stay;
    else
        r.typedPeriod = std::pair{fromEdit(m_from), fromEdit(m_to)};
    return r;
}

bool CallStatementDialog::askQuery(std::function<void()> then, bool evenWithoutSubject)
{
    const StatementRequest r = request();
    // Only a typed period can be judged here; one derived from a stay is known after the read and
    // is refused in StatementRead::of.
    if (r.typedPeriod && r.typedPeriod->second < r.typedPeriod->first) {
        showError(PeriodRefusal);
        return false;
    }
    // The window may be closed while the read is under way; the pointer then turns null and the
    // answer is dropped.
    QPointer<CallStatementDialog> self(this);
    const std::function<void()> next =
        then && (evenWithoutSubject || !r.subject.isEmpty()) ? std::move(then) : std::function<void()>();
    // The outer function runs on the thread of reads and only passes self along. The function it
    // returns runs on the window's thread, the one place where the dialog is used.
    m_reader->read([self, r, next](Connection& connection) -> BackgroundReader::Shown {
        auto read = std::make_shared<const StatementRead>(StatementRead::of(connection, r));
        return [self, read, next] {
            if (self)
                self->showRead(*read, next);
        };
    });
    return true;
}

void CallStatementDialog::showRead(const StatementRead& read, const std::function<void()>& then)
{
    // Cleared first, so each early return below counts as a failed query.
    m_lastQueryOk = false;
    // The subject, its key and the statement on display stay as they were; only the message is
    // added.
    if (!read.subjectError.isEmpty()) {
        showError(QStringLiteral("无法读取客房电话对应表：%1").arg(read.subjectError));
        return;
    }
    if (read.request.fresh) {
        m_subject = read.subject;
        // Taken from the request and not from the edit field, whose text may have changed while
        // the read ran.
        m_subjectKey = read.request.key;
        fillStayChoice();
    }
    if (read.refused) {
        showError(PeriodRefusal);
        return;
    }
    if (read.request.subject.isEmpty()) {
        // The message has to follow showStatement, which hides any message. m_lastQueryOk stays
        // false here, yet the follow-up runs: askQuery kept it only if output without a subject
        // was allowed.
        showStatement(read);
        showError(read.request.byRoom ? QStringLiteral("请输入房间号。") : QStringLiteral("请输入分机号。"));
        if (then)
            then();
        return;
    }
    // Puts the ends actually queried in the date fields, such as check-in to now for a current
    // stay.
    setPeriod(read.query);
    m_lastQueryOk = showStatement(read);
    if (m_lastQueryOk && then)
        then();
}

// Serves the model's requests for pages. done is called on failure as well, with ok false and the
// error text, so the model always gets its answer once the read is shown.
void CallStatementDialog::readPage(const StatementQuery& query, int offset, int limit,
                                   std::function<void(const CallStatementModel::Page&)> done)
{
    m_reader->read([query, offset, limit, done = std::move(done)](Connection& connection) {
        auto page = std::make_shared<CallStatementModel::Page>();
        CallStatement statement(connection);
        page->ok = statement.page(query, offset, limit, page->calls) == Connection::Ok;
        if (!page->ok)
            page->error = statement.lastError();
        return BackgroundReader::Shown([done, page] { done(*page); });
    });
}

// The subject's stays, then a period of the clerk's own; the current stay is chosen where
// the mapping names one.
void CallStatementDialog::fillStayChoice()
{
    m_stayChoice->clear();
    int chosen = -1;
    for (qsizetype i = 0; i < m_subject.stays.size(); ++i) {
        // Entries are added in the order of m_subject.stays, so an entry's index is also the
        // stay's index; chosenStay depends on that.
        m_stayChoice->addItem(stayLabel(m_subject.stays[i]));
        if (m_subject.stays[i].current)
            chosen = int(i);
    }
    m_stayChoice->addItem(QStringLiteral("指定期间"));
    m_stayChoice->setCurrentIndex(chosen >= 0 ? chosen : m_stayChoice->count() - 1);
}

// Null for the clerk's own period and for an empty list. The pointer leads into m_subject and is
// good only until the next subject replaces it.
const StatementStay* CallStatementDialog::chosenStay() const
{
    const int index = m_stayChoice->currentIndex();
    return index >= 0 && index < m_subject.stays.size() ? &m_subject.stays[index] : nullptr;
}

void CallStatementDialog::setPeriod(const StatementQuery& q)
{
    // While the flag is up, the change handlers of the date fields do not switch the list to the
    // clerk's own period; without it, showing a stay would deselect it.
    m_settingPeriod = true;
    toEdit(m_from, q.from);
    toEdit(m_to, q.to);
    m_settingPeriod = false;
}

// A failed read is shown too, so the old subject's calls and totals do not remain under a new
// heading. The stay and the model's query must be set before showHeading, which reads both.
bool CallStatementDialog::showStatement(const StatementRead& read)
{
    m_message->hide();
    m_shownStay = read.stay;
    m_totals = read.totals;
    m_model->showFirstPage(read.query, read.page);
    showHeading();
    showTotals();
    m_chart->setSeries(read.points, read.query);
    if (!read.ok) {
        showError(QStringLiteral("查询通话失败：%1").arg(read.error));
        return false;
    }
    // A room without a mapping is a notice and not a failure: the result stays true and output can
    // go ahead.
    if (m_subjectKey.startsWith(QStringLiteral("room:")) && !m_subject.mapped)
        showError(QStringLiteral("房间 %1 不在客房电话对应表中；可按分机查询。").arg(m_subject.room));
    return true;
}

QString CallStatementDialog::shownSubjectKey() const
{
    // Takes everything after the first colon: "room:1203" gives "1203", and later colons in the
    // subject are kept. An empty key gives an empty string.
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
    // value(0) gives an empty string when there are no extensions, where indexing would be out of
    // range.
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
    // The mapping's own account stands in only when no stay supplied one and the subject has no
    // stay start. With a stay start, an empty result is left empty.
    if (accounts.isEmpty() && !mapped.isEmpty() && !m_subject.stayStart)
        accounts << mapped;
    return accounts.join(QStringLiteral("、"));
}

// Shared by the window, the PDF and the print, so all three name the same subject and period. The
// period is that of the model's query, even if the date fields were edited since.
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
    // A shown stay without an account number adds nothing; the note that the period has no guest
    // account is for periods not tied to a stay.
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
    // The rows must exist before setItem can fill them. The table owns its items and deletes the
    // one it replaces.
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

// The text stays up until the next showStatement hides it or another message replaces it.
void CallStatementDialog::showError(const QString& text)
{
    m_message->setText(text);
    m_message->show();
}

// Drawn at a fixed size, so the picture in print and PDF does not depend on how large the window
// is. The fill is needed because a new QImage holds undefined pixels.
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
    // runQuery is false without a subject even when the read worked, so the empty field is tested
    // separately.
    return runQuery() || m_subjectEdit->text().trimmed().isEmpty();
}

bool CallStatementDialog::exportCsv(const QString& path)
{
    return readyForOutput() && writeAndWait(csvWriter(path));
}

bool CallStatementDialog::exportPdf(const QString& path)
{
    // The writer is built only after the query has been shown; built earlier, it would carry the
    // previous heading, totals and chart.
    return readyForOutput() && writeAndWait(pdfWriter(path));
}

CallStatementDialog::Writer CallStatementDialog::csvWriter(const QString& path) const
{
    // Holds nothing of the dialog but the path, so it can run on the thread of reads.
    return [path](StatementExport& out) { return out.writeCsv(path); };
}

// The heading, the totals and the chart's picture are the dialog's: taken here, on its thread.
CallStatementDialog::Writer CallStatementDialog::pdfWriter(const QString& path) const
{
    return [path, heading = statementHeading(), totals = m_totals, chart = chartImage()](
               StatementExport& out) { return out.writePdf(path, heading, totals, chart); };
}

// The query is copied now, so a later one cannot change what is written. The exporter gets that
// query and a connection, not the rows loaded in the table. written runs only on success; a
// failure shows its error in the window.
void CallStatementDialog::writeInBackground(Writer write, Written written)
{
    QPointer<CallStatementDialog> self(this);
    m_reader->read([self, query = m_model->query(), write = std::move(write),
                    written = std::move(written)](Connection& connection) -> BackgroundReader::Shown {
        CallStatement statement(connection);
        StatementExport out(statement, query);
        const bool ok = write(out);
        // The error is copied out because the exporter is gone once this function returns.
        return [self, ok, error = out.lastError(), written] {
            if (!self)
                return;
            if (!ok)
                self->showError(error);
            else if (written)
                written();
        };
    });
}

bool CallStatementDialog::writeAndWait(const Writer& write)
{
    // Shared and not a plain local: if the wait times out, the write may still finish later and
    // set the flag after this function has returned.
    auto written = std::make_shared<bool>(false);
    writeInBackground(write, [written] { *written = true; });
    return waitForReads() && *written;
}

// The dialog asking where to print comes after the read, when nothing is held open.
void CallStatementDialog::printStatement()
{
    askQuery(
        [this] {
            // Shared because the printing happens after this function has ended; the writer keeps
            // the printer alive until then.
            auto printer = std::make_shared<QPrinter>(QPrinter::HighResolution);
            QPrintDialog dialog(printer.get(), this);
            FileDialogGuard::protect(&dialog);
            dialog.setWindowTitle(QStringLiteral("打印通话账单"));
            if (dialog.exec() != QDialog::Accepted)
                return;
            // Heading, totals and chart are taken after the print dialog closes, at the same
            // moment as writeInBackground copies the query, so they describe one statement. The
            // empty second argument means no notice follows.
            writeInBackground(
                [printer, heading = statementHeading(), totals = m_totals, chart = chartImage()](
                    StatementExport& out) { return out.print(*printer, heading, totals, chart); },
                {});
        },
        true);
}

namespace
{
// Subject "1203" and suffix "csv" give 通话账单_1203_, the eight digits of today and .csv in the home
// directory. An empty subject is named 全部.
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
    // Put back whether or not a file was chosen; an empty path tells the callers to write nothing.
    QDir::setCurrent(cwd);
    return path;
}
} // namespace

// The period is checked before a file is asked for.
void CallStatementDialog::saveCsv()
{
    askQuery(
        [this] {
            // The suggested name uses the subject shown, not the edit field, which may already
            // hold other text.
            const QString path =
                askPath(this, QStringLiteral("导出 CSV"), suggestedName(shownSubjectKey(), "csv"),
                        QStringLiteral("CSV 文件 (*.csv)"));
            // The notice can use this directly, because writeInBackground calls it only while the
            // dialog still exists.
            if (!path.isEmpty())
                writeInBackground(csvWriter(path), [this, path] {
                    QMessageBox::information(this, windowTitle(), QStringLiteral("已导出到 %1").arg(path));
                });
        },
        true);
}

void CallStatementDialog::savePdf()
{
    askQuery(
        [this] {
            const QString path =
                askPath(this, QStringLiteral("导出 PDF"), suggestedName(shownSubjectKey(), "pdf"),
                        QStringLiteral("PDF 文件 (*.pdf)"));
            // pdfWriter draws the chart and copies the heading here, after the file dialog has
            // closed and on the window's thread; only the writing itself is left to the reader.
            if (!path.isEmpty())
                writeInBackground(pdfWriter(path), [this, path] {
                    QMessageBox::information(this, windowTitle(), QStringLiteral("已导出到 %1").arg(path));
                });
        },
        true);
}
