/*
 * Builds the telephone report of one business day and sets the day's charges against the folio
 * entries. NightAudit::run resets the report, lets readCalls fill the totals and then reconcile
 * compare charges with entries, and looks for silences last, only when the watch is on. The
 * queries share one connection, and the first that fails ends the run with its message in m_error,
 * leaving the report partly filled. The helpers at the top do the clock arithmetic across midnight
 * that the silence watch and the entry ranges depend on.
 */
#include "NightAudit.h"

#include "ChargeStateNames.h"
#include "ExpenseItems.h"
#include "database/Connection.h"
#include "database/HotelDb.h"
#include "host/Settings.h"

#include <QSet>
#include <algorithm>

namespace
{
// Division truncates toward zero, so a negative remainder borrows a day. 00:00:01 moved by
// -2,000,000 gives total -1,000,000, which becomes 86,399,000,000 with days -1: 23:59:59 of the
// day before. After that, total lies within one day and the fields given to fromHms are in range.
DateTime shifted(const DateTime& t, long long micros)
{
    long long total = t.time().micros() + micros;
    long long days = total / 86'400'000'000LL;
    total %= 86'400'000'000LL;
    if (total < 0) {
        total += 86'400'000'000LL;
        --days;
    }
    const long long seconds = total / 1'000'000;
    return DateTime(t.date().addDays(days), *TimeOfDay::fromHms(int(seconds / 3600), int(seconds / 60 % 60),
                                                                int(seconds % 60), int(total % 1'000'000)));
}

// Hour 24 becomes the next date's midnight, so a watch up to 24 covers the whole evening. The hour
// must not be negative, as the result of fromHms is dereferenced unchecked.
DateTime atHour(QDate date, int hour)
{
    return hour >= 24 ? DateTime(date.addDays(1), TimeOfDay())
                      : DateTime(date, *TimeOfDay::fromHms(hour, 0, 0));
}

// Whole minutes, the rest cut off: from 23:59:30 to 00:29:29 the next day is 29, which does not
// reach a limit of 30.
long long minutesBetween(const DateTime& a, const DateTime& b)
{
    const long long days = b.date().toJulianDay() - a.date().toJulianDay();
    return (days * 86'400'000'000LL + b.time().micros() - a.time().micros()) / 60'000'000LL;
}

int hourWithin(const Setting<int>& setting)
{
    const int hour = setting.read();
    return hour >= 0 && hour <= 24 ? hour : setting.defaultValue();
}
} // namespace

// A state can stand in several groups, one for each reason, so they are added up; a state with no
// group gives zero.
std::pair<long long, Decimal> NightAuditReport::inState(const QString& state) const
{
    std::pair<long long, Decimal> sum;
    for (const StateGroup& g : byState)
        if (g.state == state) {
            sum.first += g.calls;
            sum.second = sum.second + g.amount;
        }
    return sum;
}

QList<StateGroup> NightAuditReport::notChargedByReason() const
{
    QList<StateGroup> out;
    for (const StateGroup& g : byState)
        if (g.state == HotelDb::notChargedState())
            out << g;
    return out;
}

// A negative number of minutes becomes 0, which turns the watch off.
SilenceWatch SilenceWatch::fromSettings()
{
    return {std::max(0, Settings::SilenceMinutes.read()), hourWithin(Settings::SilenceFromHour),
            hourWithin(Settings::SilenceToHour)};
}

// The calls must be in ascending order for the binary search. Each date's watched hours are cut to
// [from, to) and searched on their own. With hours 8 to 12, a limit of 60 and calls at 08:30,
// 10:00 and 10:20, the gaps are 30, 90, 20 and 100 minutes, giving 08:30 to 10:00 and 10:20 to
// 12:00.
QList<SilentStretch> SilenceWatch::stretches(const QList<DateTime>& calls, const DateTime& from,
                                             const DateTime& to) const
{
    QList<SilentStretch> out;
    if (!isOn() || !(from < to))
        return out;
    for (QDate date = from.date(); date <= to.date(); date = date.addDays(1)) {
        const DateTime start = std::max(from, atHour(date, fromHour));
        const DateTime end = std::min(to, atHour(date, toHour));
        // Nothing is left of a date when `from` lies after its watched hours, or when `to` is
        // exactly its midnight.
        if (!(start < end))
            continue;
        // A stretch that runs on past midnight into the next watched hours is one.
        const auto add = [&out](const DateTime& a, const DateTime& b) {
            if (!out.isEmpty() && out.last().to == a)
                out.last().to = b;
            else
                out.append({a, b});
        };
        // Starting at the window's start counts the silence before the first call; the check after
        // the loop counts the one after the last.
        DateTime last = start;
        auto it = std::lower_bound(calls.begin(), calls.end(), start);
        for (; it != calls.end() && *it < end; ++it) {
            if (minutesBetween(last, *it) >= minutes)
                add(last, *it);
            last = std::max(last, *it);
        }
        if (minutesBetween(last, end) >= minutes)
            add(last, end);
    }
    return out;
}

// A blank setting means midnight and is no error.
std::optional<TimeOfDay> NightAudit::auditTime()
{
    const QString text = Settings::AuditTime.read().trimmed();
    if (text.isEmpty())
        return TimeOfDay();
    return TimeOfDay::parse(text);
}

// Returns false so that a caller can return it directly. Call it right after the failed query,
// before another one can replace the last error.
bool NightAudit::failed(const QString& what)
{
    m_error = QStringLiteral("%1：%2").arg(what, m_queries.lastError());
    return false;
}

bool NightAudit::run(const BusinessDay& day, const DateTime& now, const SilenceWatch& watch,
                     NightAuditReport& out)
{
    out = {};
    out.day = day;
    m_error.clear();
    if (!readCalls(out) || !reconcile(out))
        return false;
    out.silenceMinutes = watch.minutes;
    if (watch.isOn()) {
        QList<DateTime> times;
        if (m_queries.callTimes(day, times) != Connection::Ok)
            return failed(QStringLiteral("读取通话时间失败"));
        // Ending at `now` keeps hours still to come from counting as silence.
        out.silences = watch.stretches(times, day.from, std::min(day.to, now));
    }
    return true;
}

bool NightAudit::readCalls(NightAuditReport& out)
{
    if (m_queries.callsByType(out.day, out.callsByType) != Connection::Ok)
        return failed(QStringLiteral("读取通话合计失败"));
    for (const CallGroup& g : std::as_const(out.callsByType)) {
        out.allCalls.calls += g.calls;
        out.allCalls.seconds += g.seconds;
        out.allCalls.amount = out.allCalls.amount + g.amount;
    }
    if (m_queries.callsByRoom(out.day, out.callsByRoom) != Connection::Ok)
        return failed(QStringLiteral("读取各房间合计失败"));
    if (m_queries.callsByState(out.day, out.byState) != Connection::Ok)
        return failed(QStringLiteral("读取计费状态失败"));
    long long ledgerCalls = 0;
    Decimal ledgerAmount;
    for (const StateGroup& g : std::as_const(out.byState)) {
        ledgerCalls += g.calls;
        ledgerAmount = ledgerAmount + g.amount;
    }
    // With 120 calls in the history and 117 in the ledger, 3 are without a ledger row, and the
    // amount is the difference of the two sums. When the counts leave none, the amount is cleared
    // too.
    out.callsWithoutLedger = std::max(0LL, out.allCalls.calls - ledgerCalls);
    out.amountWithoutLedger = out.allCalls.amount + Decimal::fromInt(-1) * ledgerAmount;
    if (out.callsWithoutLedger == 0)
        out.amountWithoutLedger = Decimal();
    if (m_queries.callsInStates(out.day, ChargeStateNames::waitingStates(), out.waitingCalls) !=
        Connection::Ok)
        return failed(QStringLiteral("读取待处理通话失败"));
    return true;
}

bool NightAudit::reconcile(NightAuditReport& out)
{
    out.telephoneCode =
        HotelDb(m_connection).systemValue(ExpenseItems::parameterKey()).value_or(QString()).trimmed();
    QList<AuditedCall> charges;
    if (m_queries.postedCalls(out.day, out.day.from, out.day.to, charges) != Connection::Ok)
        return failed(QStringLiteral("读取计费记录失败"));
    // readEntries appends further charges behind these. The reconciliation gets the whole list,
    // but the figures below may count only this first part.
    const qsizetype audited = charges.size();
    QList<FolioEntry> entries;
    if (!readEntries(out.telephoneCode, out.day, charges, entries))
        return false;
    const FolioReconciliation reconciliation(charges, audited, entries, out.day.from, out.day.to);
    out.differences = reconciliation.differences();
    for (const AuditedCall& c : charges.first(audited)) {
        const DateTimeV when = c.callTime();
        // The time of the call decides, not that of posting, and the day's end is exclusive. In a
        // day from 06:00 to 06:00, a call at 05:59 before its start is an earlier one. A call
        // without a time, or after the day, enters neither sum.
        const bool ofTheDay = when && *when >= out.day.from && *when < out.day.to;
        if (ofTheDay) {
            ++out.chargedCalls;
            out.chargedAmount = out.chargedAmount + c.teltotal.value_or(Decimal());
            const auto entry = reconciliation.entryOfCharge().constFind(c.id);
            if (entry != reconciliation.entryOfCharge().cend()) {
                ++out.chargedWithEntry;
                out.chargedEntryAmount = out.chargedEntryAmount + entry->expenditure.value_or(Decimal());
            }
        } else if (when && *when < out.day.from) {
            out.earlierCallsCharged << c;
            out.earlierCallsAmount = out.earlierCallsAmount + c.teltotal.value_or(Decimal());
        }
    }
    return true;
}

// The period's entries, and those near the charges of the day's calls that were posted
// outside it; each stretch of time read once.
bool NightAudit::readEntries(const QString& code, const BusinessDay& day, QList<AuditedCall>& charges,
                             QList<FolioEntry>& out)
{
    constexpr long long tolerance = FolioReconciliation::SameMomentMicros;
    // Widened on both sides, so that an entry written just across the day's boundary is still
    // read.
    const DateTime from = shifted(day.from, -tolerance);
    const DateTime to = shifted(day.to, tolerance);
    QList<std::pair<DateTime, DateTime>> ranges{{from, to}};
    QList<DateTime> outside;
    for (const AuditedCall& c : charges)
        if (c.postedAt && (*c.postedAt < from || *c.postedAt > to))
            outside << *c.postedAt;
    // In time order, a new range can overlap only the last one added.
    std::sort(outside.begin(), outside.end());
    for (const DateTime& t : std::as_const(outside)) {
        DateTime low = shifted(t, -tolerance);
        DateTime high = shifted(t, tolerance);
        if (low <= to && high >= from)
            continue;
        if (high >= from && high <= to)
            high = shifted(from, -1);
        if (low <= to && low >= from)
            low = shifted(to, 1);
        // Overlapping ranges become one, or their entries would be read into the list twice. The
        // size check keeps the day's own range, the first, from being extended.
        if (ranges.size() > 1 && low <= ranges.last().second)
            ranges.last().second = std::max(ranges.last().second, high);
        else
            ranges.append({low, high});
    }
    QSet<QString> known;
    for (const AuditedCall& c : std::as_const(charges))
        known.insert(c.id);
    for (const auto& [low, high] : std::as_const(ranges)) {
        if (m_queries.telephoneEntries(code, low, high, out) != Connection::Ok)
            return failed(QStringLiteral("读取消费记录失败"));
        QList<AuditedCall> others;
        if (m_queries.chargesPostedWithin(low, high, others) != Connection::Ok)
            return failed(QStringLiteral("读取计费记录失败"));
        for (AuditedCall& c : others)
            if (!known.contains(c.id)) {
                // Recorded at once, so that a charge found again in a later range is not appended
                // a second time.
                known.insert(c.id);
                charges << std::move(c);
            }
    }
    return true;
}
