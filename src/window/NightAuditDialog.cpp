/*
 * Shows the night audit of one business day and prints or exports it. Queries go through the
 * BackgroundReader: a function given the reader's connection does the database work and returns a
 * second one, which puts the result into the dialog. m_report then holds the last audit read
 * successfully, and printing and both exports work from it without reading again. Until the clerk
 * picks a date, m_dayChosen stays false and the day follows the server's clock.
 */
#include "NightAuditDialog.h"

#include "BackgroundReader.h"
#include "FileDialogFactory.h"
#include "FileDialogGuard.h"
#include "NightAuditExport.h"
#include "database/Connection.h"
#include "posting/NightAuditTables.h"

#include <QDateEdit>
#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QTextBrowser>
#include <QVBoxLayout>

namespace
{
QPushButton* button(QWidget* parent, QHBoxLayout* row, const QString& text, const QString& name)
{
    auto* b = new QPushButton(text, parent);
    b->setObjectName(name);
    row->addWidget(b);
    return b;
}

// The settings file is found through the working directory: no dialog may move it.
QString askPath(QWidget* parent, const QString& title, const QString& suggested, const QString& filter)
{
    // Put back whether a path was chosen or the dialog was cancelled.
    const QString cwd = QDir::currentPath();
    const QString path = FileDialogFactory::askSaveFileName(parent, title, suggested, filter);
    QDir::setCurrent(cwd);
    return path;
}

// Yesterday's business day by the server's clock; by this computer's when it cannot be read.
QDate dayBefore(const DateTimeV& now, const std::optional<TimeOfDay>& auditTime)
{
    // Needs both the server's time and a valid audit time; with either missing, the plain calendar
    // day before today is taken.
    if (auditTime && now)
        return BusinessDay::containing(*now, *auditTime).day.addDays(-1);
    return QDate::currentDate().addDays(-1);
}

// One constant, because followReading compares the label with it to tell whether the text there is
// still its own.
const QString ReadingText = QStringLiteral("正在读取夜审……");

// Carries the outcome from the reading function to the showing one. The report counts only when ok
// is true, the error only when it is false.
struct AuditRead {
    bool ok = false;
    QDate day;
    NightAuditReport report;
    QString error;
};
} // namespace

NightAuditDialog::NightAuditDialog(Connection& connection, QWidget* parent)
    : QDialog(parent), m_reader(new BackgroundReader(connection, this))
{
    setObjectName(QStringLiteral("w_night_audit"));
    setWindowTitle(QStringLiteral("夜审"));
    createControls();
    resize(1000, 700);
    connect(m_reader, &BackgroundReader::busyChanged, this, &NightAuditDialog::followReading);
    // With neither time given this is the local fallback, so the field holds a usable date while
    // the server's clock is still being asked.
    showDay(dayBefore({}, {}));
    const std::optional<TimeOfDay> auditTime = NightAudit::auditTime();
    // The dialog may be closed and deleted before the answer is shown; the guarded pointer is then
    // null and the answer is dropped.
    QPointer<NightAuditDialog> self(this);
    m_reader->read([self, auditTime](Connection& c) -> BackgroundReader::Shown {
        const QDate day = dayBefore(c.serverTime(), auditTime);
        // A date picked in the meantime wins over the computed one.
        return [self, day] {
            if (self && !self->m_dayChosen)
                self->showDay(day);
        };
    });
}

// setDate emits dateChanged just as a pick by the clerk does; the flag keeps this change from
// setting m_dayChosen.
void NightAuditDialog::showDay(const QDate& day)
{
    m_settingDay = true;
    m_date->setDate(day);
    m_settingDay = false;
}

// The dialog deletes itself when closed, so the returned pointer is good only until then. The
// first audit is asked for at once, without a click on 查询.
NightAuditDialog* NightAuditDialog::showFor(Connection& connection, QWidget* parent)
{
    auto* dialog = new NightAuditDialog(connection, parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->show();
    dialog->runAudit();
    return dialog;
}

void NightAuditDialog::createControls()
{
    auto* layout = new QVBoxLayout(this);
    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel(QStringLiteral("营业日："), this));
    m_date = new QDateEdit(this);
    m_date->setObjectName(QStringLiteral("em_audit_date"));
    m_date->setCalendarPopup(true);
    m_date->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
    // Once set, m_dayChosen is not cleared: from the first pick on, each query uses the date in
    // the field.
    connect(m_date, &QDateEdit::dateChanged, this, [this] {
        if (!m_settingDay)
            m_dayChosen = true;
    });
    row->addWidget(m_date);
    connect(button(this, row, QStringLiteral("查询"), QStringLiteral("cb_audit_run")), &QPushButton::clicked,
            this, [this] { runAudit(); });
    row->addStretch();
    connect(button(this, row, QStringLiteral("打印"), QStringLiteral("cb_audit_print")),
            &QPushButton::clicked, this, &NightAuditDialog::printReport);
    connect(button(this, row, QStringLiteral("导出 PDF"), QStringLiteral("cb_audit_pdf")),
            &QPushButton::clicked, this, &NightAuditDialog::savePdf);
    connect(button(this, row, QStringLiteral("导出 CSV"), QStringLiteral("cb_audit_csv")),
            &QPushButton::clicked, this, &NightAuditDialog::saveCsv);
    layout->addLayout(row);
    m_verdict = new QLabel(this);
    m_verdict->setObjectName(QStringLiteral("st_audit_verdict"));
    layout->addWidget(m_verdict);
    m_view = new QTextBrowser(this);
    m_view->setObjectName(QStringLiteral("dw_audit"));
    layout->addWidget(m_view, 1);
}

// Returns false only when the audit time in the settings is not valid; true means the read was
// asked for, not that it succeeded. The outcome appears later in the verdict label.
bool NightAuditDialog::runAudit()
{
    const std::optional<TimeOfDay> auditTime = NightAudit::auditTime();
    if (!auditTime) {
        showError(QStringLiteral("tavro.ini 中 [W_TEL] 的 TELaudittime 不是时间（hh:mm）"));
        return false;
    }
    // Everything the read needs from the field and the settings is taken here and captured by
    // value, so later changes do not touch a read under way. No date means the day is worked out
    // from the server's clock.
    const std::optional<QDate> chosen = m_dayChosen ? std::optional<QDate>(m_date->date()) : std::nullopt;
    const SilenceWatch watch = SilenceWatch::fromSettings();
    QPointer<NightAuditDialog> self(this);
    m_reader->read([self, chosen, auditTime, watch](Connection& c) -> BackgroundReader::Shown {
        // Shared, so that the returned function keeps the report alive after this one ends,
        // without copying it.
        auto read = std::make_shared<AuditRead>();
        const DateTimeV now = c.serverTime();
        read->day = chosen ? *chosen : dayBefore(now, auditTime);
        NightAudit audit(c);
        // Without the server's time the audit is not run at all, and the error then comes from the
        // connection instead of the audit.
        read->ok = now && audit.run(BusinessDay::of(read->day, *auditTime), *now, watch, read->report);
        if (!read->ok)
            read->error = now ? audit.lastError() : c.errorText();
        return [self, read] {
            if (!self)
                return;
            // Shows which day was read, unless the clerk picked another one while it was being
            // read.
            if (!self->m_dayChosen)
                self->showDay(read->day);
            // A failed read leaves m_report and the text below the verdict as they were, so an
            // earlier report can still be printed or exported.
            if (!read->ok) {
                self->showError(QStringLiteral("夜审读取失败：%1").arg(read->error));
                return;
            }
            self->m_report = read->report;
            self->m_hasReport = true;
            self->showReport();
        };
    });
    return true;
}

bool NightAuditDialog::isReading() const
{
    return m_reader->isReading();
}

bool NightAuditDialog::waitForReads(int timeoutMs)
{
    return m_reader->waitUntilShown(timeoutMs);
}

// The clerk sees that the day is being read; another query asked meanwhile is read after
// it, and what shows last is the last asked for.
void NightAuditDialog::followReading(bool reading)
{
    if (reading) {
        setCursor(Qt::BusyCursor);
        m_verdict->setText(ReadingText);
        m_verdict->setStyleSheet(QString());
        return;
    }
    unsetCursor();
    // A verdict or an error may have replaced the reading text already and must stay.
    if (m_verdict->text() == ReadingText)
        m_verdict->clear();
}

// Green needs both a consistent report and no waiting calls. Silent periods of the exchange are
// added to the text but are not looked at here for the colour.
void NightAuditDialog::showReport()
{
    const bool waiting = !m_report.waitingCalls.isEmpty();
    QString text = QStringLiteral("与账务核对：%1").arg(NightAuditTables::reconciliationVerdict(m_report));
    if (waiting)
        text += QStringLiteral("；待处理通话 %1 条").arg(m_report.waitingCalls.size());
    if (!m_report.silences.isEmpty())
        text += QStringLiteral("；交换机无通话时段 %1 处").arg(m_report.silences.size());
    m_verdict->setText(text);
    m_verdict->setStyleSheet(m_report.isConsistent() && !waiting
                                 ? QStringLiteral("QLabel { color: #006400; font-weight: bold; }")
                                 : QStringLiteral("QLabel { color: #b00000; font-weight: bold; }"));
    m_view->setHtml(NightAuditExport(m_report).html());
}

void NightAuditDialog::showError(const QString& text)
{
    m_verdict->setText(text);
    m_verdict->setStyleSheet(QStringLiteral("QLabel { color: #b00000; font-weight: bold; }"));
}

// Writes whatever m_report holds; saveCsv checks m_hasReport before it gets here. A failure is
// told in the verdict label.
bool NightAuditDialog::exportCsv(const QString& path)
{
    NightAuditExport out(m_report);
    if (out.writeCsv(path))
        return true;
    showError(out.lastError());
    return false;
}

bool NightAuditDialog::exportPdf(const QString& path)
{
    NightAuditExport out(m_report);
    if (out.writePdf(path))
        return true;
    showError(out.lastError());
    return false;
}

void NightAuditDialog::printReport()
{
    if (!m_hasReport)
        return;
    // Declared before the dialog, which keeps a pointer to it and writes the clerk's choices into
    // it.
    QPrinter printer(QPrinter::HighResolution);
    printer.setPageOrientation(QPageLayout::Landscape);
    QPrintDialog dialog(&printer, this);
    // Called before exec(), so the print dialog's own file field already has the name-only icons
    // when its event loop starts.
    FileDialogGuard::protect(&dialog);
    dialog.setWindowTitle(QStringLiteral("打印夜审报表"));
    if (dialog.exec() != QDialog::Accepted)
        return;
    NightAuditExport(m_report).print(printer);
}

void NightAuditDialog::saveCsv()
{
    if (!m_hasReport)
        return;
    // Named after the day of the report shown, not the date field, which may have changed since: a
    // report for 3 May 2024 suggests 夜审_20240503.csv.
    const QString name =
        QStringLiteral("夜审_%1.csv").arg(m_report.day.day.toString(QStringLiteral("yyyyMMdd")));
    const QString path = askPath(this, QStringLiteral("导出 CSV"), QDir(QDir::homePath()).filePath(name),
                                 QStringLiteral("CSV 文件 (*.csv)"));
    // An empty path means the clerk cancelled, and nothing is said. The message box appears only
    // after a successful write.
    if (!path.isEmpty() && exportCsv(path))
        QMessageBox::information(this, windowTitle(), QStringLiteral("已导出到 %1").arg(path));
}

void NightAuditDialog::savePdf()
{
    if (!m_hasReport)
        return;
    const QString name =
        QStringLiteral("夜审_%1.pdf").arg(m_report.day.day.toString(QStringLiteral("yyyyMMdd")));
    // Suggests a place in the home folder, going through askPath so that browsing elsewhere leaves
    // the working directory as it was.
    const QString path = askPath(this, QStringLiteral("导出 PDF"), QDir(QDir::homePath()).filePath(name),
                                 QStringLiteral("PDF 文件 (*.pdf)"));
    if (!path.isEmpty() && exportPdf(path))
        QMessageBox::information(this, windowTitle(), QStringLiteral("已导出到 %1").arg(path));
}
