#pragma once

#include "database/HotelDb.h"
#include "records/TelRecords.h"

class HostServices;
class HotelDb;
class SheetState;

// The working records and the record posting: a caller fills the call and mapping
// records from grid rows, assembles the posting record, and the cycle's last event writes
// it as an expense entry.
class RecordPosting
{
  public:
    RecordPosting(SheetState& state, HotelDb& db, HostServices& host) : m_state(state), m_db(db), m_host(host)
    {
    }

    int of_get_str_hoteltxt(str_hoteltxt& astr_hoteltxt, long currentrow);
    int of_get_str_init_frm_roomtel(str_init_frm_roomtel& astr_init_frm_roomtel, long currentrow);
    int of_get_str_write_mecoun(str_write_mecount& astr_write_mecounttemp);
    void ue_write_mecount();

    // A posting record that holds a call: an account, an extension and an amount.
    static bool holdsCall(const str_write_mecount& r);
    static QString interfaceCashier() { return QStringLiteral("系统接口"); }

  private:
    static CallValues callOf(const str_write_mecount& r);

    SheetState& m_state;
    HotelDb& m_db;
    HostServices& m_host;
};
