#pragma once

#include "records/Value.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

class Connection;

// A business day: from the hotel's audit time on `day` to the same time on the next day,
// the end left out.
struct BusinessDay {
    QDate day;
    DateTime from;
    DateTime to;

    static BusinessDay of(QDate day, TimeOfDay auditTime);
    // The business day that `moment` falls in.
    static BusinessDay containing(const DateTime& moment, TimeOfDay auditTime);
};

// Calls, their duration in whole seconds and their amount under one key (a call type, a
// room, or all).
struct CallGroup {
    QString key;
    long long calls = 0;
    long long seconds = 0;
    Decimal amount;
};

// The ledger's calls of one state and reason.
struct StateGroup {
    QString state;
    QString reason;
    long long calls = 0;
    Decimal amount;
};

// A ledger row with what the audit shows of it.
struct AuditedCall {
    QString id;
    Date teldate;
    Time teltime;
    Text telno;
    Text telsno;
    Dec teltotal;
    QString state;
    Text reason;
    Text acno;
    Text room;
    DateTimeV postedAt;

    DateTimeV callTime() const;
};

// An expense entry as it stands on the folio.
struct FolioEntry {
    Text acno;
    Text room;
    DateTimeV expenseTime;
    Dec expenditure;
    Text cashier;
};

// The statements of the night audit. Calls belong to the day by their own date and time;
// charges by the time they were posted, which is their entry's expense_time.
class NightAuditQueries
{
  public:
    explicit NightAuditQueries(Connection& connection) : m_connection(connection) {}
    QString lastError() const;
    // Told each statement before it runs, with its bound values: for checking the plans
    // the engines choose.
    using StatementObserver = std::function<void(const QString& sql, const QList<Value>& binds)>;
    void setStatementObserver(StatementObserver observer) { m_observer = std::move(observer); }

    // The history's calls of the day, by call type (trimmed; empty for none).
    int callsByType(const BusinessDay& day, QList<CallGroup>& out);
    // The ledger's calls of the day by the room they were charged or refused to; a call
    // without a room under "#" and its extension.
    int callsByRoom(const BusinessDay& day, QList<CallGroup>& out);
    // The ledger's calls of the day by state and reason (empty for none).
    int callsByState(const BusinessDay& day, QList<StateGroup>& out);
    // The ledger's calls of the day in the states named, in call order.
    int callsInStates(const BusinessDay& day, const QStringList& states, QList<AuditedCall>& out);
    // Posted calls: those of the day, and those posted from `postedFrom` up to `postedTo`
    // (end left out), each once.
    int postedCalls(const BusinessDay& day, const DateTime& postedFrom, const DateTime& postedTo,
                    QList<AuditedCall>& out);
    // Posted calls with a posting time from `from` to `to`, both included.
    int chargesPostedWithin(const DateTime& from, const DateTime& to, QList<AuditedCall>& out);
    // Entries under the telephone code (stored codes compared trimmed) with an expense_time
    // from `from` to `to`, both included.
    int telephoneEntries(const QString& code, const DateTime& from, const DateTime& to,
                         QList<FolioEntry>& out);
    // The time of each call of the day, in order.
    int callTimes(const BusinessDay& day, QList<DateTime>& out);

  private:
    QString dayFilter(const QString& alias) const;
    QList<Value> dayBinds(const BusinessDay& day) const;
    QString moneySum(const QString& expression) const;
    QString ledgerAccountColumns();
    int readCalls(const QString& where, const QList<Value>& binds, QList<AuditedCall>& out);
    int select(const QString& sql, const QList<Value>& binds, const QList<ColumnType>& types,
               const std::function<void(QList<Value>&&)>& perRow);

    Connection& m_connection;
    std::optional<bool> m_ledgerAccount;
    StatementObserver m_observer;
};
