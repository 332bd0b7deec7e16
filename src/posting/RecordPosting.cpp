#include "RecordPosting.h"

#include "database/HotelDb.h"
#include "database/Sqlca.h"
#include "database/UnitOfWork.h"
#include "host/HostServices.h"
#include "host/SheetState.h"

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

// Fired on every read cycle: writes the posting record once, and nothing for a record
// that holds no call or was written already.
void RecordPosting::ue_write_mecount()
{
    const str_write_mecount& r = m_state.lstr_write_mecounttemp;
    if (!m_state.m_writeRecordPending || !holdsCall(r))
        return;
    const DateTimeV expenseTime = m_host.gf_getservertime();
    const DateTimeV inputTime = m_host.gf_getservertime();
    const ExpenseEntry e = ExpenseEntry::telephoneCharge(
        r.acno, r.roomno, r.tel_code, r.tel_name, r.tel_expense_class, r.teltotal, expenseTime, inputTime);
    UnitOfWork unit(m_db.sqlca());
    if (m_db.insertInterfaceExpense(e) != Sqlca::Ok)
        return;
    m_db.updateLastCall(r.telno, r.lasttime, r.lasttelno, r.lastteltotal);
    if (unit.commit() == Sqlca::Ok)
        m_state.m_writeRecordPending = false;
}
