/*
 * Does the read, the account refresh and the posting of a cycle with prepared statements run
 * straight on the engine, for times to set beside the interface's. prepare comes first, then a
 * reset before each run. reset removes the new half of the calls, notes the account each mapping
 * row holds and makes one id per new call. read stores the new calls under those ids,
 * refreshAccounts writes the accounts that differ, and post claims the same ids while charging.
 * Row counts are checked along the way, so a step that misses its rows ends the run.
 */
#include "EngineFloor.h"

#include "BenchHotel.h"
#include "CallFile.h"
#include "Timing.h"
#include "database/DataObject.h"
#include "database/HotelDb.h"
#include "posting/ExpenseItems.h"

#include <QStringList>
#include <QUuid>

namespace
{
// Values are bound by position, so this order must be that of the fields in a CallFile line.
QByteArray callColumnList()
{
    QStringList cols;
    for (const ColumnDef& c : DataObjects::callColumns())
        cols << c.dbColumn;
    return cols.join(QStringLiteral(", ")).toUtf8();
}

// marks(3) gives "?, ?, ?".
QByteArray marks(int n)
{
    QByteArray m;
    for (int i = 0; i < n; ++i)
        m += i == 0 ? "?" : ", ?";
    return m;
}

RawRow utf8(const QStringList& fields)
{
    RawRow row;
    for (const QString& f : fields)
        row.push_back(f.toUtf8());
    return row;
}

// One fixed time for the import, posting and last-call stamps: no clock is read while timing, and
// each run writes the same value.
const QByteArray Now = "2026-12-14 18:00:00";
} // namespace

// A call is a duplicate only when every column matches. Text is trimmed on both sides, so padding
// makes no difference; other types are compared as they are. LIMIT 1 lets the search end at the
// first match.
QByteArray EngineFloor::duplicateCheckSql()
{
    QStringList conds;
    for (const ColumnDef& c : DataObjects::callColumns())
        conds << (c.type == ColumnType::Text ? QStringLiteral("trim(%1) = trim(?)").arg(c.dbColumn)
                                             : c.dbColumn + QStringLiteral(" = ?"));
    return "SELECT telname FROM h_frt_tel WHERE " + conds.join(QStringLiteral(" AND ")).toUtf8() + " LIMIT 1";
}

// With several open accounts for a room, the ORDER BY picks the lowest acno, so the choice does
// not depend on row order.
QByteArray EngineFloor::openAccountSql()
{
    return "SELECT acno FROM fcount WHERE trim(room) = trim(?) AND checkout = '0' ORDER BY acno LIMIT 1";
}

// post() reads this row by position: 0 is the room, 2 the account.
QByteArray EngineFloor::mappingSql()
{
    return "SELECT roomno, CAST(lasttime AS TEXT), acno, CAST(acnotime AS TEXT) FROM frt_roomtel WHERE telno "
           "= ?";
}

// Returns false in every case, so that callers can write `return fail(...)` or `exec(...) ||
// fail(...)`.
bool EngineFloor::fail(QString* error, const QString& what)
{
    *error = QStringLiteral("floor, %1: %2").arg(what, m_db.lastError());
    return false;
}

bool EngineFloor::prepare(QString* error)
{
    const QByteArray cols = callColumnList();
    m_dup = m_db.prepare(duplicateCheckSql());
    m_insertCall = m_db.prepare("INSERT INTO h_frt_tel (" + cols + ") VALUES (" + marks(13) + ")");
    // 16 values: the id, the 13 call fields, the state and the import time.
    m_insertPending = m_db.prepare("INSERT INTO tel_posting (id, " + cols + ", state, imported_at) VALUES (" +
                                   marks(16) + ")");
    m_systemValue = m_db.prepare("SELECT value FROM sys_parameter WHERE name = ?");
    m_expenseItem =
        m_db.prepare("SELECT \"name\", \"register_class\", \"expense_class\", CAST(\"prc\" AS TEXT)"
                     " FROM \"pay_currency_class\" WHERE trim(\"code\") = ?");
    m_account = m_db.prepare(openAccountSql());
    m_mappingAccount = m_db.prepare("SELECT acno FROM frt_roomtel WHERE roomno = ? AND telno = ?");
    m_updateAccount = m_db.prepare("UPDATE frt_roomtel SET acno = ? WHERE roomno = ? AND telno = ?");
    m_mapping = m_db.prepare(mappingSql());
    // The last condition makes the claim work once: for a row already in the given state it
    // changes nothing, and post() takes any count but 1 as a failure.
    m_claim = m_db.prepare(
        "UPDATE tel_posting SET state = ?, reason = NULL, posted_at = ? WHERE id = ? AND state <> ?");
    // The interface's own statement, so that the floor measures what the interface sends.
    m_insertExpense = m_db.prepare(ExpenseEntry::insertSql().toUtf8());
    m_updateLastCall =
        m_db.prepare("UPDATE frt_roomtel SET lasttime = ?, lasttelno = ?, lastTotal = ? WHERE telno = ?");
    m_deleteCalls = m_db.prepare("DELETE FROM h_frt_tel WHERE teldate = ? AND teltime > ?");
    m_deletePending = m_db.prepare("DELETE FROM tel_posting");
    m_deleteExpenses = m_db.prepare("DELETE FROM \"mecount\"");
    m_clearAccounts = m_db.prepare("UPDATE frt_roomtel SET acno = NULL");
    // A negative handle means the statement was not prepared; checking all of them here spares the
    // timed code the test.
    for (int s : {m_dup, m_insertCall, m_insertPending, m_systemValue, m_expenseItem, m_account,
                  m_mappingAccount, m_updateAccount, m_mapping, m_claim, m_insertExpense, m_updateLastCall,
                  m_deleteCalls, m_deletePending, m_deleteExpenses, m_clearAccounts})
        if (s < 0)
            return fail(error, QStringLiteral("prepare"));
    return true;
}

bool EngineFloor::reset(bool staleAccounts, QString* error)
{
    if (!m_db.exec("BEGIN") ||
        m_db.run(m_deleteCalls, {dateToString(m_file.date()).toUtf8(), m_file.lastStoredTime().toUtf8()}) <
            0 ||
        m_db.run(m_deletePending, {}) < 0 || m_db.run(m_deleteExpenses, {}) < 0 ||
        (staleAccounts && m_db.run(m_clearAccounts, {}) < 0) || !m_db.exec("COMMIT"))
        return fail(error, QStringLiteral("reset"));
    // What each mapping row holds now, read outside the timing as the grid's retrieve is.
    m_accounts.clear();
    // A room's extension is "8" followed by its number, so room 101 is looked up with telno 8101.
    // Each room must have exactly one such row.
    for (const QString& room : BenchHotel::roomNumbers()) {
        RawRow row;
        if (m_db.run(m_mappingAccount, {room.toUtf8(), "8" + room.toUtf8()}, &row) != 1)
            return fail(error, QStringLiteral("mapping row of room %1").arg(room));
        m_accounts.insert(room, row[0]);
    }
    // Made here so that creating the ids is not timed.
    m_newIds.clear();
    for (int i = 0; i < m_file.newCount(); ++i)
        m_newIds << QUuid::createUuid().toString(QUuid::WithoutBraces).toUtf8();
    return true;
}

bool EngineFloor::run(Run& out, QString* error)
{
    auto start = Timing::Clock::now();
    if (!read(error))
        return false;
    out.readMs = Timing::msSince(start);
    start = Timing::Clock::now();
    if (!refreshAccounts(error))
        return false;
    out.mappingMs = Timing::msSince(start);
    start = Timing::Clock::now();
    if (!post(error))
        return false;
    out.postMs = Timing::msSince(start);
    return true;
}

// Checks every call for a duplicate first, then inserts the new ones into the history and the
// posting ledger in one transaction, so either all of them are stored or none. `fresh` points into
// m_file's list, which stays unchanged meanwhile.
bool EngineFloor::read(QString* error)
{
    int stored = 0;
    QList<const QStringList*> fresh;
    for (const QStringList& call : m_file.calls()) {
        const int rows = m_db.run(m_dup, utf8(call));
        if (rows < 0)
            return fail(error, QStringLiteral("duplicate check"));
        if (rows > 0)
            ++stored;
        else
            fresh << &call;
    }
    // Also guards the loop below, which takes m_newIds[i] for the i-th new call: both lists must
    // have the same length. A difference means the database was not in the state reset leaves.
    if (stored != m_file.storedCount() || fresh.size() != m_newIds.size()) {
        *error =
            QStringLiteral("floor: %1 calls found stored, expected %2").arg(stored).arg(m_file.storedCount());
        return false;
    }
    if (!m_db.exec("BEGIN"))
        return fail(error, QStringLiteral("BEGIN"));
    for (qsizetype i = 0; i < fresh.size(); ++i) {
        const RawRow call = utf8(*fresh[i]);
        RawRow pending{m_newIds[i]};
        pending.insert(pending.end(), call.begin(), call.end());
        pending.push_back("pending");
        pending.push_back(Now);
        if (m_db.run(m_insertCall, call) != 1 || m_db.run(m_insertPending, pending) != 1) {
            m_db.exec("ROLLBACK");
            return fail(error, QStringLiteral("history insert"));
        }
    }
    return m_db.exec("COMMIT") || fail(error, QStringLiteral("COMMIT"));
}

// Looks up the open account of every room but writes only those that differ from what m_accounts
// holds, all in one transaction. After a reset with staleAccounts that is every room.
bool EngineFloor::refreshAccounts(QString* error)
{
    RawRow value;
    // Two lookups in a row: the parameter's value is the code of the expense item. Only their
    // success matters here; the item's fields are not used.
    if (m_db.run(m_systemValue, {ExpenseItems::parameterKey().toUtf8()}, &value) != 1 ||
        m_db.run(m_expenseItem, {value[0]}) != 1)
        return fail(error, QStringLiteral("expense item"));
    QList<QPair<QString, QByteArray>> changed;
    for (const QString& room : BenchHotel::roomNumbers()) {
        RawRow row;
        if (m_db.run(m_account, {room.toUtf8()}, &row) < 0)
            return fail(error, QStringLiteral("account query"));
        // No open account: the grid gets an empty text.
        const QByteArray acno = row.empty() || row[0].isNull() ? QByteArray("") : row[0];
        // The isNull test is needed because a null QByteArray compares equal to an empty one:
        // without it, a NULL account in a room with no open account would look unchanged and never
        // be set to the empty text.
        if (m_accounts.value(room) != acno || m_accounts.value(room).isNull())
            changed.append({room, acno});
    }
    // With nothing to write, no transaction is opened, so the step costs only its queries.
    if (changed.isEmpty())
        return true;
    if (!m_db.exec("BEGIN"))
        return fail(error, QStringLiteral("BEGIN"));
    for (const auto& [room, acno] : changed) {
        if (m_db.run(m_updateAccount, {acno, room.toUtf8(), "8" + room.toUtf8()}) != 1) {
            m_db.exec("ROLLBACK");
            return fail(error, QStringLiteral("account update"));
        }
        m_accounts[room] = acno;
    }
    return m_db.exec("COMMIT") || fail(error, QStringLiteral("COMMIT"));
}

// Charges each new call in a transaction of its own, so the time includes one commit per call,
// unlike read(), which commits once.
bool EngineFloor::post(QString* error)
{
    const QList<QStringList>& calls = m_file.calls();
    for (int i = 0; i < m_file.newCount(); ++i) {
        // read() gave out the ids in file order, so starting at storedCount() pairs each id with
        // its own call: with 2 calls stored, id 0 belongs to calls[2].
        const QStringList& call = calls[m_file.storedCount() + i];
        const QByteArray telno = call[1].toUtf8();
        RawRow mapping;
        if (!m_db.exec("BEGIN") || m_db.run(m_mapping, {telno}, &mapping) != 1)
            return fail(error, QStringLiteral("mapping lookup"));
        // The values must stand in the column order of ExpenseEntry::insertSql(). A NULL account
        // is entered as an empty text, and call[10] goes both here and into lastTotal below.
        const RawRow entry{mapping[2].isNull() ? QByteArray("") : mapping[2],
                           QStringLiteral("系统增加").toUtf8(),
                           Now,
                           "0",
                           "TEL",
                           QStringLiteral("电话费").toUtf8(),
                           call[10].toUtf8(),
                           "0",
                           mapping[0],
                           "0",
                           "0",
                           "0",
                           QStringLiteral("电话").toUtf8(),
                           Now};
        // The claim, the expense entry and the extension's last call stand or fall together: each
        // must change exactly one row, otherwise the rollback also releases the claim.
        if (m_db.run(m_claim, {"posted", Now, m_newIds[i], "posted"}) != 1 ||
            m_db.run(m_insertExpense, entry) != 1 ||
            m_db.run(m_updateLastCall, {Now, call[8].toUtf8(), call[10].toUtf8(), telno}) != 1 ||
            !m_db.exec("COMMIT")) {
            m_db.exec("ROLLBACK");
            return fail(error, QStringLiteral("posting"));
        }
    }
    return true;
}
