#pragma once

#include "FolioReconciliation.h"
#include "database/NightAuditQueries.h"

#include <QList>
#include <QString>

// A stretch of the watched hours in which the switchboard reported no call.
struct SilentStretch {
    DateTime from;
    DateTime to;
};

// The telephone's figures of one business day, and the folios set against them.
struct NightAuditReport {
    BusinessDay day;
    QString telephoneCode;

    // The switchboard's calls of the day (the history), by call type and in all; by room
    // from the ledger.
    QList<CallGroup> callsByType;
    CallGroup allCalls;
    QList<CallGroup> callsByRoom;
    // The day's calls in the ledger by state and reason; calls the ledger does not hold
    // are the history's count less the ledger's.
    QList<StateGroup> byState;
    long long callsWithoutLedger = 0;
    Decimal amountWithoutLedger;

    // The day's calls charged, their ledger amounts, and the amounts of the entries that
    // stand for them on the folios.
    long long chargedCalls = 0;
    Decimal chargedAmount;
    long long chargedWithEntry = 0;
    Decimal chargedEntryAmount;
    // Late, uncertain and awaiting-posting calls of the day, one by one.
    QList<AuditedCall> waitingCalls;
    // Calls of earlier days charged during this day.
    QList<AuditedCall> earlierCallsCharged;
    Decimal earlierCallsAmount;

    QList<FolioDifference> differences;
    // Watched stretches without a call; empty when the hotel watches none.
    QList<SilentStretch> silences;
    int silenceMinutes = 0;

    // The calls of one state in all, whatever their reason.
    std::pair<long long, Decimal> inState(const QString& state) const;
    // The calls not charged, by reason.
    QList<StateGroup> notChargedByReason() const;
    bool isConsistent() const { return differences.isEmpty(); }
};

// When the switchboard is watched: minutes without a call that count as silence (0 for
// never), between two hours of the day.
struct SilenceWatch {
    int minutes = 0;
    int fromHour = 0;
    int toHour = 24;

    // From the settings; an hour outside 0..24 is taken as its default.
    static SilenceWatch fromSettings();
    bool isOn() const { return minutes > 0 && fromHour < toHour; }
    // The stretches of [from, to) within the watched hours, a call at each time in
    // `calls` (in order), that last at least `minutes`.
    QList<SilentStretch> stretches(const QList<DateTime>& calls, const DateTime& from,
                                   const DateTime& to) const;
};

// Reads the day's figures and reconciles the day's charges with the folios.
class NightAudit
{
  public:
    explicit NightAudit(Connection& connection) : m_connection(connection), m_queries(connection) {}

    // The audit time from the settings; null when the setting is no "hh:mm".
    static std::optional<TimeOfDay> auditTime();
    // `now` ends the day's silence watch when the day is not over yet.
    bool run(const BusinessDay& day, const DateTime& now, const SilenceWatch& watch, NightAuditReport& out);
    QString lastError() const { return m_error; }
    NightAuditQueries& queries() { return m_queries; }

  private:
    bool failed(const QString& what);
    bool readCalls(NightAuditReport& out);
    bool reconcile(NightAuditReport& out);
    // The entries of the day and those near its charges posted outside it, with the other
    // charges posted at those moments appended to `charges`.
    bool readEntries(const QString& code, const BusinessDay& day, QList<AuditedCall>& charges,
                     QList<FolioEntry>& out);

    Connection& m_connection;
    NightAuditQueries m_queries;
    QString m_error;
};
