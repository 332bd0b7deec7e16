#include "HotelDb.h"

#include "DataObject.h"
#include "Sqlca.h"

#include <QStringList>
#include <algorithm>

namespace
{
const QString InterfaceCashier = QStringLiteral("系统接口");

QList<Value> entryValues(const ExpenseEntry& e, bool withCashier)
{
    QList<Value> v{e.acno};
    if (withCashier)
        v << e.cashier;
    v << e.expense_time << e.items_sequence << e.code << e.name << e.expenditure << e.deposit << e.room
      << e.turn << e.checkout << e.virement << e.expense_class << e.input_time;
    return v;
}
} // namespace

QString HotelDb::lastError() const
{
    return m_sqlca.sqlerrtext();
}

Text HotelDb::systemValue(const QString& name)
{
    QList<Value> out;
    if (m_sqlca.selectInto(QStringLiteral("SELECT value FROM sys_parameter WHERE name = ?"), {name},
                           {ColumnType::Text}, out) != Sqlca::Ok)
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
    const int code = m_sqlca.selectInto(sql, binds, {ColumnType::Text}, out, Sqlca::ManyRows::TakeFirst);
    if (code == Sqlca::Ok)
        telname = out[0].toText();
    return code;
}

// Every cycle asks for the account of each of the hotel's rooms: one round trip per room
// was most of a cycle's time on a database server. A statement of many numbered rooms runs
// the same lookup for each (index fcount_open_room), and says whether the room has an open
// account at all, as a row found with a null acno differs from no row.
int HotelDb::openAccounts(const QList<Text>& rooms, QList<OpenAccount>& out)
{
    constexpr qsizetype RoomsPerStatement = 100;
    out = QList<OpenAccount>(rooms.size());
    const QString open = QStringLiteral("FROM fcount WHERE trim(room) = trim(v.column2) AND checkout = '0'");
    for (qsizetype first = 0; first < rooms.size(); first += RoomsPerStatement) {
        const qsizetype count = std::min(RoomsPerStatement, rooms.size() - first);
        QStringList numbered;
        QList<Value> binds;
        for (qsizetype i = 0; i < count; ++i) {
            numbered << QStringLiteral("(%1, ?)").arg(i);
            binds << rooms[first + i];
        }
        const QString sql =
            QStringLiteral("SELECT v.column1, (SELECT acno %1 ORDER BY acno LIMIT 1),"
                           " CASE WHEN EXISTS (SELECT 1 %1) THEN 1 ELSE 0 END FROM (VALUES %2) AS v")
                .arg(open, numbered.join(QStringLiteral(", ")));
        const int code = m_sqlca.selectRows(
            sql, binds, {ColumnType::Long, ColumnType::Text, ColumnType::Long}, [&](QList<Value>&& row) {
                const qsizetype i = row[0].toLongLong().value_or(-1);
                if (i >= 0 && i < count)
                    out[first + i] = {row[2].toLongLong() == 1, row[1].toText()};
            });
        if (code != Sqlca::Ok)
            return code;
    }
    return Sqlca::Ok;
}

int HotelDb::mappingForExtension(const Text& telno, MappingLookup& out)
{
    QList<Value> row;
    const int code = m_sqlca.selectInto(
        QStringLiteral("SELECT roomno, %1, acno, %2 FROM frt_roomtel WHERE telno = ?")
            .arg(Sqlca::asText(QStringLiteral("lasttime")), Sqlca::asText(QStringLiteral("acnotime"))),
        {telno}, {ColumnType::Text, ColumnType::DateTime, ColumnType::Text, ColumnType::DateTime}, row);
    if (code == Sqlca::Ok)
        out = {row[0].toText(), row[1].toDateTime(), row[2].toText(), row[3].toDateTime()};
    return code;
}

int HotelDb::expenseItem(const Text& code, ExpenseItem& out)
{
    QList<Value> row;
    const int rc = m_sqlca.selectInto(
        QStringLiteral(
            "SELECT \"name\", \"register_class\", \"expense_class\", %1 FROM \"pay_currency_class\""
            " WHERE trim(\"code\") = ?")
            .arg(Sqlca::asText(QStringLiteral("\"prc\""))),
        {code}, {ColumnType::Text, ColumnType::Text, ColumnType::Text, ColumnType::Decimal}, row);
    if (rc == Sqlca::Ok)
        out = {row[0].toText(), row[1].toText(), row[2].toText(), row[3].toDecimal()};
    return rc;
}

int HotelDb::insertExpense(const ExpenseEntry& e)
{
    return m_sqlca.execute(
        QStringLiteral(
            "INSERT INTO \"mecount\" (\"acno\", \"cashier\", \"expense_time\", \"items_sequence\", \"code\","
            " \"name\", \"expenditure\", \"deposit\", \"room\", \"turn\", \"checkout\", \"virement\","
            " \"expense_class\", \"input_time\") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
        entryValues(e, true));
}

int HotelDb::insertInterfaceExpense(const ExpenseEntry& e)
{
    return m_sqlca.execute(
        QStringLiteral(
            "INSERT INTO \"mecount\" (\"acno\", \"cashier\", \"expense_time\", \"items_sequence\", \"code\","
            " \"name\", \"expenditure\", \"deposit\", \"room\", \"turn\", \"checkout\", \"virement\","
            " \"expense_class\", \"input_time\") VALUES (?, '%1', ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)")
            .arg(InterfaceCashier),
        entryValues(e, false));
}

int HotelDb::updateLastCall(const Text& telno, const DateTimeV& lasttime, const Text& lasttelno,
                            const Dec& lastTotal)
{
    return m_sqlca.execute(
        QStringLiteral("UPDATE frt_roomtel SET lasttime = ?, lasttelno = ?, lastTotal = ? WHERE telno = ?"),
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

int HotelDb::insertPending(const QString& id, const CallValues& call, const DateTimeV& importedAt)
{
    QList<Value> binds{id};
    binds << call << pendingState() << importedAt;
    return m_sqlca.execute(QStringLiteral("INSERT INTO tel_posting (id, %1, state, imported_at)"
                                          " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)")
                               .arg(callColumnList()),
                           binds);
}

int HotelDb::claimPending(const QString& id, const DateTimeV& postedAt)
{
    return m_sqlca.execute(QStringLiteral("UPDATE tel_posting SET state = ?, reason = NULL, posted_at = ?"
                                          " WHERE id = ? AND state <> ?"),
                           {postedState(), postedAt, id, postedState()});
}

int HotelDb::postingState(const QString& id, Text& state)
{
    QList<Value> out;
    const int code = m_sqlca.selectInto(QStringLiteral("SELECT state FROM tel_posting WHERE id = ?"), {id},
                                        {ColumnType::Text}, out);
    if (code == Sqlca::Ok)
        state = out[0].toText();
    return code;
}

int HotelDb::setPostingOutcome(const QString& id, const QString& state, const QString& reason)
{
    return m_sqlca.execute(
        QStringLiteral("UPDATE tel_posting SET state = ?, reason = ? WHERE id = ? AND state <> ?"),
        {state, reason, id, postedState()});
}

int HotelDb::pendingCalls(const std::function<void(const QString& id, CallValues&& call)>& perCall)
{
    QStringList cols{QStringLiteral("id")};
    QList<ColumnType> types{ColumnType::Text};
    for (const ColumnDef& c : DataObjects::callColumns()) {
        cols << (c.type == ColumnType::Text ? c.dbColumn : Sqlca::asText(c.dbColumn));
        types << c.type;
    }
    return m_sqlca.selectRows(
        QStringLiteral("SELECT %1 FROM tel_posting WHERE state = ? ORDER BY imported_at, id")
            .arg(cols.join(QStringLiteral(", "))),
        {pendingState()}, types, [&](QList<Value>&& row) {
            const QString id = row.takeFirst().display();
            perCall(id, std::move(row));
        });
}

int HotelDb::pendingSummary(QList<QPair<QString, int>>& out)
{
    out.clear();
    return m_sqlca.selectRows(
        QStringLiteral(
            "SELECT reason, COUNT(*) FROM tel_posting WHERE state = ? GROUP BY reason ORDER BY reason"),
        {pendingState()}, {ColumnType::Text, ColumnType::Long}, [&](QList<Value>&& row) {
            out.append({row[0].display(), int(row[1].toLongLong().value_or(0))});
        });
}
