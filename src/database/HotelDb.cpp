#include "HotelDb.h"

#include "BoundTexts.h"
#include "Connection.h"
#include "DataObject.h"

#include <QStringList>
#include <algorithm>

namespace
{
QList<Value> entryValues(const ExpenseEntry& e)
{
    return {e.acno,     e.cashier,     e.expense_time,  e.items_sequence, e.code,
            e.name,     e.expenditure, e.deposit,       e.room,           e.turn,
            e.checkout, e.virement,    e.expense_class, e.input_time};
}

const QStringList& entryColumns()
{
    static const QStringList columns{
        QStringLiteral("acno"),           QStringLiteral("cashier"),   QStringLiteral("expense_time"),
        QStringLiteral("items_sequence"), QStringLiteral("code"),      QStringLiteral("name"),
        QStringLiteral("expenditure"),    QStringLiteral("deposit"),   QStringLiteral("room"),
        QStringLiteral("turn"),           QStringLiteral("checkout"),  QStringLiteral("virement"),
        QStringLiteral("expense_class"),  QStringLiteral("input_time")};
    return columns;
}

// One PostgreSQL array of `count` values as a single bound text, every element quoted so
// that its blanks, commas, quotes and braces stay its own: for a statement whose rows are
// wanted back, which takes its values as a list.
Value arrayLiteral(qsizetype count, const std::function<Value(qsizetype)>& element)
{
    QString out(QLatin1Char('{'));
    for (qsizetype k = 0; k < count; ++k) {
        if (k > 0)
            out += QLatin1Char(',');
        const Value v = element(k);
        if (v.isNull()) {
            out += QStringLiteral("NULL");
            continue;
        }
        QString text = v.display();
        text.replace(QLatin1Char('\\'), QStringLiteral("\\\\"))
            .replace(QLatin1Char('"'), QStringLiteral("\\\""));
        out += QLatin1Char('"') + text + QLatin1Char('"');
    }
    out += QLatin1Char('}');
    return Value(out);
}

// "CAST(? AS type[]) AS name" for an array bound as arrayLiteral() makes it, taken apart
// row by row with the others of its select list.
QString arrayColumn(ColumnType type, const QString& name)
{
    return QStringLiteral("unnest(CAST(? AS %1[])) AS %2").arg(Connection::postgresType(type), name);
}

// The statement's list of values, padded to the next power of two with its last value:
// the texts of a statement taking n values stay few, each prepared and kept.
qsizetype paddedCount(qsizetype count)
{
    qsizetype padded = 1;
    while (padded < count)
        padded *= 2;
    return padded;
}
} // namespace

ExpenseEntry ExpenseEntry::telephoneCharge(const Text& acno, const Text& room, const Text& code,
                                           const Text& name, const Text& expenseClass, const Dec& amount,
                                           const DateTimeV& expenseTime, const DateTimeV& inputTime)
{
    ExpenseEntry e;
    e.acno = acno;
    e.expense_time = expenseTime;
    e.items_sequence = 0;
    e.code = code;
    e.name = name;
    e.expenditure = amount;
    e.deposit = Decimal::fromInt(0);
    e.room = room;
    e.turn = e.checkout = e.virement = QStringLiteral("0");
    e.expense_class = expenseClass;
    e.input_time = inputTime;
    return e;
}

QString ExpenseEntry::insertSql()
{
    return QStringLiteral(
        "INSERT INTO \"mecount\" (\"acno\", \"cashier\", \"expense_time\", \"items_sequence\", \"code\","
        " \"name\", \"expenditure\", \"deposit\", \"room\", \"turn\", \"checkout\", \"virement\","
        " \"expense_class\", \"input_time\") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
}

QString HotelDb::lastError() const
{
    return m_connection.errorText();
}

Text HotelDb::systemValue(const QString& name)
{
    QList<Value> out;
    if (m_connection.selectInto(QStringLiteral("SELECT value FROM sys_parameter WHERE name = ?"), {name},
                                {ColumnType::Text}, out) != Connection::Ok)
        return std::nullopt;
    return out[0].toText().value_or(QString());
}

int HotelDb::findStoredCall(const CallValues& call, Text& telname)
{
    // Texts compare trimmed; converted values compare equal, and a value that did not
    // convert (null) matches a stored null, so a malformed line is stored once only.
    // Only the null-ness of values shapes the statement text, never the values.
    const auto& columns = DataObjects::callColumns();
    QStringList conds;
    QList<Value> binds;
    for (int i = 0; i < columns.size(); ++i) {
        const QString& col = columns[i].dbColumn;
        if (columns[i].type == ColumnType::Text) {
            conds << QStringLiteral("trim(%1) = trim(?)").arg(col);
            binds << call[i];
        } else if (call[i].isNull()) {
            conds << col + QStringLiteral(" IS NULL");
        } else {
            conds << col + QStringLiteral(" = ?");
            binds << call[i];
        }
    }
    const QString sql = QStringLiteral("SELECT telname FROM h_frt_tel WHERE %1 LIMIT 1")
                            .arg(conds.join(QStringLiteral(" AND ")));
    QList<Value> out;
    const int code =
        m_connection.selectInto(sql, binds, {ColumnType::Text}, out, Connection::ManyRows::TakeFirst);
    if (code == Connection::Ok)
        telname = out[0].toText();
    return code;
}

namespace
{
constexpr qsizetype MaxCallsPerStatement = 512;

// The comparison of the duplicate check for a call `v` of many: an index on
// (trim(telno), teldate, teltime) answers each call, and the other columns compare as
// findStoredCall compares them, nulls matching nulls. The call's texts come trimmed of
// blanks (BoundTexts::addTrimmed), once instead of once per row the database compares them
// with; the database trims only its own side, and only a stored text that is not equal as
// it stands: equal to a trimmed text, it is trimmed itself.
QString sameCallCondition(const std::function<QString(int)>& column)
{
    const auto& columns = DataObjects::callColumns();
    QStringList conds;
    for (int i = 0; i < columns.size(); ++i) {
        const QString& col = columns[i].dbColumn;
        const QString v = column(i);
        if (col == QLatin1String("telno"))
            conds << QStringLiteral("trim(h.%1) = %2").arg(col, v); // the index's own expression
        else if (columns[i].type == ColumnType::Text)
            conds << QStringLiteral("(h.%1 = %2 OR trim(h.%1) = %2)").arg(col, v);
        else if (col == QLatin1String("teldate") || col == QLatin1String("teltime"))
            conds << QStringLiteral("h.%1 = %2").arg(col, v);
        else
            conds << QStringLiteral("(h.%1 = %2 OR (h.%1 IS NULL AND %2 IS NULL))").arg(col, v);
    }
    return conds.join(QStringLiteral(" AND "));
}

// The calls in the order of the index that answers the check: consecutive lookups then
// share the index's pages. By extension (h_frt_tel_call), or by time (h_frt_tel_time),
// which also reads the history's rows in the order they were written: a file is written in
// time order, and SQLite's small page cache then keeps the pages both lookups need.
void sortByCheckIndex(const QList<CallValues>& calls, QList<qsizetype>& which, bool byTime)
{
    const int telno = DataObjects::liveCalls().indexOf(QStringLiteral("telno"));
    const int date = DataObjects::liveCalls().indexOf(QStringLiteral("teldate"));
    const int time = DataObjects::liveCalls().indexOf(QStringLiteral("teltime"));
    // Views into the calls, which outlive the sort.
    struct Key {
        QStringView telno;
        QDate date;
        TimeOfDay time;
        qsizetype call;
    };
    std::vector<Key> keys;
    keys.reserve(size_t(which.size()));
    for (qsizetype i : std::as_const(which)) {
        const CallValues& c = calls[i];
        keys.push_back({trimmedOfBlanks(c[telno].textView()), c[date].toDate().value_or(QDate()),
                        c[time].toTime().value_or(TimeOfDay()), i});
    }
    std::stable_sort(keys.begin(), keys.end(), [byTime](const Key& a, const Key& b) {
        const int extension = byTime ? 0 : a.telno.compare(b.telno);
        if (extension != 0)
            return extension < 0;
        if (a.date != b.date)
            return a.date < b.date;
        if (a.time != b.time)
            return a.time < b.time;
        return byTime && a.telno.compare(b.telno) < 0;
    });
    for (size_t k = 0; k < keys.size(); ++k)
        which[qsizetype(k)] = keys[k].call;
}
} // namespace

// The duplicate check of findStoredCall for many calls whose date and time are not null;
// it names the calls not stored, which in a long file read again are few. PostgreSQL gets
// one bound array per column, which it takes apart itself: a long VALUES list of bound
// values took it longer to plan than to run, and the statement stays the same for any
// number of calls. SQLite, which plans such a list at once, gets the values bound one by
// one, straight from the calls.
int HotelDb::findStoredChunk(const QList<CallValues>& calls, qsizetype first, qsizetype count,
                             const QList<qsizetype>& which, bool byTime, QList<bool>& stored)
{
    const auto& columns = DataObjects::callColumns();
    BoundTexts binds;
    if (m_connection.engine() == Engine::PostgreSQL) {
        for (int i = 0; i < columns.size(); ++i)
            binds.addPostgresArray(
                count, [&](qsizetype k) -> const Value& { return calls[which[first + k]][i]; },
                columns[i].type, true);
        binds.addNumber(count - 1);
    } else {
        binds.reserve(count * (columns.size() + 1), count * 96);
        for (qsizetype k = 0; k < count; ++k) {
            binds.addNumber(k);
            for (const Value& value : calls[which[first + k]])
                binds.addTrimmed(value);
        }
    }
    for (qsizetype k = 0; k < count; ++k)
        stored[which[first + k]] = true;
    return m_connection.selectBoundRows(findStoredChunkSql(count, byTime), binds, {ColumnType::Long},
                                        [&](QList<Value>&& r) {
                                            const long long k = r[0].toLongLong().value_or(-1);
                                            if (k >= 0 && k < count)
                                                stored[which[first + k]] = false;
                                        });
}

// PostgreSQL's text is the same for any number of calls, SQLite's has a row of placeholders
// per call.
const QString& HotelDb::findStoredChunkSql(qsizetype count, bool byTime)
{
    const bool arrays = m_connection.engine() == Engine::PostgreSQL;
    const qsizetype key = arrays ? 0 : byTime ? -count : count;
    if (auto it = m_findStoredSql.constFind(key); it != m_findStoredSql.constEnd())
        return *it;
    const auto& columns = DataObjects::callColumns();
    QString sql;
    if (arrays) {
        QStringList elements;
        for (int i = 0; i < columns.size(); ++i)
            elements << Connection::postgresElements(columns[i].type) + QStringLiteral(" AS c%1").arg(i);
        // The calls' numbers from 0 are stepped through beside their values. A lateral
        // subquery with LIMIT is looked up call by call through an index; a NOT EXISTS the
        // planner may turn into a hash anti-join that reads the whole history, when it sees
        // how many calls the arrays hold.
        sql = QStringLiteral("SELECT v.n FROM (SELECT %1, generate_series(0, CAST(? AS bigint)) AS n) AS v"
                             " LEFT JOIN LATERAL (SELECT 1 AS hit FROM h_frt_tel h WHERE %2 LIMIT 1) AS found"
                             " ON true WHERE found.hit IS NULL")
                  .arg(elements.join(QStringLiteral(", ")),
                       sameCallCondition([](int i) { return QStringLiteral("v.c%1").arg(i); }));
    } else {
        const QString row = QStringLiteral("(?") + QStringLiteral(", ?").repeated(columns.size()) + u')';
        QStringList rows;
        for (qsizetype k = 0; k < count; ++k)
            rows << row;
        // Both indexes answer the check on all three of their columns; the planner would
        // take either, whatever order the calls come in.
        sql = QStringLiteral("SELECT v.column1 FROM (VALUES %1) AS v WHERE NOT EXISTS"
                             " (SELECT 1 FROM h_frt_tel h %2 WHERE %3)")
                  .arg(rows.join(QStringLiteral(", ")),
                       byTime ? QStringLiteral("INDEXED BY h_frt_tel_time") : QString(),
                       sameCallCondition([](int i) { return QStringLiteral("v.column%1").arg(i + 2); }));
    }
    return *m_findStoredSql.insert(key, sql);
}

int HotelDb::findStoredCalls(const QList<CallValues>& calls, QList<bool>& stored)
{
    stored = QList<bool>(calls.size(), false);
    const auto& columns = DataObjects::callColumns();
    const int date = DataObjects::liveCalls().indexOf(QStringLiteral("teldate"));
    const int time = DataObjects::liveCalls().indexOf(QStringLiteral("teltime"));
    QList<qsizetype> indexed;
    for (qsizetype i = 0; i < calls.size(); ++i) {
        if (calls[i].size() != columns.size())
            return Connection::Error;
        if (!calls[i][date].isNull() && !calls[i][time].isNull()) {
            indexed << i;
            continue;
        }
        // A line whose date or time did not convert is rare; it is asked on its own.
        Text telname;
        const int code = findStoredCall(calls[i], telname);
        if (code == Connection::Error)
            return code;
        stored[i] = code == Connection::Ok;
    }
    bool byTime = checksByTime();
    sortByCheckIndex(calls, indexed, byTime);
    // PostgreSQL's statement is the same text for any number of calls; SQLite's has a row
    // of placeholders per call, so its counts are kept to a few prepared texts.
    const bool anyCount = m_connection.engine() == Engine::PostgreSQL;
    for (qsizetype first = 0; first < indexed.size();) {
        const qsizetype remaining = indexed.size() - first;
        const qsizetype count = anyCount ? std::min(remaining, Connection::ArrayRowsPerStatement)
                                         : Connection::batchSize(remaining, MaxCallsPerStatement);
        if (findStoredChunk(calls, first, count, indexed, byTime, stored) != Connection::Ok) {
            if (!byTime)
                return Connection::Error;
            // The time index went away under us (dropped, or the database replaced): ask
            // again without it, and look for it afresh at the next check.
            m_hasTimeIndex.reset();
            byTime = false;
            continue;
        }
        first += count;
    }
    return Connection::Ok;
}

// SQLite checks by time where the database has h_frt_tel_time (init-db makes it); a
// database set up before it is checked by extension.
bool HotelDb::checksByTime()
{
    if (m_connection.engine() != Engine::SQLite)
        return false;
    if (!m_hasTimeIndex) {
        bool found = false;
        if (m_connection.selectRows(
                QStringLiteral("SELECT 1 FROM sqlite_master WHERE type = 'index' AND name = ?"
                               " AND tbl_name = 'h_frt_tel'"),
                {QStringLiteral("h_frt_tel_time")}, {ColumnType::Long},
                [&](QList<Value>&&) { found = true; }) != Connection::Ok)
            return false;
        m_hasTimeIndex = found;
    }
    return *m_hasTimeIndex;
}

// Every cycle asks for the account of each of the hotel's rooms: one round trip per room
// was most of a cycle's time on a database server. A statement of many numbered rooms runs
// the same lookup for each (index fcount_open_accounts, or fcount_open_room where a
// database has not got it yet), and says whether the room has an open account at all, as
// a row found with a null acno differs from no row.
int HotelDb::openAccounts(const QList<Text>& rooms, QList<OpenAccount>& out)
{
    constexpr qsizetype RoomsPerValuesList = 100;
    out = QList<OpenAccount>(rooms.size());
    const qsizetype perStatement =
        m_connection.engine() == Engine::PostgreSQL ? Connection::ArrayRowsPerStatement : RoomsPerValuesList;
    for (qsizetype first = 0; first < rooms.size(); first += perStatement) {
        const qsizetype count = std::min(perStatement, rooms.size() - first);
        BoundTexts binds;
        const QString sql = openAccountsStatement(rooms.mid(first, count), binds);
        const int code = m_connection.selectBoundRows(
            sql, binds, {ColumnType::Long, ColumnType::Text, ColumnType::Long}, [&](QList<Value>&& row) {
                const qsizetype i = row[0].toLongLong().value_or(-1);
                if (i >= 0 && i < count)
                    out[first + i] = {row[2].toLongLong() == 1, row[1].toText()};
            });
        if (code != Connection::Ok)
            return code;
    }
    return Connection::Ok;
}

// Rows of the rooms' numbers (from 0), their first open account and whether they have one.
// PostgreSQL gets the rooms as one array and looks each up once: the lateral subquery with
// LIMIT is answered room by room through an index whatever the number of rooms,
// and a room without an open account has no `found`.
QString HotelDb::openAccountsStatement(const QList<Text>& rooms, BoundTexts& binds)
{
    if (m_connection.engine() == Engine::PostgreSQL) {
        const QList<Value> values(rooms.begin(), rooms.end());
        binds.addPostgresArray(
            values.size(), [&](qsizetype k) -> const Value& { return values[k]; }, ColumnType::Text, false);
        return QStringLiteral(
            "SELECT v.n - 1, a.acno, a.found FROM unnest(CAST(? AS text[])) WITH ORDINALITY AS v(room, n)"
            " LEFT JOIN LATERAL (SELECT acno, 1 AS found FROM fcount WHERE trim(room) = trim(v.room)"
            " AND checkout = '0' ORDER BY acno LIMIT 1) AS a ON true");
    }
    const QString open = QStringLiteral("FROM fcount WHERE trim(room) = trim(v.column2) AND checkout = '0'");
    QStringList numbered;
    for (qsizetype i = 0; i < rooms.size(); ++i) {
        numbered << QStringLiteral("(%1, ?)").arg(i);
        binds.add(rooms[i]);
    }
    return QStringLiteral("SELECT v.column1, (SELECT acno %1 ORDER BY acno LIMIT 1),"
                          " CASE WHEN EXISTS (SELECT 1 %1) THEN 1 ELSE 0 END FROM (VALUES %2) AS v")
        .arg(open, numbered.join(QStringLiteral(", ")));
}

namespace
{
// A mapping row's open account and whether its room has one, worded as openAccounts'
// lookups so that they take the same index.
QString openAccountOfRow(const QString& row)
{
    return QStringLiteral("(SELECT acno FROM fcount WHERE trim(room) = trim(%1.roomno) AND checkout = '0'"
                          " ORDER BY acno LIMIT 1)")
        .arg(row);
}

QString hasOpenAccount(const QString& row)
{
    return QStringLiteral(
               "EXISTS (SELECT 1 FROM fcount WHERE trim(room) = trim(%1.roomno) AND checkout = '0')")
        .arg(row);
}

// Each mapping row's account refreshed from fcount, the rows written returned.
QString refreshAccountsSql(Engine engine)
{
    const QString row = QStringLiteral("frt_roomtel");
    const QString account =
        QStringLiteral("CASE WHEN %1 THEN %2 ELSE '' END").arg(hasOpenAccount(row), openAccountOfRow(row));
    const QString differs =
        engine == Engine::PostgreSQL ? QStringLiteral("IS DISTINCT FROM") : QStringLiteral("IS NOT");
    return QStringLiteral("UPDATE frt_roomtel SET acno = %1 WHERE acno %2 %1 RETURNING roomno, telno, acno")
        .arg(account, differs);
}
} // namespace

// A cycle's refresh used to read every row and account into a grid and write the changed
// rows back; the database does it in one pass here. The SET is evaluated only for the rows
// the WHERE keeps, so an unchanged row costs its lookups and no write. A room whose open
// account has no number gets a null account, a room without one the empty text.
int HotelDb::refreshOpenAccounts(QList<MappingRow>& written)
{
    written.clear();
    return m_connection.executeReturning(
        refreshAccountsSql(m_connection.engine()), {}, {ColumnType::Text, ColumnType::Text, ColumnType::Text},
        [&](QList<Value>&& row) {
            written.append({row[0].toText(), row[1].toText(), row[2].toText(), {}});
        });
}

int HotelDb::mappingRowsWithAccounts(QList<MappingRow>& rows, QList<OpenAccount>& accounts)
{
    rows.clear();
    accounts.clear();
    const QString account = openAccountOfRow(QStringLiteral("r"));
    // Through the engine's own API, as a statement of many values goes: every row of the
    // mapping at every look.
    return m_connection.selectBoundRows(
        QStringLiteral(
            "SELECT r.roomno, r.telno, r.acno, %1, %2, CASE WHEN %3 THEN 1 ELSE 0 END FROM frt_roomtel r")
            .arg(Connection::asText(QStringLiteral("r.acnotime")), account,
                 hasOpenAccount(QStringLiteral("r"))),
        BoundTexts(),
        {ColumnType::Text, ColumnType::Text, ColumnType::Text, ColumnType::DateTime, ColumnType::Text,
         ColumnType::Long},
        [&](QList<Value>&& row) {
            rows.append({row[0].toText(), row[1].toText(), row[2].toText(), row[3].toDateTime()});
            accounts.append({row[5].toLongLong() == 1, row[4].toText()});
        });
}

// Host tables keep account and room numbers in blank-padded char(n) columns: both sides
// compare trimmed, so padding neither hides an account nor makes a blank one.
int HotelDb::accountStanding(const Text& acno, const Text& room, AccountStanding& out)
{
    out = {};
    return m_connection.selectRows(
        QStringLiteral("SELECT CASE WHEN checkout = '0' THEN 1 ELSE 0 END FROM fcount"
                       " WHERE trim(acno) = ? AND trim(room) = ?"),
        {acno.value_or(QString()).trimmed(), room.value_or(QString()).trimmed()}, {ColumnType::Long},
        [&](QList<Value>&& row) {
            out.inRoom = true;
            out.open = out.open || row[0].toLongLong() == 1;
        });
}

// A posted call costs an exchange per statement: the claim rides with the account's check,
// taken only for an open account so that a refusal after it is the rare case.
int HotelDb::accountStandingAndClaim(const Text& acno, const Text& room, const QString& id,
                                     const DateTimeV& postedAt, const Text& claimAcno, const Text& claimRoom,
                                     AccountStanding& out, int& claimedRows)
{
    out = {};
    claimedRows = -1;
    if (m_connection.engine() != Engine::PostgreSQL) {
        const int code = accountStanding(acno, room, out);
        if (code != Connection::Ok || !out.open)
            return code;
        if (claimPending(id, postedAt, claimAcno, claimRoom) != Connection::Ok)
            return m_connection.resultCode();
        claimedRows = m_connection.rowsAffected();
        return Connection::Ok;
    }
    const bool keepsAccount = ledgerKeepsAccount();
    QList<Value> binds{acno.value_or(QString()).trimmed(), room.value_or(QString()).trimmed(), postedState(),
                       postedAt};
    if (keepsAccount)
        binds << claimAcno << claimRoom;
    binds << id << postedState();
    const QString sql =
        QStringLiteral("WITH standing AS (SELECT COUNT(*) AS in_room,"
                       " SUM(CASE WHEN checkout = '0' THEN 1 ELSE 0 END) AS open FROM fcount"
                       " WHERE trim(acno) = ? AND trim(room) = ?),"
                       " claimed AS (UPDATE tel_posting SET state = ?, reason = NULL, posted_at = ?%1"
                       " WHERE id = ? AND state <> ? AND (SELECT open FROM standing) > 0 RETURNING 1)"
                       " SELECT in_room, COALESCE(open, 0), (SELECT COUNT(*) FROM claimed) FROM standing")
            .arg(keepsAccount ? QStringLiteral(", acno = ?, room = ?") : QString());
    long long claimed = 0;
    const int code = m_connection.executeReturning(
        sql, binds, {ColumnType::Long, ColumnType::Long, ColumnType::Long}, [&](QList<Value>&& row) {
            out.inRoom = row[0].toLongLong().value_or(0) > 0;
            out.open = row[1].toLongLong().value_or(0) > 0;
            claimed = row[2].toLongLong().value_or(0);
        });
    if (code == Connection::Ok && out.open)
        claimedRows = int(claimed);
    return code;
}

namespace
{
// Whether an account of that standing takes the charge, as the guard decides it.
bool accountTakes(const ChargeWrite& w, const ChargeStanding& s)
{
    if (!s.account.inRoom)
        return false;
    if (s.account.open)
        return !(w.refusedIfUsedAgain && s.usedAgain);
    return w.closedAccountTakes;
}
} // namespace

int HotelDb::claimAndWriteCharges(const QList<ChargeWrite>& writes, QList<ChargeStanding>& out)
{
    out = QList<ChargeStanding>(writes.size());
    if (writes.isEmpty())
        return Connection::Ok;
    if (m_connection.engine() == Engine::PostgreSQL)
        return claimAndWriteChargesArrays(writes, out);
    // SQLite: a statement each, no round trip.
    for (qsizetype k = 0; k < writes.size(); ++k)
        if (const int code = claimAndWriteCharge(writes[k], out[k]); code != Connection::Ok)
            return code;
    return Connection::Ok;
}

int HotelDb::claimAndWriteCharge(const ChargeWrite& w, ChargeStanding& s)
{
    if (const int code = accountStanding(w.entry.acno, w.standingRoom, s.account); code != Connection::Ok)
        return code;
    if (w.refusedIfUsedAgain && s.account.open)
        if (const int code = accountUsedAgain(w.entry.acno, w.checkIn, s.usedAgain); code != Connection::Ok)
            return code;
    Text state;
    const int found = postingState(w.ledgerId, state);
    if (found != Connection::Ok && found != Connection::NotFound)
        return found;
    s.inLedger = found == Connection::Ok;
    s.posted = s.inLedger && state == postedState();
    s.takes = accountTakes(w, s);
    if (!s.takes)
        return Connection::Ok;
    if (const int code = claimPending(w.ledgerId, w.entry.expense_time, w.claimAcno, w.claimRoom);
        code != Connection::Ok)
        return code;
    if (m_connection.rowsAffected() == 0)
        return Connection::Ok;
    if (const int code = insertExpense(w.entry); code != Connection::Ok)
        return code;
    const LastCallFigures& last = w.lastCall;
    if (const int code = updateLastCall(last.telno, last.lasttime, last.lasttelno, last.lastTotal);
        code != Connection::Ok)
        return code;
    s.written = true;
    return Connection::Ok;
}

// One statement: each account's standing and ledger row as of its start, the claims of the
// calls their accounts take, the entries of the calls claimed and each extension's last
// claimed call on its mapping row. A refusal of any of it (a host trigger, a constraint)
// fails it whole, for the caller to roll back. Read as a write: it opens the unit of work.
int HotelDb::claimAndWriteChargesArrays(const QList<ChargeWrite>& writes, QList<ChargeStanding>& out)
{
    const qsizetype n = writes.size();
    const QList<ColumnType> entryTypes{
        ColumnType::Text, ColumnType::Text,    ColumnType::DateTime, ColumnType::Integer, ColumnType::Text,
        ColumnType::Text, ColumnType::Decimal, ColumnType::Decimal,  ColumnType::Text,    ColumnType::Text,
        ColumnType::Text, ColumnType::Text,    ColumnType::Text,     ColumnType::DateTime};
    QStringList input{arrayColumn(ColumnType::Long, QStringLiteral("ord")),
                      arrayColumn(ColumnType::Text, QStringLiteral("id"))};
    QList<Value> binds{arrayLiteral(n, [](qsizetype k) { return Value(static_cast<long long>(k)); }),
                       arrayLiteral(n, [&](qsizetype k) { return Value(writes[k].ledgerId); })};
    QList<QList<Value>> entries;
    entries.reserve(n);
    for (const ChargeWrite& w : writes)
        entries << entryValues(w.entry);
    QStringList entryList;
    for (int c = 0; c < entryColumns().size(); ++c) {
        input << arrayColumn(entryTypes[c], QStringLiteral("e_") + entryColumns()[c]);
        binds << arrayLiteral(n, [&](qsizetype k) { return entries[k][c]; });
        entryList << QStringLiteral("i.e_") + entryColumns()[c];
    }
    const auto trimmedText = [](const Text& t) { return Value(t.value_or(QString()).trimmed()); };
    input << arrayColumn(ColumnType::Text, QStringLiteral("claim_acno"))
          << arrayColumn(ColumnType::Text, QStringLiteral("claim_room"))
          << arrayColumn(ColumnType::Text, QStringLiteral("telno"))
          << arrayColumn(ColumnType::DateTime, QStringLiteral("lasttime"))
          << arrayColumn(ColumnType::Text, QStringLiteral("lasttelno"))
          << arrayColumn(ColumnType::Decimal, QStringLiteral("lasttotal"))
          << arrayColumn(ColumnType::Text, QStringLiteral("s_acno"))
          << arrayColumn(ColumnType::Text, QStringLiteral("s_room"))
          << arrayColumn(ColumnType::DateTime, QStringLiteral("checkin"))
          << arrayColumn(ColumnType::Long, QStringLiteral("if_used_again"))
          << arrayColumn(ColumnType::Long, QStringLiteral("closed_takes"));
    binds << arrayLiteral(n, [&](qsizetype k) { return Value(writes[k].claimAcno); })
          << arrayLiteral(n, [&](qsizetype k) { return Value(writes[k].claimRoom); })
          << arrayLiteral(n, [&](qsizetype k) { return Value(writes[k].lastCall.telno); })
          << arrayLiteral(n, [&](qsizetype k) { return Value(writes[k].lastCall.lasttime); })
          << arrayLiteral(n, [&](qsizetype k) { return Value(writes[k].lastCall.lasttelno); })
          << arrayLiteral(n, [&](qsizetype k) { return Value(writes[k].lastCall.lastTotal); })
          << arrayLiteral(n, [&](qsizetype k) { return trimmedText(writes[k].entry.acno); })
          << arrayLiteral(n, [&](qsizetype k) { return trimmedText(writes[k].standingRoom); })
          << arrayLiteral(n, [&](qsizetype k) { return Value(writes[k].checkIn); })
          << arrayLiteral(n, [&](qsizetype k) { return Value(writes[k].refusedIfUsedAgain ? 1LL : 0LL); })
          << arrayLiteral(n, [&](qsizetype k) { return Value(writes[k].closedAccountTakes ? 1LL : 0LL); });
    binds << postedState() << postedState();
    QStringList quoted;
    for (const QString& c : entryColumns())
        quoted << QLatin1Char('"') + c + QLatin1Char('"');
    const QString total = m_connection.hostColumn(QStringLiteral("frt_roomtel"), QStringLiteral("lastTotal"));
    const QString sql =
        QStringLiteral(
            "WITH input AS (SELECT %1),"
            " standing AS (SELECT i.*, a.in_room, a.open_count,"
            // Asked of few calls: tel_stay has no index by account.
            " CASE WHEN i.if_used_again = 1 THEN (SELECT COUNT(*) FROM tel_stay"
            " WHERE acno = i.s_acno AND acnotime > i.checkin) ELSE 0 END AS used_again,"
            " (SELECT state FROM tel_posting WHERE id = i.id) AS ledger_state FROM input AS i"
            " CROSS JOIN LATERAL (SELECT COUNT(*) AS in_room, COUNT(*) FILTER (WHERE checkout = '0') AS "
            "open_count"
            " FROM fcount WHERE trim(acno) = i.s_acno AND trim(room) = i.s_room) AS a),"
            " taken AS (SELECT s.*, CASE WHEN s.in_room > 0"
            " AND ((s.open_count > 0 AND NOT (s.if_used_again = 1 AND s.used_again > 0))"
            " OR (s.open_count = 0 AND s.closed_takes = 1)) THEN 1 ELSE 0 END AS takes FROM standing AS s),"
            " claimed AS (UPDATE tel_posting AS t SET state = ?, reason = NULL, posted_at = "
            "s.e_expense_time%2"
            " FROM taken AS s WHERE t.id = s.id AND t.state <> ? AND s.takes = 1 RETURNING t.id),"
            " entries AS (INSERT INTO \"mecount\" (%3) SELECT %4 FROM input AS i"
            " WHERE i.id IN (SELECT id FROM claimed) ORDER BY i.ord),"
            " figures AS (UPDATE frt_roomtel AS f SET lasttime = l.lasttime, lasttelno = l.lasttelno,"
            " %5 = l.lasttotal FROM (SELECT DISTINCT ON (telno) telno, lasttime, lasttelno, lasttotal FROM "
            "input"
            " WHERE id IN (SELECT id FROM claimed) ORDER BY telno, ord DESC) AS l WHERE f.telno = l.telno)"
            " SELECT s.ord, s.in_room, s.open_count, s.used_again, s.ledger_state, s.takes,"
            " CASE WHEN s.id IN (SELECT id FROM claimed) THEN 1 ELSE 0 END FROM taken AS s")
            .arg(input.join(QStringLiteral(", ")),
                 ledgerKeepsAccount() ? QStringLiteral(", acno = s.claim_acno, room = s.claim_room")
                                      : QString(),
                 quoted.join(QStringLiteral(", ")), entryList.join(QStringLiteral(", ")), total);
    bool answered = true;
    qsizetype rowsSeen = 0;
    const int code =
        m_connection.executeReturning(sql, binds,
                                      {ColumnType::Long, ColumnType::Long, ColumnType::Long, ColumnType::Long,
                                       ColumnType::Text, ColumnType::Long, ColumnType::Long},
                                      [&](QList<Value>&& row) {
                                          const long long k = row[0].toLongLong().value_or(-1);
                                          ++rowsSeen;
                                          if (k < 0 || k >= n) {
                                              answered = false;
                                              return;
                                          }
                                          ChargeStanding& s = out[k];
                                          s.account.inRoom = row[1].toLongLong().value_or(0) > 0;
                                          s.account.open = row[2].toLongLong().value_or(0) > 0;
                                          s.usedAgain = row[3].toLongLong().value_or(0) > 0;
                                          s.inLedger = !row[4].isNull();
                                          s.posted = row[4].toText() == postedState();
                                          s.takes = row[5].toLongLong().value_or(0) == 1;
                                          s.written = row[6].toLongLong().value_or(0) == 1;
                                      });
    return code == Connection::Ok && (!answered || rowsSeen != n) ? Connection::Error : code;
}

namespace
{
QString trimmedOf(const Text& text)
{
    return text.value_or(QString()).trimmed();
}

QString staySelectList()
{
    return QStringLiteral("telno, roomno, acno, %1, %2, %3, end_watched")
        .arg(Connection::asText(QStringLiteral("acnotime")),
             Connection::asText(QStringLiteral("last_seen_open")),
             Connection::asText(QStringLiteral("ended_at")));
}

const QList<ColumnType>& stayTypes()
{
    static const QList<ColumnType> types{ColumnType::Text,     ColumnType::Text,     ColumnType::Text,
                                         ColumnType::DateTime, ColumnType::DateTime, ColumnType::DateTime,
                                         ColumnType::Long};
    return types;
}

KnownStay knownStay(const QList<Value>& row)
{
    return {row[0].toText(),
            row[1].toText(),
            row[2].toText(),
            row[3].toDateTime(),
            row[4].toDateTime(),
            row[5].toDateTime(),
            !row[6].isNull() && row[6].toLongLong() == 1};
}
} // namespace

int HotelDb::openStays(QList<KnownStay>& out)
{
    out.clear();
    // Through the engine's own API, as a statement of many values goes: a hotel's thousand
    // stays at every look.
    return m_connection.selectBoundRows(
        QStringLiteral("SELECT %1 FROM tel_stay WHERE ended_at IS NULL").arg(staySelectList()), BoundTexts(),
        stayTypes(), [&](QList<Value>&& row) { out.append(knownStay(row)); });
}

// One statement, so one snapshot: the clock before is the statement's start, taken before
// its snapshot, the clock after is read once the snapshot is taken. Its rows are told apart
// by their first column: 'r' a mapping row with its open account, 'k' an open stay, 't' the
// clocks and how many stays it marked, 'w' a row whose account it refreshed. The stays are
// matched by their check-in's text, which works whatever type the host gave acnotime; a stay
// it cannot match is left for the caller. The refresh reads the accounts as of the same
// snapshot as the rows, so the look sees every account a row named before it is replaced.
int HotelDb::readStaySnapshot(StaySnapshot& out, bool refreshAccounts)
{
    out = {};
    static const QString sql = QStringLiteral(
        "WITH clock AS (SELECT CAST(statement_timestamp() AS timestamp) AS before),"
        " mapped AS (SELECT r.ctid AS row_id, r.roomno, r.telno, r.acno, CAST(r.acnotime AS TEXT) AS "
        "acnotime,"
        " a.acno AS open_acno, a.found FROM frt_roomtel r LEFT JOIN LATERAL (SELECT acno, 1 AS found"
        " FROM fcount WHERE trim(room) = trim(r.roomno) AND checkout = '0' ORDER BY acno LIMIT 1) AS a"
        " ON true),"
        " seen AS (SELECT trim(telno) AS telno, trim(open_acno) AS acno, acnotime FROM mapped"
        " WHERE acnotime IS NOT NULL AND trim(telno) <> '' AND trim(open_acno) <> ''),"
        " marked AS (UPDATE tel_stay s SET last_seen_open = clock.before FROM clock"
        " WHERE s.ended_at IS NULL AND (s.last_seen_open IS NULL OR s.last_seen_open < clock.before)"
        " AND EXISTS (SELECT 1 FROM seen WHERE seen.telno = s.telno AND seen.acno = s.acno"
        " AND seen.acnotime = CAST(s.acnotime AS TEXT)) RETURNING 1)%1"
        " SELECT 'r', roomno, telno, acno, acnotime, open_acno, CAST(found AS TEXT),"
        " CASE WHEN trim(COALESCE(acno, '')) <> '' AND trim(COALESCE(open_acno, '')) = ''"
        " THEN CASE WHEN EXISTS (SELECT 1 FROM tel_stay k WHERE k.telno = trim(mapped.telno)"
        " AND trim(k.acno) = trim(mapped.acno)) THEN '1' ELSE '0' END END FROM mapped"
        " UNION ALL SELECT 'k', telno, roomno, acno, CAST(acnotime AS TEXT), CAST(last_seen_open AS TEXT),"
        " CAST(ended_at AS TEXT), CAST(end_watched AS TEXT) FROM tel_stay WHERE ended_at IS NULL"
        " UNION ALL SELECT 't', CAST(before AS TEXT), CAST(CAST(clock_timestamp() AS timestamp) AS TEXT),"
        " CAST((SELECT count(*) FROM marked) AS TEXT), NULL, NULL, NULL, NULL FROM clock%2");
    static const QString lookSql = sql.arg(QString(), QString());
    // The rows' accounts are the ones `mapped` found: each row is written by its place in the
    // table as the snapshot has it, so a row another workstation changed meanwhile is left to it.
    static const QString refreshSql = sql.arg(
        QStringLiteral(
            ", refreshed AS (UPDATE frt_roomtel t SET acno = CASE WHEN m.found = 1 THEN m.open_acno"
            " ELSE '' END FROM mapped m WHERE t.ctid = m.row_id AND t.acno IS DISTINCT FROM"
            " CASE WHEN m.found = 1 THEN m.open_acno ELSE '' END RETURNING t.roomno, t.telno, t.acno)"),
        QStringLiteral(" UNION ALL SELECT 'w', roomno, telno, acno, NULL, NULL, NULL, NULL FROM refreshed"));
    const QList<ColumnType> types(8, ColumnType::Text);
    const auto stamp = [](const Value& v) { return v.convertedTo(ColumnType::DateTime).toDateTime(); };
    const auto number = [](const Value& v) { return v.convertedTo(ColumnType::Long).toLongLong(); };
    bool clocked = false;
    const int code =
        m_connection.selectRows(refreshAccounts ? refreshSql : lookSql, {}, types, [&](QList<Value>&& row) {
            const QString kind = row[0].toText().value_or(QString());
            if (kind == u'r') {
                out.rows.append({row[1].toText(), row[2].toText(), row[3].toText(), stamp(row[4])});
                out.accounts.append({number(row[6]) == 1, row[5].toText()});
                out.namedAccountKept.append(number(row[7]) == 1);
            } else if (kind == u'k') {
                out.openStays.append({row[1].toText(), row[2].toText(), row[3].toText(), stamp(row[4]),
                                      stamp(row[5]), stamp(row[6]), number(row[7]) == 1});
            } else if (kind == u't') {
                out.before = stamp(row[1]);
                out.after = stamp(row[2]);
                out.markedSeenOpen = number(row[3]).value_or(0);
                clocked = true;
            } else if (kind == u'w') {
                out.accountsWritten.append({row[1].toText(), row[2].toText(), row[3].toText(), {}});
            }
        });
    if (code == Connection::Ok && (!clocked || !out.before || !out.after))
        return Connection::Error;
    return code;
}

int HotelDb::seeStayOpen(const KnownStay& stay, const DateTimeV& seenAt)
{
    return m_connection.execute(
        QStringLiteral(
            "INSERT INTO tel_stay (telno, roomno, acno, acnotime, first_seen, last_seen_open, ended_at)"
            " VALUES (?, ?, ?, ?, ?, ?, NULL) ON CONFLICT (telno, acno, acnotime) DO UPDATE SET"
            " ended_at = CASE WHEN tel_stay.ended_at < excluded.last_seen_open THEN NULL"
            " ELSE tel_stay.ended_at END,"
            " end_watched = CASE WHEN tel_stay.ended_at < excluded.last_seen_open THEN NULL"
            " ELSE tel_stay.end_watched END,"
            " last_seen_open = CASE WHEN tel_stay.last_seen_open IS NULL"
            " OR tel_stay.last_seen_open < excluded.last_seen_open THEN excluded.last_seen_open"
            " ELSE tel_stay.last_seen_open END"),
        {trimmedOf(stay.telno), trimmedOf(stay.roomno), trimmedOf(stay.acno), stay.acnotime, seenAt, seenAt});
}

int HotelDb::seeOpenStaysOpen(const DateTimeV& seenAt)
{
    return m_connection.execute(QStringLiteral("UPDATE tel_stay SET last_seen_open = ? WHERE ended_at IS NULL"
                                               " AND (last_seen_open IS NULL OR last_seen_open < ?)"),
                                {seenAt, seenAt});
}

int HotelDb::seeStayEnded(const KnownStay& stay, const DateTimeV& seenAt, bool watched)
{
    return m_connection.execute(
        QStringLiteral(
            "UPDATE tel_stay SET ended_at = ?, end_watched = ? WHERE telno = ? AND acno = ?"
            " AND acnotime = ? AND ended_at IS NULL AND (last_seen_open IS NULL OR last_seen_open < ?)"),
        {seenAt, watched ? 1 : 0, trimmedOf(stay.telno), trimmedOf(stay.acno), stay.acnotime, seenAt});
}

int HotelDb::keepStayEndedUnseen(const KnownStay& stay, const DateTimeV& seenAt)
{
    return m_connection.execute(
        QStringLiteral(
            "INSERT INTO tel_stay (telno, roomno, acno, acnotime, first_seen, last_seen_open, ended_at,"
            " end_watched) VALUES (?, ?, ?, ?, ?, NULL, ?, 0) ON CONFLICT (telno, acno, acnotime) DO "
            "NOTHING"),
        {trimmedOf(stay.telno), trimmedOf(stay.roomno), trimmedOf(stay.acno), stay.acnotime, seenAt, seenAt});
}

int HotelDb::staysOfExtension(const Text& telno, QList<KnownStay>& out)
{
    out.clear();
    return m_connection.selectRows(
        QStringLiteral("SELECT %1 FROM tel_stay WHERE telno = ?").arg(staySelectList()), {trimmedOf(telno)},
        stayTypes(), [&](QList<Value>&& row) { out.append(knownStay(row)); });
}

int HotelDb::stayOnEveryExtension(const Text& acno, const DateTimeV& acnotime, QList<KnownStay>& out)
{
    out.clear();
    return m_connection.selectRows(
        QStringLiteral("SELECT %1 FROM tel_stay WHERE acno = ? AND acnotime = ?").arg(staySelectList()),
        {trimmedOf(acno), acnotime}, stayTypes(), [&](QList<Value>&& row) { out.append(knownStay(row)); });
}

int HotelDb::mappingForExtension(const Text& telno, MappingLookup& out)
{
    QList<Value> row;
    const int code = m_connection.selectInto(
        QStringLiteral("SELECT roomno, %1, acno, %2 FROM frt_roomtel WHERE telno = ?")
            .arg(Connection::asText(QStringLiteral("lasttime")),
                 Connection::asText(QStringLiteral("acnotime"))),
        {telno}, {ColumnType::Text, ColumnType::DateTime, ColumnType::Text, ColumnType::DateTime}, row);
    if (code == Connection::Ok)
        out = {row[0].toText(), row[1].toDateTime(), row[2].toText(), row[3].toDateTime()};
    return code;
}

// The clock travels in the same statement: a posting reads it for each call's entry, and
// on a link of tens of milliseconds every exchange counts.
int HotelDb::mappingAndStaysOfExtension(const Text& telno, MappingLookup& mapping, int* mappingCode,
                                        QList<KnownStay>& stays, DateTimeV* readAt)
{
    stays.clear();
    QList<MappingLookup> rows;
    QList<ColumnType> types{ColumnType::Long, ColumnType::Text, ColumnType::DateTime, ColumnType::Text,
                            ColumnType::DateTime};
    types += stayTypes();
    const QString clock = m_connection.engine() == Engine::SQLite
                              ? QStringLiteral("strftime('%Y-%m-%d %H:%M:%f', 'now', 'localtime')")
                              : QStringLiteral("CAST(CAST(clock_timestamp() AS timestamp) AS TEXT)");
    DateTimeV clockRead;
    const int code = m_connection.selectRows(
        QStringLiteral("SELECT 1, roomno, %1, acno, %2, NULL, NULL, NULL, NULL, NULL, NULL, NULL"
                       " FROM frt_roomtel WHERE telno = ?"
                       " UNION ALL SELECT 2, NULL, NULL, NULL, NULL, %3 FROM tel_stay WHERE telno = ?"
                       " UNION ALL SELECT 3, %4, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL")
            .arg(Connection::asText(QStringLiteral("lasttime")),
                 Connection::asText(QStringLiteral("acnotime")), staySelectList(), clock),
        {telno, trimmedOf(telno)}, types, [&](QList<Value>&& row) {
            const long long kind = row[0].toLongLong().value_or(0);
            if (kind == 1)
                rows.append({row[1].toText(), row[2].toDateTime(), row[3].toText(), row[4].toDateTime()});
            else if (kind == 2)
                stays.append(knownStay(row.mid(5)));
            else
                clockRead = row[1].convertedTo(ColumnType::DateTime).toDateTime();
        });
    if (readAt)
        *readAt = code == Connection::Ok ? clockRead : std::nullopt;
    *mappingCode = code != Connection::Ok ? code
                   : rows.isEmpty()       ? Connection::NotFound
                   : rows.size() > 1      ? Connection::Error
                                          : Connection::Ok;
    if (*mappingCode == Connection::Ok)
        mapping = rows.first();
    return code;
}

// A posting run reads its calls' extensions at once.
int HotelDb::mappingsAndStaysOfExtensions(const QList<Text>& telnos, QList<QList<MappingLookup>>& mappings,
                                          QList<KnownStay>& stays, DateTimeV& readAt)
{
    constexpr qsizetype MostPerStatement = 512;
    mappings = QList<QList<MappingLookup>>(telnos.size());
    stays.clear();
    readAt.reset();
    QHash<QString, QList<qsizetype>> asked;
    for (qsizetype k = 0; k < telnos.size(); ++k)
        if (telnos[k])
            asked[*telnos[k]].append(k);
    QList<ColumnType> types{ColumnType::Long,     ColumnType::Text, ColumnType::Text,
                            ColumnType::DateTime, ColumnType::Text, ColumnType::DateTime};
    types += stayTypes();
    const QString clock = m_connection.engine() == Engine::SQLite
                              ? QStringLiteral("strftime('%Y-%m-%d %H:%M:%f', 'now', 'localtime')")
                              : QStringLiteral("CAST(CAST(clock_timestamp() AS timestamp) AS TEXT)");
    for (qsizetype first = 0; first == 0 || first < telnos.size(); first += MostPerStatement) {
        const qsizetype count = std::min(telnos.size() - first, MostPerStatement);
        const qsizetype padded = paddedCount(count);
        QList<Value> exact;
        QList<Value> trimmed;
        for (qsizetype k = 0; k < padded; ++k) {
            const Text& telno = count > 0 ? telnos[first + std::min(k, count - 1)] : Text();
            exact << telno;
            trimmed << trimmedOf(telno);
        }
        const QString list = QStringLiteral("?") + QStringLiteral(", ?").repeated(padded - 1);
        QList<Value> binds = exact;
        binds << trimmed;
        DateTimeV clockRead;
        const int code = m_connection.selectRows(
            QStringLiteral(
                "SELECT 1, %1, roomno, %2, acno, %3, NULL, NULL, NULL, NULL, NULL, NULL, NULL"
                " FROM frt_roomtel WHERE telno IN (%4)"
                " UNION ALL SELECT 2, NULL, NULL, NULL, NULL, NULL, %5 FROM tel_stay WHERE telno IN (%4)"
                " UNION ALL SELECT 3, %6, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL")
                .arg(Connection::asText(QStringLiteral("telno")),
                     Connection::asText(QStringLiteral("lasttime")),
                     Connection::asText(QStringLiteral("acnotime")), list, staySelectList(), clock),
            binds, types, [&](QList<Value>&& row) {
                const long long kind = row[0].toLongLong().value_or(0);
                if (kind == 1) {
                    for (const qsizetype k : asked.value(row[1].toText().value_or(QString())))
                        mappings[k].append(
                            {row[2].toText(), row[3].toDateTime(), row[4].toText(), row[5].toDateTime()});
                } else if (kind == 2) {
                    stays.append(knownStay(row.mid(6)));
                } else {
                    clockRead = row[1].convertedTo(ColumnType::DateTime).toDateTime();
                }
            });
        if (code != Connection::Ok)
            return code;
        if (!readAt)
            readAt = clockRead;
    }
    return Connection::Ok;
}

int HotelDb::staysOnEveryExtension(const QList<QPair<Text, DateTimeV>>& stays, QList<KnownStay>& out)
{
    constexpr qsizetype MostPerStatement = 256;
    out.clear();
    for (qsizetype first = 0; first < stays.size(); first += MostPerStatement) {
        const qsizetype count = std::min(stays.size() - first, MostPerStatement);
        const qsizetype padded = paddedCount(count);
        QList<Value> binds;
        for (qsizetype k = 0; k < padded; ++k) {
            const auto& [acno, acnotime] = stays[first + std::min(k, count - 1)];
            binds << trimmedOf(acno) << acnotime;
        }
        const QStringList which(padded, QStringLiteral("(acno = ? AND acnotime = ?)"));
        const int code = m_connection.selectRows(
            QStringLiteral("SELECT %1 FROM tel_stay WHERE %2")
                .arg(staySelectList(), which.join(QStringLiteral(" OR "))),
            binds, stayTypes(), [&](QList<Value>&& row) { out.append(knownStay(row)); });
        if (code != Connection::Ok)
            return code;
    }
    return Connection::Ok;
}

int HotelDb::accountUsedAgain(const Text& acno, const DateTimeV& checkIn, bool& usedAgain)
{
    QList<Value> row;
    const int code = m_connection.selectInto(
        QStringLiteral("SELECT COUNT(*) FROM tel_stay WHERE acno = ? AND acnotime > ?"),
        {acno.value_or(QString()).trimmed(), checkIn}, {ColumnType::Long}, row);
    usedAgain = code == Connection::Ok && row[0].toLongLong().value_or(0) > 0;
    return code;
}

int HotelDb::mappingRowCount(const Text& telno, long long& count)
{
    QList<Value> row;
    const int code = m_connection.selectInto(
        QStringLiteral("SELECT COUNT(*) FROM frt_roomtel WHERE telno = ?"), {telno}, {ColumnType::Long}, row);
    count = code == Connection::Ok ? row[0].toLongLong().value_or(0) : 0;
    return code;
}

int HotelDb::expenseItem(const Text& code, ExpenseItem& out)
{
    QList<Value> row;
    const int rc = m_connection.selectInto(
        QStringLiteral(
            "SELECT \"name\", \"register_class\", \"expense_class\", %1 FROM \"pay_currency_class\""
            " WHERE trim(\"code\") = ?")
            .arg(Connection::asText(QStringLiteral("\"prc\""))),
        {code}, {ColumnType::Text, ColumnType::Text, ColumnType::Text, ColumnType::Decimal}, row);
    if (rc == Connection::Ok)
        out = {row[0].toText(), row[1].toText(), row[2].toText(), row[3].toDecimal()};
    return rc;
}

// The items are those whose code trimmed is the value trimmed: the caller keeps the ones
// expenseItem would find for the value as it reads it.
int HotelDb::parameterAndItsExpenseItems(const QString& name, QList<QString>& values,
                                         QList<QPair<QString, ExpenseItem>>& items)
{
    values.clear();
    items.clear();
    return m_connection.selectRows(
        QStringLiteral(
            "SELECT 1, value, NULL, NULL, NULL, NULL FROM sys_parameter WHERE name = ?"
            " UNION ALL SELECT 2, trim(\"code\"), \"name\", \"register_class\", \"expense_class\", %1"
            " FROM \"pay_currency_class\" WHERE trim(\"code\") IN"
            " (SELECT trim(CAST(value AS TEXT)) FROM sys_parameter WHERE name = ?)")
            .arg(Connection::asText(QStringLiteral("\"prc\""))),
        {name, name},
        {ColumnType::Long, ColumnType::Text, ColumnType::Text, ColumnType::Text, ColumnType::Text,
         ColumnType::Decimal},
        [&](QList<Value>&& row) {
            if (row[0].toLongLong().value_or(0) == 1)
                values << row[1].toText().value_or(QString());
            else
                items.append({row[1].toText().value_or(QString()),
                              {row[2].toText(), row[3].toText(), row[4].toText(), row[5].toDecimal()}});
        });
}

int HotelDb::insertExpense(const ExpenseEntry& e)
{
    return m_connection.execute(ExpenseEntry::insertSql(), entryValues(e));
}

int HotelDb::updateLastCall(const Text& telno, const DateTimeV& lasttime, const Text& lasttelno,
                            const Dec& lastTotal)
{
    const QString total = m_connection.hostColumn(QStringLiteral("frt_roomtel"), QStringLiteral("lastTotal"));
    return m_connection.execute(
        QStringLiteral("UPDATE frt_roomtel SET lasttime = ?, lasttelno = ?, %1 = ? WHERE telno = ?")
            .arg(total),
        {lasttime, lasttelno, lastTotal, telno});
}

namespace
{
QString callColumnList()
{
    QStringList cols;
    for (const ColumnDef& c : DataObjects::callColumns())
        cols << c.dbColumn;
    return cols.join(QStringLiteral(", "));
}
} // namespace

int HotelDb::keepAmounts(CallValues& call, QString& refusal)
{
    refusal.clear();
    if (const int code = m_amountColumns.learn(); code != Connection::Ok)
        return code;
    m_amountColumns.keep(call, refusal);
    return Connection::Ok;
}

int HotelDb::insertHistoryCall(const CallValues& call)
{
    return m_connection.execute(QStringLiteral("INSERT INTO h_frt_tel (%1) VALUES (?%2)")
                                    .arg(callColumnList(), QStringLiteral(", ?").repeated(call.size() - 1)),
                                call);
}

int HotelDb::insertPending(const QString& id, const CallValues& call, const DateTimeV& importedAt)
{
    QList<Value> binds{id};
    binds << call << pendingState() << importedAt;
    return m_connection.execute(QStringLiteral("INSERT INTO tel_posting (id, %1, state, imported_at)"
                                               " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)")
                                    .arg(callColumnList()),
                                binds);
}

int HotelDb::insertPending(const QStringList& ids, const QList<CallValues>& calls,
                           const DateTimeV& importedAt)
{
    if (m_connection.engine() == Engine::PostgreSQL)
        return insertPendingArrays(ids, calls, importedAt);
    const QString row = QStringLiteral("(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    for (qsizetype first = 0; first < calls.size();) {
        const qsizetype count = Connection::batchSize(calls.size() - first, MaxCallsPerStatement);
        QStringList rows;
        QList<Value> binds;
        for (qsizetype k = first; k < first + count; ++k) {
            rows << row;
            binds << ids.value(k) << calls[k] << pendingState() << importedAt;
        }
        const int code =
            m_connection.execute(QStringLiteral("INSERT INTO tel_posting (id, %1, state, imported_at)"
                                                " VALUES %2")
                                     .arg(callColumnList(), rows.join(QStringLiteral(", "))),
                                 binds);
        if (code != Connection::Ok)
            return code;
        first += count;
    }
    return Connection::Ok;
}

// The rows as one array per column, in one statement per ArrayRowsPerStatement calls.
int HotelDb::insertPendingArrays(const QStringList& ids, const QList<CallValues>& calls,
                                 const DateTimeV& importedAt)
{
    const auto& columns = DataObjects::callColumns();
    QStringList elements{Connection::postgresElements(ColumnType::Text)};
    for (const ColumnDef& c : columns)
        elements << Connection::postgresElements(c.type);
    elements << Connection::postgresElements(ColumnType::Text)
             << Connection::postgresElements(ColumnType::DateTime);
    const QString sql = QStringLiteral("INSERT INTO tel_posting (id, %1, state, imported_at) SELECT %2")
                            .arg(callColumnList(), elements.join(QStringLiteral(", ")));
    for (qsizetype first = 0; first < calls.size(); first += Connection::ArrayRowsPerStatement) {
        const qsizetype count = std::min(calls.size() - first, Connection::ArrayRowsPerStatement);
        QList<Value> idValues;
        idValues.reserve(count);
        for (qsizetype k = first; k < first + count; ++k)
            idValues << ids.value(k);
        static const Value missing;
        const Value state(pendingState());
        const Value at(importedAt);
        BoundTexts binds;
        binds.addPostgresArray(
            count, [&](qsizetype k) -> const Value& { return idValues[k]; }, ColumnType::Text, false);
        for (int c = 0; c < columns.size(); ++c)
            binds.addPostgresArray(
                count,
                [&](qsizetype k) -> const Value& {
                    const CallValues& call = calls[first + k];
                    return c < call.size() ? call[c] : missing;
                },
                columns[c].type, false);
        binds.addPostgresArray(
            count, [&](qsizetype) -> const Value& { return state; }, ColumnType::Text, false);
        binds.addPostgresArray(
            count, [&](qsizetype) -> const Value& { return at; }, ColumnType::DateTime, false);
        if (const int code = m_connection.executeBound(sql, binds); code != Connection::Ok)
            return code;
    }
    return Connection::Ok;
}

int HotelDb::readPoint(const QString& importer, ReadPoint& out)
{
    QList<Value> row;
    const int code = m_connection.selectInto(
        QStringLiteral("SELECT file_key, read_to, head_sum, tail_sum FROM tel_readpoint WHERE importer = ?"),
        {importer}, {ColumnType::Text, ColumnType::Text, ColumnType::Text, ColumnType::Text}, row);
    if (code == Connection::Ok)
        out = {row[0].display(), row[1].display().toLongLong(), row[2].display(), row[3].display()};
    return code;
}

Connection::OpeningSelect HotelDb::readPointOpening(const QString& importer, const QList<CallValues>& toCheck)
{
    const QString clock = m_connection.engine() == Engine::SQLite
                              ? QStringLiteral("strftime('%Y-%m-%d %H:%M:%f', 'now', 'localtime')")
                              : QStringLiteral("CAST(CAST(clock_timestamp() AS timestamp) AS TEXT)");
    Connection::OpeningSelect opening;
    const QString check = storedCheckColumn(toCheck, opening.binds);
    opening.sql =
        QStringLiteral("SELECT %1, CASE WHEN r.importer IS NULL THEN 0 ELSE 1 END, r.file_key,"
                       " CAST(r.read_to AS TEXT), r.head_sum, r.tail_sum%2 FROM (SELECT 1 AS one) AS o"
                       " LEFT JOIN tel_readpoint r ON r.importer = ?")
            .arg(clock, check);
    opening.binds << importer;
    opening.types = {ColumnType::DateTime, ColumnType::Long, ColumnType::Text,
                     ColumnType::Text,     ColumnType::Text, ColumnType::Text};
    if (!check.isEmpty())
        opening.types << ColumnType::Text;
    return opening;
}

// The calls not stored, by their numbers from 0 joined by commas (null: every call is
// stored), as a column of the opening select. The arrays go as literals, as the opening's
// values are bound as the drivers bind them.
QString HotelDb::storedCheckColumn(const QList<CallValues>& calls, QList<Value>& binds)
{
    if (m_connection.engine() != Engine::PostgreSQL || calls.isEmpty() ||
        calls.size() > Connection::ArrayRowsPerStatement)
        return {};
    const auto& columns = DataObjects::callColumns();
    const int date = DataObjects::liveCalls().indexOf(QStringLiteral("teldate"));
    const int time = DataObjects::liveCalls().indexOf(QStringLiteral("teltime"));
    for (const CallValues& call : calls)
        if (call.size() != columns.size() || call[date].isNull() || call[time].isNull())
            return {};
    BoundTexts arrays;
    for (int i = 0; i < columns.size(); ++i)
        arrays.addPostgresArrayLiteral(
            calls.size(), [&](qsizetype k) -> const Value& { return calls[k][i]; }, true);
    arrays.addNumber(calls.size() - 1);
    binds << arrays.values();
    return QStringLiteral(", (SELECT string_agg(CAST(s.n AS TEXT), ',') FROM (%1) AS s)")
        .arg(findStoredChunkSql(calls.size(), false));
}

bool HotelDb::takeStoredCheck(const Connection::OpeningSelect& opening, qsizetype calls, QList<bool>& stored)
{
    constexpr int CheckColumn = 6;
    if (opening.code != Connection::Ok || opening.rows.size() != 1 || opening.types.size() <= CheckColumn)
        return false;
    stored = QList<bool>(calls, true);
    const QString fresh = opening.rows.first().value(CheckColumn).display();
    for (const QStringView number : QStringView(fresh).split(u',', Qt::SkipEmptyParts)) {
        bool ok = false;
        const qsizetype k = number.trimmed().toLongLong(&ok);
        if (!ok || k < 0 || k >= calls)
            return false;
        stored[k] = false;
    }
    return true;
}

int HotelDb::takeReadPoint(const Connection::OpeningSelect& opening, ReadPoint& out, DateTimeV& clock)
{
    if (opening.code != Connection::Ok || opening.rows.size() != 1)
        return Connection::Error;
    const QList<Value>& row = opening.rows.first();
    clock = row[0].toDateTime();
    if (row[1].toLongLong().value_or(0) != 1)
        return Connection::NotFound;
    out = {row[2].display(), row[3].display().toLongLong(), row[4].display(), row[5].display()};
    return Connection::Ok;
}

int HotelDb::saveReadPoint(const QString& importer, const ReadPoint& point, const DateTimeV& savedAt)
{
    return m_connection.execute(
        QStringLiteral(
            "INSERT INTO tel_readpoint (importer, file_key, read_to, head_sum, tail_sum, saved_at)"
            " VALUES (?, ?, ?, ?, ?, ?) ON CONFLICT (importer) DO UPDATE SET"
            " file_key = excluded.file_key, read_to = excluded.read_to,"
            " head_sum = excluded.head_sum, tail_sum = excluded.tail_sum, saved_at = excluded.saved_at"),
        {importer, point.fileKey, Value(static_cast<long long>(point.readTo)), point.headSum, point.tailSum,
         savedAt});
}

int HotelDb::claimPending(const QString& id, const DateTimeV& postedAt, const Text& acno, const Text& room)
{
    if (ledgerKeepsAccount())
        return m_connection.execute(
            QStringLiteral("UPDATE tel_posting SET state = ?, reason = NULL, posted_at = ?,"
                           " acno = ?, room = ? WHERE id = ? AND state <> ?"),
            {postedState(), postedAt, acno, room, id, postedState()});
    return m_connection.execute(
        QStringLiteral("UPDATE tel_posting SET state = ?, reason = NULL, posted_at = ?"
                       " WHERE id = ? AND state <> ?"),
        {postedState(), postedAt, id, postedState()});
}

int HotelDb::postingState(const QString& id, Text& state)
{
    QList<Value> out;
    const int code = m_connection.selectInto(QStringLiteral("SELECT state FROM tel_posting WHERE id = ?"),
                                             {id}, {ColumnType::Text}, out);
    if (code == Connection::Ok)
        state = out[0].toText();
    return code;
}

int HotelDb::setPostingOutcome(const QString& id, const QString& state, const QString& reason,
                               const Text& room, const Text& acno, bool decidedAgain)
{
    // Only a call awaiting posting, or one decided before when it is decided again.
    const QString which = decidedAgain ? QStringLiteral(" WHERE id = ? AND state <> ?")
                                       : QStringLiteral(" WHERE id = ? AND state = ?");
    const QString only = decidedAgain ? postedState() : pendingState();
    if (ledgerKeepsAccount())
        return m_connection.execute(
            QStringLiteral("UPDATE tel_posting SET state = ?, reason = ?, acno = ?, room = ?") + which,
            {state, reason, acno, room, id, only});
    return m_connection.execute(QStringLiteral("UPDATE tel_posting SET state = ?, reason = ?") + which,
                                {state, reason, id, only});
}

int HotelDb::setPostingOutcomes(const QList<PostingOutcome>& outcomes)
{
    if (outcomes.isEmpty())
        return Connection::Ok;
    if (m_connection.engine() != Engine::PostgreSQL) {
        for (const PostingOutcome& o : outcomes)
            if (const int code =
                    setPostingOutcome(o.ledgerId, o.state, o.reason, o.room, o.acno, o.decidedAgain);
                code != Connection::Ok)
                return code;
        return Connection::Ok;
    }
    const qsizetype n = outcomes.size();
    const bool keepsAccount = ledgerKeepsAccount();
    const QString sql = QStringLiteral("UPDATE tel_posting AS t SET state = i.state, reason = i.reason%1"
                                       " FROM (SELECT %2, %3, %4, %5, %6, %7) AS i"
                                       " WHERE t.id = i.id AND t.state <> ? AND (i.again = 1 OR t.state = ?)")
                            .arg(keepsAccount ? QStringLiteral(", acno = i.acno, room = i.room") : QString(),
                                 arrayColumn(ColumnType::Text, QStringLiteral("id")),
                                 arrayColumn(ColumnType::Text, QStringLiteral("state")),
                                 arrayColumn(ColumnType::Text, QStringLiteral("reason")),
                                 arrayColumn(ColumnType::Text, QStringLiteral("room")),
                                 arrayColumn(ColumnType::Text, QStringLiteral("acno")),
                                 arrayColumn(ColumnType::Long, QStringLiteral("again")));
    return m_connection.execute(
        sql, {arrayLiteral(n, [&](qsizetype k) { return Value(outcomes[k].ledgerId); }),
              arrayLiteral(n, [&](qsizetype k) { return Value(outcomes[k].state); }),
              arrayLiteral(n, [&](qsizetype k) { return Value(outcomes[k].reason); }),
              arrayLiteral(n, [&](qsizetype k) { return Value(outcomes[k].room); }),
              arrayLiteral(n, [&](qsizetype k) { return Value(outcomes[k].acno); }),
              arrayLiteral(n, [&](qsizetype k) { return Value(outcomes[k].decidedAgain ? 1LL : 0LL); }),
              postedState(), pendingState()});
}

// A database set up before the ledger kept the charge's account and room goes on working
// without them until init-db added them.
bool HotelDb::ledgerKeepsAccount()
{
    if (!m_ledgerAccount) {
        // Answered from the columns the start-up learned, with no exchange of its own.
        QStringList columns;
        // Without an answer nothing is known of the columns: asked again later.
        if (m_connection.tableColumns(QStringLiteral("tel_posting"), columns) != Connection::Ok)
            return false;
        // The statements name them unquoted: PostgreSQL folds such names to lower case.
        const Qt::CaseSensitivity cs =
            m_connection.engine() == Engine::PostgreSQL ? Qt::CaseSensitive : Qt::CaseInsensitive;
        m_ledgerAccount =
            columns.contains(QStringLiteral("acno"), cs) && columns.contains(QStringLiteral("room"), cs);
    }
    return *m_ledgerAccount;
}

namespace
{
constexpr qsizetype IdsPerStatement = 256;

QList<ColumnType> ledgerTypes()
{
    QList<ColumnType> types{ColumnType::Text};
    for (const ColumnDef& c : DataObjects::callColumns())
        types << c.type;
    types << ColumnType::Text << ColumnType::Text << ColumnType::Text << ColumnType::Text;
    return types;
}

LedgerCall ledgerCall(QList<Value>&& row)
{
    LedgerCall c;
    c.id = row.takeFirst().display();
    const qsizetype calls = DataObjects::callColumns().size();
    c.call = row.mid(0, calls);
    c.charge = {row[calls].display(), row[calls + 1].toText(), row[calls + 2].toText(),
                row[calls + 3].toText()};
    return c;
}

// Calls compare as the duplicate check compares them: texts trimmed, nulls equal.
QString callKey(const CallValues& call)
{
    QStringList parts;
    for (const Value& v : call)
        parts << (v.isNull() ? QStringLiteral("\x01null") : v.display().trimmed());
    return parts.join(QChar(u'\x1f'));
}

QString placeholders(qsizetype count)
{
    return QStringLiteral("?") + QStringLiteral(", ?").repeated(count - 1);
}

// Runs a select for `keys` a batch at a time: the lowest %-marker left in `sql` takes the
// batch's placeholders, and `after` is bound behind the batch's keys.
int selectInBatches(Connection& connection, const QStringList& keys, qsizetype perStatement,
                    const QString& sql, const QList<Value>& after, const QList<ColumnType>& types,
                    const std::function<void(QList<Value>&&)>& perRow)
{
    for (qsizetype first = 0; first < keys.size();) {
        const qsizetype count = Connection::batchSize(keys.size() - first, perStatement);
        QList<Value> binds;
        for (qsizetype k = first; k < first + count; ++k)
            binds << keys[k];
        binds << after;
        if (const int code = connection.selectRows(sql.arg(placeholders(count)), binds, types, perRow);
            code != Connection::Ok)
            return code;
        first += count;
    }
    return Connection::Ok;
}
} // namespace

QString HotelDb::ledgerSelectList()
{
    QStringList cols{QStringLiteral("id")};
    for (const ColumnDef& c : DataObjects::callColumns())
        cols << (c.type == ColumnType::Text ? c.dbColumn : Connection::asText(c.dbColumn));
    cols << QStringLiteral("state") << QStringLiteral("reason");
    if (ledgerKeepsAccount())
        cols << QStringLiteral("acno") << QStringLiteral("room");
    else
        cols << QStringLiteral("NULL") << QStringLiteral("NULL");
    return cols.join(QStringLiteral(", "));
}

int HotelDb::ledgerCalls(const QStringList& ids, QList<LedgerCall>& out)
{
    out.clear();
    return selectInBatches(
        m_connection, ids, IdsPerStatement,
        QStringLiteral("SELECT %1 FROM tel_posting WHERE id IN (%2)").arg(ledgerSelectList()), {},
        ledgerTypes(), [&](QList<Value>&& row) { out.append(ledgerCall(std::move(row))); });
}

int HotelDb::chargeStates(const QStringList& ids, QHash<QString, ChargeState>& out)
{
    const QString account =
        ledgerKeepsAccount() ? QStringLiteral("acno, room") : QStringLiteral("NULL, NULL");
    return selectInBatches(
        m_connection, ids, IdsPerStatement,
        QStringLiteral("SELECT id, state, reason, %1 FROM tel_posting WHERE id IN (%2)").arg(account), {},
        QList<ColumnType>(5, ColumnType::Text), [&](QList<Value>&& row) {
            out.insert(row[0].display(),
                       {row[1].display(), row[2].toText(), row[3].toText(), row[4].toText()});
        });
}

// The ledger rows of the calls' extensions over the calls' days, through the index
// tel_posting_call; the calls are then paired with them here.
int HotelDb::ledgerIdsForCalls(const QList<CallValues>& calls, QStringList& ids)
{
    constexpr qsizetype ExtensionsPerStatement = 64;
    ids = QStringList(calls.size());
    const int telno = DataObjects::liveCalls().indexOf(QStringLiteral("telno"));
    const int teldate = DataObjects::liveCalls().indexOf(QStringLiteral("teldate"));
    QStringList extensions;
    Date from, to;
    QHash<QString, QList<qsizetype>> waiting;
    for (qsizetype i = 0; i < calls.size(); ++i) {
        const Date day = calls[i].value(teldate).toDate();
        const Text ext = calls[i].value(telno).toText();
        if (!day || !ext)
            continue;
        from = from ? std::min(*from, *day) : *day;
        to = to ? std::max(*to, *day) : *day;
        if (!extensions.contains(ext->trimmed()))
            extensions << ext->trimmed();
        waiting[callKey(calls[i])].append(i);
    }
    if (extensions.isEmpty())
        return Connection::Ok;
    return selectInBatches(
        m_connection, extensions, ExtensionsPerStatement,
        QStringLiteral("SELECT %1 FROM tel_posting WHERE trim(telno) IN (%2) AND teldate BETWEEN ? AND ?"
                       " ORDER BY imported_at, id")
            .arg(ledgerSelectList()),
        {*from, *to}, ledgerTypes(), [&](QList<Value>&& row) {
            LedgerCall c = ledgerCall(std::move(row));
            auto it = waiting.find(callKey(c.call));
            if (it == waiting.end() || it->isEmpty())
                return;
            ids[it->takeFirst()] = c.id;
        });
}

namespace
{
QStringList statesOf(LedgerList list)
{
    QStringList states{HotelDb::pendingState(), HotelDb::lateState(), HotelDb::uncertainState()};
    if (list == LedgerList::Unsettled)
        states << HotelDb::notChargedState();
    return states;
}

// The states as literals, the program's own constants: a partial index serves a query only
// where the query names its condition's very values, which a bound parameter does not.
QString stateCondition(const QStringList& states)
{
    return QStringLiteral("state IN ('%1')").arg(states.join(QStringLiteral("', '")));
}
} // namespace

int HotelDb::ledgerListPage(LedgerList list, int limit, LedgerListPosition& position, QList<LedgerCall>& out)
{
    out.clear();
    if (const int code = ledgerListRange(list, limit, position, out); code != Connection::Ok)
        return code;
    if (out.size() >= limit || position.undated)
        return Connection::Ok;
    // The dated calls are all listed: the few without a date or time follow.
    position.undated = true;
    position.id.clear();
    QList<LedgerCall> undated;
    const int code = ledgerListRange(list, limit - int(out.size()), position, undated);
    out << undated;
    return code;
}

QString HotelDb::ledgerListStatement(LedgerList list, const LedgerListPosition& position, int limit,
                                     QList<Value>& binds)
{
    const bool pg = m_connection.engine() == Engine::PostgreSQL;
    QString where = stateCondition(statesOf(list));
    QString order;
    binds.clear();
    if (position.undated) {
        where += QStringLiteral(" AND (teldate IS NULL OR teltime IS NULL)");
        if (!position.id.isEmpty()) {
            where += QStringLiteral(" AND id < ?");
            binds << position.id;
        }
        order = QStringLiteral("p.id DESC");
    } else {
        where += QStringLiteral(" AND teldate IS NOT NULL AND teltime IS NOT NULL");
        if (position.started) {
            where +=
                pg ? QStringLiteral(" AND (teldate, teltime, id) < (CAST(? AS date), CAST(? AS time), ?)")
                   : QStringLiteral(" AND (teldate, teltime, id) < (?, ?, ?)");
            binds << position.teldate << position.teltime << position.id;
        }
        // Named by the table: the select list's texts of the same names would be sorted
        // instead, and no index holds those.
        order = QStringLiteral("p.teldate DESC, p.teltime DESC, p.id DESC");
    }
    binds << limit;
    return QStringLiteral("SELECT %1, CAST(teldate AS TEXT), CAST(teltime AS TEXT) FROM tel_posting p"
                          " WHERE %2 ORDER BY %3 LIMIT ?")
        .arg(ledgerSelectList(), where, order);
}

int HotelDb::ledgerListRange(LedgerList list, int limit, LedgerListPosition& position, QList<LedgerCall>& out)
{
    QList<Value> binds;
    const QString sql = ledgerListStatement(list, position, limit, binds);
    QList<ColumnType> types = ledgerTypes();
    types << ColumnType::Text << ColumnType::Text;
    return m_connection.selectRows(sql, binds, types, [&](QList<Value>&& row) {
        position.teltime = row.takeLast().display();
        position.teldate = row.takeLast().display();
        out.append(ledgerCall(std::move(row)));
        position.id = out.constLast().id;
        position.started = true;
    });
}

int HotelDb::ledgerListPositionAfter(const QString& id, LedgerListPosition& out)
{
    QList<Value> row;
    const int code = m_connection.selectInto(
        QStringLiteral("SELECT CAST(teldate AS TEXT), CAST(teltime AS TEXT) FROM tel_posting WHERE id = ?"),
        {id}, {ColumnType::Text, ColumnType::Text}, row);
    if (code != Connection::Ok)
        return code;
    out = {};
    out.started = true;
    out.undated = row[0].isNull() || row[1].isNull();
    out.teldate = row[0].display();
    out.teltime = row[1].display();
    out.id = id;
    return Connection::Ok;
}

// Each reads at most the cap's entries of tel_posting_state or a partial index.
QString HotelDb::waitingCountStatement()
{
    return QStringLiteral("SELECT COUNT(*) FROM (SELECT 1 FROM tel_posting WHERE %1 LIMIT ?) AS capped")
        .arg(stateCondition(statesOf(LedgerList::Waiting)));
}

QString HotelDb::notChargedCountStatement()
{
    return QStringLiteral("SELECT COUNT(*) FROM (SELECT 1 FROM tel_posting WHERE %1 LIMIT ?) AS capped")
        .arg(stateCondition({notChargedState()}));
}

int HotelDb::unsettledCountsUpTo(long long cap, long long& waiting, long long& notCharged)
{
    QList<Value> out;
    if (const int code = m_connection.selectInto(waitingCountStatement(), {cap}, {ColumnType::Long}, out);
        code != Connection::Ok)
        return code;
    waiting = out.value(0).toLongLong().value_or(0);
    if (const int code = m_connection.selectInto(notChargedCountStatement(), {cap}, {ColumnType::Long}, out);
        code != Connection::Ok)
        return code;
    notCharged = out.value(0).toLongLong().value_or(0);
    return Connection::Ok;
}

int HotelDb::pendingCalls(int limit, const std::function<void(const QString& id, CallValues&& call)>& perCall)
{
    QStringList cols{QStringLiteral("id")};
    QList<ColumnType> types{ColumnType::Text};
    for (const ColumnDef& c : DataObjects::callColumns()) {
        cols << (c.type == ColumnType::Text ? c.dbColumn : Connection::asText(c.dbColumn));
        types << c.type;
    }
    return m_connection.selectRows(
        QStringLiteral("SELECT %1 FROM tel_posting WHERE state = ? ORDER BY imported_at, id LIMIT ?")
            .arg(cols.join(QStringLiteral(", "))),
        {pendingState(), limit}, types, [&](QList<Value>&& row) {
            const QString id = row.takeFirst().display();
            perCall(id, std::move(row));
        });
}

// The page and the summary in one exchange: a posting run that finds nothing more to post
// has the summary it reports as the ledger stands after it. Each part keeps its own order
// by its place in it.
int HotelDb::pendingCallsAndWaitingSummary(
    int limit, const std::function<void(const QString& id, CallValues&& call)>& perCall,
    QList<WaitingGroup>& summary)
{
    summary.clear();
    QStringList inner{QStringLiteral("id"), QStringLiteral("imported_at")};
    QStringList outer{QStringLiteral("id")};
    QStringList none{QStringLiteral("NULL")};
    QList<ColumnType> types{ColumnType::Long, ColumnType::Long, ColumnType::Text};
    for (const ColumnDef& c : DataObjects::callColumns()) {
        inner << c.dbColumn;
        outer << (c.type == ColumnType::Text ? c.dbColumn : Connection::asText(c.dbColumn));
        none << QStringLiteral("NULL");
        types << c.type;
    }
    types << ColumnType::Text << ColumnType::Text << ColumnType::Long;
    const QString sql =
        QStringLiteral("SELECT 1, ROW_NUMBER() OVER (ORDER BY imported_at, id), %1, NULL, NULL, NULL"
                       " FROM (SELECT %2 FROM tel_posting WHERE state = ? ORDER BY imported_at, id LIMIT ?)"
                       " AS page"
                       " UNION ALL SELECT 2, ROW_NUMBER() OVER (ORDER BY state, reason), %3, state, reason,"
                       " COUNT(*) FROM tel_posting WHERE %4 GROUP BY state, reason"
                       " ORDER BY 1, 2")
            .arg(outer.join(QStringLiteral(", ")), inner.join(QStringLiteral(", ")),
                 none.join(QStringLiteral(", ")), stateCondition(statesOf(LedgerList::Waiting)));
    const qsizetype callsAt = 3;
    const qsizetype summaryAt = callsAt + DataObjects::callColumns().size();
    return m_connection.selectRows(sql, {pendingState(), limit}, types, [&](QList<Value>&& row) {
        if (row[0].toLongLong().value_or(0) == 2) {
            summary.append({row[summaryAt].display(), row[summaryAt + 1].display(),
                            row[summaryAt + 2].toLongLong().value_or(0)});
            return;
        }
        const QString id = row[2].display();
        perCall(id, row.mid(callsAt, summaryAt - callsAt));
    });
}

QString HotelDb::waitingSummaryStatement()
{
    return QStringLiteral("SELECT state, reason, COUNT(*) FROM tel_posting WHERE %1"
                          " GROUP BY state, reason ORDER BY state, reason")
        .arg(stateCondition(statesOf(LedgerList::Waiting)));
}

int HotelDb::waitingSummary(QList<WaitingGroup>& out)
{
    out.clear();
    return m_connection.selectRows(
        waitingSummaryStatement(), {}, {ColumnType::Text, ColumnType::Text, ColumnType::Long},
        [&](QList<Value>&& row) {
            out.append({row[0].display(), row[1].display(), row[2].toLongLong().value_or(0)});
        });
}
