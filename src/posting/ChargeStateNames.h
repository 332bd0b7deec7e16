#pragma once

#include <QString>
#include <QStringList>

// The one name of each state a call's charge has in the ledger, as the clerk reads it in
// both call grids, the list behind the waiting count, the statement, its CSV and PDF, and
// the clerk command.
class ChargeStateNames
{
  public:
    // "已计费", "未计费", "待计费", "离店后通话", "离店时间不明的通话"; "无计费记录" for a call the
    // ledger does not hold (an empty state).
    static QString nameOf(const QString& state);
    static QString noLedgerName() { return QStringLiteral("无计费记录"); }
    // Every state, in the order the totals show them.
    static QStringList states();
    // The calls not charged yet that someone can still charge: by the next posting, or by
    // the clerk (late and uncertain calls).
    static QStringList waitingStates();
    // Kept with their stay's account for the clerk to post there.
    static bool isKeptForClerk(const QString& state);
};
