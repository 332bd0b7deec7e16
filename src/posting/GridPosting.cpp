#include "GridPosting.h"

#include "ExpenseItems.h"
#include "database/HotelDb.h"
#include "database/Sqlca.h"
#include "database/UnitOfWork.h"
#include "host/HostServices.h"
#include "host/Notice.h"
#include "host/SheetState.h"

#include <QSet>

namespace
{
const QString GridCashier = QStringLiteral("系统增加");

int column(const char* name)
{
    return DataObjects::d_tel().indexOf(QString::fromLatin1(name));
}

QString notChargedReason(bool hasCallTime, const MappingLookup& mapping)
{
    if (!hasCallTime)
        return QStringLiteral("通话没有日期或时间");
    if (!mapping.acnotime)
        return mapping.acno.value_or(QString()).trimmed().isEmpty() ? GridPosting::vacantRoomText()
                                                                    : QStringLiteral("账户没有入住时间");
    return GridPosting::beforeStayText();
}
} // namespace

int GridPosting::of_inserttel()
{
    m_stats = {};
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
            ++m_stats.notCharged;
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
            ++m_stats.notCharged;
        // The real-time grid's row of the call is settled too: its next run skips it.
        const long row = gridRows.value(c.id, 0);
        if (row > 0 && (outcome == Outcome::Posted || outcome == Outcome::AlreadyPosted))
            m_state.markPosted(row);
    }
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
                ++m_stats.notCharged;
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

GridPosting::Outcome GridPosting::notCharged(const Call& call, Outcome outcome, const QString& reason,
                                             const Text& room)
{
    if (!call.tag.isEmpty()) {
        UnitOfWork unit(m_db.sqlca());
        m_db.setPostingOutcome(call.tag, HotelDb::notChargedState(), reason, room);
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
        m_notice.show(noticeTitle(), ExpenseItems::parameterMissingText());
        return fail(call, QStringLiteral("系统参数 qtxf_telcode 未设置"));
    }
    QString name, expenseClass;
    m_items.of_input_expense_items(code, name, expenseClass);

    const DateTimeV inputTime = m_host.gf_getservertime();
    ExpenseEntry e = ExpenseEntry::telephoneCharge(mapping.acno, mapping.roomno, code, name, expenseClass,
                                                   teltotal, expenseTime, inputTime);
    e.cashier = GridCashier;

    if (!callTime || !mapping.acnotime || *callTime <= *mapping.acnotime)
        return notCharged(call, Outcome::NotCharged, notChargedReason(callTime.has_value(), mapping),
                          mapping.roomno);
    return write(call, e, telsno, teltotal);
}

GridPosting::Outcome GridPosting::write(const Call& call, const ExpenseEntry& e, const Text& telsno,
                                        const Dec& teltotal)
{
    QString failure;
    const Outcome outcome = charge(call, e, telsno, teltotal, failure);
    // The failure is recorded in a unit of its own, after the charge's was rolled back.
    return failure.isEmpty() ? outcome : fail(call, failure);
}

GridPosting::Outcome GridPosting::charge(const Call& call, const ExpenseEntry& e, const Text& telsno,
                                         const Dec& teltotal, QString& failure)
{
    UnitOfWork unit(m_db.sqlca());
    // The claim comes first: a second poster of the same call, here or on another
    // workstation, finds it taken and writes nothing.
    if (!call.tag.isEmpty()) {
        if (m_db.claimPending(call.tag, e.expense_time, e.acno, e.room) != Sqlca::Ok) {
            failure = QStringLiteral("无法标记为已计费：%1").arg(m_db.lastError());
            return Outcome::Failed;
        }
        if (m_db.sqlca().rowsAffected() == 0) {
            Text state;
            if (m_db.postingState(call.tag, state) == Sqlca::Ok && state == HotelDb::postedState())
                return Outcome::AlreadyPosted;
            // Not in the history yet (its save failed): charging it now could charge it
            // again once the history is saved. It stays eligible.
            return Outcome::Failed;
        }
    }
    if (m_db.insertExpense(e) != Sqlca::Ok) {
        failure = QStringLiteral("写入消费记录失败：%1").arg(m_db.lastError());
        return Outcome::Failed;
    }
    const Text telno = call.values[column("telno")].toText();
    m_db.updateLastCall(telno, e.expense_time, telsno, teltotal);
    if (unit.commit() != Sqlca::Ok) {
        failure = QStringLiteral("提交失败：%1").arg(m_db.lastError());
        return Outcome::Failed;
    }
    return Outcome::Posted;
}
