#pragma once

#include "database/NightAuditQueries.h"

#include <QHash>
#include <QList>
#include <optional>

// How the folio differs from what the interface charged.
enum class FolioDifferenceKind {
    EntryMissing,   // charged, but no entry stands for it
    AmountDiffers,  // its entry's amount was changed
    AccountDiffers, // its entry was moved to another account
    TimeDiffers,    // its entry's time was changed
    NotWritten      // an entry under the telephone code the interface did not write
};

struct FolioDifference {
    FolioDifferenceKind kind;
    std::optional<AuditedCall> charge;
    std::optional<FolioEntry> entry;

    // In the night auditor's words.
    static QString kindText(FolioDifferenceKind kind);
};

// The interface's charges set against the expense entries under the telephone code. A
// charge's entry has the charge's account and an expense_time within a second of the
// charge's posting time (the guard writes both from the same reading of the clock; a
// column of whole seconds rounds it). Pairs are found in this order, the nearest in time
// first: same account, time and amount; same account and time (amount changed); same time
// and amount (account changed); same account and amount (time changed within the period).
// What is left is a charge without an entry, or an entry the interface did not write.
class FolioReconciliation
{
  public:
    // Within a second of each other: the same reading of the clock.
    static constexpr long long SameMomentMicros = 1'000'000;

    // The first `audited` charges are the period's; the others, charges of other periods
    // posted at the same moments, only take their own entries out of the way. `entries`
    // may reach beyond [from, to) by the tolerance at either end, and hold entries near
    // charges posted outside it; such an entry left over belongs to another period and is
    // not named.
    FolioReconciliation(const QList<AuditedCall>& charges, qsizetype audited,
                        const QList<FolioEntry>& entries, const DateTime& from, const DateTime& to);

    const QList<FolioDifference>& differences() const { return m_differences; }
    // The entry paired with each charge, by ledger id.
    const QHash<QString, FolioEntry>& entryOfCharge() const { return m_entryOfCharge; }

  private:
    enum class Pass { Same, Amount, Account, Time };
    void pair(Pass pass);
    bool fits(Pass pass, const AuditedCall& charge, const FolioEntry& entry) const;

    const QList<AuditedCall>& m_charges;
    const QList<FolioEntry>& m_entries;
    QList<int> m_entryOf; // per charge, its entry's index or -1
    QList<bool> m_entryUsed;
    QList<FolioDifference> m_differences;
    QHash<QString, FolioEntry> m_entryOfCharge;
};
