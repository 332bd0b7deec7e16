#pragma once

#include "database/HotelDb.h"

#include <QList>
#include <QString>
#include <optional>

// The stay a call is charged to: its account, its room and when it began; a stay that has
// ended also says when the interface saw it end and, when that was not at once, when it
// last saw it open (null: the end was seen at once).
struct Stay {
    Text acno;
    Text room;
    DateTimeV start;
    DateTimeV end;
    DateTimeV lastSeenOpen;
    bool hasEnded() const { return end.has_value(); }
};

// Why a call's expense entry was not written. AfterCheckout: the call belongs to a stay
// whose account has closed since; AlreadyPosted: another posting charged it first;
// NotStored: the call is not in the ledger yet, so charging it could charge it twice.
enum class ChargeRefusal {
    None,
    NoAmount,
    VacantRoom,
    AccountNotInRoom,
    AccountClosed,
    NoCheckInTime,
    BeforeStay,
    AfterCheckout,
    // Made between the last time the stay was seen open and the first time it was seen
    // ended: whether the guest was still there is not known, so only the clerk decides.
    StayEndUnknown,
    AlreadyPosted,
    NotStored,
    Failed
};

// One call's charge for ChargeGuard::writeAll, and what became of it.
struct ChargeRequest {
    QString ledgerId;
    ExpenseEntry entry;
    Stay stay;
    DateTimeV callTime;
    // The stay as ended a moment ago, charged when its account is found closed while the
    // stay was seen open: the guest checked out after the call.
    std::optional<Stay> endedIfClosed;
    // The mapping row's figures the charge leaves.
    LastCallFigures lastCall;
    ChargeRefusal refusal = ChargeRefusal::None;
};

// The one door through which an expense entry reaches mecount. Inside the caller's unit
// of work it checks the entry's account against fcount (not blank, the call's room,
// open), its amount and that the call falls within the stay, claims the call in the
// ledger, and only then writes the entry. On a refusal no entry is written and the caller
// rolls the unit back, a claim made with the account's check with it.
class ChargeGuard
{
  public:
    // Whether an ended stay's closed account may still take the call: Charge for a late
    // call, the hotel's setting; ClerkCharges also for a call made while the stay may have
    // ended, which only the clerk decides.
    enum class EndedStays { Keep, Charge, ClerkCharges };

    explicit ChargeGuard(HotelDb& db) : m_db(db) {}

    // The call is named by its ledger id; an empty id is refused, as nothing would keep it
    // from being charged again.
    ChargeRefusal write(const QString& ledgerId, const ExpenseEntry& entry, const Stay& stay,
                        const DateTimeV& callTime, EndedStays endedStays);
    // The same for many calls in one statement, each request's refusal set as write() would
    // set it (a request naming a call an earlier one names is refused as NotStored); the
    // sound ones are claimed and written with their mapping rows' figures. False when the
    // database failed the statement, or decided a call otherwise than the guard: the caller
    // rolls the unit back, nothing is decided.
    [[nodiscard]] bool writeAll(QList<ChargeRequest>& requests, EndedStays endedStays);
    // The database's words for a Failed refusal.
    const QString& failure() const { return m_failure; }

    // In the clerk's words; empty for None.
    static QString reasonText(ChargeRefusal refusal);
    static QString afterCheckoutText() { return QStringLiteral("离店后通话"); }
    static QString stayEndUnknownText() { return QStringLiteral("离店时间不明的通话"); }
    // Refusals that settle the call until the clerk or the hotel's data change.
    static bool isNotChargeable(ChargeRefusal refusal);

  private:
    // What needs no database: the amount, the account against the stay, the call's time.
    static ChargeRefusal checkCall(const ExpenseEntry& entry, const Stay& stay, const DateTimeV& callTime,
                                   EndedStays endedStays);
    // What the account's standing says; usedAgain is only asked of an ended stay's open account.
    static ChargeRefusal checkStanding(const AccountStanding& standing, const Stay& stay, bool usedAgain,
                                       EndedStays endedStays);
    static bool asksUsedAgain(const AccountStanding& standing, const Stay& stay, EndedStays endedStays);
    // claimedRows: what the account's check claimed (see HotelDb::accountStandingAndClaim).
    ChargeRefusal check(const QString& ledgerId, const ExpenseEntry& entry, const Stay& stay,
                        const DateTimeV& callTime, EndedStays endedStays, int& claimedRows);
    ChargeRefusal claim(const QString& ledgerId, const ExpenseEntry& entry);
    // A claim that changed no row: another posting's, or a call not in the ledger.
    ChargeRefusal whyNotClaimed(const QString& ledgerId);
    ChargeRefusal failed();

    HotelDb& m_db;
    QString m_failure;
};
