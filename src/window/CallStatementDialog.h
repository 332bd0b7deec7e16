#pragma once

#include "CallStatementModel.h"
#include "database/CallStatement.h"

#include <QDialog>
#include <functional>
#include <optional>

class BackgroundReader;
class CallChart;
class StatementExport;
struct StatementRead;
struct StatementRequest;
struct StatementHeading;
class QComboBox;
class QDateTimeEdit;
class QLabel;
class QLineEdit;
class QRadioButton;
class QTableView;
class QTableWidget;
class Connection;
class TelSheet;

// The call statement a clerk shows a guest who disputes a call: the calls of a room or an
// extension in a period (the current stay unless changed), each with where its charge went
// or why it did not, totals per call type, calls per day, print, PDF and CSV. Everything is
// read on a thread and a connection of the dialog's own: the window goes on meanwhile.
class CallStatementDialog : public QDialog
{
    Q_OBJECT
  public:
    // Opens on `room` when it is not empty.
    CallStatementDialog(Connection& connection, const QString& room, QWidget* parent = nullptr,
                        int pageSize = 500);
    ~CallStatementDialog() override;

    // A window of its own for the room selected in the sheet's mapping grid; the front desk
    // keeps working beside it.
    static CallStatementDialog* showFor(TelSheet& sheet, QWidget* parent);

    // These wait for their answer, the event loop running, for callers that need it before
    // they go on; the dialog's own controls ask without waiting.
    // The subject's current stay up to now; false when the database could not answer.
    bool showRoom(const QString& room);
    bool showExtension(const QString& telno);
    // Reads the subject, the stay and the period the controls name; a period that ends
    // before it starts is refused.
    bool runQuery();
    // The subject's stay in the list of stays (the latest check-in is 0), then its calls.
    bool showStay(int index);

    // Print and export run the query of the controls first: what they put out is what the
    // heading then shows.
    bool exportCsv(const QString& path);
    bool exportPdf(const QString& path);

    bool isReading() const;
    // Spins the event loop until every read asked for is shown; false when the time ran out.
    bool waitForReads(int timeoutMs = 60'000);

    CallStatementModel* model() const { return m_model; }
    QTableWidget* totalsTable() const { return m_totalsTable; }
    CallChart* chart() const { return m_chart; }
    QLabel* heading() const { return m_heading; }
    QLabel* message() const { return m_message; }
    QComboBox* stayChoice() const { return m_stayChoice; }
    QDateTimeEdit* periodStart() const { return m_from; }
    QDateTimeEdit* periodEnd() const { return m_to; }
    const StatementTotals& totals() const { return m_totals; }

  private:
    using Written = std::function<void()>;
    using Writer = std::function<bool(StatementExport& out)>;

    void createControls();
    QLayout* createSelection();
    QLayout* createButtons();
    void fillStayChoice();
    const StatementStay* chosenStay() const;
    void setPeriod(const StatementQuery& query);
    // Asks for the query the controls name; false when it is refused at once. `then` runs
    // once its answer shows, if it holds the statement (or there is no subject and
    // `evenWithoutSubject`).
    bool askQuery(std::function<void()> then = {}, bool evenWithoutSubject = false);
    StatementRequest request() const;
    void chooseStay(int index);
    void showRead(const StatementRead& read, const std::function<void()>& then);
    bool showStatement(const StatementRead& read);
    void readPage(const StatementQuery& query, int offset, int limit,
                  std::function<void(const CallStatementModel::Page&)> done);
    // Writes the statement shown on the dialog's thread of reads; `written` runs after.
    void writeInBackground(Writer write, Written written);
    bool writeAndWait(const Writer& write);
    Writer csvWriter(const QString& path) const;
    Writer pdfWriter(const QString& path) const;
    void showTotals();
    void showHeading();
    QString subjectText() const;
    QString shownSubjectKey() const;
    bool readyForOutput();
    QString shownAccounts() const;
    StatementHeading statementHeading() const;
    void showError(const QString& text);
    void followReading(bool reading);
    QImage chartImage() const;
    void printStatement();
    void saveCsv();
    void savePdf();

    BackgroundReader* m_reader = nullptr;
    CallStatementModel* m_model = nullptr;
    StatementSubject m_subject;
    QString m_subjectKey;
    StatementTotals m_totals;
    // The stay of the query shown, when it is one of the subject's stays.
    std::optional<StatementStay> m_shownStay;
    bool m_settingPeriod = false;
    // The last answer shown held the statement asked for.
    bool m_lastQueryOk = false;

    QRadioButton* m_byRoom = nullptr;
    QRadioButton* m_byExtension = nullptr;
    QLineEdit* m_subjectEdit = nullptr;
    QComboBox* m_stayChoice = nullptr;
    QDateTimeEdit* m_from = nullptr;
    QDateTimeEdit* m_to = nullptr;
    QLabel* m_heading = nullptr;
    QLabel* m_message = nullptr;
    QLabel* m_reading = nullptr;
    QTableView* m_calls = nullptr;
    QTableWidget* m_totalsTable = nullptr;
    CallChart* m_chart = nullptr;
};
