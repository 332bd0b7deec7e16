#include "NightAuditDialog.h"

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
    const QString cwd = QDir::currentPath();
    const QString path = FileDialogFactory::askSaveFileName(parent, title, suggested, filter);
    QDir::setCurrent(cwd);
    return path;
}
} // namespace

NightAuditDialog::NightAuditDialog(Connection& connection, QWidget* parent)
    : QDialog(parent), m_connection(connection)
{
    setObjectName(QStringLiteral("w_night_audit"));
    setWindowTitle(QStringLiteral("夜审"));
    createControls();
    resize(1000, 700);
    const std::optional<TimeOfDay> auditTime = NightAudit::auditTime();
    const DateTimeV now = m_connection.serverTime();
    if (auditTime && now)
        m_date->setDate(BusinessDay::containing(*now, *auditTime).day.addDays(-1));
    else
        m_date->setDate(QDate::currentDate().addDays(-1));
}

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

bool NightAuditDialog::runAudit()
{
    const std::optional<TimeOfDay> auditTime = NightAudit::auditTime();
    if (!auditTime) {
        showError(QStringLiteral("tavro.ini 中 [W_TEL] 的 TELaudittime 不是时间（hh:mm）"));
        return false;
    }
    const bool inUnit = m_connection.inTransaction();
    const DateTimeV now = m_connection.serverTime();
    NightAudit audit(m_connection);
    NightAuditReport report;
    const bool ok = now && audit.run(BusinessDay::of(m_date->date(), *auditTime), *now,
                                     SilenceWatch::fromSettings(), report);
    // A read of its own leaves no unit of work open behind what the clerk is shown.
    if (!inUnit && m_connection.inTransaction())
        // Only read: ending the read's unit loses nothing, whatever the rollback says.
        (void)m_connection.rollback();
    if (!ok) {
        showError(QStringLiteral("夜审读取失败：%1").arg(now ? audit.lastError() : m_connection.errorText()));
        return false;
    }
    m_report = report;
    m_hasReport = true;
    showReport();
    return true;
}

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
    QPrinter printer(QPrinter::HighResolution);
    printer.setPageOrientation(QPageLayout::Landscape);
    QPrintDialog dialog(&printer, this);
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
    const QString name =
        QStringLiteral("夜审_%1.csv").arg(m_report.day.day.toString(QStringLiteral("yyyyMMdd")));
    const QString path = askPath(this, QStringLiteral("导出 CSV"), QDir(QDir::homePath()).filePath(name),
                                 QStringLiteral("CSV 文件 (*.csv)"));
    if (!path.isEmpty() && exportCsv(path))
        QMessageBox::information(this, windowTitle(), QStringLiteral("已导出到 %1").arg(path));
}

void NightAuditDialog::savePdf()
{
    if (!m_hasReport)
        return;
    const QString name =
        QStringLiteral("夜审_%1.pdf").arg(m_report.day.day.toString(QStringLiteral("yyyyMMdd")));
    const QString path = askPath(this, QStringLiteral("导出 PDF"), QDir(QDir::homePath()).filePath(name),
                                 QStringLiteral("PDF 文件 (*.pdf)"));
    if (!path.isEmpty() && exportPdf(path))
        QMessageBox::information(this, windowTitle(), QStringLiteral("已导出到 %1").arg(path));
}
