#include "RecordPosting.h"

#include "database/HotelDb.h"
#include "database/Sqlca.h"
#include "database/UnitOfWork.h"
#include "host/HostServices.h"
#include "host/SheetState.h"
#include "posting/ChargeGuard.h"

// The whole call comes from dw_tel, the grid the posting works on: dw_tel_history holds
// other calls at the same row numbers once it has retrieved the stored history.
int RecordPosting::of_get_str_hoteltxt(str_hoteltxt& astr_hoteltxt, long currentrow)
{
    const DataStore& g = m_state.dw_tel;
    auto item = [&](const char* column) { return g.getItem(currentrow, QString::fromLatin1(column)); };
    str_hoteltxt& r = m_state.lstr_hoteltxttemp;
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
    astr_hoteltxt = r;
    return 1;
}

int RecordPosting::of_get_str_init_frm_roomtel(str_init_frm_roomtel& astr_init_frm_roomtel, long currentrow)
{
    const DataStore& g = m_state.dw_roomtel;
    auto item = [&](const char* column) { return g.getItem(currentrow, QString::fromLatin1(column)); };
    str_init_frm_roomtel& r = m_state.lstr_init_frm_roomteltemp;
    r.roomno = item("roomno").toText();
    r.telno = item("telno").toText();
    r.lasttime = item("lasttime").toDateTime();
    r.lasttelno = item("lasttelno").toText();
    r.lastteltotal = item("lastteltotal").toDecimal();
    r.acno = item("acno").toText();
    r.acnotime = item("acnotime").toDateTime();
    astr_init_frm_roomtel = r;
    return 1;
}

int RecordPosting::of_get_str_write_mecoun(str_write_mecount& astr_write_mecounttemp)
{
    const str_hoteltxt& c = m_state.lstr_hoteltxttemp;
    const str_init_frm_roomtel& m = m_state.lstr_init_frm_roomteltemp;
    str_write_mecount& r = m_state.lstr_write_mecounttemp;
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
    r.tel_code = m_state.ls_telcode;
    r.tel_name = m_state.las_name;
    r.tel_expense_class = m_state.las_expense_class;
    m_state.m_writeRecordPending = true;
    astr_write_mecounttemp = r;
    return 1;
}

bool RecordPosting::holdsCall(const str_write_mecount& r)
{
    return r.acno && !r.acno->isEmpty() && r.telno && !r.telno->isEmpty() && r.teltotal.has_value();
}

// The call the record carries, as the ledger keeps calls: its extension is the mapping's.
CallValues RecordPosting::callOf(const str_write_mecount& r)
{
    return {r.starttel, r.telno,  r.telname, r.telzx,    r.teldate, r.teltime, r.telthtime,
            r.teltype,  r.telsno, r.telprc,  r.teltotal, r.telmemo, r.endtel};
}

// Fired on every read cycle: writes the posting record once, and nothing for a record
// that holds no call or was settled already. The entry goes through the guard and the
// ledger's claim like any other: a call the grid posting charged is not charged again.
void RecordPosting::ue_write_mecount()
{
    const str_write_mecount& r = m_state.lstr_write_mecounttemp;
    if (!m_state.m_writeRecordPending || !holdsCall(r))
        return;
    QStringList ids;
    if (m_db.ledgerIdsForCalls({callOf(r)}, ids) != Sqlca::Ok)
        return;
    const QString id = ids.value(0);
    const DateTimeV callTime =
        r.teldate && r.teltime ? DateTimeV(DateTime(*r.teldate, *r.teltime)) : std::nullopt;
    const Stay stay{r.acno, r.roomno, r.acnotime, {}, {}};
    const DateTimeV expenseTime = m_host.gf_getservertime();
    const DateTimeV inputTime = m_host.gf_getservertime();
    ExpenseEntry e = ExpenseEntry::telephoneCharge(r.acno, r.roomno, r.tel_code, r.tel_name,
                                                   r.tel_expense_class, r.teltotal, expenseTime, inputTime);
    e.cashier = interfaceCashier();
    ChargeGuard guard(m_db);
    ChargeRefusal refusal;
    {
        UnitOfWork unit(m_db.sqlca());
        refusal = guard.write(id, e, stay, callTime, ChargeGuard::EndedStays::Keep);
        if (refusal == ChargeRefusal::None) {
            m_db.updateLastCall(r.telno, r.lasttime, r.lasttelno, r.lastteltotal);
            if (unit.commit() == Sqlca::Ok)
                m_state.m_writeRecordPending = false;
            return;
        }
    }
    if (refusal == ChargeRefusal::AlreadyPosted) {
        m_state.m_writeRecordPending = false;
    } else if (ChargeGuard::isNotChargeable(refusal)) {
        UnitOfWork unit(m_db.sqlca());
        m_db.setPostingOutcome(id, HotelDb::notChargedState(), ChargeGuard::reasonText(refusal), r.roomno);
        if (unit.commit() == Sqlca::Ok)
            m_state.m_writeRecordPending = false;
    }
}
