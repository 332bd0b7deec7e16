#include "ChargeGuard.h"

#include "database/Connection.h"

#include <QSet>

namespace
{
// Null and all-blank text both become empty, so one isEmpty() test covers them and padded account
// numbers compare equal.
QString trimmed(const Text& text)
{
    return text.value_or(QString()).trimmed();
}
} // namespace

QString ChargeGuard::reasonText(ChargeRefusal refusal)
{
    switch (refusal) {
    case ChargeRefusal::None:
    case ChargeRefusal::AlreadyPosted:
        return {};
    case ChargeRefusal::NoAmount:
        return QStringLiteral("通话无金额");
    case ChargeRefusal::VacantRoom:
        return QStringLiteral("房间无住客");
    case ChargeRefusal::AccountNotInRoom:
        return QStringLiteral("账户不属于该房间");
    case ChargeRefusal::AccountClosed:
        return QStringLiteral("账户已结账");
    case ChargeRefusal::NoCheckInTime:
        return QStringLiteral("账户没有入住时间");
    case ChargeRefusal::BeforeStay:
        return QStringLiteral("入住前的通话");
    case ChargeRefusal::AfterCheckout:
        return afterCheckoutText();
    case ChargeRefusal::StayEndUnknown:
        return stayEndUnknownText();
    case ChargeRefusal::NotStored:
        return QStringLiteral("通话尚未存入通话记录");
    case ChargeRefusal::Failed:
        return QStringLiteral("写入消费记录失败");
    }
    return {};
}

bool ChargeGuard::isNotChargeable(ChargeRefusal refusal)
{
    switch (refusal) {
    case ChargeRefusal::NoAmount:
    case ChargeRefusal::VacantRoom:
    case ChargeRefusal::AccountNotInRoom:
    case ChargeRefusal::AccountClosed:
    case ChargeRefusal::NoCheckInTime:
    case ChargeRefusal::BeforeStay:
    case ChargeRefusal::AfterCheckout:
    case ChargeRefusal::StayEndUnknown:
        return true;
    default:
        return false;
    }
}

ChargeRefusal ChargeGuard::write(const QString& ledgerId, const ExpenseEntry& entry, const Stay& stay,
                                 const DateTimeV& callTime, EndedStays endedStays)
{
    m_failure.clear();
    if (ledgerId.isEmpty())
        return ChargeRefusal::NotStored;
    int claimedRows = -1;
    if (const ChargeRefusal refusal = check(ledgerId, entry, stay, callTime, endedStays, claimedRows);
        refusal != ChargeRefusal::None)
        return refusal;
    const ChargeRefusal claimRefusal = claimedRows < 0    ? claim(ledgerId, entry)
                                       : claimedRows == 0 ? whyNotClaimed(ledgerId)
                                                          : ChargeRefusal::None;
    if (claimRefusal != ChargeRefusal::None)
        return claimRefusal;
    ExpenseEntry sound = entry;
    sound.acno = trimmed(entry.acno);
    if (m_db.insertExpense(sound) != Connection::Ok)
        return failed();
    return ChargeRefusal::None;
}

ChargeRefusal ChargeGuard::checkCall(const ExpenseEntry& entry, const Stay& stay, const DateTimeV& callTime,
                                     EndedStays endedStays)
{
    if (!entry.expenditure)
        return ChargeRefusal::NoAmount;
    if (trimmed(entry.acno).isEmpty() || trimmed(entry.acno) != trimmed(stay.acno))
        return ChargeRefusal::VacantRoom;
    if (!stay.start)
        return ChargeRefusal::NoCheckInTime;
    if (!callTime || *callTime <= *stay.start)
        return ChargeRefusal::BeforeStay;
    if (stay.hasEnded() && *callTime > *stay.end)
        return ChargeRefusal::VacantRoom;
    if (stay.hasEnded() && stay.lastSeenOpen && *callTime > *stay.lastSeenOpen &&
        endedStays != EndedStays::ClerkCharges)
        return ChargeRefusal::StayEndUnknown;
    return ChargeRefusal::None;
}

// An ended stay's account open again under a later check-in is a later guest's, its number
// used again: only the clerk puts the call there. Open without one, the stay ended on this
// row only (the row was removed) and the guest is still there.
bool ChargeGuard::asksUsedAgain(const AccountStanding& standing, const Stay& stay, EndedStays endedStays)
{
    return standing.inRoom && standing.open && stay.hasEnded() && endedStays != EndedStays::ClerkCharges;
}

ChargeRefusal ChargeGuard::checkStanding(const AccountStanding& standing, const Stay& stay, bool usedAgain,
                                         EndedStays endedStays)
{
    if (!standing.inRoom)
        return ChargeRefusal::AccountNotInRoom;
    if (asksUsedAgain(standing, stay, endedStays) && usedAgain)
        return ChargeRefusal::AfterCheckout;
    if (standing.open)
        return ChargeRefusal::None;
    if (!stay.hasEnded())
        return ChargeRefusal::AccountClosed;
    return endedStays == EndedStays::Keep ? ChargeRefusal::AfterCheckout : ChargeRefusal::None;
}

// The account is read in the unit that writes the entry: an account closed a moment ago,
// after the mapping was refreshed, takes no charge. An open account's call is claimed in the
// same statement; a refusal after that claim is undone with the caller's unit.
ChargeRefusal ChargeGuard::check(const QString& ledgerId, const ExpenseEntry& entry, const Stay& stay,
                                 const DateTimeV& callTime, EndedStays endedStays, int& claimedRows)
{
    if (const ChargeRefusal refusal = checkCall(entry, stay, callTime, endedStays);
        refusal != ChargeRefusal::None)
        return refusal;
    AccountStanding standing;
    if (m_db.accountStandingAndClaim(entry.acno, stay.room, ledgerId, entry.expense_time, trimmed(entry.acno),
                                     entry.room, standing, claimedRows) != Connection::Ok)
        return failed();
    bool usedAgain = false;
    if (asksUsedAgain(standing, stay, endedStays) &&
        m_db.accountUsedAgain(entry.acno, stay.start, usedAgain) != Connection::Ok)
        return failed();
    return checkStanding(standing, stay, usedAgain, endedStays);
}

// The checks of write(), made twice: by the database, in the one statement that reads each
// account and claims and writes the calls it takes, and here, on the standing it read. Should
// the two disagree on any call, nothing is decided and the caller rolls the unit back.
bool ChargeGuard::writeAll(QList<ChargeRequest>& requests, EndedStays endedStays)
{
    m_failure.clear();
    QList<qsizetype> writing;
    QList<ChargeWrite> writes;
    QSet<QString> named;
    for (qsizetype k = 0; k < requests.size(); ++k) {
        ChargeRequest& r = requests[k];
        r.refusal = ChargeRefusal::None;
        if (r.ledgerId.isEmpty() || named.contains(r.ledgerId)) {
            r.refusal = ChargeRefusal::NotStored;
            continue;
        }
        named.insert(r.ledgerId);
        r.refusal = checkCall(r.entry, r.stay, r.callTime, endedStays);
        if (r.refusal != ChargeRefusal::None)
            continue;
        // A closed account takes an ended stay's late call where the hotel or the clerk says
        // so, and a stay seen open is taken as ended a moment ago.
        const bool endedNow =
            !r.stay.hasEnded() && r.endedIfClosed &&
            checkCall(r.entry, *r.endedIfClosed, r.callTime, endedStays) == ChargeRefusal::None;
        ChargeWrite w;
        w.ledgerId = r.ledgerId;
        w.entry = r.entry;
        w.entry.acno = trimmed(r.entry.acno);
        w.claimAcno = trimmed(r.entry.acno);
        w.claimRoom = r.entry.room;
        w.lastCall = r.lastCall;
        w.standingRoom = r.stay.room;
        w.checkIn = r.stay.start;
        w.refusedIfUsedAgain = r.stay.hasEnded() && endedStays != EndedStays::ClerkCharges;
        w.closedAccountTakes = (r.stay.hasEnded() || endedNow) && endedStays != EndedStays::Keep;
        writing << k;
        writes << w;
    }
    QList<ChargeStanding> standings;
    if (m_db.claimAndWriteCharges(writes, standings) != Connection::Ok) {
        failed();
        return false;
    }
    for (qsizetype w = 0; w < writing.size(); ++w) {
        ChargeRequest& r = requests[writing[w]];
        const ChargeStanding& s = standings[w];
        r.refusal = checkStanding(s.account, r.stay, s.usedAgain, endedStays);
        if (r.refusal == ChargeRefusal::AccountClosed && r.endedIfClosed) {
            r.stay = *r.endedIfClosed;
            r.refusal = checkCall(r.entry, r.stay, r.callTime, endedStays);
            if (r.refusal == ChargeRefusal::None)
                r.refusal = checkStanding(s.account, r.stay, s.usedAgain, endedStays);
        }
        if (s.takes != (r.refusal == ChargeRefusal::None) || (s.written && !s.takes)) {
            m_failure = QStringLiteral("charge checks disagree on call %1").arg(r.ledgerId);
            return false;
        }
        // Taken, but not claimed: posted before, or by another posting since the unit began.
        if (r.refusal == ChargeRefusal::None && !s.written)
            r.refusal = s.inLedger ? ChargeRefusal::AlreadyPosted : ChargeRefusal::NotStored;
    }
    return true;
}

// A second poster of the same call, here or on another workstation, finds it taken.
ChargeRefusal ChargeGuard::claim(const QString& ledgerId, const ExpenseEntry& entry)
{
    if (m_db.claimPending(ledgerId, entry.expense_time, trimmed(entry.acno), entry.room) != Connection::Ok)
        return failed();
    if (m_db.connection().rowsAffected() > 0)
        return ChargeRefusal::None;
    return whyNotClaimed(ledgerId);
}

ChargeRefusal ChargeGuard::whyNotClaimed(const QString& ledgerId)
{
    Text state;
    if (m_db.postingState(ledgerId, state) == Connection::Ok && state == HotelDb::postedState())
        return ChargeRefusal::AlreadyPosted;
    return ChargeRefusal::NotStored;
}

// Copies the error text at once, before the caller's next database calls.
ChargeRefusal ChargeGuard::failed()
{
    m_failure = m_db.lastError();
    return ChargeRefusal::Failed;
}
