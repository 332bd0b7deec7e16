#pragma once

#include "posting/NightAudit.h"

#include <QDialog>

class QDateEdit;
class QLabel;
class QTextBrowser;
class Connection;

// "夜审": the night audit of a business day chosen with a date picker, on screen, printed,
// or saved as PDF and CSV. The day is read and its unit of work ended before anything is
// shown.
class NightAuditDialog : public QDialog
{
  public:
    NightAuditDialog(Connection& connection, QWidget* parent = nullptr);
    static NightAuditDialog* showFor(Connection& connection, QWidget* parent);

    // Reads the chosen day; false, with the reason shown, when it could not.
    bool runAudit();
    const NightAuditReport& report() const { return m_report; }
    bool exportCsv(const QString& path);
    bool exportPdf(const QString& path);

  private:
    void createControls();
    void showReport();
    void showError(const QString& text);
    void printReport();
    void saveCsv();
    void savePdf();

    Connection& m_connection;
    NightAuditReport m_report;
    bool m_hasReport = false;
    QDateEdit* m_date = nullptr;
    QLabel* m_verdict = nullptr;
    QTextBrowser* m_view = nullptr;
};
