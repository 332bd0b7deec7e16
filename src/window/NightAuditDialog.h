#pragma once

#include "posting/NightAudit.h"

#include <QDialog>

class BackgroundReader;
class QDateEdit;
class QLabel;
class QTextBrowser;
class Connection;

// "夜审": the night audit of a business day chosen with a date picker, on screen, printed,
// or saved as PDF and CSV. The day is read on a connection and a thread of its own, and its
// unit of work ended before anything is shown: the window goes on meanwhile.
class NightAuditDialog : public QDialog
{
  public:
    NightAuditDialog(Connection& connection, QWidget* parent = nullptr);
    static NightAuditDialog* showFor(Connection& connection, QWidget* parent);

    // Asks for the chosen day (yesterday's business day by the server's clock until the clerk
    // chooses one); false, with the reason shown, when it cannot be asked for. The report or
    // the reason shows when the read ends.
    bool runAudit();
    bool isReading() const;
    // Spins the event loop until the reads asked for are shown; false when the time ran out.
    bool waitForReads(int timeoutMs = 60'000);
    const NightAuditReport& report() const { return m_report; }
    bool exportCsv(const QString& path);
    bool exportPdf(const QString& path);

  private:
    void createControls();
    void showReport();
    void showDay(const QDate& day);
    void followReading(bool reading);
    void showError(const QString& text);
    void printReport();
    void saveCsv();
    void savePdf();

    BackgroundReader* m_reader = nullptr;
    NightAuditReport m_report;
    bool m_hasReport = false;
    // The clerk chose the day; until then the server's clock decides it.
    bool m_dayChosen = false;
    bool m_settingDay = false;
    QDateEdit* m_date = nullptr;
    QLabel* m_verdict = nullptr;
    QTextBrowser* m_view = nullptr;
};
