#pragma once

class ExpenseItems;
class HostServices;
class HotelDb;
class Notice;
class SheetState;

// The room-telephone mapping grid dw_roomtel: each cycle writes every room's open account
// onto its rows; the staff insert, delete and save rows.
class RoomTelMapping
{
  public:
    RoomTelMapping(SheetState& state, HotelDb& db, HostServices& host, Notice& notice, ExpenseItems& items)
        : m_state(state), m_db(db), m_host(host), m_notice(notice), m_items(items)
    {
    }

    void ue_init_frm_roomtel();
    void cb_insert();
    void cb_delete();
    void cb_save();

  private:
    void refreshAccounts();
    // Saves dw_roomtel and commits; on a failed save or commit rolls back and keeps the
    // grid's changes pending for the next try.
    bool saveAndCommit();

    SheetState& m_state;
    HotelDb& m_db;
    HostServices& m_host;
    Notice& m_notice;
    ExpenseItems& m_items;
};
