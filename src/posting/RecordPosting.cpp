#include "RecordPosting.h"

#include "database/Connection.h"
#include "database/HotelDb.h"
#include "database/UnitOfWork.h"
#include "host/HostServices.h"
#include "host/SheetState.h"
#include "posting/ChargeGuard.h"

// The whole call comes from liveCalls, the grid the posting works on: callHistory holds
// other calls at the same row numbers once it has retrieved the stored history.
int RecordPosting::callRecordAt(CallRecord& callRecord, long row)
{
    const DataStore& g = m_state.liveCalls;
    auto item = [&](const char* column) { return g.getItem(row, QString::fromLatin1(column)); };
    CallRecord& r = m_state.workingCall;
    r.starttel = item("starttel").toText();
    r.telno = item("telno").toText();
    r.telname = item("telname").toText();
    r.telzx = item("telzx").toText();
    r.teldate = item("teldate").toDate();
    r.teltime = item("teltime").toTime();
    r.telthtime = item("telthtime").toTime();
    r.teltype = item("teltype").toText();
    r.telsno = item("telsno").toText();
    r.telprc = item("telprc").toDecimal();
    r.teltotal = item("teltotal").toDecimal();
    r.telmemo = item("telmemo").toText();
    r.endtel = item("endtel").toText();
    callRecord = r;
    return 1;
}

int RecordPosting::roomPhoneRecordAt(RoomPhoneRecord& roomPhoneRecord, long row)
{
    const DataStore& g = m_state.roomPhones;
    auto item = [&](const char* column) { return g.getItem(row, QString::fromLatin1(column)); };
    RoomPhoneRecord& r = m_state.workingRoomPhone;
    r.roomno = item("roomno").toText();
    r.telno = item("telno").toText();
    r.lasttime = item("lasttime").toDateTime();
    r.lasttelno = item("lasttelno").toText();
    r.lastteltotal = item("lastteltotal").toDecimal();
    r.acno = item("acno").toText();
    r.acnotime = item("acnotime").toDateTime();
    roomPhoneRecord = r;
    return 1;
}

int RecordPosting::buildChargeRecord(ChargeRecord& chargeRecord)
{
    const CallRecord& c = m_state.workingCall;
    const RoomPhoneRecord& m = m_state.workingRoomPhone;
    ChargeRecord& r = m_state.workingCharge;
    r.starttel = c.starttel;
    r.telno = c.telno;
    r.telname = c.telname;
    r.telzx = c.telzx;
    r.teldate = c.teldate;
    r.teltime = c.teltime;
    r.telthtime = c.telthtime;
    r.teltype = c.teltype;
    r.telsno = c.telsno;
    r.telprc = c.telprc;
    r.teltotal = c.teltotal;
    r.telmemo = c.telmemo;
    r.endtel = c.endtel;
    r.roomno = m.roomno;
    r.telno = m.telno;
    r.lasttime = m.lasttime;
    r.lasttelno = m.lasttelno;
    r.lastteltotal = m.lastteltotal;
    r.acno = m.acno;
    r.acnotime = m.acnotime;
    r.expenseCode = m_state.telephoneCode;
    r.expenseName = m_state.telephoneItemName;
    r.expenseClass = m_state.telephoneItemClass;
    m_state.m_writeRecordPending = true;
    chargeRecord = r;
    return 1;
}

bool RecordPosting::holdsCall(const ChargeRecord& r)
{
    return r.acno && !r.acno->isEmpty() && r.telno && !r.telno->isEmpty() && r.teltotal.has_value();
}

// The call the record carries, as the ledger keeps calls: its extension is the mapping's.
CallValues RecordPosting::callOf(const ChargeRecord& r)
{
    return {r.starttel, r.telno,  r.telname, r.telzx,    r.teldate, r.teltime, r.telthtime,
            r.teltype,  r.telsno, r.telprc,  r.teltotal, r.telmemo, r.endtel};
}

// Fired on every read cycle: writes the posting record once, and nothing for a record
// that holds no call or was settled already. The entry goes through the guard and the
// ledger's claim like any other: a call the grid posting charged is not charged again.
void RecordPosting::postChargeRecord()
{
    const ChargeRecord& r = m_state.workingCharge;
    if (!m_state.m_writeRecordPending || !holdsCall(r))
        return;
    QStringList ids;
    if (m_db.ledgerIdsForCalls({callOf(r)}, ids) != Connection::Ok)
        return;
    const QString id = ids.value(0);
    const DateTimeV callTime =
        r.teldate && r.teltime ? DateTimeV(DateTime(*r.teldate, *r.teltime)) : std::nullopt;
    const Stay stay{r.acno, r.roomno, r.acnotime, {}, {}};
    const DateTimeV expenseTime = m_host.serverTime();
    const DateTimeV inputTime = m_host.serverTime();
    ExpenseEntry e = ExpenseEntry::telephoneCharge(r.acno, r.roomno, r.expenseCode, r.expenseName,
                                                   r.expenseClass, r.teltotal, expenseTime, inputTime);
    e.cashier = interfaceCashier();
    ChargeGuard guard(m_db);
    ChargeRefusal refusal;
    {
        UnitOfWork unit(m_db.connection());
        refusal = guard.write(id, e, stay, callTime, ChargeGuard::EndedStays::Keep);
        if (refusal == ChargeRefusal::None) {
            // The entry goes with its mapping row's figures, or not at all.
            if (m_db.updateLastCall(r.telno, r.lasttime, r.lasttelno, r.lastteltotal) == Connection::Ok &&
                unit.commit() == Connection::Ok)
                m_state.m_writeRecordPending = false;
            return;
        }
    }
    if (refusal == ChargeRefusal::AlreadyPosted) {
        m_state.m_writeRecordPending = false;
    } else if (ChargeGuard::isNotChargeable(refusal)) {
        UnitOfWork unit(m_db.connection());
        if (m_db.setPostingOutcome(id, HotelDb::notChargedState(), ChargeGuard::reasonText(refusal),
                                   r.roomno) == Connection::Ok &&
            unit.commit() == Connection::Ok)
            m_state.m_writeRecordPending = false;
    }
}
