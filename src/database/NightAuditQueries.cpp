/*
 * Builds and runs the SQL that counts, sums and lists calls and folio entries, mostly over one
 * span from audit time to audit time. Each reader joins shared fragments into one text, such as
 * the day filter with its matching binds, and sends it through select, which tells the observer
 * and passes rows to a lambda that fills the caller's list. Marks are positional, so values must
 * be bound in the order their question marks appear. Readers return the connection's code, and
 * lastError then reads the reason from that same connection, so ask before running anything else
 * on it.
 */
#include "NightAuditQueries.h"

#include "Connection.h"
#include "HotelDb.h"

#include <QHash>

namespace
{
// The duration "hh:mm:ss[.ffffff]" in whole seconds, as the call statement counts it.
QString seconds(const QString& column)
{
    const QString text = Connection::asText(column);
    // substr counts from 1, so hours, minutes and seconds start at 1, 4 and 7. "01:02:05.5" gives
    // 3600 + 120 + 5 = 3725; the fraction is dropped.
    return QStringLiteral("(CAST(substr(%1, 1, 2) AS INTEGER) * 3600 + CAST(substr(%1, 4, 2) AS INTEGER) * 60"
                          " + CAST(substr(%1, 7, 2) AS INTEGER))")
        .arg(text);
}

// SUM over a group whose amounts are all NULL is NULL, which counts as zero here.
Decimal orZero(const Value& v)
{
    return v.toDecimal().value_or(Decimal());
}

// Shared by the three grouped queries. Counts and seconds travel as text and are converted per
// row, which lets the second column be seconds in one query and a reason in another.
const QList<ColumnType> GroupTypes{ColumnType::Text, ColumnType::Text, ColumnType::Text, ColumnType::Decimal};

CallGroup groupOf(const QList<Value>& r)
{
    return {r[0].display(), r[1].toLongLong().value_or(0), r[2].toLongLong().value_or(0), orZero(r[3])};
}
} // namespace

BusinessDay BusinessDay::of(QDate day, TimeOfDay auditTime)
{
    // With an audit time of 02:00, 5 March runs from 5 March 02:00 to 6 March 02:00.
    return {day, DateTime(day, auditTime), DateTime(day.addDays(1), auditTime)};
}

BusinessDay BusinessDay::containing(const DateTime& moment, TimeOfDay auditTime)
{
    // Before the audit time the previous date's day is still running: at 02:00, a call of 6 March
    // 01:59 belongs to 5 March, and one of exactly 02:00 opens 6 March.
    return of(moment.time() < auditTime ? moment.date().addDays(-1) : moment.date(), auditTime);
}

DateTimeV AuditedCall::callTime() const
{
    if (!teldate || !teltime)
        return std::nullopt;
    return DateTime(*teldate, *teltime);
}

QString NightAuditQueries::lastError() const
{
    return m_connection.errorText();
}

int NightAuditQueries::select(const QString& sql, const QList<Value>& binds, const QList<ColumnType>& types,
                              const std::function<void(QList<Value>&&)>& perRow)
{
    // Called before the statement runs, so a statement that then fails has been observed too.
    if (m_observer)
        m_observer(sql, binds);
    return m_connection.selectRows(sql, binds, types, perRow);
}

// teldate bounds the index's range, teltime the two end days.
QString NightAuditQueries::dayFilter(const QString& alias) const
{
    // For 5 March 02:00 to 6 March 02:00, a call of 5 March 01:30 is within the dates but fails
    // the start's time test, while one of 6 March 01:30 passes the end's. A row with a NULL date
    // matches nothing.
    return QStringLiteral("%1.teldate >= ? AND %1.teldate <= ? AND (%1.teldate > ? OR %1.teltime >= ?)"
                          " AND (%1.teldate < ? OR %1.teltime < ?)")
        .arg(alias);
}

QList<Value> NightAuditQueries::dayBinds(const BusinessDay& day) const
{
    // One value for each of dayFilter's six marks: the two dates that bound the range, then date
    // and time of the start, then date and time of the end. Change both methods together.
    return {day.from.date(), day.to.date(), day.from.date(), day.from.time(), day.to.date(), day.to.time()};
}

// SQLite sums NUMERIC as binary floating point; rounded to the columns' four decimals its
// text is the exact sum again.
QString NightAuditQueries::moneySum(const QString& expression) const
{
    return m_connection.engine() == Engine::SQLite ? QStringLiteral("ROUND(SUM(%1), 4)").arg(expression)
                                                   : QStringLiteral("SUM(%1)").arg(expression);
}

QString NightAuditQueries::ledgerAccountColumns()
{
    // Asked once and kept for the life of this object. Without the columns two NULLs stand in, so
    // readCalls still gets the same number of columns at the same positions.
    if (!m_ledgerAccount)
        m_ledgerAccount = HotelDb(m_connection).ledgerKeepsAccount();
    return *m_ledgerAccount ? QStringLiteral("p.acno, p.room") : QStringLiteral("NULL, NULL");
}

int NightAuditQueries::callsByType(const BusinessDay& day, QList<CallGroup>& out)
{
    out.clear();
    // Blank and NULL call types fall into one group under the empty key.
    return select(
        QStringLiteral("SELECT COALESCE(trim(h.teltype), ''), COUNT(*), SUM(%1), %2 FROM h_frt_tel h WHERE %3"
                       " GROUP BY COALESCE(trim(h.teltype), '') ORDER BY 1")
            .arg(seconds(QStringLiteral("h.telthtime")), moneySum(QStringLiteral("h.teltotal")),
                 dayFilter(QStringLiteral("h"))),
        dayBinds(day), GroupTypes, [&](QList<Value>&& r) { out << groupOf(r); });
}

int NightAuditQueries::callsByRoom(const BusinessDay& day, QList<CallGroup>& out)
{
    out.clear();
    // The two NULLs double as the answer that this ledger has no room column, which the key must
    // then not name.
    const bool account = ledgerAccountColumns() != QLatin1String("NULL, NULL");
    // Room " 101 " gives "101"; a blank room with extension "8101" gives "#8101"; with neither,
    // the key is "#" alone.
    const QString key =
        account ? QStringLiteral("COALESCE(NULLIF(trim(p.room), ''), '#' || COALESCE(trim(p.telno), ''))")
                : QStringLiteral("'#' || COALESCE(trim(p.telno), '')");
    return select(
        QStringLiteral("SELECT %1, COUNT(*), SUM(%2), %3 FROM tel_posting p WHERE %4 GROUP BY %1 ORDER BY 1")
            .arg(key, seconds(QStringLiteral("p.telthtime")), moneySum(QStringLiteral("p.teltotal")),
                 dayFilter(QStringLiteral("p"))),
        dayBinds(day), GroupTypes, [&](QList<Value>&& r) { out << groupOf(r); });
}

int NightAuditQueries::callsByState(const BusinessDay& day, QList<StateGroup>& out)
{
    out.clear();
    return select(
        QStringLiteral("SELECT p.state, COALESCE(p.reason, ''), COUNT(*), %1 FROM tel_posting p WHERE %2"
                       " GROUP BY p.state, COALESCE(p.reason, '') ORDER BY 1, 2")
            .arg(moneySum(QStringLiteral("p.teltotal")), dayFilter(QStringLiteral("p"))),
        dayBinds(day), GroupTypes, [&](QList<Value>&& r) {
            // This query selects no seconds: column 1 is the reason and column 2 the count, so
            // groupOf would misread it.
            out << StateGroup{r[0].display(), r[1].display(), r[2].toLongLong().value_or(0), orZero(r[3])};
        });
}

int NightAuditQueries::readCalls(const QString& where, const QList<Value>& binds, QList<AuditedCall>& out)
{
    // The id settles the order of calls with the same date and time, so it stays the same from run
    // to run.
    const QString sql =
        QStringLiteral(
            "SELECT p.id, %1, %2, p.telno, p.telsno, %3, p.state, p.reason, %4, %5 FROM tel_posting p"
            " WHERE %6 ORDER BY p.teldate, p.teltime, p.id")
            .arg(Connection::asText(QStringLiteral("p.teldate")),
                 Connection::asText(QStringLiteral("p.teltime")),
                 Connection::asText(QStringLiteral("p.teltotal")), ledgerAccountColumns(),
                 Connection::asText(QStringLiteral("p.posted_at")), where);
    // One type per selected column, in order. ledgerAccountColumns fills two of them, the eighth
    // and ninth counting from zero.
    const QList<ColumnType> types{ColumnType::Text, ColumnType::Date,    ColumnType::Time,
                                  ColumnType::Text, ColumnType::Text,    ColumnType::Decimal,
                                  ColumnType::Text, ColumnType::Text,    ColumnType::Text,
                                  ColumnType::Text, ColumnType::DateTime};
    // Rows are added to what out already holds, so callsInStates and postedCalls clear it first.
    return select(sql, binds, types, [&](QList<Value>&& r) {
        out << AuditedCall{r[0].display(), r[1].toDate(),    r[2].toTime(),     r[3].toText(),
                           r[4].toText(),  r[5].toDecimal(), r[6].display(),    r[7].toText(),
                           r[8].toText(),  r[9].toText(),    r[10].toDateTime()};
    });
}

int NightAuditQueries::callsInStates(const BusinessDay& day, const QStringList& states,
                                     QList<AuditedCall>& out)
{
    out.clear();
    // No states means no calls; an empty IN list would be a syntax error in PostgreSQL.
    if (states.isEmpty())
        return Connection::Ok;
    QList<Value> binds = dayBinds(day);
    // The states' marks follow the day filter in the text, so their values follow the six day
    // values. Three states give "?,?,?".
    for (const QString& s : states)
        binds << s;
    const QStringList marks(states.size(), QStringLiteral("?"));
    return readCalls(
        QStringLiteral("%1 AND p.state IN (%2)").arg(dayFilter(QStringLiteral("p")), marks.join(u',')), binds,
        out);
}

// Two statements, each on its own index: the day's calls, and the charges of the period.
int NightAuditQueries::postedCalls(const BusinessDay& day, const DateTime& postedFrom,
                                   const DateTime& postedTo, QList<AuditedCall>& out)
{
    out.clear();
    QList<Value> binds = dayBinds(day);
    binds << HotelDb::postedState();
    int code =
        readCalls(QStringLiteral("%1 AND p.state = ?").arg(dayFilter(QStringLiteral("p"))), binds, out);
    if (code != Connection::Ok)
        return code;
    // Read into a list of its own, so that a call both made in the day and posted in the period
    // can be recognised by its id and kept once.
    QList<AuditedCall> inPeriod;
    code = readCalls(QStringLiteral("p.posted_at >= ? AND p.posted_at < ? AND p.state = ?"),
                     {postedFrom, postedTo, HotelDb::postedState()}, inPeriod);
    if (code != Connection::Ok)
        return code;
    QHash<QString, bool> seen;
    for (const AuditedCall& c : std::as_const(out))
        seen.insert(c.id, true);
    // Calls from outside the day go behind the day's own, so the whole list is not in call order.
    for (AuditedCall& c : inPeriod)
        if (!seen.contains(c.id))
            out << std::move(c);
    return Connection::Ok;
}

int NightAuditQueries::chargesPostedWithin(const DateTime& from, const DateTime& to, QList<AuditedCall>& out)
{
    // A row without a posted_at fails both comparisons and is left out.
    return readCalls(QStringLiteral("p.posted_at >= ? AND p.posted_at <= ? AND p.state = ?"),
                     {from, to, HotelDb::postedState()}, out);
}

int NightAuditQueries::telephoneEntries(const QString& code, const DateTime& from, const DateTime& to,
                                        QList<FolioEntry>& out)
{
    // The code is trimmed on both sides, the stored one by SQL and the asked one in its bind, so
    // padding on either does not prevent a match.
    return select(
        QStringLiteral("SELECT \"acno\", \"room\", %1, %2, \"cashier\" FROM \"mecount\" WHERE"
                       " \"expense_time\" >= ? AND \"expense_time\" <= ? AND trim(\"code\") = ?"
                       " ORDER BY \"expense_time\"")
            .arg(Connection::asText(QStringLiteral("\"expense_time\"")),
                 Connection::asText(QStringLiteral("\"expenditure\""))),
        {from, to, code.trimmed()},
        {ColumnType::Text, ColumnType::Text, ColumnType::DateTime, ColumnType::Decimal, ColumnType::Text},
        [&](QList<Value>&& r) {
            out << FolioEntry{r[0].toText(), r[1].toText(), r[2].toDateTime(), r[3].toDecimal(),
                              r[4].toText()};
        });
}

int NightAuditQueries::callTimes(const BusinessDay& day, QList<DateTime>& out)
{
    out.clear();
    return select(QStringLiteral("SELECT %1, %2 FROM h_frt_tel h WHERE %3 ORDER BY h.teldate, h.teltime")
                      .arg(Connection::asText(QStringLiteral("h.teldate")),
                           Connection::asText(QStringLiteral("h.teltime")), dayFilter(QStringLiteral("h"))),
                  dayBinds(day), {ColumnType::Date, ColumnType::Time}, [&](QList<Value>&& r) {
                      const Date d = r[0].toDate();
                      const Time t = r[1].toTime();
                      // Either part can be empty, and dereferencing an empty one is undefined, so
                      // such a row is passed over.
                      if (d && t)
                          out << DateTime(*d, *t);
                  });
}
