#pragma once

#include "AmountColumns.h"
#include "Connection.h"
#include "records/Value.h"

#include <QHash>
#include <QList>
#include <QPair>
#include <QStringList>
#include <functional>
#include <optional>

class BoundTexts;
class Connection;

// One row of mecount, its fourteen columns in the order every insert lists them.
struct ExpenseEntry {
    Text acno;
    Text cashier;
    DateTimeV expense_time;
    Integer items_sequence;
    Text code;
    Text name;
    Dec expenditure;
    Dec deposit;
    Text room;
    Text turn;
    Text checkout;
    Text virement;
    Text expense_class;
    DateTimeV input_time;

    // A call's charge on a guest's account: the telephone item, the amount, no deposit,
    // not yet turned over, checked out or transferred.
    static ExpenseEntry telephoneCharge(const Text& acno, const Text& room, const Text& code,
                                        const Text& name, const Text& expenseClass, const Dec& amount,
                                        const DateTimeV& expenseTime, const DateTimeV& inputTime);
    // The insert of one entry, every column bound in the order above.
    static QString insertSql();
};

struct MappingLookup {
    Text roomno;
    DateTimeV lasttime;
    Text acno;
    DateTimeV acnotime;
};

// Whether a guest account is one a charge may go to: it exists for the room, and is open.
struct AccountStanding {
    bool inRoom = false; // an account of that number has that room
    bool open = false;   // and is not checked out
};

// A stay as the interface saw it on an extension: the account and its check-in, the last
// time it was seen open and, once it was seen ended, the first time it was seen so; both
// times by the database's clock. A null lastSeenOpen: kept before these times were.
// endWatched: an importer ran through the whole time between the two sightings, so the
// end was seen within one of its ticks.
struct KnownStay {
    Text telno;
    Text roomno;
    Text acno;
    DateTimeV acnotime;
    DateTimeV lastSeenOpen;
    DateTimeV endedAt;
    bool endWatched = false;
    bool hasEnded() const { return endedAt.has_value(); }
};

// A mapping row as the table holds it now.
struct MappingRow {
    Text roomno;
    Text telno;
    Text acno;
    DateTimeV acnotime;
};

// A room's open account: found when the room has one, acno the smallest of them.
struct OpenAccount {
    bool found = false;
    Text acno;
};

// What a look at the stays reads, all as of one moment: the mapping, each row's open
// account, the stays not seen ended, the database's clock before and after the read.
struct StaySnapshot {
    DateTimeV before;
    DateTimeV after;
    QList<MappingRow> rows;
    QList<OpenAccount> accounts; // accounts[i] answers rows[i]
    // For a row naming an account that is no longer open: whether its extension keeps a
    // stay of that account. False for the other rows.
    QList<bool> namedAccountKept;
    QList<KnownStay> openStays;
    // How many open stays, seen open on a row, the read itself marked seen open at `before`.
    long long markedSeenOpen = 0;
    // With the accounts refreshed by the same statement: the rows it wrote, as
    // refreshOpenAccounts gives them but for a char(n) column's trailing blanks.
    QList<MappingRow> accountsWritten;
};

// The last call a mapping row shows: what a charge leaves on its extension's row.
struct LastCallFigures {
    Text telno;
    DateTimeV lasttime;
    Text lasttelno;
    Dec lastTotal;
};

// A charge as the guard hands it to the database: what its account is asked, and, should
// the account take it, the ledger claim, the entry and its mapping row's figures.
struct ChargeWrite {
    QString ledgerId;
    ExpenseEntry entry;
    Text claimAcno;
    Text claimRoom;
    LastCallFigures lastCall;
    // The account asked: entry.acno in this room, seen again after this check-in or not.
    Text standingRoom;
    DateTimeV checkIn;
    // An ended stay's: its open account takes no charge when its number was seen again.
    bool refusedIfUsedAgain = false;
    // A closed account takes the charge.
    bool closedAccountTakes = false;
};

// What the database found for a charge, and whether it was claimed and written.
struct ChargeStanding {
    AccountStanding account;
    bool usedAgain = false;
    bool inLedger = false; // the ledger held the call
    bool posted = false;   // and had it posted
    bool takes = false;    // the account takes the charge
    bool written = false;  // claimed and written
};

// Why a call was not posted, as the ledger keeps it (see setPostingOutcome).
struct PostingOutcome {
    QString ledgerId;
    QString state;
    QString reason;
    Text room;
    Text acno;
    bool decidedAgain = true;
};

struct ExpenseItem {
    Text name;
    Text register_class;
    Text expense_class;
    Dec prc;
};

// The thirteen values of a call, in line order, as the duplicate check binds them.
using CallValues = QList<Value>;

// A call's charge as the ledger keeps it. acno and room are null on a ledger made before
// they were kept.
struct ChargeState {
    QString state;
    Text reason;
    Text acno;
    Text room;
};

// A ledger row with its call, for lists of calls and for posting them again.
struct LedgerCall {
    QString id;
    CallValues call;
    ChargeState charge;
};

// How many waiting calls share a ledger state and a reason.
struct WaitingGroup {
    QString state;
    QString reason;
    long long calls = 0;
};

// The ledger's lists a clerk reads, each the newest call first: the calls waiting for a
// posting or for the clerk (late and uncertain calls), and those with the calls not charged.
enum class LedgerList { Waiting, Unsettled };

// Where a page of a ledger list ended: the next page starts right behind it, so calls stored
// or settled between pages neither repeat nor shift the list. A default one is the list's
// start. Calls without a date or time come after all the others, by id.
struct LedgerListPosition {
    bool started = false;
    bool undated = false;
    QString teldate;
    QString teltime;
    QString id;
};

// Where an importer's last committed read of its call-record file ended, with what tells
// that the bytes before that point are still the ones it read.
struct ReadPoint {
    QString fileKey; // the file's identity (device and inode)
    qint64 readTo = 0;
    QString headSum; // checksums of the first and of the last bytes before readTo
    QString tailSum;
};

// Every statement the interface runs on the hotel's tables. Each returns the resultCode of
// its statement; outside values only ever travel as bound parameters.
class HotelDb
{
  public:
    explicit HotelDb(Connection& connection) : m_connection(connection), m_amountColumns(connection) {}
    Connection& connection() { return m_connection; }
    QString lastError() const;

    // The parameter's value; null when it has no row or cannot be read.
    Text systemValue(const QString& name);

    // The telname of a stored call equal to `call` (texts compared trimmed).
    int findStoredCall(const CallValues& call, Text& telname);
    // The same check for many calls in a few statements: stored[i] answers calls[i].
    int findStoredCalls(const QList<CallValues>& calls, QList<bool>& stored);
    // The call's price and total as the database will keep them, in place (see
    // AmountColumns); `refusal` says why a call cannot be stored, empty when it can. Asks
    // the database for its columns on the first call of a connection.
    int keepAmounts(CallValues& call, QString& refusal);
    // One call into h_frt_tel, for a save that has to find which of its calls the database
    // refuses.
    int insertHistoryCall(const CallValues& call);

    // Each room's open account, the smallest acno when there are several; out[i] answers
    // rooms[i]. A statement answers for many rooms at once; a room is asked as on its own.
    int openAccounts(const QList<Text>& rooms, QList<OpenAccount>& out);
    // Every row of frt_roomtel takes its room's open account as openAccounts finds it, the
    // empty text for a room without one, in one statement; rows already holding theirs are
    // not written. `written`: the rows that were, with their new account (no acnotime).
    int refreshOpenAccounts(QList<MappingRow>& written);
    // Every row of frt_roomtel as the table holds it now, each with its room's open account
    // as openAccounts finds it, in one statement: accounts[i] answers rows[i].
    int mappingRowsWithAccounts(QList<MappingRow>& rows, QList<OpenAccount>& accounts);

    // The account's standing in fcount, numbers and rooms compared trimmed.
    [[nodiscard]] int accountStanding(const Text& acno, const Text& room, AccountStanding& out);
    // The same, and when the account is open in the room, claimPending(id, postedAt,
    // claimAcno, claimRoom) too, in one statement on PostgreSQL. claimedRows: the claim's
    // rowsAffected, -1 when the account was not open and nothing was claimed.
    [[nodiscard]] int accountStandingAndClaim(const Text& acno, const Text& room, const QString& id,
                                              const DateTimeV& postedAt, const Text& claimAcno,
                                              const Text& claimRoom, AccountStanding& out, int& claimedRows);
    // Whether the account number was seen again with a check-in later than `checkIn`, on
    // any extension: a later guest's stay.
    [[nodiscard]] int accountUsedAgain(const Text& acno, const DateTimeV& checkIn, bool& usedAgain);
    // The stays not seen ended yet.
    int openStays(QList<KnownStay>& out);
    // PostgreSQL, outside a unit of work: the stays' look in one statement, which also marks
    // the open stays it finds seen open on a row as seeOpenStaysOpen(before) would: a tick
    // that changes nothing else then needs no other exchange.
    // With refreshAccounts, the same statement also does what refreshOpenAccounts does.
    int readStaySnapshot(StaySnapshot& out, bool refreshAccounts = false);
    // A stay seen open at `seenAt`: kept from its first sighting; one seen ended before
    // and open again later (a checkout undone) is open again.
    int seeStayOpen(const KnownStay& stay, const DateTimeV& seenAt);
    // The open stays seen open again at `seenAt`; a later sighting is never moved back.
    int seeOpenStaysOpen(const DateTimeV& seenAt);
    // The stay seen ended at `seenAt`, unless it was seen ended before or open since;
    // `watched`: by an importer that ran since the stay was last seen open.
    int seeStayEnded(const KnownStay& stay, const DateTimeV& seenAt, bool watched);
    // A stay a row still names (an earlier version's or another program's account) that was
    // never kept and is now closed: when it was last seen open is not known.
    int keepStayEndedUnseen(const KnownStay& stay, const DateTimeV& seenAt);
    // The stays kept for the extension (compared trimmed), any order.
    int staysOfExtension(const Text& telno, QList<KnownStay>& out);
    // One stay as kept on every extension it was seen on: a renumbered extension's stay
    // goes on under the new number.
    [[nodiscard]] int stayOnEveryExtension(const Text& acno, const DateTimeV& acnotime,
                                           QList<KnownStay>& out);

    [[nodiscard]] int mappingForExtension(const Text& telno, MappingLookup& out);
    // Both of the above in one statement: the mapping row's outcome in *mappingCode as
    // mappingForExtension gives it (Error for several rows), the stays in `stays`; the
    // statement's own outcome as the result; `readAt`, when given, the server's clock as
    // the statement ran (as Connection::serverTime() reads it).
    [[nodiscard]] int mappingAndStaysOfExtension(const Text& telno, MappingLookup& mapping, int* mappingCode,
                                                 QList<KnownStay>& stays, DateTimeV* readAt = nullptr);
    // The same for many extensions in one statement, the clock read once: mappings[i] holds
    // the mapping rows of telnos[i] (none, one or several); `stays` the stays kept on those
    // extensions.
    [[nodiscard]] int mappingsAndStaysOfExtensions(const QList<Text>& telnos,
                                                   QList<QList<MappingLookup>>& mappings,
                                                   QList<KnownStay>& stays, DateTimeV& readAt);
    // stayOnEveryExtension for many stays, named by their accounts and check-ins, in one
    // statement per 256 of them.
    [[nodiscard]] int staysOnEveryExtension(const QList<QPair<Text, DateTimeV>>& stays,
                                            QList<KnownStay>& out);
    // How many mapping rows the extension has.
    [[nodiscard]] int mappingRowCount(const Text& telno, long long& count);
    int expenseItem(const Text& code, ExpenseItem& out);
    // systemValue(name) and the expense items whose code may be that value, in one statement:
    // `values` every row the parameter has, `items` with their codes trimmed.
    [[nodiscard]] int parameterAndItsExpenseItems(const QString& name, QList<QString>& values,
                                                  QList<QPair<QString, ExpenseItem>>& items);

    [[nodiscard]] int updateLastCall(const Text& telno, const DateTimeV& lasttime, const Text& lasttelno,
                                     const Dec& lastTotal);

    // The interface's posting ledger (tel_posting): one row per call it stored.
    static QString pendingState() { return QStringLiteral("pending"); }
    static QString postedState() { return QStringLiteral("posted"); }
    static QString notChargedState() { return QStringLiteral("not_charged"); }
    // Made during a stay whose account was closed before the call arrived: kept with that
    // account until the clerk posts it.
    static QString lateState() { return QStringLiteral("late"); }
    // Made while its stay may have ended: kept with that stay's account, charged only when
    // the clerk posts it, whatever the hotel's setting for late calls.
    static QString uncertainState() { return QStringLiteral("uncertain"); }
    int insertPending(const QString& id, const CallValues& call, const DateTimeV& importedAt);
    // The same for many calls in a few statements; ids[i] names calls[i].
    int insertPending(const QStringList& ids, const QList<CallValues>& calls, const DateTimeV& importedAt);
    // Marks the call posted on the account unless it was already; rowsAffected() tells which.
    [[nodiscard]] int claimPending(const QString& id, const DateTimeV& postedAt, const Text& acno = {},
                                   const Text& room = {});
    [[nodiscard]] int postingState(const QString& id, Text& state);
    // Records why a call was not posted, with its room where known; a posted call keeps its
    // state, and unless `decidedAgain` a call decided before (not charged, late or
    // uncertain) keeps its reason.
    [[nodiscard]] int setPostingOutcome(const QString& id, const QString& state, const QString& reason,
                                        const Text& room = {}, const Text& acno = {},
                                        bool decidedAgain = true);
    // Many outcomes in one statement on PostgreSQL; no two name the same call.
    [[nodiscard]] int setPostingOutcomes(const QList<PostingOutcome>& outcomes);
    // Whether the ledger has the acno and room columns (a database set up before them has
    // not until init-db ran); asked once per connection.
    bool ledgerKeepsAccount();
    // The charges of the calls named; ids the ledger does not hold are left out.
    int chargeStates(const QStringList& ids, QHash<QString, ChargeState>& out);
    // For each call, the id of its ledger row, or an empty text: identical calls take
    // identical ledger rows in the order they were stored, one each.
    int ledgerIdsForCalls(const QList<CallValues>& calls, QStringList& ids);
    // The ledger rows named, with their calls.
    int ledgerCalls(const QStringList& ids, QList<LedgerCall>& out);
    // The next `limit` calls of the list behind `position`, which moves to the last of them;
    // fewer than `limit` only at the list's end. Each page reads a range of the list's own
    // index, however long the ledger.
    int ledgerListPage(LedgerList list, int limit, LedgerListPosition& position, QList<LedgerCall>& out);
    // The position right behind the call `id`, whatever its state; NotFound when the ledger
    // has no such call.
    int ledgerListPositionAfter(const QString& id, LedgerListPosition& out);
    // How many calls wait, for a posting or for the clerk (late and uncertain calls), and
    // how many were not charged, each counted up to `cap` only: a ledger of years holds
    // millions of calls not charged.
    int unsettledCountsUpTo(long long cap, long long& waiting, long long& notCharged);
    // The statements of a page, of the two counts (bound with the cap) and of the summary,
    // as they run: also for reading their plans.
    QString ledgerListStatement(LedgerList list, const LedgerListPosition& position, int limit,
                                QList<Value>& binds);
    static QString waitingCountStatement();
    static QString notChargedCountStatement();
    static QString waitingSummaryStatement();
    // The oldest `limit` calls awaiting posting.
    int pendingCalls(int limit, const std::function<void(const QString& id, CallValues&& call)>& perCall);
    // pendingCalls and waitingSummary in one statement: the summary as the ledger stood when
    // the page was read.
    int
    pendingCallsAndWaitingSummary(int limit,
                                  const std::function<void(const QString& id, CallValues&& call)>& perCall,
                                  QList<WaitingGroup>& summary);
    // Calls awaiting posting or the clerk, counted by state and reason (an empty reason: not
    // tried yet).
    int waitingSummary(QList<WaitingGroup>& out);

    // An importer's read point; 100 when it has none yet.
    int readPoint(const QString& importer, ReadPoint& out);
    int saveReadPoint(const QString& importer, const ReadPoint& point, const DateTimeV& savedAt);
    // The import unit's opening select (Connection::beginImportUnit): the importer's read
    // point and the database's clock, read once the import lock is taken.
    // On PostgreSQL, given the calls the import expects to read first, the duplicate check
    // of findStoredCalls for them travels in the same statement; calls it cannot check so
    // (a date or time that is null, another engine) leave the opening as it is.
    Connection::OpeningSelect readPointOpening(const QString& importer,
                                               const QList<CallValues>& toCheck = {});
    // Its answer: the clock in `clock`; 100 when the importer has no read point yet.
    int takeReadPoint(const Connection::OpeningSelect& opening, ReadPoint& out, DateTimeV& clock);
    // The answer of the check that travelled with the opening, as findStoredCalls gives it
    // for the same calls; false when none travelled or it has no answer.
    bool takeStoredCheck(const Connection::OpeningSelect& opening, qsizetype calls, QList<bool>& stored);

  private:
    // Only the posting's charge guard writes expense entries, after its checks.
    friend class ChargeGuard;
    [[nodiscard]] int insertExpense(const ExpenseEntry& e);
    // Reads each charge's account and ledger row and, where the account takes it (in its
    // room, and open, or closed where closedAccountTakes), claims the call; for those claimed
    // writes the entry and the mapping row's figures (an extension's last claimed call's).
    // One statement on PostgreSQL; out[i] answers writes[i]. No two writes name one call.
    [[nodiscard]] int claimAndWriteCharges(const QList<ChargeWrite>& writes, QList<ChargeStanding>& out);
    int claimAndWriteChargesArrays(const QList<ChargeWrite>& writes, QList<ChargeStanding>& out);
    int claimAndWriteCharge(const ChargeWrite& write, ChargeStanding& out);
    int insertPendingArrays(const QStringList& ids, const QList<CallValues>& calls,
                            const DateTimeV& importedAt);
    QString openAccountsStatement(const QList<Text>& rooms, BoundTexts& binds);
    int findStoredChunk(const QList<CallValues>& calls, qsizetype first, qsizetype count,
                        const QList<qsizetype>& which, bool byTime, QList<bool>& stored);
    const QString& findStoredChunkSql(qsizetype count, bool byTime);
    QString storedCheckColumn(const QList<CallValues>& calls, QList<Value>& binds);
    bool checksByTime();

    QString ledgerSelectList();
    int ledgerListRange(LedgerList list, int limit, LedgerListPosition& position, QList<LedgerCall>& out);

    Connection& m_connection;
    AmountColumns m_amountColumns;
    std::optional<bool> m_ledgerAccount;
    // The duplicate check's texts by the number of calls they take: a long file's read asks
    // hundreds of times, each text tens of kilobytes.
    QHash<qsizetype, QString> m_findStoredSql;
    std::optional<bool> m_hasTimeIndex;
};
