#pragma once

#include "SwitchboardSilence.h"
#include "database/HotelDb.h"
#include "host/HostServices.h"
#include "host/SheetState.h"
#include "import/ImportCycle.h"
#include "posting/ExpenseItems.h"
#include "posting/GridPosting.h"
#include "posting/RecordPosting.h"
#include "posting/RoomTelMapping.h"

#include <QHash>
#include <QObject>

class Notice;
class Connection;
struct CycleSnapshot;

// The telephone interface sheet without its widgets: the state of its controls and every
// event and function of the sheet. The window shows it; the service runs it headless.
class TelSheet : public QObject, private CycleEvents
{
    Q_OBJECT
  public:
    TelSheet(Connection& connection, Notice& notice, QObject* parent = nullptr);

    SheetState& state() { return m_state; }
    Connection& connection() { return m_connection; }
    Notice& notice() { return m_notice; }
    HostServices& host() { return m_host; }

    // The controls' constructors: the file name and the recorded file time from the
    // settings file; the grids bound to connection and retrieved (liveCalls only bound),
    // unless `retrieveGrids` is false: a cycle of another connection then sends their rows.
    void constructControls(bool retrieveGrids = true);
    // Run without a window: the grids are read only for what the cycle itself needs.
    void setGridsShown(bool shown)
    {
        m_gridsShown = shown;
        m_mapping.setRowsShown(shown);
    }
    // The controls' destructors: the file name and the recorded time back to the settings.
    void destructControls();

    void ue_start() { m_cycle.startOrStop(); }
    void importCalls() { m_cycle.importCalls(); }
    void refreshRoomAccounts() override { m_mapping.refreshRoomAccounts(); }
    void postChargeRecord() override { m_records.postChargeRecord(); }
    int readCallFile() { return m_cycle.readCallFile(); }
    int checkFileChanged() { return m_cycle.checkFileChanged(); }
    int postCall(long row) { return m_posting.postCall(row); }
    int lookUpExpenseItem(const QString& code, QString& name, QString& expenseClass)
    {
        return m_items.lookUpExpenseItem(code, name, expenseClass);
    }
    int of_inserttel();
    // Posts the ledger's calls named again, as the grid posting does (never twice).
    void repost(const QStringList& ids);
    int of_get_str_hoteltxt(CallRecord& r, long row) { return m_records.callRecordAt(r, row); }
    int of_get_str_init_frm_roomtel(RoomPhoneRecord& r, long row)
    {
        return m_records.roomPhoneRecordAt(r, row);
    }
    int of_get_str_write_mecoun(ChargeRecord& r) { return m_records.buildChargeRecord(r); }
    void cb_insert() { m_mapping.insertRow(); }
    void cb_insert(const DateTimeV& serverNow) { m_mapping.insertRowAt(serverNow); }
    void cb_delete() { m_mapping.deleteRow(); }
    void cb_save()
    {
        m_mapping.save();
        emit mappingSaved();
    }
    // The tick of importTimer.
    void timer() { m_cycle.timer(); }

    ImportCycle& cycle() { return m_cycle; }
    RoomTelMapping& mapping() { return m_mapping; }
    const PostingStats& lastPosting() const { return m_showsBackground ? m_shownPosting : m_posting.stats(); }
    // Post the real-time calls after every read (settings key TELautopost).
    void setAutoPost(bool on) { m_autoPost = on; }
    bool autoPost() const { return m_autoPost; }
    static int historyRowsSetting();
    // How many calls await posting, and why those that were tried failed.
    QString pendingReport();

    // Shows what a cycle running on another connection reported: its grids, its figures;
    // the mapping rows the clerk has not saved stay as they are.
    void showResults(const CycleSnapshot& results, bool withMapping = true);
    // From here on this sheet shows what a cycle on another connection reports, and reads
    // nothing itself to show its grids and figures.
    void showBackgroundCycle() { m_showsBackground = true; }
    // The charges of the calls shown, as the cycle's connection last read them; null while
    // this sheet runs its own cycle.
    const QHash<QString, ChargeState>* shownCharges() const
    {
        return m_showsBackground ? &m_shownCharges : nullptr;
    }
    // The ledger's id on each history row retrieved without one, as the grids show them.
    void tagRetrievedHistory();
    // The charges of the calls in both call grids; Connection's code.
    int chargesOfCalls(QHash<QString, ChargeState>& out);

    const SwitchboardSilence& silence() const { return m_silence; }
    // Looks whether the switchboard has gone quiet, at each tick of the import.
    void watchSilence(const QDateTime& now);

  signals:
    void readFinished();
    void postingFinished();
    // The mapping was written on this sheet's connection (a save, a posting again).
    void mappingSaved();
    // The switchboard went quiet (with the words for it) or sent calls again.
    void silenceChanged(bool silent, const QString& text);
    // What a cycle on another connection reported is shown.
    void resultsShown();

  private:
    void afterRead() override;
    void tickWithoutRead() override { m_mapping.lookAtStays(); }
    void reportConnection();
    void stopForReplacedDatabaseFile(const QString& file);

    Connection& m_connection;
    Notice& m_notice;
    SheetState m_state;
    HotelDb m_db;
    HostServices m_host;
    ExpenseItems m_items;
    RoomTelMapping m_mapping;
    GridPosting m_posting;
    RecordPosting m_records;
    ImportCycle m_cycle;
    bool m_autoPost = false;
    bool m_gridsShown = true;
    SwitchboardSilence m_silence;
    bool m_showsBackground = false;
    PostingStats m_shownPosting;
    QString m_shownPending;
    // While postingFinished is emitted by a posting run.
    bool m_reportsPostingSummary = false;
    QHash<QString, ChargeState> m_shownCharges;
};
