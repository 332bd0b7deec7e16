#include "CallStatement.h"

#include "Connection.h"
#include "DataObject.h"
#include "HotelDb.h"

#include <QMap>
#include <algorithm>
#include <map>

namespace
{
// A call's values as one text, texts trimmed and a null apart from any value: identical
// calls (a line the switchboard wrote twice) have the same key, as the import's duplicate
// check compares them. One text compares far faster than thirteen columns one by one.
QString callKey(const QString& alias)
{
    QStringList parts;
    for (const ColumnDef& c : DataObjects::callColumns()) {
        const QString col = alias + u'.' + c.dbColumn;
        parts << QStringLiteral("COALESCE('=' || %1, '!')")
                     .arg(c.type == ColumnType::Text ? QStringLiteral("trim(%1)").arg(col)
                                                     : Connection::asText(col));
    }
    return parts.join(QStringLiteral(" || '|' || "));
}

// The ledger row's columns where the next row of the sorted list is the history row's own.
QString pairedLedgerColumns()
{
    QStringList cols;
    for (const char* c : {"state", "reason", "acno", "room"})
        cols << QStringLiteral("CASE WHEN nside = 1 AND nkey = ckey AND nk = k THEN n%1 END")
                    .arg(QLatin1String(c));
    return cols.join(QStringLiteral(", "));
}

// The duration "hh:mm:ss[.ffffff]" in whole seconds, the same text on both engines.
QString seconds(const QString& column)
{
    const QString text = Connection::asText(column);
    return QStringLiteral("(CAST(substr(%1, 1, 2) AS INTEGER) * 3600 + CAST(substr(%1, 4, 2) AS INTEGER) * 60"
                          " + CAST(substr(%1, 7, 2) AS INTEGER))")
        .arg(text);
}

QString typeKey(const QString& alias)
{
    return QStringLiteral("COALESCE(trim(%1.teltype), '')").arg(alias);
}

Decimal orZero(const Value& v)
{
    return v.toDecimal().value_or(Decimal());
}

StatementTotal& totalFor(QMap<QString, StatementTotal>& byType, const QString& type)
{
    StatementTotal& t = byType[type];
    t.teltype = type;
    return t;
}

void add(StatementTotal& to, const StatementTotal& t)
{
    to.calls += t.calls;
    to.seconds += t.seconds;
    to.amount = to.amount + t.amount;
    to.posted += t.posted;
    to.postedAmount = to.postedAmount + t.postedAmount;
    to.notCharged += t.notCharged;
    to.notChargedAmount = to.notChargedAmount + t.notChargedAmount;
    to.pending += t.pending;
    to.pendingAmount = to.pendingAmount + t.pendingAmount;
    to.late += t.late;
    to.lateAmount = to.lateAmount + t.lateAmount;
    to.uncertain += t.uncertain;
    to.uncertainAmount = to.uncertainAmount + t.uncertainAmount;
}
} // namespace

const StatementStay* StatementSubject::currentStay() const
{
    for (const StatementStay& stay : stays)
        if (stay.current)
            return &stay;
    return nullptr;
}

std::pair<long long, Decimal> StatementTotal::inState(const QString& state) const
{
    if (state == HotelDb::postedState())
        return {posted, postedAmount};
    if (state == HotelDb::notChargedState())
        return {notCharged, notChargedAmount};
    if (state == HotelDb::pendingState())
        return {pending, pendingAmount};
    if (state == HotelDb::lateState())
        return {late, lateAmount};
    if (state == HotelDb::uncertainState())
        return {uncertain, uncertainAmount};
    return {};
}

QString CallStatement::lastError() const
{
    return m_connection.errorText();
}

int CallStatement::subjectForRoom(const QString& room, StatementSubject& out)
{
    out = {};
    out.room = room.trimmed();
    const int code = m_connection.selectRows(
        QStringLiteral("SELECT trim(telno), acno, %1 FROM frt_roomtel WHERE trim(roomno) = ? ORDER BY telno")
            .arg(Connection::asText(QStringLiteral("acnotime"))),
        {out.room}, {ColumnType::Text, ColumnType::Text, ColumnType::DateTime}, [&](QList<Value>&& row) {
            out.mapped = true;
            const QString telno = row[0].display();
            if (!telno.isEmpty() && !out.extensions.contains(telno))
                out.extensions << telno;
            // A room's rows all belong to its current guest; should they differ, the
            // latest check-in is the stay.
            const DateTimeV start = row[2].toDateTime();
            if (start && (!out.stayStart || *start > *out.stayStart)) {
                out.stayStart = start;
                out.acno = row[1].toText();
            } else if (!out.acno || out.acno->trimmed().isEmpty()) {
                out.acno = row[1].toText();
            }
        });
    if (code != Connection::Ok)
        return code;
    if (const int stays = loadStays(out); stays != Connection::Ok)
        return stays;
    return out.mapped ? Connection::Ok : Connection::NotFound;
}

int CallStatement::subjectForExtension(const QString& telno, StatementSubject& out)
{
    out = {};
    out.extensions << telno.trimmed();
    const int code = m_connection.selectRows(
        QStringLiteral("SELECT trim(roomno), acno, %1 FROM frt_roomtel WHERE trim(telno) = ? ORDER BY roomno")
            .arg(Connection::asText(QStringLiteral("acnotime"))),
        {out.extensions.first()}, {ColumnType::Text, ColumnType::Text, ColumnType::DateTime},
        [&](QList<Value>&& row) {
            if (out.mapped)
                return;
            out.mapped = true;
            out.room = row[0].display();
            out.acno = row[1].toText();
            out.stayStart = row[2].toDateTime();
        });
    if (code != Connection::Ok)
        return code;
    if (const int stays = loadStays(out); stays != Connection::Ok)
        return stays;
    return out.mapped ? Connection::Ok : Connection::NotFound;
}

// A room's stay is kept once per extension: the room's stay was seen open while any of them
// saw it so, and ended when the last of them saw it end.
int CallStatement::loadStays(StatementSubject& subject)
{
    std::map<std::pair<QString, DateTime>, StatementStay> byStay;
    HotelDb hotel(m_connection);
    for (const QString& telno : std::as_const(subject.extensions)) {
        QList<KnownStay> known;
        if (const int code = hotel.staysOfExtension(telno, known); code != Connection::Ok)
            return code;
        for (const KnownStay& k : std::as_const(known)) {
            const QString acno = k.acno.value_or(QString()).trimmed();
            if (acno.isEmpty() || !k.acnotime)
                continue;
            auto [it, fresh] = byStay.try_emplace({acno, *k.acnotime});
            StatementStay& stay = it->second;
            if (fresh) {
                stay = {acno, *k.acnotime, k.lastSeenOpen, k.endedAt, {}, false};
                continue;
            }
            if (k.lastSeenOpen && (!stay.lastSeenOpen || *k.lastSeenOpen > *stay.lastSeenOpen))
                stay.lastSeenOpen = k.lastSeenOpen;
            stay.endedAt = stay.endedAt && k.endedAt ? std::max(*stay.endedAt, *k.endedAt) : DateTimeV();
        }
    }
    const QString currentAcno = subject.acno.value_or(QString()).trimmed();
    if (!currentAcno.isEmpty() && subject.stayStart) {
        auto [it, fresh] = byStay.try_emplace({currentAcno, *subject.stayStart});
        if (fresh)
            it->second = {currentAcno, *subject.stayStart, {}, {}, {}, false};
        it->second.current = true;
    }
    QList<StatementStay> stays;
    for (auto& entry : byStay)
        stays << entry.second;
    std::sort(stays.begin(), stays.end(),
              [](const StatementStay& a, const StatementStay& b) { return a.checkIn < b.checkIn; });
    // A call after the next check-in is the next guest's, as the posting decides.
    for (qsizetype i = 0; i < stays.size(); ++i) {
        DateTimeV next;
        for (qsizetype j = i + 1; j < stays.size() && !next; ++j)
            if (stays[j].checkIn > stays[i].checkIn)
                next = stays[j].checkIn;
        DateTimeV end = stays[i].endedAt;
        if (next && (!end || *next < *end))
            end = next;
        stays[i].callsEnd = end;
    }
    std::reverse(stays.begin(), stays.end());
    subject.stays = std::move(stays);
    return Connection::Ok;
}

StatementQuery CallStatement::defaultQuery(const StatementSubject& subject, const DateTime& now)
{
    if (const StatementStay* current = subject.currentStay())
        return queryForStay(subject, *current, now);
    StatementQuery q;
    q.extensions = subject.extensions;
    q.from = subject.stayStart ? *subject.stayStart : DateTime(now.date().addDays(-6), TimeOfDay());
    q.to = now;
    q.stayAcno = subject.acno;
    q.stayStart = subject.stayStart;
    return q;
}

StatementQuery CallStatement::queryForStay(const StatementSubject& subject, const StatementStay& stay,
                                           const DateTime& now)
{
    StatementQuery q;
    q.extensions = subject.extensions;
    q.from = stay.checkIn;
    q.to = stay.callsEnd ? *stay.callsEnd : now;
    q.stayAcno = stay.acno;
    q.stayStart = stay.checkIn;
    q.stayEnd = stay.callsEnd;
    return q;
}

QStringList CallStatement::accountsWithin(const StatementSubject& subject, const DateTime& from,
                                          const DateTime& to, const DateTime& now)
{
    QStringList accounts;
    for (auto it = subject.stays.crbegin(); it != subject.stays.crend(); ++it) {
        const DateTime end = it->callsEnd ? *it->callsEnd : now;
        const QString acno = it->acno.value_or(QString());
        if (it->checkIn < to && end >= from && !accounts.contains(acno))
            accounts << acno;
    }
    return accounts;
}

// The extensions, then the period: teldate bounds the index's range, teltime the two
// end days.
// A period that starts at the stay's check-in leaves out a call made at that very moment,
// as the posting does: it belongs before the stay.
QString CallStatement::filter(const QString& alias, const StatementQuery& query) const
{
    QStringList marks(query.extensions.size(), QStringLiteral("?"));
    const bool fromCheckIn = query.stayStart && query.from == *query.stayStart;
    return QStringLiteral("trim(%1.telno) IN (%2) AND %1.teldate >= ? AND %1.teldate <= ?"
                          " AND (%1.teldate > ? OR %1.teltime %3 ?) AND (%1.teldate < ? OR %1.teltime <= ?)")
        .arg(alias, marks.join(QStringLiteral(", ")),
             fromCheckIn ? QStringLiteral(">") : QStringLiteral(">="));
}

QList<Value> CallStatement::filterBinds(const StatementQuery& query) const
{
    QList<Value> binds;
    for (const QString& e : query.extensions)
        binds << e.trimmed();
    const QDate fromDate = query.from.date();
    const QDate toDate = query.to.date();
    binds << fromDate << toDate << fromDate << query.from.time() << toDate << query.to.time();
    return binds;
}

// SQLite sums NUMERIC as binary floating point; rounded to the columns' four decimals its
// text is the exact sum again.
QString CallStatement::moneySum(const QString& expression) const
{
    return m_connection.engine() == Engine::SQLite ? QStringLiteral("ROUND(SUM(%1), 4)").arg(expression)
                                                   : QStringLiteral("SUM(%1)").arg(expression);
}

// The ledger's own account and room columns, where this database has them; without them a
// posted call of the current stay shows the mapping's account.
bool CallStatement::ledgerKeepsAccount()
{
    if (!m_ledgerAccount) {
        const bool keeps = HotelDb(m_connection).ledgerKeepsAccount();
        // Without a connection the answer says nothing about the columns: asked again later.
        if (keeps || !m_connection.isConnectionLost())
            m_ledgerAccount = keeps;
        return keeps;
    }
    return *m_ledgerAccount;
}

// The ledger holds one row per stored call with the call's values, and no key the history
// shares: the k-th of identical history rows takes the k-th of the identical ledger rows.
// Both sides go into one list sorted by (key, k, side), where a history row's ledger row
// is the next one: a sort instead of a join, which SQLite ran as a loop in a loop.
int CallStatement::page(const StatementQuery& query, int offset, int limit, QList<StatementCall>& out)
{
    out.clear();
    if (query.extensions.isEmpty() || limit <= 0)
        return Connection::Ok;
    const bool account = ledgerKeepsAccount();
    const QString sql =
        QStringLiteral(
            "WITH u AS (SELECT 0 AS side, ROW_NUMBER() OVER (PARTITION BY %1) AS k, %1 AS ckey, h.teldate,"
            " h.teltime, h.telno, h.telname, h.telsno, h.telthtime, h.teltype, h.teltotal, NULL AS state,"
            " NULL AS reason, NULL AS acno, NULL AS room FROM h_frt_tel h WHERE %2"
            " UNION ALL SELECT 1, ROW_NUMBER() OVER (PARTITION BY %3 ORDER BY p.id), %3, NULL, NULL, NULL,"
            " NULL, NULL, NULL, NULL, NULL, p.state, p.reason, %4 FROM tel_posting p WHERE %5),"
            " m AS (SELECT u.*, LEAD(side) OVER w AS nside, LEAD(ckey) OVER w AS nkey, LEAD(k) OVER w AS nk,"
            " LEAD(state) OVER w AS nstate, LEAD(reason) OVER w AS nreason, LEAD(acno) OVER w AS nacno,"
            " LEAD(room) OVER w AS nroom FROM u WINDOW w AS (ORDER BY ckey, k, side))"
            " SELECT %6, %7, telno, telname, telsno, %8, teltype, %9, %10 FROM m WHERE side = 0"
            " ORDER BY teldate, teltime, ckey, k LIMIT ? OFFSET ?")
            .arg(callKey(QStringLiteral("h")), filter(QStringLiteral("h"), query),
                 callKey(QStringLiteral("p")),
                 account ? QStringLiteral("p.acno, p.room") : QStringLiteral("NULL, NULL"),
                 filter(QStringLiteral("p"), query), Connection::asText(QStringLiteral("teldate")),
                 Connection::asText(QStringLiteral("teltime")),
                 Connection::asText(QStringLiteral("telthtime")),
                 Connection::asText(QStringLiteral("teltotal")))
            .arg(pairedLedgerColumns());
    QList<Value> binds = filterBinds(query);
    binds << filterBinds(query) << limit << offset;
    const QList<ColumnType> types{ColumnType::Date, ColumnType::Time, ColumnType::Text, ColumnType::Text,
                                  ColumnType::Text, ColumnType::Time, ColumnType::Text, ColumnType::Decimal,
                                  ColumnType::Text, ColumnType::Text, ColumnType::Text, ColumnType::Text};
    return m_connection.selectRows(sql, binds, types, [&](QList<Value>&& r) {
        StatementCall c{r[0].toDate(), r[1].toTime(), r[2].toText(),  r[3].toText(),
                        r[4].toText(), r[5].toTime(), r[6].toText(),  r[7].toDecimal(),
                        r[8].toText(), r[9].toText(), r[10].toText(), r[11].toText()};
        const DateTimeV made =
            c.teldate && c.teltime ? DateTimeV(DateTime(*c.teldate, *c.teltime)) : DateTimeV();
        const bool inStay = made && query.stayStart && *made > *query.stayStart &&
                            (!query.stayEnd || *made <= *query.stayEnd);
        if (!account && c.state == HotelDb::postedState() && inStay)
            c.acno = query.stayAcno;
        out.append(std::move(c));
    });
}

// Two aggregates: the calls and amounts from the history, the charge states from the
// ledger, which holds a row for each call the interface stored.
int CallStatement::totals(const StatementQuery& query, StatementTotals& out)
{
    out = {};
    if (query.extensions.isEmpty())
        return Connection::Ok;
    QMap<QString, StatementTotal> byType;
    int code = m_connection.selectRows(
        QStringLiteral("SELECT %1, COUNT(*), SUM(%2), %3 FROM h_frt_tel h WHERE %4 GROUP BY %1")
            .arg(typeKey(QStringLiteral("h")), seconds(QStringLiteral("h.telthtime")),
                 moneySum(QStringLiteral("h.teltotal")), filter(QStringLiteral("h"), query)),
        filterBinds(query), {ColumnType::Text, ColumnType::Text, ColumnType::Text, ColumnType::Decimal},
        [&](QList<Value>&& r) {
            StatementTotal& t = totalFor(byType, r[0].display());
            t.calls = r[1].toLongLong().value_or(0);
            t.seconds = r[2].toLongLong().value_or(0);
            t.amount = orZero(r[3]);
        });
    if (code != Connection::Ok)
        return code;
    code = m_connection.selectRows(
        QStringLiteral("SELECT %1, p.state, COUNT(*), %2 FROM tel_posting p WHERE %3 GROUP BY %1, p.state")
            .arg(typeKey(QStringLiteral("p")), moneySum(QStringLiteral("p.teltotal")),
                 filter(QStringLiteral("p"), query)),
        filterBinds(query), {ColumnType::Text, ColumnType::Text, ColumnType::Text, ColumnType::Decimal},
        [&](QList<Value>&& r) {
            StatementTotal& t = totalFor(byType, r[0].display());
            const QString state = r[1].display();
            const long long calls = r[2].toLongLong().value_or(0);
            const Decimal amount = orZero(r[3]);
            const auto addTo = [&](long long& count, Decimal& sum) {
                count += calls;
                sum = sum + amount;
            };
            if (state == HotelDb::postedState())
                addTo(t.posted, t.postedAmount);
            else if (state == HotelDb::notChargedState())
                addTo(t.notCharged, t.notChargedAmount);
            else if (state == HotelDb::lateState())
                addTo(t.late, t.lateAmount);
            else if (state == HotelDb::uncertainState())
                addTo(t.uncertain, t.uncertainAmount);
            else
                addTo(t.pending, t.pendingAmount);
        });
    if (code != Connection::Ok)
        return code;
    for (const StatementTotal& t : std::as_const(byType)) {
        out.types << t;
        add(out.all, t);
    }
    return Connection::Ok;
}

int CallStatement::series(const StatementQuery& query, QList<StatementPoint>& out)
{
    out.clear();
    if (query.extensions.isEmpty())
        return Connection::Ok;
    const QString key =
        byHour(query)
            ? QStringLiteral("substr(%1, 1, 2)").arg(Connection::asText(QStringLiteral("h.teltime")))
            : Connection::asText(QStringLiteral("h.teldate"));
    return m_connection.selectRows(
        QStringLiteral("SELECT %1, COUNT(*), %2 FROM h_frt_tel h WHERE %3 GROUP BY %1 ORDER BY %1")
            .arg(key, moneySum(QStringLiteral("h.teltotal")), filter(QStringLiteral("h"), query)),
        filterBinds(query), {ColumnType::Text, ColumnType::Text, ColumnType::Decimal}, [&](QList<Value>&& r) {
            out.append({r[0].display(), r[1].toLongLong().value_or(0), orZero(r[2])});
        });
}
