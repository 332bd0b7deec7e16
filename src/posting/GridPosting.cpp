#include "GridPosting.h"

#include "ExpenseItems.h"
#include "database/HotelDb.h"
#include "database/Sqlca.h"
#include "database/UnitOfWork.h"
#include "host/HostServices.h"
#include "host/Notice.h"
#include "host/Settings.h"
#include "host/SheetState.h"

#include <QSet>

namespace
{
const QString GridCashier = QStringLiteral("系统增加");

int column(const char* name)
{
    return DataObjects::d_tel().indexOf(QString::fromLatin1(name));
}

bool isBlank(const Text& text)
{
    return text.value_or(QString()).trimmed().isEmpty();
}
} // namespace

void GridPosting::tellOnce(const QString& title, const QString& text)
{
    if (m_told.contains(text))
        return;
    m_told.insert(text);
    m_notice.show(title, text);
}

int GridPosting::of_inserttel()
{
    m_stats = {};
    m_told.clear();
    m_endedStays =
        Settings::PostLateCalls.read() ? ChargeGuard::EndedStays::Charge : ChargeGuard::EndedStays::Keep;
    m_db.ledgerKeepsAccount(); // asked before any unit of work
    QSet<QString> notChargedBefore;
    std::swap(notChargedBefore, m_notChargedBefore);
    // A posted row is never posted again: running the posting twice must not charge a
    // guest twice. Rows that failed or were not chargeable stay eligible.
    for (long row = 1; row <= m_state.dw_tel.rowCount(); ++row) {
        if (m_state.isPosted(row)) {
            ++m_stats.skipped;
            continue;
        }
        const QString tag = m_state.dw_tel.rowTag(row);
        const Outcome outcome = postRow(row);
        count(outcome);
        const bool notCharged = outcome == Outcome::NotCharged || outcome == Outcome::Unmapped;
        if (notCharged && !tag.isEmpty())
            m_notChargedBefore.insert(tag);
        if (notCharged && (tag.isEmpty() || !notChargedBefore.contains(tag)))
            countNotCharged();
    }
    postEarlierCalls();
    return 1;
}

int GridPosting::of_telrecord(long ai_row)
{
    if (m_state.isPosted(ai_row))
        return 1;
    const Outcome outcome = postRow(ai_row);
    return outcome == Outcome::Failed || outcome == Outcome::Unmapped ? -1 : 1;
}

void GridPosting::repost(const QStringList& ids)
{
    m_stats = {};
    m_told.clear();
    m_endedStays = ChargeGuard::EndedStays::Charge;
    m_db.ledgerKeepsAccount();
    QList<LedgerCall> calls;
    if (m_db.ledgerCalls(ids, calls) != Sqlca::Ok) {
        m_stats.failed = int(ids.size());
        return;
    }
    QHash<QString, long> gridRows;
    for (long row = 1; row <= m_state.dw_tel.rowCount(); ++row)
        gridRows.insert(m_state.dw_tel.rowTag(row), row);
    for (const LedgerCall& c : calls) {
        const Outcome outcome = post({c.call, c.id});
        count(outcome);
        if (outcome == Outcome::NotCharged || outcome == Outcome::Unmapped)
            countNotCharged();
        // The real-time grid's row of the call is settled too: its next run skips it.
        const long row = gridRows.value(c.id, 0);
        if (row > 0 && (outcome == Outcome::Posted || outcome == Outcome::AlreadyPosted))
            m_state.markPosted(row);
    }
}

void GridPosting::countNotCharged()
{
    ++m_stats.notCharged;
    ++m_stats.notChargedReasons[m_lastReason];
}

void GridPosting::count(Outcome outcome)
{
    switch (outcome) {
    case Outcome::Posted:
        ++m_stats.posted;
        break;
    case Outcome::NotCharged:
    case Outcome::Unmapped:
    case Outcome::AlreadyPosted:
        ++m_stats.skipped;
        break;
    case Outcome::Failed:
        ++m_stats.failed;
        break;
    }
}

GridPosting::Call GridPosting::gridCall(long row) const
{
    Call call;
    for (int c = 0; c < DataObjects::callColumns().size(); ++c)
        call.values << m_state.dw_tel.getItem(row, c);
    call.tag = m_state.dw_tel.rowTag(row);
    return call;
}

GridPosting::Outcome GridPosting::postRow(long row)
{
    const Outcome outcome = post(gridCall(row));
    if (outcome == Outcome::Posted || outcome == Outcome::AlreadyPosted)
        m_state.markPosted(row);
    return outcome;
}

// Calls stored by an earlier run (or another workstation) and never posted: the real-time
// grid no longer holds them, the ledger does. Taken a page at a time, so a backlog of many
// calls is never all in memory; a page in which nothing could be posted ends the run, as
// the next page would hold the same calls.
void GridPosting::postEarlierCalls()
{
    constexpr int PageSize = 1000;
    QSet<QString> inGrid;
    for (long row = 1; row <= m_state.dw_tel.rowCount(); ++row)
        inGrid.insert(m_state.dw_tel.rowTag(row));
    for (;;) {
        QList<Call> earlier;
        int fetched = 0;
        if (m_db.pendingCalls(PageSize, [&](const QString& id, QList<Value>&& values) {
                ++fetched;
                if (!inGrid.contains(id))
                    earlier.append({std::move(values), id});
            }) != Sqlca::Ok)
            return;
        int settled = 0;
        for (const Call& call : earlier) {
            const Outcome outcome = post(call);
            count(outcome);
            ++m_stats.earlier;
            if (outcome == Outcome::NotCharged || outcome == Outcome::Unmapped)
                countNotCharged();
            settled += outcome == Outcome::Failed ? 0 : 1;
        }
        if (fetched < PageSize || settled == 0)
            return;
    }
}

GridPosting::Outcome GridPosting::fail(const Call& call, const QString& reason)
{
    if (!call.tag.isEmpty()) {
        UnitOfWork unit(m_db.sqlca());
        m_db.setPostingOutcome(call.tag, HotelDb::pendingState(), reason);
        unit.commit();
    }
    return Outcome::Failed;
}

QString GridPosting::mappingFailure(const Text& telno)
{
    const QString error = m_db.lastError();
    const QString extension = telno.value_or(QString());
    long long rows = 0;
    if (m_db.mappingRowCount(telno, rows) == Sqlca::Ok && rows > 1)
        return QStringLiteral("分机 %1 在房间电话对应表中有 %2 行，无法唯一确定房间")
            .arg(extension)
            .arg(rows);
    return QStringLiteral("分机 %1 的对应表读取失败：%2").arg(extension, error);
}

// A late call keeps its stay's account in the ledger, for the clerk to post it there.
GridPosting::Outcome GridPosting::notCharged(const Call& call, Outcome outcome, const QString& reason,
                                             const Text& room, const Text& acno)
{
    m_lastReason = reason;
    if (!call.tag.isEmpty()) {
        const bool late = reason == ChargeGuard::afterCheckoutText();
        UnitOfWork unit(m_db.sqlca());
        m_db.setPostingOutcome(call.tag, late ? HotelDb::lateState() : HotelDb::notChargedState(), reason,
                               room, late ? acno : Text());
        unit.commit();
    }
    return outcome;
}

GridPosting::Outcome GridPosting::post(const Call& call)
{
    const Text telsno = call.values[column("telsno")].toText();
    const Dec teltotal = call.values[column("teltotal")].toDecimal();
    const Text telno = call.values[column("telno")].toText();
    const Date teldate = call.values[column("teldate")].toDate();
    const Time teltime = call.values[column("teltime")].toTime();
    const DateTimeV callTime = teldate && teltime ? DateTimeV(DateTime(*teldate, *teltime)) : std::nullopt;

    MappingLookup mapping;
    const int found = m_db.mappingForExtension(telno, mapping);
    // An extension that is no room's is not a guest's call; one on several rows, or a
    // failed read, waits until the mapping is put right.
    if (found == Sqlca::NotFound)
        return notCharged(call, Outcome::Unmapped, unmappedText(), {});
    if (found != Sqlca::Ok)
        return fail(call, mappingFailure(telno));
    const DateTimeV expenseTime = m_host.gf_getservertime();
    QString code;
    if (m_host.gf_getsystemvalue(ExpenseItems::parameterKey(), code) == -1) {
        tellOnce(noticeTitle(), ExpenseItems::parameterMissingText());
        return fail(call, QStringLiteral("系统参数 qtxf_telcode 未设置"));
    }
    QString name, expenseClass;
    if (!m_items.lookUp(code, name, expenseClass))
        tellOnce(noticeTitle(), ExpenseItems::unknownCodeText());
    if (!callTime)
        return notCharged(call, Outcome::NotCharged, QStringLiteral("通话没有日期或时间"), mapping.roomno);

    Stay stay;
    if (!stayOfCall(telno, mapping, callTime, stay))
        return fail(call, QStringLiteral("读取住客记录失败：%1").arg(m_db.lastError()));
    const DateTimeV inputTime = m_host.gf_getservertime();
    ExpenseEntry e = ExpenseEntry::telephoneCharge(stay.acno, stay.room, code, name, expenseClass, teltotal,
                                                   expenseTime, inputTime);
    e.cashier = GridCashier;
    return charge(call, e, stay, callTime);
}

// The stay the call was made in: the mapping's current one when the call falls after its
// check-in, else a stay the row held before whose time covers the call (a record that
// arrives after its guest checked out), else the current one, which the guard refuses.
bool GridPosting::stayOfCall(const Text& telno, const MappingLookup& mapping, const DateTimeV& callTime,
                             Stay& stay)
{
    stay = {mapping.acno, mapping.roomno, mapping.acnotime, {}};
    if (!isBlank(mapping.acno) && mapping.acnotime && *callTime > *mapping.acnotime)
        return true;
    QList<EndedStay> ended;
    if (m_db.endedStays(telno, ended) != Sqlca::Ok)
        return false;
    const EndedStay* latest = nullptr;
    for (const EndedStay& s : ended) {
        if (!s.acnotime || !s.endedAt || *callTime <= *s.acnotime || *callTime > *s.endedAt)
            continue;
        if (!latest || *s.acnotime > *latest->acnotime)
            latest = &s;
    }
    if (latest)
        stay = {latest->acno, latest->roomno, latest->acnotime, latest->endedAt};
    return true;
}

// A row a caller put into the grid by hand has no tag: the ledger row of an equal call,
// if the interface stored one, is its claim.
QString GridPosting::ledgerIdOf(const Call& call)
{
    if (!call.tag.isEmpty())
        return call.tag;
    QStringList ids;
    if (m_db.ledgerIdsForCalls({call.values}, ids) != Sqlca::Ok)
        return {};
    return ids.value(0);
}

// The guard checks and writes in one unit with the last-call figures; what it refuses is
// recorded in a unit of its own, after this one was rolled back.
GridPosting::Outcome GridPosting::charge(const Call& call, const ExpenseEntry& e, const Stay& stay,
                                         const DateTimeV& callTime)
{
    const Text telsno = call.values[column("telsno")].toText();
    const Dec teltotal = call.values[column("teltotal")].toDecimal();
    const Text telno = call.values[column("telno")].toText();
    ChargeRefusal refusal;
    {
        UnitOfWork unit(m_db.sqlca());
        refusal = m_guard.write(ledgerIdOf(call), e, stay, callTime, m_endedStays);
        if (refusal == ChargeRefusal::None) {
            m_db.updateLastCall(telno, e.expense_time, telsno, teltotal);
            if (unit.commit() == Sqlca::Ok)
                return Outcome::Posted;
            return fail(call, QStringLiteral("提交失败：%1").arg(m_db.lastError()));
        }
    }
    if (refusal == ChargeRefusal::AlreadyPosted)
        return Outcome::AlreadyPosted;
    if (ChargeGuard::isNotChargeable(refusal))
        return notCharged(call, Outcome::NotCharged, ChargeGuard::reasonText(refusal), stay.room, stay.acno);
    // Not in the history yet (its save failed): charging it now could charge it again once
    // the history is saved. It stays eligible.
    if (refusal == ChargeRefusal::NotStored)
        return Outcome::Failed;
    return fail(call, QStringLiteral("写入消费记录失败：%1").arg(m_guard.failure()));
}
