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

#include <QObject>

class Notice;
class Sqlca;

// The telephone interface sheet without its widgets: the state of its controls and every
// event and function of the sheet. The window shows it; the service runs it headless.
class TelSheet : public QObject, private CycleEvents
{
    Q_OBJECT
  public:
    TelSheet(Sqlca& sqlca, Notice& notice, QObject* parent = nullptr);

    SheetState& state() { return m_state; }
    Sqlca& sqlca() { return m_sqlca; }
    Notice& notice() { return m_notice; }
    HostServices& host() { return m_host; }

    // The controls' constructors: the file name and the recorded file time from the
    // settings file; the grids bound to sqlca and retrieved (dw_tel only bound).
    void constructControls();
    // Run without a window: the grids are read only for what the cycle itself needs.
    void setGridsShown(bool shown) { m_gridsShown = shown; }
    // The controls' destructors: the file name and the recorded time back to the settings.
    void destructControls();

    void ue_start() { m_cycle.ue_start(); }
    void ue_read_hoteltxt() override { m_cycle.ue_read_hoteltxt(); }
    void ue_init_frm_roomtel() override { m_mapping.ue_init_frm_roomtel(); }
    void ue_write_mecount() override { m_records.ue_write_mecount(); }
    int of_readtel() { return m_cycle.of_readtel(); }
    int of_ismodify() { return m_cycle.of_ismodify(); }
    int of_telrecord(long ai_row) { return m_posting.of_telrecord(ai_row); }
    int of_input_expense_items(const QString& input_code, QString& as_name, QString& as_expense_class)
    {
        return m_items.of_input_expense_items(input_code, as_name, as_expense_class);
    }
    int of_inserttel();
    // Posts the ledger's calls named again, as the grid posting does (never twice).
    void repost(const QStringList& ids);
    int of_get_str_hoteltxt(str_hoteltxt& r, long currentrow)
    {
        return m_records.of_get_str_hoteltxt(r, currentrow);
    }
    int of_get_str_init_frm_roomtel(str_init_frm_roomtel& r, long currentrow)
    {
        return m_records.of_get_str_init_frm_roomtel(r, currentrow);
    }
    int of_get_str_write_mecoun(str_write_mecount& r) { return m_records.of_get_str_write_mecoun(r); }
    void cb_insert() { m_mapping.cb_insert(); }
    void cb_delete() { m_mapping.cb_delete(); }
    void cb_save() { m_mapping.cb_save(); }
    // The tick of timing_1.
    void timer() { m_cycle.timer(); }

    ImportCycle& cycle() { return m_cycle; }
    RoomTelMapping& mapping() { return m_mapping; }
    const PostingStats& lastPosting() const { return m_posting.stats(); }
    // Post the real-time calls after every read (settings key TELautopost).
    void setAutoPost(bool on) { m_autoPost = on; }
    bool autoPost() const { return m_autoPost; }
    static int historyRowsSetting();
    // How many calls await posting, and why those that were tried failed.
    QString pendingReport();

    const SwitchboardSilence& silence() const { return m_silence; }
    // Looks whether the switchboard has gone quiet, at each tick of the import.
    void watchSilence(const QDateTime& now);

  signals:
    void readFinished();
    void postingFinished();
    // The switchboard went quiet (with the words for it) or sent calls again.
    void silenceChanged(bool silent, const QString& text);

  private:
    void afterRead() override;
    void tickWithoutRead() override { m_mapping.lookAtStays(); }
    void reportConnection();
    void stopForReplacedDatabaseFile(const QString& file);

    Sqlca& m_sqlca;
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
};
