/*
 * Turns a finished night audit report into titled tables of ready-made strings, so whatever shows
 * them needs no formatting of its own. The list builder calls one local function per table, and
 * these share small helpers that render missing values as empty cells and send money and durations
 * through the two public formatters. Totals are taken from the report rather than added up from
 * the rows here. Nothing is kept between calls. Each row's cells must follow the order of its
 * table's headers, since position alone ties them together.
 */
#include "NightAuditTables.h"

#include "ChargeStateNames.h"
#include "database/HotelDb.h"

namespace
{
QString text(const Text& t)
{
    return t.value_or(QString()).trimmed();
}

// Cuts the text after the seconds, 19 characters as in "2026-12-30 00:00:00", so fractions of a
// second do not show; a missing time gives an empty cell.
QString when(const DateTimeV& t)
{
    return t ? t->toString().left(19) : QString();
}

QString minute(const DateTime& t)
{
    return t.toString().left(16);
}

QString callWhen(const AuditedCall& c)
{
    return when(c.callTime());
}

// A missing amount stays an empty cell, which keeps it distinct from a real zero.
QString amountOf(const Dec& d)
{
    return d ? NightAuditTables::amount(*d) : QString();
}

// A key starting with # carries an extension in place of a room: "#8101" becomes "分机 8101（无房间）".
// Other keys are shown as they are.
QString roomName(const QString& key)
{
    if (key.startsWith(u'#'))
        return QStringLiteral("分机 %1（无房间）").arg(key.mid(1));
    return key;
}

// The four cells match the headers of both the type and the room table, so a column changed in one
// of them has to be changed here and in the other.
QStringList groupCells(const CallGroup& g, const QString& name)
{
    return {name, QString::number(g.calls), NightAuditTables::duration(g.seconds),
            NightAuditTables::amount(g.amount)};
}

// A stored reason wins. Without one, a pending call reads "尚未计费" and a call in another state falls
// back on that state's name, so the reason column still says something.
QString reasonOf(const AuditedCall& c)
{
    const QString reason = text(c.reason);
    if (reason.isEmpty())
        return c.state == HotelDb::pendingState() ? QStringLiteral("尚未计费")
                                                  : ChargeStateNames::nameOf(c.state);
    return reason;
}

AuditTable typesTable(const NightAuditReport& r)
{
    AuditTable t{QStringLiteral("交换机报告的通话（按类型）"),
                 {QStringLiteral("类型"), QStringLiteral("通话次数"), QStringLiteral("通话时长"),
                  QStringLiteral("话费金额")},
                 {}};
    for (const CallGroup& g : r.callsByType)
        t.rows << groupCells(g, g.key.isEmpty() ? QStringLiteral("其他") : g.key);
    // Taken before the total is appended, so it is the index that row is about to get: with three
    // type rows it is 3.
    t.totalRow = int(t.rows.size());
    t.rows << groupCells(r.allCalls, QStringLiteral("合计"));
    return t;
}

AuditTable roomsTable(const NightAuditReport& r)
{
    AuditTable t{QStringLiteral("通话（按房间）"),
                 {QStringLiteral("房间"), QStringLiteral("通话次数"), QStringLiteral("通话时长"),
                  QStringLiteral("话费金额")},
                 {}};
    for (const CallGroup& g : r.callsByRoom)
        t.rows << groupCells(g, roomName(g.key));
    return t;
}

AuditTable statesTable(const NightAuditReport& r)
{
    AuditTable t{QStringLiteral("计费状态"),
                 {QStringLiteral("状态"), QStringLiteral("通话次数"), QStringLiteral("话费金额")},
                 {}};
    // States come from the fixed list, not from the calls found, so a state without calls still
    // has its row.
    for (const QString& state : ChargeStateNames::states()) {
        const auto [calls, sum] = r.inState(state);
        t.rows << QStringList{ChargeStateNames::nameOf(state), QString::number(calls),
                              NightAuditTables::amount(sum)};
    }
    // Calls without a ledger row belong to none of the states above; their line appears only when
    // there are some.
    if (r.callsWithoutLedger > 0)
        t.rows << QStringList{ChargeStateNames::noLedgerName(), QString::number(r.callsWithoutLedger),
                              NightAuditTables::amount(r.amountWithoutLedger)};
    return t;
}

AuditTable chargedTable(const NightAuditReport& r)
{
    return {QStringLiteral("已计费"),
            {QStringLiteral("通话次数"), QStringLiteral("话费金额"), QStringLiteral("消费记录笔数"),
             QStringLiteral("消费记录金额")},
            {{QString::number(r.chargedCalls), NightAuditTables::amount(r.chargedAmount),
              QString::number(r.chargedWithEntry), NightAuditTables::amount(r.chargedEntryAmount)}}};
}

AuditTable notChargedTable(const NightAuditReport& r)
{
    AuditTable t{QStringLiteral("未计费（按原因）"),
                 {QStringLiteral("原因"), QStringLiteral("通话次数"), QStringLiteral("话费金额")},
                 {}};
    for (const StateGroup& g : r.notChargedByReason())
        t.rows << QStringList{g.reason.isEmpty() ? QStringLiteral("（无原因）") : g.reason,
                              QString::number(g.calls), NightAuditTables::amount(g.amount)};
    // The total is asked for by state, independently of the reason groups listed above it.
    const auto [calls, sum] = r.inState(HotelDb::notChargedState());
    t.totalRow = int(t.rows.size());
    t.rows << QStringList{QStringLiteral("合计"), QString::number(calls), NightAuditTables::amount(sum)};
    return t;
}

AuditTable waitingTable(const NightAuditReport& r)
{
    AuditTable t{QStringLiteral("离店后通话与待处理通话"),
                 {QStringLiteral("编号"), QStringLiteral("状态"), QStringLiteral("房间"),
                  QStringLiteral("账户"), QStringLiteral("分机"), QStringLiteral("通话时间"),
                  QStringLiteral("被叫号码"), QStringLiteral("金额"), QStringLiteral("原因")},
                 {}};
    for (const AuditedCall& c : r.waitingCalls)
        t.rows << QStringList{c.id,           ChargeStateNames::nameOf(c.state),
                              text(c.room),   text(c.acno),
                              text(c.telno),  callWhen(c),
                              text(c.telsno), amountOf(c.teltotal),
                              reasonOf(c)};
    return t;
}

AuditTable earlierTable(const NightAuditReport& r)
{
    AuditTable t{QStringLiteral("本日计费的以前日期通话"),
                 {QStringLiteral("编号"), QStringLiteral("通话时间"), QStringLiteral("分机"),
                  QStringLiteral("房间"), QStringLiteral("账户"), QStringLiteral("金额"),
                  QStringLiteral("计费时间")},
                 {}};
    for (const AuditedCall& c : r.earlierCallsCharged)
        t.rows << QStringList{c.id,         callWhen(c),          text(c.telno),   text(c.room),
                              text(c.acno), amountOf(c.teltotal), when(c.postedAt)};
    // With no such calls the table stays empty and totalRow keeps -1. Otherwise the total row puts
    // the count under the call time, and its blank cells keep the sum in the sixth column, under
    // the amount.
    if (!r.earlierCallsCharged.isEmpty()) {
        t.totalRow = int(t.rows.size());
        t.rows << QStringList{QStringLiteral("合计"),
                              QString::number(r.earlierCallsCharged.size()),
                              {},
                              {},
                              {},
                              NightAuditTables::amount(r.earlierCallsAmount),
                              {}};
    }
    return t;
}

AuditTable differencesTable(const NightAuditReport& r)
{
    AuditTable t{QStringLiteral("与账务核对：") + NightAuditTables::reconciliationVerdict(r),
                 {QStringLiteral("差异"), QStringLiteral("编号"), QStringLiteral("通话时间"),
                  QStringLiteral("分机"), QStringLiteral("计费账户"), QStringLiteral("计费房间"),
                  QStringLiteral("计费金额"), QStringLiteral("计费时间"), QStringLiteral("账务账户"),
                  QStringLiteral("账务房间"), QStringLiteral("账务金额"), QStringLiteral("消费时间"),
                  QStringLiteral("收银员")},
                 {}};
    // Each row has 13 cells: one for the kind, seven for the charge and five for the folio entry.
    // A difference may lack either side, and the absent side is filled with as many blanks,
    // otherwise the entry's cells would slide under the charge's headers.
    for (const FolioDifference& d : r.differences) {
        QStringList cells{FolioDifference::kindText(d.kind)};
        if (d.charge)
            cells << d.charge->id << callWhen(*d.charge) << text(d.charge->telno) << text(d.charge->acno)
                  << text(d.charge->room) << amountOf(d.charge->teltotal) << when(d.charge->postedAt);
        else
            cells << QStringList(7, QString());
        if (d.entry)
            cells << text(d.entry->acno) << text(d.entry->room) << amountOf(d.entry->expenditure)
                  << when(d.entry->expenseTime) << text(d.entry->cashier);
        else
            cells << QStringList(5, QString());
        t.rows << cells;
    }
    return t;
}

AuditTable silencesTable(const NightAuditReport& r)
{
    AuditTable t{QStringLiteral("交换机无通话的时段（%1 分钟以上）").arg(r.silenceMinutes),
                 {QStringLiteral("开始"), QStringLiteral("结束"), QStringLiteral("分钟")},
                 {}};
    for (const SilentStretch& s : r.silences) {
        // Times of day alone would go negative across midnight, so whole days are counted
        // separately. From 23:30 to 01:15 the next day, days is 1 and the result is 1440 + 75 -
        // 1410 = 105 minutes.
        const long long days = s.to.date().toJulianDay() - s.from.date().toJulianDay();
        // The division drops the remaining seconds, so the figure can differ from the two shown
        // times: 10:00:50 to 10:31:10 gives 30, though the cells read 10:00 and 10:31.
        const long long minutes =
            (days * 86'400'000'000LL + s.to.time().micros() - s.from.time().micros()) / 60'000'000;
        t.rows << QStringList{minute(s.from), minute(s.to), QString::number(minutes)};
    }
    return t;
}
} // namespace

QString NightAuditTables::title()
{
    return QStringLiteral("电话夜审报表");
}

QString NightAuditTables::period(const NightAuditReport& report)
{
    return QStringLiteral("营业日 %1（%2 至 %3）")
        .arg(dateToString(report.day.day), minute(report.day.from), minute(report.day.to));
}

QString NightAuditTables::reconciliationVerdict(const NightAuditReport& report)
{
    if (report.isConsistent())
        return QStringLiteral("一致");
    return QStringLiteral("%1 处不符").arg(report.differences.size());
}

// Shows at least two decimals but never cuts off further ones: 7 and 12.5 are formatted with two,
// 0.125 with three. The digits are counted in the plain text after the point.
QString NightAuditTables::amount(const Decimal& amount)
{
    const QString plain = amount.toString();
    const qsizetype point = plain.indexOf(u'.');
    return amount.toString(std::max(2, point < 0 ? 0 : int(plain.size() - point - 1)));
}

// Hours are neither padded nor wrapped into days: 3725 seconds give 1:02:05 and 90000 give
// 25:00:00.
QString NightAuditTables::duration(long long seconds)
{
    return QStringLiteral("%1:%2:%3")
        .arg(seconds / 3600)
        .arg(seconds / 60 % 60, 2, 10, QLatin1Char('0'))
        .arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

QList<AuditTable> NightAuditTables::tables(const NightAuditReport& report)
{
    QList<AuditTable> out{typesTable(report),   roomsTable(report),      statesTable(report),
                          chargedTable(report), notChargedTable(report), waitingTable(report),
                          earlierTable(report), differencesTable(report)};
    // A threshold of zero or less leaves the table out. With a positive one it is added even when
    // no silence was found, so the reader sees that the check was made.
    if (report.silenceMinutes > 0)
        out << silencesTable(report);
    return out;
}
