/*
 * Turns the charge states defined by HotelDb into the clerk's wording and sorts them into the
 * groups callers select by, keeping no data of its own.
 */
#include "ChargeStateNames.h"

#include "ChargeGuard.h"
#include "database/HotelDb.h"

QString ChargeStateNames::nameOf(const QString& state)
{
    if (state.isEmpty())
        return noLedgerName();
    if (state == HotelDb::postedState())
        return QStringLiteral("已计费");
    if (state == HotelDb::notChargedState())
        return QStringLiteral("未计费");
    if (state == HotelDb::pendingState())
        return QStringLiteral("待计费");
    // These two texts are also the reasons GridPosting compares against to choose the late and
    // uncertain states, so wording and state stay matched.
    if (state == HotelDb::lateState())
        return ChargeGuard::afterCheckoutText();
    if (state == HotelDb::uncertainState())
        return ChargeGuard::stayEndUnknownText();
    // A state unknown here is shown as it is stored.
    return state;
}

QStringList ChargeStateNames::states()
{
    return {HotelDb::postedState(), HotelDb::notChargedState(), HotelDb::pendingState(), HotelDb::lateState(),
            HotelDb::uncertainState()};
}

QStringList ChargeStateNames::waitingStates()
{
    return {HotelDb::pendingState(), HotelDb::lateState(), HotelDb::uncertainState()};
}

bool ChargeStateNames::isKeptForClerk(const QString& state)
{
    return state == HotelDb::lateState() || state == HotelDb::uncertainState();
}
