/*
 * Checks the night audit and the silence watch from several sides. NightAuditTest stores generated
 * calls, keeps them in memory and compares the report with figures worked out anew from that list.
 * AuditCommandTest lets the real program import and charge a small call file, then looks at the
 * audit command's exit status and output, the window's dialog and the silence messages.
 * SilentStretchTest feeds call times straight to SilenceWatch. Fixture rows must be committed
 * before an audit, since the in-process audit ends with a rollback and the program reads over its
 * own connection.
 */
#include "database/Connection.h"
#include "database/HotelDb.h"
#include "database/Schema.h"
#include "posting/ChargeStateNames.h"
#include "posting/NightAudit.h"
#include "posting/NightAuditTables.h"
#include "sheet/SwitchboardSilence.h"
#include "sheet/TelSheet.h"
#include "support/CurrentDirGuard.h"
#include "support/Recording.h"
#include "support/TestDb.h"
#include "window/MainFrame.h"
#include "window/NightAuditDialog.h"
#include "window/NightAuditExport.h"
#include "window/TelephoneWindow.h"

#include <QAction>
#include <QApplication>
#include <QDateEdit>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTextBrowser>
#include <gtest/gtest.h>
#include <map>
#include <set>

using namespace Qt::StringLiterals;

namespace
{
// A hotel's own tables: padded numbers, two-decimal amounts, entries to the whole second.
const QStringList HostTables{
    u"CREATE TABLE h_frt_tel (hid $ID, starttel char(2), telno char(8), telname varchar(20), telzx char(10),"
    " teldate date, teltime time, telthtime time, teltype varchar(10), telsno varchar(30),"
    " telprc numeric(10,2), teltotal numeric(12,2), telmemo varchar(40), endtel char(2), flag smallint DEFAULT 0)"_s,
    u"CREATE TABLE frt_roomtel (roomno char(6) NOT NULL, telno char(8) NOT NULL, lasttime timestamp,"
    " lasttelno varchar(30), lastTotal numeric(12,2), acno char(10), acnotime timestamp, remark varchar(40),"
    " PRIMARY KEY (roomno, telno))"_s,
    u"CREATE TABLE fcount (acno char(10) PRIMARY KEY, room char(6), checkout char(1) DEFAULT '0')"_s,
    u"CREATE TABLE mecount (mid $ID, acno char(10) NOT NULL, cashier varchar(10), expense_time timestamp(0),"
    " items_sequence smallint, code char(6), name varchar(20), expenditure numeric(12,2), deposit "
    "numeric(12,2), room char(6), turn char(1), checkout char(1), virement char(1), expense_class "
    "varchar(10),"
    " input_time timestamp, memo varchar(40))"_s,
    u"CREATE TABLE pay_currency_class (code char(6) PRIMARY KEY, name varchar(20), register_class char(2),"
    " expense_class varchar(10), prc numeric(10,2))"_s,
    u"CREATE TABLE sys_parameter (name varchar(40) PRIMARY KEY, value varchar(80))"_s,
};

DateTime at(QDate date, int h, int m, int s = 0, int micro = 0)
{
    // The parts must form a valid time of day, because the optional is dereferenced unchecked.
    return DateTime(date, *TimeOfDay::fromHms(h, m, s, micro));
}

DateTime plusSeconds(const DateTime& t, int seconds)
{
    // QDateTime carries the sum over midnight but keeps no microseconds, so these are left out
    // here and put back below: 23:59:58.250007 plus 5 seconds gives 00:00:03.250007 on the next
    // day.
    const QDateTime q =
        QDateTime(t.date(), QTime(t.time().hour(), t.time().minute(), t.time().second())).addSecs(seconds);
    return at(q.date(), q.time().hour(), q.time().minute(), q.time().second(), t.time().microsecond());
}

// One generated call: its history row and, unless `inLedger` is false, its ledger row and,
// for a posted call, the entry the charge guard wrote.
struct GeneratedCall {
    QString id;
    QString telno;
    // Empty for extension 8106, which belongs to no room.
    QString room;
    DateTime when;
    int seconds = 0;
    QString type;
    // Without a value for a call whose reason is 通话无金额.
    Dec amount;
    bool inLedger = true;
    // State, reason, account and charge time are what store() writes into tel_posting; a call with
    // inLedger false carries them only here.
    QString state;
    QString reason;
    QString acno;
    // Set for posted calls only.
    DateTimeV postedAt;
};

const QDate Day(2026, 6, 15);
// Generate() and ofTheDay() spell out 04:00 themselves, so a change here has to be made there too.
const TimeOfDay AuditTime = *TimeOfDay::fromHms(4, 0, 0);

// The parameter pairs an engine with a flag: true runs the audit over HostTables, with their
// padded and rounded columns, false over the tables that Schema::create() makes.
class NightAuditTest : public ::testing::TestWithParam<std::tuple<TestEngine, bool>>
{
  protected:
    void SetUp() override
    {
        const auto [engine, host] = GetParam();
        // With the host's tables the database starts empty, so that they are there before
        // Schema::create() runs over them below; created the other way round, the names would
        // already be taken.
        db = std::make_unique<TestDb>(engine,
                                      host ? TestDb::Contents::Empty : TestDb::Contents::InterfaceSchema);
        if (!db->ok()) {
            if (engine == TestEngine::PostgreSQL && qEnvironmentVariable("CI") != "true"_L1)
                GTEST_SKIP() << "PostgreSQL not available: " << db->skipReason().toStdString();
            FAIL() << "database not available: " << db->skipReason().toStdString();
        }
        if (host) {
            // The key column is spelled differently on the two engines. The loop takes each
            // statement by value because replace() changes it in place; statements without $ID
            // pass through as they are.
            const QString id = engine == TestEngine::SQLite ? u"INTEGER PRIMARY KEY AUTOINCREMENT"_s
                                                            : u"serial PRIMARY KEY"_s;
            for (QString sql : HostTables)
                db->exec(sql.replace("$ID"_L1, id));
            ASSERT_TRUE(Schema::create(db->connection())) << db->connection().errorText().toStdString();
        }
        db->exec(u"INSERT INTO sys_parameter (name, value) VALUES ('qtxf_telcode', 'TEL')"_s);
        generate();
        // audit() rolls back when it is done, which would take uncommitted fixture rows with it.
        ASSERT_EQ(db->connection().commit(), Connection::Ok);
    }

    // 200 calls around the business day of 04:00 on Day to 04:00 the next day, in every
    // state and reason; some of the day's calls are posted after the day, some of the day
    // before within it.
    void generate()
    {
        // The fixed seed gives the same calls on every run and engine. A draw added or moved
        // changes all calls after it, and with them how many posted calls posted() can find.
        QRandomGenerator random(29);
        const QStringList types{u"市话"_s, u"国内"_s, u"国际"_s, QString()};
        // One entry is drawn per call with equal chance. Posted stands there three times among
        // twelve, so about a quarter of the calls are charged.
        const QList<std::pair<QString, QString>> outcomes{
            {HotelDb::postedState(), {}},
            {HotelDb::postedState(), {}},
            {HotelDb::postedState(), {}},
            {HotelDb::notChargedState(), u"房间无住客"_s},
            {HotelDb::notChargedState(), u"入住前的通话"_s},
            {HotelDb::notChargedState(), u"分机不在对应表"_s},
            {HotelDb::notChargedState(), u"通话无金额"_s},
            {HotelDb::notChargedState(), u"账户已结账"_s},
            {HotelDb::pendingState(), {}},
            {HotelDb::pendingState(), u"写入消费记录失败：disk full"_s},
            {HotelDb::lateState(), u"离店后通话"_s},
            {HotelDb::uncertainState(), u"离店时间不明的通话"_s},
        };
        for (int i = 0; i < 200; ++i) {
            GeneratedCall c;
            c.id = u"g%1"_s.arg(i, 3, 10, QLatin1Char('0'));
            // Extensions 8101 to 8105 belong to rooms 101 to 105; 8106 has none, which exercises
            // the grouping of calls without a room.
            const int ext = int(random.bounded(6));
            c.telno = QString::number(8101 + ext);
            c.room = ext == 5 ? QString() : QString::number(101 + ext);
            // From 02:00 on Day to 06:00 the next day, minute by minute.
            c.when = plusSeconds(at(Day, 2, 0), int(random.bounded(28 * 60)) * 60 + int(random.bounded(60)));
            // The upper bound is exclusive: 1 to 899 seconds, so a call lasts less than 15
            // minutes.
            c.seconds = int(random.bounded(1, 900));
            c.type = types[int(random.bounded(types.size()))];
            const auto& [state, reason] = outcomes[int(random.bounded(outcomes.size()))];
            c.state = state;
            c.reason = reason;
            // Amounts run from 0.00 to 29.99. The cents are padded to two digits, as 7 and 5 have
            // to become 7.05 and not 7.5.
            if (reason != u"通话无金额"_s)
                c.amount = *Decimal::parse(
                    u"%1.%2"_s.arg(random.bounded(30)).arg(random.bounded(100), 2, 10, QChar(u'0')));
            // Leaves out i = 5, 42, 79, 116, 153 and 190: six calls with a history row but no
            // ledger row.
            c.inLedger = i % 37 != 5;
            // A call that was not charged has no account, except where the account was found but
            // already settled.
            if (c.state != HotelDb::notChargedState() || reason == u"账户已结账"_s)
                c.acno = c.room.isEmpty() ? QString() : u"A"_s + c.room;
            if (c.state == HotelDb::postedState()) {
                // A charge needs an account even when the extension has no room, so such a call
                // goes to A199 with the room left empty.
                if (c.acno.isEmpty())
                    c.acno = u"A199"_s;
                // Most are posted at the next read, some by the clerk hours later.
                c.postedAt = plusSeconds(c.when, i % 11 == 0 ? 7 * 3600 : 5);
                // Gives the charge a fraction of a second, .250012 for i = 12, that the host's
                // whole-second expense_time cannot hold on PostgreSQL. The audit has to match
                // ledger and entry all the same.
                c.postedAt =
                    DateTime(c.postedAt->date(),
                             *TimeOfDay::fromHms(c.postedAt->time().hour(), c.postedAt->time().minute(),
                                                 c.postedAt->time().second(), 250'000 + i));
            }
            // The list is what the tests work out their expected figures from, so whatever is
            // stored has to be in it too.
            calls.push_back(c);
            store(c);
        }
        // A call of the day before, posted by the clerk during the day.
        GeneratedCall earlier{u"e001"_s,
                              u"8101"_s,
                              u"101"_s,
                              at(Day.addDays(-1), 22, 10),
                              60,
                              u"国内"_s,
                              *Decimal::parse(u"3.50"_s),
                              true,
                              HotelDb::postedState(),
                              {},
                              u"A101"_s,
                              at(Day, 9, 30, 12, 500'000)};
        calls.push_back(earlier);
        store(earlier);
        // No ledger row stands behind this telephone entry. It is the one difference an otherwise
        // untouched day shows, and both report tests count on it.
        entry(u"X999"_s, u"999"_s, at(Day, 13, 0), u"8.00"_s, u"TEL"_s, u"前台"_s);
        // Another department's entry, and a telephone entry of the next business day.
        entry(u"A101"_s, u"101"_s, at(Day, 13, 0), u"20.00"_s, u"F01"_s, u"前台"_s);
        // One second past the end of the business day, so it must not be named.
        entry(u"X998"_s, u"998"_s, at(Day.addDays(1), 4, 0, 1), u"1.00"_s, u"TEL"_s, u"前台"_s);
    }

    // Writes the history row first, then the ledger row, then the folio entry of a posted call. A
    // call outside the ledger stops after the first step, whatever its state says.
    void store(const GeneratedCall& c)
    {
        Connection& connection = db->connection();
        // The order must follow the column list of the INSERT below, and insertPending() gets the
        // same list, so history and ledger hold equal values. A duration of 754 seconds becomes
        // 00:12:34, and an empty type becomes null.
        const QList<Value> call{u"S"_s,
                                c.telno,
                                u"张伟"_s,
                                u"T03"_s,
                                c.when.date(),
                                c.when.time(),
                                *TimeOfDay::fromHms(c.seconds / 3600, c.seconds / 60 % 60, c.seconds % 60),
                                c.type.isEmpty() ? Value() : Value(c.type),
                                u"88880000"_s,
                                *Decimal::parse(u"0.30"_s),
                                c.amount,
                                u"-"_s,
                                u"E"_s};
        ASSERT_EQ(
            connection.execute(u"INSERT INTO h_frt_tel (starttel, telno, telname, telzx, teldate, teltime,"
                               " telthtime, teltype, telsno, telprc, teltotal, telmemo, endtel)"
                               " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"_s,
                               call),
            Connection::Ok)
            << connection.errorText().toStdString();
        if (!c.inLedger)
            return;
        HotelDb hotel(connection);
        ASSERT_EQ(hotel.insertPending(c.id, call, c.when), Connection::Ok)
            << connection.errorText().toStdString();
        // The row is entered as pending and then moved to the state drawn for it, so a test can
        // have any state without running the charging. Empty texts go in as nulls.
        ASSERT_EQ(connection.execute(
                      u"UPDATE tel_posting SET state = ?, reason = ?, acno = ?, room = ?, posted_at = ?"
                      " WHERE id = ?"_s,
                      {c.state, c.reason.isEmpty() ? Value() : Value(c.reason),
                       c.acno.isEmpty() ? Value() : Value(c.acno), c.room.isEmpty() ? Value() : Value(c.room),
                       c.postedAt, c.id}),
                  Connection::Ok);
        // The amount can be dereferenced: a posted call has an empty reason, and only the reason
        // 通话无金额 leaves the amount out.
        if (c.state == HotelDb::postedState())
            entry(c.acno, c.room, *c.postedAt, c.amount->toString(), u"TEL"_s, u"系统增加"_s);
    }

    void entry(const QString& acno, const QString& room, const DateTime& when, const QString& amount,
               const QString& code, const QString& cashier)
    {
        // The same moment serves as expense time and input time. The cashier is no argument of
        // telephoneCharge() and is therefore set afterwards; it tells the front office's entries
        // from those written for posted calls.
        ExpenseEntry e = ExpenseEntry::telephoneCharge(acno, room, code, u"电话费"_s, u"电话"_s,
                                                       *Decimal::parse(amount), when, when);
        e.cashier = cashier;
        // The front office's own entries: written as it writes them, not through the guard.
        ASSERT_EQ(db->connection().execute(ExpenseEntry::insertSql(),
                                           {e.acno, e.cashier, e.expense_time, e.items_sequence, e.code,
                                            e.name, e.expenditure, e.deposit, e.room, e.turn, e.checkout,
                                            e.virement, e.expense_class, e.input_time}),
                  Connection::Ok)
            << db->connection().errorText().toStdString();
    }

    NightAuditReport audit()
    {
        NightAudit nightAudit(db->connection());
        NightAuditReport report;
        // The moment handed over lies three days after Day, later than every generated call and
        // charge. A failed run is recorded, and the report is returned as far as it was filled.
        EXPECT_TRUE(
            nightAudit.run(BusinessDay::of(Day, AuditTime), at(Day.addDays(3), 0, 0), SilenceWatch{}, report))
            << nightAudit.lastError().toStdString();
        (void)db->connection().rollback(); // the audit only read
        return report;
    }

    // Half open, like the business day: 04:00:00 on Day belongs to it, 04:00:00 on the next day
    // does not.
    bool ofTheDay(const DateTime& t) const { return t >= at(Day, 4, 0) && t < at(Day.addDays(1), 4, 0); }

    // The n-th call, counted from 0, that was both made and charged within the audited day, so
    // that its ledger row and its folio entry both fall into it. Different numbers give different
    // calls. The reference points into `calls` and holds as long as nothing is added there.
    const GeneratedCall& posted(int n) const
    {
        int seen = 0;
        // The counter comes last in the condition, so it moves on matching calls only.
        for (const GeneratedCall& c : calls)
            if (c.inLedger && c.state == HotelDb::postedState() && ofTheDay(c.when) &&
                ofTheDay(*c.postedAt) && seen++ == n)
                return c;
        throw std::runtime_error("not enough posted calls");
    }

    std::unique_ptr<TestDb> db;
    std::vector<GeneratedCall> calls;
};

QString money(const Decimal& d)
{
    // Fixed to two decimals, so that 3.5 and 3.50 compare as equal.
    return d.toString(2);
}

TEST_P(NightAuditTest, EveryFigureOfTheDayIsTheSumOfItsCalls)
{
    const NightAuditReport report = audit();

    std::map<QString, CallGroup> byType;
    CallGroup all;
    std::map<std::pair<QString, QString>, std::pair<long long, Decimal>> byStateReason;
    std::map<QString, long long> byRoom;
    long long charged = 0, withoutLedger = 0;
    Decimal chargedSum;
    std::set<QString> waiting, earlier;
    for (const GeneratedCall& c : calls) {
        // A call outside the day counts in none of the day's sums. It matters only if its charge
        // falls within the day, as for a call at 03:00 charged by the clerk at 10:00.
        if (!ofTheDay(c.when)) {
            if (c.state == HotelDb::postedState() && ofTheDay(*c.postedAt))
                earlier.insert(c.id);
            continue;
        }
        // A call without an amount still counts as a call and adds zero to the sum.
        const Decimal amount = c.amount.value_or(Decimal());
        // Adds the call to its type's group and to the total in one go, so the two cannot drift
        // apart.
        for (CallGroup* g : {&byType[c.type], &all}) {
            ++g->calls;
            g->seconds += c.seconds;
            g->amount = g->amount + amount;
        }
        // Such a call is part of the history figures above but has no state, so it is kept out of
        // the groups by state and room and out of the charged sums.
        if (!c.inLedger) {
            ++withoutLedger;
            continue;
        }
        auto& sr = byStateReason[{c.state, c.reason}];
        ++sr.first;
        sr.second = sr.second + amount;
        // Calls of an extension without a room are grouped under the extension: 8106 gives the key
        // #8106.
        ++byRoom[c.room.isEmpty() ? u"#"_s + c.telno : c.room];
        if (c.state == HotelDb::postedState()) {
            ++charged;
            chargedSum = chargedSum + amount;
        }
        if (ChargeStateNames::waitingStates().contains(c.state))
            waiting.insert(c.id);
    }

    // The sizes are compared first because operator[] below would add an empty group for an
    // unknown key. With equal sizes, a wrong key shows up as a mismatch against zeros.
    ASSERT_EQ(report.callsByType.size(), qsizetype(byType.size()));
    for (const CallGroup& g : report.callsByType) {
        SCOPED_TRACE(g.key.toStdString());
        EXPECT_EQ(g.calls, byType[g.key].calls);
        EXPECT_EQ(g.seconds, byType[g.key].seconds);
        EXPECT_EQ(money(g.amount), money(byType[g.key].amount));
    }
    EXPECT_EQ(report.allCalls.calls, all.calls);
    EXPECT_EQ(report.allCalls.seconds, all.seconds);
    EXPECT_EQ(money(report.allCalls.amount), money(all.amount));
    EXPECT_EQ(report.callsWithoutLedger, withoutLedger);
    ASSERT_EQ(report.byState.size(), qsizetype(byStateReason.size()));
    for (const StateGroup& g : report.byState) {
        SCOPED_TRACE((g.state + u' ' + g.reason).toStdString());
        // Finds the expected count and sum by state and reason together; the same state with
        // another reason is a group of its own.
        const auto& expected = byStateReason[std::make_pair(g.state, g.reason)];
        EXPECT_EQ(g.calls, expected.first);
        EXPECT_EQ(money(g.amount), money(expected.second));
    }
    ASSERT_EQ(report.callsByRoom.size(), qsizetype(byRoom.size()));
    for (const CallGroup& g : report.callsByRoom)
        EXPECT_EQ(g.calls, byRoom[g.key]) << g.key.toStdString();
    EXPECT_EQ(report.chargedCalls, charged);
    EXPECT_EQ(money(report.chargedAmount), money(chargedSum));
    // Nothing was changed on the folio, so each charged call still has its entry, also the ones
    // the clerk charged after the day had ended.
    EXPECT_EQ(report.chargedWithEntry, charged);
    EXPECT_EQ(money(report.chargedEntryAmount), money(chargedSum));
    std::set<QString> listed, listedEarlier;
    for (const AuditedCall& c : report.waitingCalls)
        listed.insert(c.id);
    for (const AuditedCall& c : report.earlierCallsCharged)
        listedEarlier.insert(c.id);
    // Compared as sets, since the order in which the report lists the calls is not at issue here.
    EXPECT_EQ(listed, waiting);
    EXPECT_EQ(listedEarlier, earlier);
    // Makes sure the comparison above had something to compare: e001 is always a call of the day
    // before charged within the day.
    EXPECT_TRUE(earlier.count(u"e001"_s));

    // Only the entry nobody charged differs; the next day's and the other code's are not named.
    ASSERT_EQ(report.differences.size(), 1);
    EXPECT_EQ(report.differences[0].kind, FolioDifferenceKind::NotWritten);
    EXPECT_EQ(report.differences[0].entry->acno.value_or(QString()).trimmed(), u"X999"_s);
}

TEST_P(NightAuditTest, EachChangeOnTheFolioIsNamedWithBothSides)
{
    // Four different calls, so that each change below hits an entry of its own and yields one kind
    // of difference.
    const GeneratedCall& deleted = posted(0);
    const GeneratedCall& changed = posted(1);
    const GeneratedCall& moved = posted(2);
    const GeneratedCall& retimed = posted(3);
    // Finds a call's entry by account and charge time. The account is trimmed because char(10)
    // pads it, and the time gets a second of room on either side because the stored value may have
    // lost its fraction: a charge at 10:15:07.25 is looked for from 10:15:06.25 to 10:15:08.25.
    const auto where = [](const GeneratedCall& c) {
        return u" WHERE trim(\"acno\") = '%1' AND \"expense_time\" >= '%2' AND \"expense_time\" <= '%3'"_s
            .arg(c.acno, plusSeconds(*c.postedAt, -1).toString(), plusSeconds(*c.postedAt, 1).toString());
    };
    db->exec(u"DELETE FROM \"mecount\""_s + where(deleted));
    db->exec(u"UPDATE \"mecount\" SET \"expenditure\" = 99.99"_s + where(changed));
    db->exec(u"UPDATE \"mecount\" SET \"acno\" = 'B777'"_s + where(moved));
    db->exec(u"UPDATE \"mecount\" SET \"expense_time\" = '%1'"_s.arg(
                 plusSeconds(*retimed.postedAt, -3600).toString()) +
             where(retimed));
    // Without the commit, the rollback of an earlier or later audit() would undo the four changes.
    ASSERT_EQ(db->connection().commit(), Connection::Ok);

    const NightAuditReport report = audit();
    // Holds one name per kind, so a second difference of the same kind would overwrite the first.
    // The count of five below rules that out: four changes and the entry of X999.
    std::map<FolioDifferenceKind, QString> named;
    for (const FolioDifference& d : report.differences)
        named[d.kind] = d.charge ? d.charge->id : d.entry->acno.value_or(QString()).trimmed();
    EXPECT_EQ(report.differences.size(), 5);
    EXPECT_EQ(named[FolioDifferenceKind::EntryMissing], deleted.id);
    EXPECT_EQ(named[FolioDifferenceKind::AmountDiffers], changed.id);
    EXPECT_EQ(named[FolioDifferenceKind::AccountDiffers], moved.id);
    EXPECT_EQ(named[FolioDifferenceKind::TimeDiffers], retimed.id);
    EXPECT_EQ(named[FolioDifferenceKind::NotWritten], u"X999"_s);
    // Both sides have to be there: the entry shows what the folio says now, the charge what the
    // ledger recorded.
    for (const FolioDifference& d : report.differences)
        if (d.kind == FolioDifferenceKind::AmountDiffers) {
            EXPECT_EQ(money(*d.entry->expenditure), u"99.99"_s);
            EXPECT_EQ(money(*d.charge->teltotal), money(*changed.amount));
        } else if (d.kind == FolioDifferenceKind::AccountDiffers) {
            EXPECT_EQ(d.entry->acno.value_or(QString()).trimmed(), u"B777"_s);
            EXPECT_EQ(d.charge->acno.value_or(QString()).trimmed(), moved.acno);
        }
    // Only the deleted entry is gone. The ones with another amount, account or time still count as
    // entries of their calls.
    EXPECT_EQ(report.chargedWithEntry, report.chargedCalls - 1);

    // The same differences on paper: the PDF's text names each.
    CurrentDirGuard inFolder(db->dir());
    const QString pdf = QDir(db->dir()).filePath(u"audit.pdf"_s);
    NightAuditExport exporter(report);
    ASSERT_TRUE(exporter.writePdf(pdf)) << exporter.lastError().toStdString();
    QProcess text;
    // The dash sends the text to standard output, and -layout keeps table rows on one line. Where
    // pdftotext is not installed, the wait below returns false and the test fails.
    text.start(u"pdftotext"_s, {u"-layout"_s, pdf, u"-"_s});
    ASSERT_TRUE(text.waitForFinished(30'000));
    const QString read = QString::fromUtf8(text.readAllStandardOutput());
    for (const QString& word :
         {u"电话夜审报表"_s, u"消费记录缺失"_s, u"金额不符"_s, u"账户不符"_s, u"时间不符"_s,
          u"非本程序写入"_s, u"99.99"_s, u"B777"_s, deleted.id, u"营业日 2026-06-15"_s})
        EXPECT_TRUE(read.contains(word)) << word.toStdString() << " not in:\n" << read.toStdString();
}

struct Finished {
    // Stays -1 when the program did not end normally in time, a value no test here expects.
    int exitCode = -1;
    QString out;
    QString err;
};

// The real program, in the hotel's folder, as a scheduled job runs it.
Finished runProgram(const QString& dir, const QStringList& arguments)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // A scheduled job has no display. The platform set for the test binaries is removed as well,
    // so the program has to manage without both.
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
        env.remove(QString::fromLatin1(name));
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(dir);
    p.start(QStringLiteral(HOTELTEL_BINARY), arguments);
    // Closes standard input, so a program that tried to read from it would meet the end of the
    // input instead of waiting.
    p.closeWriteChannel();
    // A timeout after 60 seconds and a crash both return the default Finished, so the comparison
    // of the exit code fails in the calling test.
    if (!p.waitForFinished(60'000) || p.exitStatus() != QProcess::NormalExit)
        return {};
    return {p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()),
            QString::fromUtf8(p.readAllStandardError())};
}

// Calls imported and charged by the real service, then audited by the real command.
class AuditCommandTest : public DbTest
{
  protected:
    void SetUp() override
    {
        DbTest::SetUp();
        // A skip or failure in DbTest::SetUp() ends only that method; going on would use a
        // database that was not made ready.
        if (IsSkipped() || HasFatalFailure())
            return;
        db->exec(u"INSERT INTO sys_parameter (name, value) VALUES ('qtxf_telcode', 'TEL')"_s);
        db->exec(u"INSERT INTO pay_currency_class (code, name, register_class, expense_class, prc)"
                 " VALUES ('TEL', '电话费', '1', '电话', 0)"_s);
        // Room 101 has the open account A101, to which its calls are charged. Room 102 has none,
        // so the call from 8102 ends as 房间无住客.
        db->exec(u"INSERT INTO frt_roomtel (roomno, telno, lasttelno, acno, acnotime)"
                 " VALUES ('101', '8101', '', 'A101', '2026-06-14 12:00:00'),"
                 " ('102', '8102', '', '', '2026-06-14 12:00:00')"_s);
        db->exec(u"INSERT INTO fcount (acno, room, checkout) VALUES ('A101', '101', '0')"_s);
        // The service runs as another process with its own connection and would not see
        // uncommitted rows.
        ASSERT_EQ(db->connection().commit(), Connection::Ok);
        QFile ini(QDir(db->dir()).filePath(u"tavro.ini"_s));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write("[W_TEL]\r\nTELFILENAME=calls.txt\r\nTELaudittime=04:00\r\n");
        ini.close();
        QFile file(QDir(db->dir()).filePath(u"calls.txt"_s));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // Two calls of the business day 2026-06-15 charged, one to a vacant room; one of
        // the next business day (after 04:00).
        for (const char* line : {"S 8101 - 021 2026-06-15 10:00:00 00:01:00 L 88880001 0.6 1.20 - E\r\n",
                                 "S 8101 - 021 2026-06-16 03:59:59 00:02:00 L 88880002 0.6 2.40 - E\r\n",
                                 "S 8102 - 021 2026-06-15 11:00:00 00:01:00 L 88880003 0.6 0.60 - E\r\n",
                                 "S 8101 - 021 2026-06-16 04:00:00 00:01:00 L 88880004 0.6 0.60 - E\r\n"})
            file.write(line);
        // Closing writes out the buffered lines before the service reads the file.
        file.close();
        // One pass of the service imports the four lines and charges what can be charged, so each
        // test starts with 1.20 and 2.40 on the folio for the audited day.
        const Finished service =
            runProgram(db->dir(), {u"service"_s, u"--once"_s, u"--post"_s, u"--db"_s, db->url()});
        ASSERT_EQ(service.exitCode, 0) << service.err.toStdString();
    }

    Finished audit(const QStringList& more = {})
    {
        // The program runs in the hotel's folder, so a relative name such as audit.csv lands
        // there.
        return runProgram(db->dir(),
                          QStringList{u"audit"_s, u"--date"_s, u"2026-06-15"_s, u"--db"_s, db->url()} + more);
    }
};

TEST_P(AuditCommandTest, TheExitStatusTellsTheNightAuditorWhatToLookAt)
{
    Finished run = audit({u"--csv"_s, u"audit.csv"_s});
    ASSERT_EQ(run.exitCode, 0) << run.out.toStdString() << run.err.toStdString();
    EXPECT_TRUE(run.out.contains(u"与账务核对：一致"_s)) << run.out.toStdString();
    // The two charged calls of the day, 1.20 and 2.40, give 3.60 in the ledger and the same on the
    // folio. The call at exactly 04:00 the next day is not among them.
    EXPECT_TRUE(run.out.contains(u"2\t3.60\t2\t3.60"_s)) << run.out.toStdString();
    EXPECT_TRUE(run.out.contains(u"房间无住客\t1\t0.60"_s)) << run.out.toStdString();
    QFile csv(QDir(db->dir()).filePath(u"audit.csv"_s));
    ASSERT_TRUE(csv.open(QIODevice::ReadOnly));
    EXPECT_TRUE(QString::fromUtf8(csv.readAll()).contains(u"2,3.60,2,3.60"_s));

    // Turns the vacant room's call into one that waits for a decision. Ledger and folio still
    // agree, and the status becomes 3.
    db->exec(
        u"UPDATE tel_posting SET state = 'late', reason = '离店后通话' WHERE trim(telsno) = '88880003'"_s);
    ASSERT_EQ(db->connection().commit(), Connection::Ok);
    run = audit();
    EXPECT_EQ(run.exitCode, 3) << run.out.toStdString();

    // Now an entry is missing while the late call is still waiting: the difference takes
    // precedence, and the status is 2 rather than 3.
    db->exec(u"DELETE FROM \"mecount\" WHERE \"expenditure\" = 2.40"_s);
    ASSERT_EQ(db->connection().commit(), Connection::Ok);
    run = audit();
    EXPECT_EQ(run.exitCode, 2) << run.out.toStdString();
    EXPECT_TRUE(run.out.contains(u"消费记录缺失"_s)) << run.out.toStdString();

    // A date that does not exist and an unknown option are both refused with status 64, apart from
    // the results of an audit.
    EXPECT_EQ(runProgram(db->dir(), {u"audit"_s, u"--date"_s, u"2026-13-01"_s}).exitCode, 64);
    EXPECT_EQ(runProgram(db->dir(), {u"audit"_s, u"--frob"_s}).exitCode, 64);
}

TEST_P(AuditCommandTest, TheToolbarShowsTheChosenDayAndNamesADifference)
{
    // Changes one entry from 1.20 to 9.99, so the folio holds 9.99 + 2.40 = 12.39 against 3.60 in
    // the ledger, the sum checked at the end.
    db->exec(u"UPDATE \"mecount\" SET \"expenditure\" = 9.99 WHERE \"expenditure\" = 1.20"_s);
    ASSERT_EQ(db->connection().commit(), Connection::Ok);
    // The window reads tavro.ini from the working directory, so the folder must be entered before
    // MainFrame is built.
    CurrentDirGuard cwd(db->dir());
    ASSERT_TRUE(cwd.entered());
    RecordingNotice notice;
    MainFrame frame(db->connection(), notice);
    frame.show();
    QApplication::processEvents();
    auto* action = frame.findChild<QAction*>(u"cb_night_audit"_s);
    ASSERT_NE(action, nullptr);
    EXPECT_EQ(action->text(), u"夜审"_s);
    action->trigger();
    QApplication::processEvents();
    auto* dialog = frame.findChild<NightAuditDialog*>();
    ASSERT_NE(dialog, nullptr);
    dialog->findChild<QDateEdit*>(u"em_audit_date"_s)->setDate(QDate(2026, 6, 15));
    dialog->findChild<QPushButton*>(u"cb_audit_run"_s)->click();
    // The dialog's figures are read after the click has returned; looking at the labels before
    // this wait could find them unfilled.
    ASSERT_TRUE(dialog->waitForReads());
    // The audit must not leave a transaction open on the window's connection.
    EXPECT_FALSE(db->connection().inTransaction());
    const QString verdict = dialog->findChild<QLabel*>(u"st_audit_verdict"_s)->text();
    EXPECT_EQ(verdict, u"与账务核对：1 处不符"_s);
    const QString shown = dialog->findChild<QTextBrowser*>(u"dw_audit"_s)->toPlainText();
    EXPECT_TRUE(shown.contains(u"金额不符"_s)) << shown.toStdString();
    EXPECT_TRUE(shown.contains(u"9.99"_s)) << shown.toStdString();
    EXPECT_TRUE(shown.contains(u"营业日 2026-06-15"_s)) << shown.toStdString();
    ASSERT_EQ(dialog->report().chargedCalls, 2);
    EXPECT_EQ(dialog->report().chargedEntryAmount.toString(2), u"12.39"_s);
}

TEST_P(AuditCommandTest, AQuietSwitchboardIsShownOnceAndClearedWhenCallsComeAgain)
{
    QFile ini(QDir(db->dir()).filePath(u"tavro.ini"_s));
    ASSERT_TRUE(ini.open(QIODevice::Append));
    // Appended below the section header written in SetUp(), so the keys belong to [W_TEL]: 30
    // minutes of silence, watched from 7 to 23.
    ini.write("TELsilence=30\r\nTELsilencefrom=7\r\nTELsilenceto=23\r\n");
    ini.close();
    CurrentDirGuard cwd(db->dir());
    ASSERT_TRUE(cwd.entered());
    RecordingNotice notice;
    MainFrame frame(db->connection(), notice);
    frame.show();
    TelSheet& sheet = frame.sheet()->sheet();
    QList<bool> changes;
    QObject::connect(&sheet, &TelSheet::silenceChanged, &sheet,
                     [&](bool silent, const QString&) { changes << silent; });
    sheet.ue_start();
    ASSERT_TRUE(sheet.cycle().isRunning());
    // From here on the test alone moves the sheet, through watchSilence() and timer(). A tick of
    // its own could import or report in between and upset the counts.
    sheet.cycle().importTimer.stop();
    auto* label = frame.findChild<QLabel*>(u"silenceStatus"_s);
    ASSERT_NE(label, nullptr);
    const QDateTime started = QDateTime::currentDateTime();
    // The clock is not waited for; later moments are handed to watchSilence() instead. They are
    // counted from the real start, which is why the test depends on the time of day.
    QDateTime later = started.addSecs(31 * 60);
    // Within the watched hours whatever the time of the test.
    if (later.time().hour() < 7 || later.time().hour() >= 23 || later.date() != started.date())
        GTEST_SKIP() << "the test's clock is outside the watched hours 7-23";
    // 29 minutes are still below the limit of 30.
    sheet.watchSilence(started.addSecs(29 * 60));
    EXPECT_EQ(changes.count(), 0);
    sheet.watchSilence(later);
    // Ten minutes further into the same silence there must be no second signal. The label keeps
    // the 31 minutes of the first one, as checked below.
    sheet.watchSilence(later.addSecs(600));
    ASSERT_EQ(changes.count(), 1);
    EXPECT_TRUE(changes[0]);
    EXPECT_TRUE(label->isVisibleTo(&frame));
    EXPECT_TRUE(label->text().startsWith(u"交换机已 31 分钟没有送来通话"_s)) << label->text().toStdString();
    QFile calls(QDir(db->dir()).filePath(u"calls.txt"_s));
    ASSERT_TRUE(calls.open(QIODevice::Append));
    calls.write("S 8101 - 021 2026-06-15 12:00:00 00:01:00 L 88880009 0.6 0.60 - E\r\n");
    calls.close();
    // Stands in for the stopped import timer: it reads the appended line, and the arrival ends the
    // silence, whatever date the line carries.
    sheet.timer();
    ASSERT_EQ(changes.count(), 2);
    EXPECT_FALSE(changes[1]);
    EXPECT_FALSE(label->isVisibleTo(&frame));
}

// The service on its own clock: a minute without a call within the watched hours is
// written once, and calls coming again once.
TEST_P(AuditCommandTest, TheServiceWritesASilenceOnceAndItsEndOnce)
{
    // One engine is enough here, as a real minute has to pass.
    if (GetParam() == TestEngine::PostgreSQL)
        GTEST_SKIP() << "the silence watch is the program's own, the same on both engines; it takes a minute";
    QFile ini(QDir(db->dir()).filePath(u"tavro.ini"_s));
    ASSERT_TRUE(ini.open(QIODevice::Append));
    // A limit of one minute and a short refresh time keep the waiting as brief as the settings in
    // minutes allow.
    ini.write("TELsilence=1\r\nTELreftime=1\r\n");
    ini.close();
    QProcess service;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(u"QT_QPA_PLATFORM"_s);
    service.setProcessEnvironment(env);
    service.setWorkingDirectory(db->dir());
    service.start(QStringLiteral(HOTELTEL_BINARY), {u"service"_s, u"--db"_s, db->url()});
    ASSERT_TRUE(service.waitForStarted());
    QString err;
    // Collects the service's standard error in `err` until the text turns up or about `seconds`
    // have passed, in steps of up to 100 ms. What was read stays in `err` between calls, so the
    // counts below cover the whole run so far.
    const auto waitFor = [&](const QString& text, int seconds) {
        for (int i = 0; i < seconds * 10 && !err.contains(text); ++i) {
            service.waitForReadyRead(100);
            err += QString::fromUtf8(service.readAllStandardError());
        }
        return err.contains(text);
    };
    // 90 seconds leave room for the minute of silence itself and for the start of the service.
    EXPECT_TRUE(waitFor(u"交换机已 1 分钟没有送来通话"_s, 90)) << err.toStdString();
    // A few more ticks of silence say nothing more.
    waitFor(u"never written"_s, 3);
    EXPECT_EQ(err.count(u"没有送来通话"_s), 1) << err.toStdString();
    QFile calls(QDir(db->dir()).filePath(u"calls.txt"_s));
    ASSERT_TRUE(calls.open(QIODevice::Append));
    calls.write("S 8101 - 021 2026-06-15 12:00:00 00:01:00 L 88880009 0.6 0.60 - E\r\n");
    calls.close();
    EXPECT_TRUE(waitFor(u"交换机已恢复送来通话"_s, 30)) << err.toStdString();
    service.terminate();
    EXPECT_TRUE(service.waitForFinished(30'000));
    // Takes in what was written up to the end before the last count. The message about calls
    // coming again does not contain 没有送来通话, so the count stays at one.
    err += QString::fromUtf8(service.readAllStandardError());
    EXPECT_EQ(err.count(u"没有送来通话"_s), 1) << err.toStdString();
}

HOTELTEL_INSTANTIATE_DB(AuditCommandTest);

struct SilenceCase {
    const char* what;
    // Given as minutes of silence, first watched hour and end hour: {30, 7, 23}. Zero minutes
    // switches the watch off, as the first case shows.
    SilenceWatch watch;
    QList<int> callMinutes; // minutes after 04:00 of the business day
    // The expected stretches from start to end, in the same minutes after 04:00. With calls at 10
    // and 1430 and a limit of 60, only the 1420 minutes between them count; the 10 minutes at
    // either end of the day are too short.
    QList<std::pair<int, int>> silent;
};

class SilentStretchTest : public ::testing::TestWithParam<SilenceCase>
{
};

TEST_P(SilentStretchTest, OnlyWatchedHoursWithoutACallCount)
{
    const SilenceCase& c = GetParam();
    const BusinessDay day = BusinessDay::of(Day, AuditTime);
    QList<DateTime> calls;
    for (int m : c.callMinutes)
        calls << plusSeconds(day.from, m * 60);
    QList<std::pair<int, int>> found;
    for (const SilentStretch& s : c.watch.stretches(calls, day.from, day.to)) {
        const auto minutesFrom = [&](const DateTime& t) {
            // Whole days since the start of the business day, plus the time of day, less the 240
            // minutes up to 04:00. Half past midnight gives 1440 + 30 - 240 = 1230, so times after
            // midnight go on counting upwards.
            return int((t.date().toJulianDay() - day.from.date().toJulianDay()) * 1440 +
                       t.time().hour() * 60 + t.time().minute() - 240);
        };
        found.append({minutesFrom(s.from), minutesFrom(s.to)});
    }
    EXPECT_EQ(found, c.silent) << c.what;
}

// Watched 07:00-23:00 (minutes 180 to 1140 after 04:00) and the next morning 00:00-04:00 not.
INSTANTIATE_TEST_SUITE_P(Cases, SilentStretchTest,
                         ::testing::Values(SilenceCase{"not watched", {0, 0, 24}, {}, {}},
                                           SilenceCase{"a call every 20 minutes",
                                                       {30, 7, 23},
                                                       [] {
                                                           QList<int> m;
                                                           // Calls from 07:00 to 23:00, both ends included,
                                                           // leave gaps of 20 minutes, below the limit of 30.
                                                           for (int i = 180; i <= 1140; i += 20)
                                                               m << i;
                                                           return m;
                                                       }(),
                                                       {}},
                                           SilenceCase{"a quiet afternoon",
                                                       {30, 7, 23},
                                                       [] {
                                                           QList<int> m;
                                                           // Drops the calls from 600 to 700. The last one
                                                           // before the gap is at 580 and the next at 720, so
                                                           // the silence runs from 13:40 to 16:00.
                                                           for (int i = 180; i <= 1140; i += 20)
                                                               if (i < 600 || i > 700)
                                                                   m << i;
                                                           return m;
                                                       }(),
                                                       {{580, 720}}},
                                           SilenceCase{"no call at all", {60, 7, 23}, {}, {{180, 1140}}},
                                           SilenceCase{"watched all day, across midnight",
                                                       {60, 0, 24},
                                                       {10, 1430},
                                                       {{10, 1430}}}));

std::string auditName(const ::testing::TestParamInfo<std::tuple<TestEngine, bool>>& info)
{
    // Joins both parameters into one name, such as SQLiteHostTables, without a separator that
    // GoogleTest would refuse.
    return std::string(std::get<0>(info.param) == TestEngine::SQLite ? "SQLite" : "PostgreSQL") +
           (std::get<1>(info.param) ? "HostTables" : "InitDbTables");
}

// Runs each NightAuditTest four times: both engines, each with the host's tables and with the
// program's own.
INSTANTIATE_TEST_SUITE_P(Engines, NightAuditTest,
                         ::testing::Combine(::testing::Values(TestEngine::SQLite, TestEngine::PostgreSQL),
                                            ::testing::Bool()),
                         auditName);
} // namespace
