#pragma once

#include "records/Value.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>
#include <utility>

class Connection;

// A stay the interface knows on a room or an extension, as a statement offers it: the
// mapping's current stay, or one kept in tel_stay. The account is trimmed.
struct StatementStay {
    Text acno;
    DateTime checkIn;
    // The last time it was seen open and the first time it was seen ended, by the database's
    // clock; the real end lies between them. lastSeenOpen is null for a stay kept ended
    // without it; endedAt is null while it was not seen ended.
    DateTimeV lastSeenOpen;
    DateTimeV endedAt;
    // Where its calls end: the end seen or the next check-in on the same extensions,
    // whichever comes first; null while it may still run.
    DateTimeV callsEnd;
    // The mapping names it now.
    bool current = false;

    bool hasEnded() const { return endedAt.has_value(); }
};

// Whose calls a statement covers: a room (all its extensions) or one extension, with the
// account and stay start the mapping holds for it.
struct StatementSubject {
    QString room;
    QStringList extensions;
    Text acno;
    // The current stay's start (the mapping's acnotime); null when the mapping has none.
    DateTimeV stayStart;
    // The room or extension has a row in frt_roomtel.
    bool mapped = false;
    // Every stay known on its extensions, the latest check-in first.
    QList<StatementStay> stays;

    const StatementStay* currentStay() const;
};

struct StatementQuery {
    QStringList extensions;
    DateTime from;
    DateTime to;
    // The account of the stay from stayStart to stayEnd (null: still open): shown for a
    // posted call of that stay when the ledger keeps no account of its own.
    Text stayAcno;
    DateTimeV stayStart;
    DateTimeV stayEnd;
};

struct StatementCall {
    Date teldate;
    Time teltime;
    Text telno;
    Text telname;
    Text telsno;
    Time telthtime;
    Text teltype;
    Dec teltotal;
    // The ledger's state and reason; state is null for a call the ledger does not hold.
    Text state;
    Text reason;
    // The account and room the call was charged to, when posted.
    Text acno;
    Text room;
};

// Calls and amounts of one group (a call type, or all), by charge state.
struct StatementTotal {
    QString teltype;
    long long calls = 0;
    long long seconds = 0;
    Decimal amount;
    long long posted = 0;
    Decimal postedAmount;
    long long notCharged = 0;
    Decimal notChargedAmount;
    long long pending = 0;
    Decimal pendingAmount;
    long long late = 0;
    Decimal lateAmount;
    long long uncertain = 0;
    Decimal uncertainAmount;

    // The calls and amount in one ledger state; none for a state the totals do not keep.
    std::pair<long long, Decimal> inState(const QString& state) const;
};

struct StatementTotals {
    QList<StatementTotal> types;
    StatementTotal all;
};

// Calls and their amount in one day ("yyyy-mm-dd") or one hour ("hh").
struct StatementPoint {
    QString key;
    long long calls = 0;
    Decimal amount;
};

// The call statement a clerk shows a guest: the calls of a room or an extension in a
// period with their charge state, read a page at a time, and totals computed by the
// database over the whole period. Every statement's outside values are bound.
class CallStatement
{
  public:
    explicit CallStatement(Connection& connection) : m_connection(connection) {}

    // NotFound (100) when the mapping has no such room; the subject then has no extensions.
    int subjectForRoom(const QString& room, StatementSubject& out);
    // An extension is listed whether the mapping knows it or not: its calls may be the
    // very ones that could not be charged for that reason.
    int subjectForExtension(const QString& telno, StatementSubject& out);
    // The current stay up to `now`; the last week when the mapping knows no stay start.
    static StatementQuery defaultQuery(const StatementSubject& subject, const DateTime& now);
    // From the stay's check-in to the end of its calls, or to `now` while it may still run.
    static StatementQuery queryForStay(const StatementSubject& subject, const StatementStay& stay,
                                       const DateTime& now);
    // The accounts of the subject's stays that have calls possible in the period, in the
    // order of their check-ins.
    static QStringList accountsWithin(const StatementSubject& subject, const DateTime& from,
                                      const DateTime& to, const DateTime& now);

    // Calls in date and time order, `limit` of them from `offset` on.
    int page(const StatementQuery& query, int offset, int limit, QList<StatementCall>& out);
    int totals(const StatementQuery& query, StatementTotals& out);
    // By hour when the period lies within one day, by day otherwise; only days and hours
    // with calls.
    int series(const StatementQuery& query, QList<StatementPoint>& out);
    static bool byHour(const StatementQuery& query) { return query.from.date() == query.to.date(); }

    QString lastError() const;

  private:
    int loadStays(StatementSubject& subject);
    QString filter(const QString& alias, const StatementQuery& query) const;
    QList<Value> filterBinds(const StatementQuery& query) const;
    QString moneySum(const QString& expression) const;
    bool ledgerKeepsAccount();

    Connection& m_connection;
    std::optional<bool> m_ledgerAccount;
};
