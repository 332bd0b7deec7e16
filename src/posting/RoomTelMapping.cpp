#include "RoomTelMapping.h"

#include "ExpenseItems.h"
#include "database/Connection.h"
#include "database/HotelDb.h"
#include "database/UnitOfWork.h"
#include "host/HostServices.h"
#include "host/Notice.h"
#include "host/SheetState.h"

#include <QHash>
#include <QMap>

namespace
{
const QString RoomNo = QStringLiteral("roomno");
const QString TelNo = QStringLiteral("telno");
const QString AcNo = QStringLiteral("acno");
const QString AcnoTime = QStringLiteral("acnotime");

QString trimmedText(const DataStore& grid, long row, const QString& column)
{
    return grid.getItem(row, column).display().trimmed();
}
} // namespace

// Rows the table must not get wait in the grid, marked with their reason; the others and
// every guest's account are saved. Nothing is shown: a read never waits for the clerk.
void RoomTelMapping::refreshRoomAccounts()
{
    followAccounts();
    m_items.setUp();
}

// The stays are looked at before the refresh, or as of the same snapshot: an account the
// table's rows still name and that closed while nothing ran is seen there, before the
// refresh replaces it.
void RoomTelMapping::followAccounts()
{
    // The rows are the table's as it is now: rows added, renumbered or deleted by the
    // front-office system or another workstation count from this cycle on. The clerk's
    // unsaved rows stay the clerk's.
    if (m_rowsShown)
        m_state.roomPhones.followTable();
    holdUnsavableRows();
    // With no row of the clerk's to save first, a look that reads in one statement
    // refreshes the accounts in it: no exchange of their own.
    m_stays.look(!m_state.roomPhones.isModified());
    QList<MappingRow> written = m_stays.accountsWritten();
    if (!m_stays.accountsRefreshed() && !saveWithAccounts(written) && hasHeldRows())
        // The rows could not be written: the accounts still are, on their own.
        saveAccountsOnly(written);
    if (m_rowsShown)
        showAccounts(written, m_stays.accountsByRoom());
}

// One unit. The clerk's rows go first, so that a room the clerk changed has its new
// room's account; then every row of the table takes its account in one statement.
bool RoomTelMapping::saveWithAccounts(QList<MappingRow>& written)
{
    DataStore& grid = m_state.roomPhones;
    UnitOfWork unit(m_db.connection());
    const bool saved = (!grid.isModified() || grid.update(false) == 1) &&
                       m_db.refreshOpenAccounts(written) == Connection::Ok && unit.commit() == Connection::Ok;
    if (!saved) {
        written.clear();
        return false;
    }
    grid.resetUpdate();
    return true;
}

void RoomTelMapping::showAccounts(const QList<MappingRow>& written, const QHash<QString, OpenAccount>& looked)
{
    DataStore& grid = m_state.roomPhones;
    const int acnoColumn = grid.definition().indexOf(AcNo);
    QHash<QStringList, Value> writtenByKey;
    for (const MappingRow& row : written)
        writtenByKey.insert({Value(row.roomno).display(), Value(row.telno).display()}, Value(row.acno));
    grid.showStoredColumn(acnoColumn, writtenByKey);
    // The rows the clerk has not saved show their rooms' accounts too, which they get once
    // they are saved. The look at the stays has just asked for the rooms the table holds.
    const auto saved = [&](long row) {
        for (int c = 0; c < grid.definition().columns.size(); ++c)
            if (grid.isItemModified(row, c))
                return false;
        return !grid.isNewRow(row);
    };
    QList<long> pending;
    QList<Text> asked;
    for (long i = 1; i <= grid.rowCount(); ++i) {
        if (saved(i))
            continue;
        pending << i;
        const Text room = grid.getItem(i, RoomNo).toText();
        if (!room || !looked.contains(*room))
            asked << room;
    }
    QList<OpenAccount> answers;
    // A lookup the database could not answer says nothing about the guests: the rows keep
    // their accounts until a cycle gets an answer.
    if (!asked.isEmpty() && m_db.openAccounts(asked, answers) != Connection::Ok)
        return;
    qsizetype next = 0;
    for (long i : std::as_const(pending)) {
        const Text room = grid.getItem(i, RoomNo).toText();
        const OpenAccount account =
            room && looked.contains(*room) ? looked.value(*room) : answers.value(next++);
        grid.setItem(i, acnoColumn, account.found ? account.acno : Text(QString()));
    }
}

QString RoomTelMapping::rowName(long row) const
{
    const DataStore& grid = m_state.roomPhones;
    const QString room = trimmedText(grid, row, RoomNo);
    const QString tel = trimmedText(grid, row, TelNo);
    QStringList parts;
    if (!room.isEmpty())
        parts << QStringLiteral("房间 ") + room;
    if (!tel.isEmpty())
        parts << QStringLiteral("分机 ") + tel;
    QString name = QStringLiteral("第 %1 行").arg(row);
    if (!parts.isEmpty())
        name += QStringLiteral("（") + parts.join(QStringLiteral("，")) + QStringLiteral("）");
    return name;
}

QMap<long, QString> RoomTelMapping::rowHoldReasons() const
{
    const DataStore& grid = m_state.roomPhones;
    const int roomColumn = grid.definition().indexOf(RoomNo);
    const int telColumn = grid.definition().indexOf(TelNo);
    const auto changed = [&](long row) {
        return grid.isNewRow(row) || grid.isItemModified(row, roomColumn) ||
               grid.isItemModified(row, telColumn);
    };
    QMap<long, QString> reasons;
    for (long row = 1; row <= grid.rowCount(); ++row) {
        if (!changed(row))
            continue;
        const bool noRoom = trimmedText(grid, row, RoomNo).isEmpty();
        const bool noTel = trimmedText(grid, row, TelNo).isEmpty();
        if (noRoom && noTel)
            reasons.insert(row, QStringLiteral("没有房间号和分机号"));
        else if (noRoom)
            reasons.insert(row, QStringLiteral("没有房间号"));
        else if (noTel)
            reasons.insert(row, QStringLiteral("没有分机号"));
    }
    // A held row keeps in the table the extension it was saved with, so holding one row
    // may make another row's extension a second one: judged again until nothing changes.
    for (bool heldMore = true; heldMore;) {
        heldMore = false;
        QHash<QString, QList<long>> rowsOfExtension;
        for (long row = 1; row <= grid.rowCount(); ++row) {
            const QString tel = reasons.contains(row) ? grid.originalItem(row, telColumn).display().trimmed()
                                                      : trimmedText(grid, row, TelNo);
            if (!tel.isEmpty())
                rowsOfExtension[tel] << row;
        }
        QMap<long, QString> found;
        for (long row = 1; row <= grid.rowCount(); ++row) {
            if (!changed(row) || reasons.contains(row))
                continue;
            const QString tel = trimmedText(grid, row, TelNo);
            QStringList others;
            for (long other : rowsOfExtension.value(tel))
                if (other != row)
                    others << rowName(other);
            if (!others.isEmpty())
                found.insert(row,
                             QStringLiteral("分机 %1 已有 ").arg(tel) + others.join(QStringLiteral("、")));
        }
        reasons.insert(found);
        heldMore = !found.isEmpty();
    }
    return reasons;
}

QStringList RoomTelMapping::problemLines(const QMap<long, QString>& reasons) const
{
    QStringList lines;
    for (auto it = reasons.cbegin(); it != reasons.cend(); ++it)
        lines << rowName(it.key()) + QStringLiteral("：") + it.value();
    return lines;
}

QStringList RoomTelMapping::rowProblems() const
{
    return problemLines(rowHoldReasons());
}

QStringList RoomTelMapping::holdUnsavableRows()
{
    DataStore& grid = m_state.roomPhones;
    const QMap<long, QString> reasons = rowHoldReasons();
    for (long row = 1; row <= grid.rowCount(); ++row)
        grid.holdRow(row, reasons.value(row));
    return problemLines(reasons);
}

bool RoomTelMapping::hasHeldRows() const
{
    const DataStore& grid = m_state.roomPhones;
    for (long row = 1; row <= grid.rowCount(); ++row)
        if (!grid.holdReason(row).isEmpty())
            return true;
    return false;
}

// One unit. The clerk's edits of a held row wait for a correction, the guests' accounts
// cannot: with rows held back the table's own rows get their accounts too, after the other
// rows are written.
bool RoomTelMapping::saveAndCommit()
{
    UnitOfWork unit(m_db.connection());
    if (m_state.roomPhones.update(false) != 1)
        return false;
    QList<MappingRow> written;
    if (hasHeldRows() && m_db.refreshOpenAccounts(written) != Connection::Ok)
        return false;
    if (unit.commit() == Connection::Ok) {
        m_state.roomPhones.resetUpdate();
        return true;
    }
    return false;
}

bool RoomTelMapping::saveHoldingBack()
{
    if (saveAndCommit())
        return true;
    // The rows could not be written: the accounts still are, on their own.
    QList<MappingRow> written;
    if (hasHeldRows())
        saveAccountsOnly(written);
    return false;
}

bool RoomTelMapping::saveAccountsOnly(QList<MappingRow>& written)
{
    UnitOfWork unit(m_db.connection());
    if (m_db.refreshOpenAccounts(written) == Connection::Ok && unit.commit() == Connection::Ok)
        return true;
    written.clear();
    return false;
}

void RoomTelMapping::insertRow()
{
    insertRowAt(m_host.serverTime());
}

void RoomTelMapping::insertRowAt(const DateTimeV& serverNow)
{
    DataStore& grid = m_state.roomPhones;
    const long row = grid.insertRow(0);
    grid.scrollToRow(row);
    grid.setItem(row, QStringLiteral("lasttelno"), QString());
    grid.setItem(row, QStringLiteral("lasttime"), serverNow);
    grid.setItem(row, QStringLiteral("lastteltotal"), Decimal::fromInt(0));
    grid.setFocus();
}

void RoomTelMapping::deleteRow()
{
    const long row = m_state.roomPhones.getRow();
    if (row <= 0)
        return;
    m_state.roomPhones.deleteRow(row);
    // The reasons name rows by number, and a deleted row may have been another's conflict.
    if (hasHeldRows())
        holdUnsavableRows();
}

// The save is committed at once: a clerk told the table was saved must not lose it to a
// later rollback, and a failed save's partial writes must not ride on a later commit. The
// rows that cannot be saved are told once, in the one message of the click.
void RoomTelMapping::save()
{
    const QStringList problems = holdUnsavableRows();
    const bool saved = saveHoldingBack();
    if (saved)
        followTable();
    if (!problems.isEmpty()) {
        const QString lead = saved
                                 ? QStringLiteral("房间电话配置表保存失败！以下各行未保存（其余各行已保存），"
                                                  "请改正或删除这些行后再按“保存”：\n")
                                 : QStringLiteral("房间电话配置表保存失败！以下各行需要改正：\n");
        m_notice.show(noticeTitle(), lead + problems.join(u'\n'));
    } else if (saved) {
        m_notice.show(noticeTitle(), QStringLiteral("房间电话配置表保存成功!"));
    } else {
        m_notice.show(noticeTitle(), QStringLiteral("房间电话配置表保存失败！"));
    }
}

void RoomTelMapping::followTable()
{
    m_state.roomPhones.refreshColumns(
        {QStringLiteral("lasttime"), QStringLiteral("lasttelno"), QStringLiteral("lastteltotal")});
    DataStore& param = m_state.roomPhoneCodes;
    const DataStore& grid = m_state.roomPhones;
    const auto keys = [](const DataStore& store) {
        QStringList list;
        for (long row = 1; row <= store.rowCount(); ++row)
            list << store.getItem(row, RoomNo).display() + u'\x1f' + store.getItem(row, TelNo).display();
        list.sort();
        return list;
    };
    // Rows saved or deleted through roomPhones: the second view takes the table's rows.
    // Otherwise it is refreshed in place, so that its reader keeps the place.
    if (!grid.isModified() && keys(grid) != keys(param)) {
        param.retrieve();
        return;
    }
    QStringList columns;
    for (const ColumnDef& c : param.definition().columns)
        if (!c.key)
            columns << c.name;
    param.refreshColumns(columns);
}
