#pragma once

#include "ChargeGuard.h"
#include "records/Value.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QPair>
#include <QSet>
#include <QString>
#include <QStringList>
#include <optional>

class ExpenseItems;
struct ExpenseEntry;
class HostServices;
class HotelDb;
class Notice;
class SheetState;

struct PostingStats {
    int posted = 0;  // written as expense entries
    int skipped = 0; // not chargeable or posted before
    int failed = 0;  // awaiting posting: no unique mapping row, no telephone code, the insert failed
    int earlier = 0; // of these, calls left awaiting posting by an earlier run
    // Of the skipped: found not chargeable by this run, not by an earlier run of this sheet.
    int notCharged = 0;
    // Those, counted by reason in the clerk's words.
    QMap<QString, int> notChargedReasons;
};

// Posts the calls of the real-time grid liveCalls as expense entries on their rooms' open
// accounts, each call one unit of work. A call the interface stored is marked posted in
// the same unit of work as its entry, so it is charged once, whoever posts it and however
// often; calls left awaiting posting by an earlier run are posted by the next run.
class GridPosting
{
  public:
    // Unmapped: not charged, as the extension has no mapping row; the call still fails.
    enum class Outcome { Posted, NotCharged, Unmapped, AlreadyPosted, Failed };

    // What the ledger says of a call that was not charged, in the clerk's words.
    static QString vacantRoomText() { return ChargeGuard::reasonText(ChargeRefusal::VacantRoom); }
    static QString beforeStayText() { return ChargeGuard::reasonText(ChargeRefusal::BeforeStay); }
    static QString unmappedText() { return QStringLiteral("分机不在对应表"); }

    GridPosting(SheetState& state, HotelDb& db, HostServices& host, Notice& notice, ExpenseItems& items)
        : m_state(state), m_db(db), m_host(host), m_notice(notice), m_items(items), m_guard(db)
    {
    }

    // Posts every row not posted before, then the calls earlier runs left awaiting
    // posting; always 1. A late call goes to its stay's closed account when
    // TELpostlatecalls says so, else it is kept for the clerk.
    int postAllCalls();
    // 1 when the call was posted or is not to be charged, -1 when the posting failed.
    int postCall(long row);
    // Posts the ledger's calls named again, as the grid posting would: a call posted
    // before is never charged again. The clerk's choice: a late call goes to its stay's
    // account. The stats tell what became of them.
    void repost(const QStringList& ids);
    const PostingStats& stats() const { return m_stats; }
    // The waiting calls by state and reason as the last run of postAllCalls left the ledger,
    // when its last read of the ledger saw it so; none when a write followed that read.
    const std::optional<QList<WaitingGroup>>& waitingSummaryAfterRun() const { return m_summaryAfterRun; }

  private:
    struct Call {
        QList<Value> values; // the thirteen call columns
        QString tag;         // its row in tel_posting; empty for a call the interface did not store
    };
    // What became of a call, with why it was not charged.
    struct Decided {
        Outcome outcome = Outcome::Failed;
        QString reason;
    };
    Call gridCall(long row) const;
    // Posts the grid's rows, marking those settled posted.
    QList<Decided> postRows(const QList<long>& rows);
    // The calls posted a unit of work at a time, their checks, claims and entries a few
    // statements for all of them; results[i] answers calls[i].
    QList<Decided> postCalls(const QList<Call>& calls);
    // One such unit. Should the database refuse any of it, it is rolled back and each call
    // is posted on its own: a call the database refuses then fails alone.
    void postUnit(const QList<Call>& calls, qsizetype first, qsizetype count, QList<Decided>& results);
    // What the unit does with a call: charge it, record why not, or leave it to be posted on
    // its own (a call the interface did not store, an extension on several mapping rows).
    enum class Step { Charge, Record, Alone };
    struct Prepared {
        Step step = Step::Alone;
        ChargeRequest request;
        PostingOutcome outcome;
        Decided decided;
    };
    // The stays a unit reads: those kept on its calls' extensions and, read once its calls
    // ask for them, the ended stays they fall in as kept on every extension.
    struct UnitStays {
        QList<KnownStay> onExtensions;
        QHash<QString, QList<KnownStay>> everywhere;
        QList<QPair<Text, DateTimeV>> asked;
        QSet<QString> askedKeys;
    };
    Prepared prepare(const Call& call, const QList<MappingLookup>& rows, UnitStays& stays,
                     const DateTimeV& readAt, bool& asksStays);
    Prepared recordNotCharged(const Call& call, Outcome outcome, const QString& reason, const Text& room,
                              const Text& acno = {}) const;
    Prepared recordFailure(const Call& call, const QString& reason) const;
    Decided postOne(const Call& call);
    Outcome post(const Call& call);
    // False when the stays could not be read, or, for a unit, are still to be read.
    bool stayOfCall(const MappingLookup* mapping, QList<KnownStay> known, const DateTime& callTime, Stay& out,
                    UnitStays* unit = nullptr);
    bool wholeStay(const KnownStay& seen, std::optional<KnownStay>& whole, UnitStays* unit);
    // The state a call not charged for this reason is kept in.
    static QString notChargedState(const QString& reason);
    Stay stayAsSeen(const KnownStay& known) const;
    QString ledgerIdOf(const Call& call);
    Outcome charge(const Call& call, const ExpenseEntry& entry, const Stay& stay, const DateTimeV& callTime);
    Outcome fail(const Call& call, const QString& reason);
    QString mappingFailure(const Text& telno);
    Outcome notCharged(const Call& call, Outcome outcome, const QString& reason, const Text& room,
                       const Text& acno = {});
    // The telephone code and its item, looked up at the run's first call that needs them.
    struct TelephoneItem {
        bool codeSet = false;
        QString code;
        QString name;
        QString expenseClass;
        bool itemFound = false;
    };
    // A code not read is asked for again at the next call: the parameter may be set meanwhile,
    // the connection back.
    TelephoneItem telephoneItem();
    // The same, told once when the code is not set (no call can be posted: nullopt) or
    // names no item (posted under the code alone).
    std::optional<TelephoneItem> usableTelephoneItem();
    static QString codeNotSetText() { return QStringLiteral("系统参数 qtxf_telcode 未设置"); }
    void startRun();
    void postEarlierCalls();
    void count(Outcome outcome);
    void countNotCharged(const QString& reason);
    // Says a thing once per posting run, however many calls it concerns.
    void tellOnce(const QString& title, const QString& text);

    SheetState& m_state;
    HotelDb& m_db;
    HostServices& m_host;
    Notice& m_notice;
    ExpenseItems& m_items;
    ChargeGuard m_guard;
    PostingStats m_stats;
    ChargeGuard::EndedStays m_endedStays = ChargeGuard::EndedStays::Keep;
    QSet<QString> m_told;
    std::optional<TelephoneItem> m_item;
    // Why the last call found not chargeable was not charged.
    QString m_lastReason;
    // Grid rows found not chargeable by an earlier run: a later run counts them again only
    // when their outcome changes.
    QSet<QString> m_notChargedBefore;
    std::optional<QList<WaitingGroup>> m_summaryAfterRun;
};
