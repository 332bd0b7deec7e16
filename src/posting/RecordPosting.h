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

    int callRecordAt(CallRecord& callRecord, long row);
    int roomPhoneRecordAt(RoomPhoneRecord& roomPhoneRecord, long row);
    int buildChargeRecord(ChargeRecord& chargeRecord);
    void postChargeRecord();

    // A posting record that holds a call: an account, an extension and an amount.
    static bool holdsCall(const ChargeRecord& r);
    static QString interfaceCashier() { return QStringLiteral("系统接口"); }

  private:
    static CallValues callOf(const ChargeRecord& r);

    SheetState& m_state;
    HotelDb& m_db;
    HostServices& m_host;
};
