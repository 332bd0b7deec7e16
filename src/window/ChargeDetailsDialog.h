#pragma once

#include <QDialog>

class BackgroundReader;
class QLabel;
class QPushButton;
class ChargeListModel;
class QStandardItemModel;
class QTableView;
class BackgroundCycle;
class TelSheet;

// The calls awaiting posting or the clerk (late and uncertain calls) and those not charged,
// from the ledger (older ones too), each with why, a page at a time as the clerk scrolls down;
// selected calls can be posted again through the sheet's grid posting, which never charges a
// call twice.
class ChargeDetailsDialog : public QDialog
{
    Q_OBJECT
  public:
    // The counts above the list read at most this many calls each.
    static constexpr long long CountCap = 10000;
    enum Column {
        StateCol,
        ReasonCol,
        RoomCol,
        ExtensionCol,
        DateCol,
        TimeCol,
        DialledCol,
        AmountCol,
        ColumnCount
    };

    // With `background` the postings are queued to it: the list waits for their outcome.
    explicit ChargeDetailsDialog(TelSheet& sheet, QWidget* parent = nullptr,
                                 BackgroundCycle* background = nullptr);
    static void showFor(TelSheet& sheet, BackgroundCycle* background, QWidget* parent);

    // Asks for the counts and the list's first page again, on the dialog's own thread and
    // connection of reads; the reason shows when the ledger cannot be read.
    void reload();
    bool isReading() const;
    // Spins the event loop until the reads asked for are shown; false when the time ran out.
    bool waitForReads(int timeoutMs = 60'000);
    // Posts the selected calls again; the list is read again afterwards.
    void repostSelected();
    bool isReposting() const { return m_reposting; }
    // Selects the listed rows (numbered from 0).
    void selectRows(const QList<int>& rows);

    QTableView* view() const { return m_view; }
    QStandardItemModel* model() const;
    QLabel* summary() const { return m_summary; }
    QLabel* outcome() const { return m_outcome; }
    QPushButton* repostButton() const { return m_repost; }
    // The ledger id of a listed row.
    QString idOf(int row) const;

  private:
    void followSelection();
    void showSummary();
    void showRepostOutcome(qsizetype calls);

    TelSheet& m_sheet;
    BackgroundCycle* m_background;
    BackgroundReader* m_reader;
    bool m_reposting = false;
    ChargeListModel* m_model;
    long long m_waiting = 0;
    long long m_notCharged = 0;
    QTableView* m_view;
    QLabel* m_summary;
    QLabel* m_outcome;
    QPushButton* m_repost;
};
