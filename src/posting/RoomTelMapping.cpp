#include "RoomTelMapping.h"

#include "ExpenseItems.h"
#include "database/HotelDb.h"
#include "database/Sqlca.h"
#include "database/UnitOfWork.h"
#include "host/HostServices.h"
#include "host/Notice.h"
#include "host/SheetState.h"

void RoomTelMapping::ue_init_frm_roomtel()
{
    refreshAccounts();
    saveAndCommit();
    m_items.setUp();
}

void RoomTelMapping::refreshAccounts()
{
    DataStore& grid = m_state.dw_roomtel;
    const int roomno = grid.definition().indexOf(QStringLiteral("roomno"));
    const int acnoColumn = grid.definition().indexOf(QStringLiteral("acno"));
    QList<Text> rooms;
    for (long i = 1; i <= grid.rowCount(); ++i)
        rooms << grid.getItem(i, roomno).toText();
    QList<OpenAccount> accounts;
    // A lookup the database could not answer says nothing about the guests: emptying
    // their accounts would send the next charges to no account. The rows keep theirs
    // until a cycle gets an answer.
    if (m_db.openAccounts(rooms, accounts) != Sqlca::Ok)
        return;
    // A room without an open account gets an empty account.
    for (long i = 1; i <= grid.rowCount(); ++i) {
        const OpenAccount account = accounts.value(i - 1);
        grid.setItem(i, acnoColumn, account.found ? account.acno : Text(QString()));
    }
}

bool RoomTelMapping::saveAndCommit()
{
    UnitOfWork unit(m_db.sqlca());
    if (m_state.dw_roomtel.update(false) == 1 && unit.commit() == Sqlca::Ok) {
        m_state.dw_roomtel.resetUpdate();
        return true;
    }
    return false;
}

void RoomTelMapping::cb_insert()
{
    DataStore& grid = m_state.dw_roomtel;
    const long row = grid.insertRow(0);
    grid.scrollToRow(row);
    grid.setItem(row, QStringLiteral("lasttelno"), QString());
    grid.setItem(row, QStringLiteral("lasttime"), m_host.gf_getservertime());
    grid.setItem(row, QStringLiteral("lastteltotal"), Decimal::fromInt(0));
    grid.setFocus();
}

void RoomTelMapping::cb_delete()
{
    const long row = m_state.dw_roomtel.getRow();
    if (row > 0)
        m_state.dw_roomtel.deleteRow(row);
}

// The save is committed at once: a clerk told the table was saved must not lose it to a
// later rollback, and a failed save's partial writes must not ride on a later commit.
void RoomTelMapping::cb_save()
{
    if (saveAndCommit())
        m_notice.show(noticeTitle(), QStringLiteral("房间电话配置表保存成功!"));
    else
        m_notice.show(noticeTitle(), QStringLiteral("房间电话配置表保存失败！"));
}
