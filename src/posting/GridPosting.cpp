#include "GridPosting.h"

#include "ExpenseItems.h"
#include "database/Connection.h"
#include "database/HotelDb.h"
#include "database/UnitOfWork.h"
#include "host/HostServices.h"
#include "host/Notice.h"
#include "host/Settings.h"
#include "host/SheetState.h"

#include <QSet>
#include <algorithm>

namespace
{
const QString GridCashier = QStringLiteral("系统增加");

int column(const char* name)
{
    return DataObjects::liveCalls().indexOf(QString::fromLatin1(name));
}

bool isBlank(const Text& text)
{
    return text.value_or(QString()).trimmed().isEmpty();
}

// A stay by its account, compared trimmed, and its check-in.
QString stayKey(const Text& acno, const DateTimeV& acnotime)
{
    return acno.value_or(QString()).trimmed() + QChar(0) + Value(acnotime).display();
}
} // namespace

void GridPosting::tellOnce(const QString& title, const QString& text)
{
    if (m_told.contains(text))
        return;
    m_told.insert(text);
    m_notice.show(title, text);
}

void GridPosting::startRun()
{
    m_summaryAfterRun.reset();
    m_stats = {};
    m_told.clear();
    m_item.reset();
}

// One run charges every call under the same item: asking for it per call would cost two
// exchanges with the database for each.
GridPosting::TelephoneItem GridPosting::telephoneItem()
{
    if (m_item)
        return *m_item;
    if (const auto recent = m_items.takeRecentSetUp()) {
        m_item = TelephoneItem{true, recent->code, recent->name, recent->expenseClass, recent->itemFound};
        return *m_item;
    }
    TelephoneItem item;
    item.codeSet = m_host.readSystemParameter(ExpenseItems::parameterKey(), item.code) != -1;
    if (!item.codeSet)
        return item;
    item.itemFound = m_items.lookUp(item.code, item.name, item.expenseClass);
    if (!item.itemFound) {
        item.name.clear();
        item.expenseClass.clear();
    }
    m_item = item;
    return item;
}

std::optional<GridPosting::TelephoneItem> GridPosting::usableTelephoneItem()
{
    const TelephoneItem item = telephoneItem();
    if (!item.codeSet) {
        tellOnce(noticeTitle(), ExpenseItems::parameterMissingText());
        return std::nullopt;
    }
    if (!item.itemFound)
        tellOnce(noticeTitle(), ExpenseItems::unknownCodeText());
    return item;
}

int GridPosting::postAllCalls()
{
    startRun();
    m_endedStays =
        Settings::PostLateCalls.read() ? ChargeGuard::EndedStays::Charge : ChargeGuard::EndedStays::Keep;
    m_db.ledgerKeepsAccount(); // asked before any unit of work
    QSet<QString> notChargedBefore;
    std::swap(notChargedBefore, m_notChargedBefore);
    // A posted row is never posted again: running the posting twice must not charge a
    // guest twice. Rows that failed or were not chargeable stay eligible.
    QList<long> rows;
    for (long row = 1; row <= m_state.liveCalls.rowCount(); ++row) {
        if (m_state.isPosted(row))
            ++m_stats.skipped;
        else
            rows << row;
    }
    const QList<Decided> results = postRows(rows);
    for (qsizetype k = 0; k < rows.size(); ++k) {
        const QString tag = m_state.liveCalls.rowTag(rows[k]);
        const Outcome outcome = results[k].outcome;
        count(outcome);
        const bool notCharged = outcome == Outcome::NotCharged || outcome == Outcome::Unmapped;
        if (notCharged && !tag.isEmpty())
            m_notChargedBefore.insert(tag);
        if (notCharged && (tag.isEmpty() || !notChargedBefore.contains(tag)))
            countNotCharged(results[k].reason);
    }
    postEarlierCalls();
    return 1;
}

int GridPosting::postCall(long row)
{
    if (m_state.isPosted(row))
        return 1;
    // A call posted on its own is a run of its own.
    m_item.reset();
    m_summaryAfterRun.reset();
    const Outcome outcome = postRows({row}).value(0).outcome;
    return outcome == Outcome::Failed || outcome == Outcome::Unmapped ? -1 : 1;
}

void GridPosting::repost(const QStringList& ids)
{
    startRun();
    m_endedStays = ChargeGuard::EndedStays::ClerkCharges;
    m_db.ledgerKeepsAccount();
    QList<LedgerCall> calls;
    if (m_db.ledgerCalls(ids, calls) != Connection::Ok) {
        m_stats.failed = int(ids.size());
        return;
    }
    QHash<QString, long> gridRows;
    for (long row = 1; row <= m_state.liveCalls.rowCount(); ++row)
        gridRows.insert(m_state.liveCalls.rowTag(row), row);
    QList<Call> posting;
    for (const LedgerCall& c : std::as_const(calls))
        posting.append({c.call, c.id});
    const QList<Decided> results = postCalls(posting);
    for (qsizetype k = 0; k < calls.size(); ++k) {
        const Outcome outcome = results[k].outcome;
        count(outcome);
        if (outcome == Outcome::NotCharged || outcome == Outcome::Unmapped)
            countNotCharged(results[k].reason);
        // The real-time grid's row of the call is settled too: its next run skips it.
        const long row = gridRows.value(calls[k].id, 0);
        if (row > 0 && (outcome == Outcome::Posted || outcome == Outcome::AlreadyPosted))
            m_state.markPosted(row);
    }
}

void GridPosting::countNotCharged(const QString& reason)
{
    ++m_stats.notCharged;
    ++m_stats.notChargedReasons[reason];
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
        call.values << m_state.liveCalls.getItem(row, c);
    call.tag = m_state.liveCalls.rowTag(row);
    return call;
}

QList<GridPosting::Decided> GridPosting::postRows(const QList<long>& rows)
{
    QList<Call> calls;
    calls.reserve(rows.size());
    for (const long row : rows)
        calls << gridCall(row);
    const QList<Decided> results = postCalls(calls);
    for (qsizetype k = 0; k < rows.size(); ++k)
        if (results[k].outcome == Outcome::Posted || results[k].outcome == Outcome::AlreadyPosted)
            m_state.markPosted(rows[k]);
    return results;
}

QList<GridPosting::Decided> GridPosting::postCalls(const QList<Call>& calls)
{
    // A unit's calls are all in memory and in its statements at once.
    constexpr qsizetype MostCallsPerUnit = 1000;
    QList<Decided> results(calls.size());
    for (qsizetype first = 0; first < calls.size(); first += MostCallsPerUnit)
        postUnit(calls, first, std::min(calls.size() - first, MostCallsPerUnit), results);
    return results;
}

void GridPosting::postUnit(const QList<Call>& calls, qsizetype first, qsizetype count,
                           QList<Decided>& results)
{
    QList<Text> telnos;
    QHash<QString, qsizetype> telnoIndex;
    QList<qsizetype> callTelno(count, -1);
    for (qsizetype k = 0; k < count; ++k) {
        const Text telno = calls[first + k].values[column("telno")].toText();
        const QString key = telno ? QLatin1Char('=') + *telno : QString();
        auto found = telnoIndex.constFind(key);
        if (found == telnoIndex.cend()) {
            found = telnoIndex.insert(key, telnos.size());
            telnos << telno;
        }
        callTelno[k] = *found;
    }
    QList<QList<MappingLookup>> mappings;
    UnitStays stays;
    DateTimeV readAt;
    const bool read =
        m_db.mappingsAndStaysOfExtensions(telnos, mappings, stays.onExtensions, readAt) == Connection::Ok;
    QList<Prepared> prepared(count);
    QList<qsizetype> askingStays;
    QSet<QString> tags;
    for (qsizetype k = 0; read && k < count; ++k) {
        const Call& call = calls[first + k];
        // A call named twice is posted the second time on its own, as it would be after the first.
        if (call.tag.isEmpty() || tags.contains(call.tag))
            continue;
        tags.insert(call.tag);
        bool asks = false;
        prepared[k] = prepare(call, mappings[callTelno[k]], stays, readAt, asks);
        if (asks)
            askingStays << k;
    }
    // Calls in stays that have ended (late calls, mostly): those stays read at once, for them.
    QList<KnownStay> everywhere;
    if (!askingStays.isEmpty() && m_db.staysOnEveryExtension(stays.asked, everywhere) == Connection::Ok) {
        for (const auto& [acno, acnotime] : std::as_const(stays.asked))
            stays.everywhere[stayKey(acno, acnotime)];
        for (const KnownStay& k : std::as_const(everywhere))
            stays.everywhere[stayKey(k.acno, k.acnotime)] << k;
        for (const qsizetype k : std::as_const(askingStays)) {
            bool asks = false;
            prepared[k] = prepare(calls[first + k], mappings[callTelno[k]], stays, readAt, asks);
        }
    }
    QList<ChargeRequest> requests;
    QList<PostingOutcome> outcomes;
    for (const Prepared& p : std::as_const(prepared)) {
        if (p.step == Step::Charge)
            requests << p.request;
        else if (p.step == Step::Record)
            outcomes << p.outcome;
    }
    bool done = read;
    if (read && (!requests.isEmpty() || !outcomes.isEmpty())) {
        UnitOfWork unit(m_db.connection());
        // Any failure gives the unit up whole: no statement of it needs a savepoint of its own.
        const Connection::Batch batch(m_db.connection());
        done = m_guard.writeAll(requests, m_endedStays);
        for (qsizetype k = 0, r = 0; done && k < count; ++k) {
            if (prepared[k].step != Step::Charge)
                continue;
            const ChargeRequest& request = requests[r++];
            const ChargeRefusal refusal = request.refusal;
            if (refusal == ChargeRefusal::None) {
                prepared[k].decided = {Outcome::Posted, {}};
            } else if (refusal == ChargeRefusal::AlreadyPosted) {
                prepared[k].decided = {Outcome::AlreadyPosted, {}};
            } else if (ChargeGuard::isNotChargeable(refusal)) {
                const Prepared p =
                    recordNotCharged(calls[first + k], Outcome::NotCharged, ChargeGuard::reasonText(refusal),
                                     prepared[k].request.stay.room, prepared[k].request.stay.acno);
                outcomes << p.outcome;
                prepared[k].decided = p.decided;
            } else {
                // Not in the history yet: charging it now could charge it again once it is saved.
                prepared[k].decided = {Outcome::Failed, {}};
            }
        }
        done = done && m_db.setPostingOutcomes(outcomes) == Connection::Ok && unit.commit() == Connection::Ok;
    }
    for (qsizetype k = 0; k < count; ++k) {
        const Call& call = calls[first + k];
        results[first + k] = done && prepared[k].step != Step::Alone ? prepared[k].decided : postOne(call);
    }
}

GridPosting::Decided GridPosting::postOne(const Call& call)
{
    const Outcome outcome = post(call);
    const bool notCharged = outcome == Outcome::NotCharged || outcome == Outcome::Unmapped;
    return {outcome, notCharged ? m_lastReason : QString()};
}

GridPosting::Prepared GridPosting::recordNotCharged(const Call& call, Outcome outcome, const QString& reason,
                                                    const Text& room, const Text& acno) const
{
    const QString state = notChargedState(reason);
    const bool keepsAccount = state == HotelDb::lateState() || state == HotelDb::uncertainState();
    Prepared p;
    p.step = Step::Record;
    p.outcome = {call.tag,
                 state,
                 reason,
                 room,
                 keepsAccount ? acno : Text(),
                 m_endedStays == ChargeGuard::EndedStays::ClerkCharges};
    p.decided = {outcome, reason};
    return p;
}

GridPosting::Prepared GridPosting::recordFailure(const Call& call, const QString& reason) const
{
    Prepared p;
    p.step = Step::Record;
    p.outcome = {call.tag, HotelDb::pendingState(), reason, {}, {}, true};
    p.decided = {Outcome::Failed, {}};
    return p;
}

// What post() decides before its unit of work, on the unit's reading of the mapping and the
// stays: the same decisions, the same texts.
GridPosting::Prepared GridPosting::prepare(const Call& call, const QList<MappingLookup>& rows,
                                           UnitStays& stays, const DateTimeV& readAt, bool& asksStays)
{
    asksStays = false;
    const Text telsno = call.values[column("telsno")].toText();
    const Dec teltotal = call.values[column("teltotal")].toDecimal();
    const Text telno = call.values[column("telno")].toText();
    const Date teldate = call.values[column("teldate")].toDate();
    const Time teltime = call.values[column("teltime")].toTime();
    const DateTimeV callTime = teldate && teltime ? DateTimeV(DateTime(*teldate, *teltime)) : std::nullopt;
    // Several rows: post() says how many, as it reads them.
    if (rows.size() > 1)
        return {};
    const bool mapped = rows.size() == 1;
    const MappingLookup mapping = mapped ? rows.first() : MappingLookup();
    const QString extension = telno.value_or(QString()).trimmed();
    QList<KnownStay> known;
    for (const KnownStay& k : std::as_const(stays.onExtensions))
        if (k.telno.value_or(QString()) == extension)
            known << k;
    if (!mapped && known.isEmpty())
        return recordNotCharged(call, Outcome::Unmapped, unmappedText(), {});
    const std::optional<TelephoneItem> usable = usableTelephoneItem();
    if (!usable)
        return recordFailure(call, codeNotSetText());
    const TelephoneItem& item = *usable;
    if (!callTime)
        return recordNotCharged(call, Outcome::NotCharged, QStringLiteral("通话没有日期或时间"),
                                mapping.roomno);
    Stay stay;
    // Not found yet: its stay has ended and is to be read on every extension.
    if (!stayOfCall(mapped ? &mapping : nullptr, known, *callTime, stay, &stays)) {
        asksStays = true;
        return {};
    }
    const DateTimeV expenseTime = readAt ? readAt : m_host.serverTime();
    ExpenseEntry e = ExpenseEntry::telephoneCharge(stay.acno, stay.room, item.code, item.name,
                                                   item.expenseClass, teltotal, expenseTime, expenseTime);
    e.cashier = GridCashier;
    Prepared p;
    p.step = Step::Charge;
    p.request = {call.tag, e, stay, callTime, {}, {telno, expenseTime, telsno, teltotal}};
    // Seen open at this tick, closed now: the stay ended after the call, a moment ago.
    if (!stay.hasEnded() && expenseTime) {
        Stay ended = stay;
        ended.end = std::max(*expenseTime, *callTime);
        p.request.endedIfClosed = ended;
    }
    return p;
}

// Calls stored by an earlier run (or another workstation) and never posted: the real-time
// grid no longer holds them, the ledger does. Taken a page at a time, so a backlog of many
// calls is never all in memory; a page in which nothing could be posted ends the run, as
// the next page would hold the same calls.
void GridPosting::postEarlierCalls()
{
    constexpr int PageSize = 1000;
    QSet<QString> inGrid;
    for (long row = 1; row <= m_state.liveCalls.rowCount(); ++row)
        inGrid.insert(m_state.liveCalls.rowTag(row));
    for (;;) {
        QList<Call> earlier;
        int fetched = 0;
        QList<WaitingGroup> summary;
        if (m_db.pendingCallsAndWaitingSummary(
                PageSize,
                [&](const QString& id, QList<Value>&& values) {
                    ++fetched;
                    if (!inGrid.contains(id))
                        earlier.append({std::move(values), id});
                },
                summary) != Connection::Ok)
            return;
        // Nothing is written after this read: the summary is the ledger's as the run leaves it.
        if (earlier.isEmpty()) {
            m_summaryAfterRun = std::move(summary);
            return;
        }
        int settled = 0;
        const QList<Decided> results = postCalls(earlier);
        for (const Decided& result : results) {
            const Outcome outcome = result.outcome;
            count(outcome);
            ++m_stats.earlier;
            if (outcome == Outcome::NotCharged || outcome == Outcome::Unmapped)
                countNotCharged(result.reason);
            settled += outcome == Outcome::Failed ? 0 : 1;
        }
        if (fetched < PageSize || settled == 0)
            return;
    }
}

GridPosting::Outcome GridPosting::fail(const Call& call, const QString& reason)
{
    if (!call.tag.isEmpty()) {
        UnitOfWork unit(m_db.connection());
        // Failed either way: a reason not stored leaves the call awaiting posting all the same.
        if (m_db.setPostingOutcome(call.tag, HotelDb::pendingState(), reason) == Connection::Ok)
            (void)unit.commit();
    }
    return Outcome::Failed;
}

QString GridPosting::mappingFailure(const Text& telno)
{
    const QString error = m_db.lastError();
    const QString extension = telno.value_or(QString());
    long long rows = 0;
    if (m_db.mappingRowCount(telno, rows) == Connection::Ok && rows > 1)
        return QStringLiteral("分机 %1 在房间电话对应表中有 %2 行，无法唯一确定房间")
            .arg(extension)
            .arg(rows);
    return QStringLiteral("分机 %1 的对应表读取失败：%2").arg(extension, error);
}

QString GridPosting::notChargedState(const QString& reason)
{
    if (reason == ChargeGuard::afterCheckoutText())
        return HotelDb::lateState();
    if (reason == ChargeGuard::stayEndUnknownText())
        return HotelDb::uncertainState();
    return HotelDb::notChargedState();
}

// A late call keeps its stay's account in the ledger, for the clerk to post it there.
GridPosting::Outcome GridPosting::notCharged(const Call& call, Outcome outcome, const QString& reason,
                                             const Text& room, const Text& acno)
{
    m_lastReason = reason;
    if (!call.tag.isEmpty()) {
        const QString state = notChargedState(reason);
        const bool late = state == HotelDb::lateState();
        const bool uncertain = state == HotelDb::uncertainState();
        UnitOfWork unit(m_db.connection());
        // What a posting found is what was known when the call was first decided: a later
        // posting does not rewrite it, the clerk's does.
        // An outcome not stored is none: the call stays as the ledger has it, to be taken again.
        if (m_db.setPostingOutcome(call.tag, state, reason, room, late || uncertain ? acno : Text(),
                                   m_endedStays == ChargeGuard::EndedStays::ClerkCharges) != Connection::Ok ||
            unit.commit() != Connection::Ok)
            return Outcome::Failed;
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
    int found = Connection::Error;
    QList<KnownStay> known;
    DateTimeV readAt;
    const int read = m_db.mappingAndStaysOfExtension(telno, mapping, &found, known, &readAt);
    // One on several rows, or a failed read, waits until the mapping is put right.
    if (found != Connection::Ok && found != Connection::NotFound)
        return fail(call, mappingFailure(telno));
    if (read != Connection::Ok)
        return fail(call, QStringLiteral("读取住客记录失败：%1").arg(m_db.lastError()));
    // An extension that is no room's, and never was one with a guest, is not a guest's call
    // (an extension renumbered since the call still has its stays).
    if (found == Connection::NotFound && known.isEmpty())
        return notCharged(call, Outcome::Unmapped, unmappedText(), {});
    const std::optional<TelephoneItem> usable = usableTelephoneItem();
    if (!usable)
        return fail(call, codeNotSetText());
    const TelephoneItem& item = *usable;
    if (!callTime)
        return notCharged(call, Outcome::NotCharged, QStringLiteral("通话没有日期或时间"), mapping.roomno);

    Stay stay;
    if (!stayOfCall(found == Connection::Ok ? &mapping : nullptr, known, *callTime, stay))
        return fail(call, QStringLiteral("读取住客记录失败：%1").arg(m_db.lastError()));
    // One reading of the server's clock for both times: the entry is posted and input at once.
    // The mapping's read has just read it.
    const DateTimeV expenseTime = readAt ? readAt : m_host.serverTime();
    ExpenseEntry e = ExpenseEntry::telephoneCharge(stay.acno, stay.room, item.code, item.name,
                                                   item.expenseClass, teltotal, expenseTime, expenseTime);
    e.cashier = GridCashier;
    return charge(call, e, stay, callTime);
}

namespace
{
long long microsBetween(const DateTime& from, const DateTime& to)
{
    return (to.date().toJulianDay() - from.date().toJulianDay()) * 86'400'000'000LL + to.time().micros() -
           from.time().micros();
}

bool sameStay(const KnownStay& stay, const Text& acno, const DateTimeV& acnotime)
{
    return stay.acno.value_or(QString()).trimmed() == acno.value_or(QString()).trimmed() &&
           stay.acnotime == acnotime;
}
} // namespace

// An end seen by a running importer within one tick (and the time a cycle takes) is as
// good as seen at once: a call before it is the stay's late call. A longer interval, or one
// no importer ran through (a checkout while nothing ran, however short the restart), leaves
// the end unknown within it.
Stay GridPosting::stayAsSeen(const KnownStay& known) const
{
    Stay stay{known.acno, known.roomno, known.acnotime, known.endedAt, {}};
    if (!known.hasEnded())
        return stay;
    // Kept without the time it was last seen open: nothing is known of it since its check-in.
    const DateTime lastOpen = known.lastSeenOpen ? *known.lastSeenOpen : *known.acnotime;
    const long long oneTick = (std::max(1, m_state.refreshSeconds) + 1) * 1'000'000LL;
    if (!known.endWatched || microsBetween(lastOpen, *known.endedAt) > oneTick)
        stay.lastSeenOpen = lastOpen;
    return stay;
}

// The stay the call was made in, of those seen on the extension and the mapping's current
// one: the latest check-in before the call. A call after that stay's end is made before the
// next check-in, or in an empty room; the guard refuses both.
bool GridPosting::stayOfCall(const MappingLookup* mapping, QList<KnownStay> known, const DateTime& callTime,
                             Stay& out, UnitStays* unit)
{
    if (mapping && !isBlank(mapping->acno) && mapping->acnotime &&
        std::none_of(known.cbegin(), known.cend(),
                     [&](const KnownStay& k) { return sameStay(k, mapping->acno, mapping->acnotime); }))
        known.append({{}, mapping->roomno, mapping->acno, mapping->acnotime, {}, {}});
    const KnownStay* made = nullptr;
    const KnownStay* next = nullptr;
    // Of two accounts with one check-in (an account number corrected on the row), the one
    // still open, else the one seen ended last, is the room's.
    const auto laterSeen = [](const KnownStay& a, const KnownStay& b) {
        return !a.hasEnded() || (b.hasEnded() && *a.endedAt > *b.endedAt);
    };
    for (const KnownStay& k : std::as_const(known)) {
        if (!k.acnotime)
            continue;
        if (*k.acnotime < callTime) {
            if (!made || *k.acnotime > *made->acnotime ||
                (*k.acnotime == *made->acnotime && laterSeen(k, *made)))
                made = &k;
        } else if (!next || *k.acnotime < *next->acnotime) {
            next = &k;
        }
    }
    std::optional<KnownStay> whole;
    if (made && !wholeStay(*made, whole, unit))
        return false;
    // The end was seen after the look had read the account closed: a call at that moment
    // is made after it.
    if (whole && (!whole->hasEnded() || callTime < *whole->endedAt)) {
        out = stayAsSeen(*whole);
        return true;
    }
    if (next) {
        out = {next->acno, next->roomno, next->acnotime, {}, {}};
        return true;
    }
    const Text room = mapping ? mapping->roomno : made ? made->roomno : Text();
    out = {Text(QString()), room, made ? made->acnotime : mapping ? mapping->acnotime : DateTimeV(), {}, {}};
    return true;
}

// A stay seen ended on one extension may go on under the extension's new number: it ends
// where it was last seen.
bool GridPosting::wholeStay(const KnownStay& seen, std::optional<KnownStay>& whole, UnitStays* unit)
{
    whole = seen;
    if (!seen.hasEnded())
        return true;
    QList<KnownStay> rows;
    if (unit) {
        const QString key = stayKey(seen.acno, seen.acnotime);
        const auto read = unit->everywhere.constFind(key);
        if (read == unit->everywhere.cend()) {
            if (!unit->askedKeys.contains(key)) {
                unit->askedKeys.insert(key);
                unit->asked.append({seen.acno, seen.acnotime});
            }
            return false;
        }
        rows = *read;
    } else if (m_db.stayOnEveryExtension(seen.acno, seen.acnotime, rows) != Connection::Ok) {
        return false;
    }
    for (const KnownStay& k : std::as_const(rows)) {
        if (!k.hasEnded()) {
            whole->endedAt.reset();
            return true;
        }
        if (*k.endedAt > *whole->endedAt) {
            whole->endedAt = k.endedAt;
            whole->lastSeenOpen = k.lastSeenOpen;
            whole->endWatched = k.endWatched;
        }
    }
    return true;
}

// A row a caller put into the grid by hand has no tag: the ledger row of an equal call,
// if the interface stored one, is its claim.
QString GridPosting::ledgerIdOf(const Call& call)
{
    if (!call.tag.isEmpty())
        return call.tag;
    QStringList ids;
    if (m_db.ledgerIdsForCalls({call.values}, ids) != Connection::Ok)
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
    std::optional<QString> figuresFailure;
    {
        UnitOfWork unit(m_db.connection());
        const QString id = ledgerIdOf(call);
        refusal = m_guard.write(id, e, stay, callTime, m_endedStays);
        // Seen open at this tick, closed now: the stay ended after the call, a moment ago.
        if (refusal == ChargeRefusal::AccountClosed && !stay.hasEnded() && e.expense_time) {
            Stay ended = stay;
            ended.end = std::max(*e.expense_time, *callTime);
            refusal = m_guard.write(id, e, ended, callTime, m_endedStays);
        }
        if (refusal == ChargeRefusal::None) {
            // The entry goes with its mapping row's figures, or not at all.
            if (m_db.updateLastCall(telno, e.expense_time, telsno, teltotal) == Connection::Ok) {
                if (unit.commit() == Connection::Ok)
                    return Outcome::Posted;
                return fail(call, QStringLiteral("提交失败：%1").arg(m_db.lastError()));
            }
            figuresFailure = m_db.lastError();
        }
    }
    if (figuresFailure)
        return fail(call, QStringLiteral("写入对应表失败：%1").arg(*figuresFailure));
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
