/*
 * Checks that charges stay single and correct when calls are posted in sets. The first suite fills
 * the ledger with waiting calls, starts several processes of the built program at once to post
 * them all, and compares mecount, tel_posting and frt_roomtel with the expected result. The second
 * runs combinations of account and stay through ChargeGuard's write for one call and then through
 * writeAll for a set, and demands equal refusals and entries. Both store their calls with
 * HotelDb::insertPending and commit them before posting begins.
 */
#include "database/Connection.h"
#include "database/HotelDb.h"
#include "database/UnitOfWork.h"
#include "posting/ChargeGuard.h"
#include "support/Queries.h"
#include "support/TestDb.h"

#include <QFileInfo>
#include <QProcess>
#include <QStringList>
#include <algorithm>
#include <memory>
#include <vector>

using namespace Qt::StringLiterals;

namespace
{

// The numbers depend on each other: 240 calls over 40 rooms give 6 per room, and 4 clerks divide
// the calls evenly into starting points 60 apart.
constexpr int Rooms = 40;
constexpr int Calls = 240;
constexpr int Clerks = 4;

QString roomOf(int k)
{
    // Pads to two digits, so call 0 belongs to room 300 and call 45, like call 5, to room 305.
    // With up to 100 rooms the names keep the same length.
    return u"3%1"_s.arg(k % Rooms, 2, 10, QLatin1Char('0'));
}

// Calls of one read waiting in the ledger, several per room, each room's guest in with an
// open account: clerks on several workstations post the same ones at the same moment.
class PostingSetTest : public DbTest
{
  protected:
    void SetUp() override
    {
        DbTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        // The clerks are real processes of the built program, so without the executable the test
        // could not start them; it stops here with a hint instead.
        ASSERT_TRUE(QFileInfo(QStringLiteral(HOTELTEL_BINARY)).isExecutable()) << "build hotel-tel first";
        db->exec(u"INSERT INTO sys_parameter (name, value) VALUES ('qtxf_telcode', 'TEL')"_s);
        db->exec(u"INSERT INTO pay_currency_class (code, name, register_class, expense_class, prc)"
                 " VALUES ('TEL', '电话费', '1', '电话', 0)"_s);
        for (int r = 0; r < Rooms; ++r) {
            const QString room = roomOf(r);
            // Replaces both places of the room number: room 305 gets account B305, and in the next
            // statement extension 8305.
            db->exec(u"INSERT INTO fcount (acno, room, checkout) VALUES ('B%1', '%1', '0')"_s.arg(room));
            db->exec(u"INSERT INTO frt_roomtel (roomno, telno, lasttelno, acno, acnotime) VALUES"
                     " ('%1', '8%1', '', 'B%1', '2024-05-01 10:00:00')"_s.arg(room));
        }
        HotelDb hotel(db->connection());
        // The clerks are separate processes and see committed rows only, so the calls are
        // committed together before any of them starts.
        UnitOfWork unit(db->connection());
        for (int k = 0; k < Calls; ++k) {
            // The call is filled by column position: 1 is the extension, 4 the date, 5 the time, 8
            // the serial and 10 the total. The rest stays as constructed.
            CallValues call(13);
            call[0] = u"S"_s;
            call[1] = u"8"_s + roomOf(k);
            call[4] = *Date(QDate(2024, 5, 1));
            // One second apart, from 11:00:00 to 11:03:59 for call 239, so each call lies after
            // the 10:00 check-in and has its own time.
            call[5] = *TimeOfDay::fromHms(11, k / 60, k % 60);
            call[8] = u"D%1"_s.arg(k);
            // Gives the six calls of a room six different amounts. Room 305 has calls 5, 45, 85,
            // 125, 165 and 205 with 6.25, 4.25, 2.25, 7.25, 5.25 and 3.25, so one charged twice in
            // place of another is noticed.
            call[10] = *Decimal::parse(u"%1.25"_s.arg(k % 7 + 1));
            ids << u"set-%1"_s.arg(k);
            ASSERT_EQ(hotel.insertPending(ids.last(), call, *DateTime::parse(u"2024-05-01 12:00:00"_s)),
                      Connection::Ok);
        }
        ASSERT_EQ(unit.commit(), Connection::Ok);
    }

    // The clerks' commands started together; their exit codes.
    QList<int> clerksPostAll()
    {
        std::vector<std::unique_ptr<QProcess>> clerks;
        // The processes are prepared before the first is started, which keeps the starts close
        // together.
        for (int i = 0; i < Clerks; ++i) {
            clerks.push_back(std::make_unique<QProcess>());
            clerks.back()->setWorkingDirectory(db->dir());
        }
        // Each names the calls in an order of its own.
        for (int i = 0; i < Clerks; ++i) {
            QStringList named = ids;
            // Clerk 1 begins with set-60 and clerk 3 with set-180, and each wraps around to name
            // all 240. The clerks thus meet the same ledger rows in different orders.
            std::rotate(named.begin(), named.begin() + i * Calls / Clerks, named.end());
            clerks[i]->start(QStringLiteral(HOTELTEL_BINARY),
                             QStringList{u"clerk"_s, u"post"_s} + named + QStringList{u"--db"_s, db->url()});
        }
        QList<int> codes;
        for (auto& p : clerks) {
            // Starting does not wait, so all clerks are running by now. The wait fails the test
            // after two minutes, for instance if they block one another.
            EXPECT_TRUE(p->waitForFinished(120'000)) << p->errorString().toStdString();
            EXPECT_EQ(p->exitStatus(), QProcess::NormalExit);
            // Losing a call to another clerk is normal and must not be reported as an error.
            EXPECT_EQ(p->readAllStandardError(), QByteArray());
            codes << p->exitCode();
        }
        return codes;
    }

    // Every call of the rooms not refused charged once, with its own amount; each room's
    // mapping row shows one of its calls.
    void expectChargedOnceExcept(const QString& refusedRoom)
    {
        // Both lists hold account and amount, such as B305|6.25, with the amounts written by
        // Decimal so that the engine's trailing zeros do not matter. An empty refusedRoom matches
        // no room, so every call is expected.
        QStringList expected;
        for (int k = 0; k < Calls; ++k)
            if (roomOf(k) != refusedRoom)
                expected << u"B%1|%2"_s.arg(roomOf(k), Decimal::parse(u"%1.25"_s.arg(k % 7 + 1))->toString());
        QStringList charged;
        for (const QString& row :
             rows(db->connection(), u"SELECT trim(acno), CAST(expenditure AS TEXT) FROM mecount"_s))
            charged << row.section(u'|', 0, 0) + u'|' + Decimal::parse(row.section(u'|', 1))->toString();
        // Sorted because the order of entries depends on which clerk was faster. Repeated lines
        // are kept, so a double charge makes the lists differ.
        expected.sort();
        charged.sort();
        EXPECT_EQ(charged, expected);
        EXPECT_EQ(db->count(u"SELECT COUNT(*) FROM tel_posting WHERE state = 'posted'"_s), expected.size());
        for (int r = 0; r < Rooms; ++r) {
            const QString room = roomOf(r);
            const QString last =
                db->scalar(u"SELECT lasttelno FROM frt_roomtel WHERE roomno = '%1'"_s.arg(room));
            if (room == refusedRoom) {
                // The fixture stores an empty string here, and Qt treats a null and an empty
                // QString as equal in this comparison.
                EXPECT_EQ(last, QString());
                continue;
            }
            // Which of the six calls came last is open, so the serial is traced back: D45 gives
            // call 45, which belongs to room 305.
            EXPECT_TRUE(last.startsWith(u'D') && roomOf(last.mid(1).toInt()) == room)
                << room.toStdString() << ": " << last.toStdString();
        }
    }

    QStringList ids;
};

TEST_P(PostingSetTest, ClerksPostingTheSameCallsAtOnceChargeEachOnce)
{
    const QList<int> codes = clerksPostAll();
    // Posted here or, by another clerk, before: done either way.
    EXPECT_EQ(codes, QList<int>(Clerks, 0));
    expectChargedOnceExcept({});
}

// One guest's account refuses every entry (a host trigger): the others are charged once,
// whoever posted them, and that guest's calls wait with the database's reason.
TEST_P(PostingSetTest, AnAccountTheDatabaseRefusesLeavesTheOthersChargedOnce)
{
    const QString refused = roomOf(5);
    // Only account B305 is refused, so the failure hits 6 of the 240 calls, scattered through each
    // clerk's list.
    rejectInserts(db->connection(), u"mecount"_s, u"NEW.acno = 'B%1'"_s.arg(refused));
    const QList<int> codes = clerksPostAll();
    // Each clerk names the refused calls too, so each must report them, even one that posted
    // nothing itself.
    for (const int code : codes)
        EXPECT_EQ(code, 3) << "some calls are not posted";
    expectChargedOnceExcept(refused);
    const QStringList waiting =
        rows(db->connection(), u"SELECT state, reason FROM tel_posting WHERE state <> 'posted'"_s);
    // 240 calls over 40 rooms leave 6 waiting, the calls of the refused room.
    EXPECT_EQ(waiting.size(), Calls / Rooms);
    for (const QString& w : waiting) {
        EXPECT_TRUE(w.startsWith(HotelDb::pendingState() + u"|写入消费记录失败："_s)) << w.toStdString();
        // The prefix alone would also pass the check before; the row must be longer, so the
        // database's own message has to follow.
        EXPECT_GT(w.size(), (HotelDb::pendingState() + u"|写入消费记录失败："_s).size())
            << "the database's words";
    }
}

HOTELTEL_INSTANTIATE_DB(PostingSetTest);

// The guard's set form against its one-call form: every combination of the account's
// standing, the stay's end, a later guest with the same account number, the hotel's or the
// clerk's choice for ended stays and a stay that may have ended a moment ago gets the same
// refusal from both, and the same entries.
class ChargeGuardSetTest : public DbTest
{
  protected:
    // Opens and commits a unit of its own, so it is called before the caller begins one. Apart
    // from the extension the call is left unfilled, since the guard gets the times and the amount
    // as arguments.
    QString storedCall(const QString& id)
    {
        HotelDb hotel(db->connection());
        CallValues call(13);
        call[1] = u"8101"_s;
        UnitOfWork unit(db->connection());
        EXPECT_EQ(hotel.insertPending(id, call, *DateTime::parse(u"2024-05-01 12:00:00"_s)), Connection::Ok);
        EXPECT_EQ(unit.commit(), Connection::Ok);
        return id;
    }
};

TEST_P(ChargeGuardSetTest, DecidesEachCallAsTheOneCallFormDoes)
{
    using enum ChargeGuard::EndedStays;
    enum class Account { Open, Closed, OtherRoom };
    // SeenAtOnce has an end and no earlier sighting. Unknown also has a last sighting at 10:30, so
    // the stay ended somewhere between then and 12:00, and the call at 11:00 may fall on either
    // side.
    enum class End { None, SeenAtOnce, Unknown };
    const DateTime checkIn = *DateTime::parse(u"2024-05-01 10:00:00"_s);
    const DateTime call = *DateTime::parse(u"2024-05-01 11:00:00"_s);
    const DateTime posted = *DateTime::parse(u"2024-05-01 13:00:00"_s);
    HotelDb hotel(db->connection());
    ChargeGuard guard(hotel);
    QList<ChargeRequest> requests;
    // Runs parallel to requests: position k in both belongs to account G followed by k + 1.
    QList<ChargeRefusal> oneByOne;
    int n = 0;
    for (const Account account : {Account::Open, Account::Closed, Account::OtherRoom})
        for (const End end : {End::None, End::SeenAtOnce, End::Unknown})
            for (const bool usedAgain : {false, true})
                for (const ChargeGuard::EndedStays endedStays : {Keep, Charge, ClerkCharges})
                    for (const bool endedIfClosed : {false, true}) {
                        // Counts 3 x 3 x 2 x 3 x 2 = 108 combinations. Each gets its own account
                        // and room, so no case can influence another.
                        ++n;
                        const QString acno = u"G%1"_s.arg(n), room = u"R%1"_s.arg(n);
                        db->exec(u"INSERT INTO fcount (acno, room, checkout) VALUES ('%1', '%2', '%3')"_s.arg(
                            acno, account == Account::OtherRoom ? u"elsewhere"_s : room,
                            account == Account::Closed ? u"1"_s : u"0"_s));
                        if (usedAgain)
                            db->exec(u"INSERT INTO tel_stay (telno, roomno, acno, acnotime) VALUES"
                                     " ('9%1', '%2', '%3', '2024-05-02 09:00:00')"_s.arg(n)
                                         .arg(room, acno));
                        Stay stay{acno, room, checkIn, {}, {}};
                        if (end != End::None)
                            stay.end = *DateTime::parse(u"2024-05-01 12:00:00"_s);
                        if (end == End::Unknown)
                            stay.lastSeenOpen = *DateTime::parse(u"2024-05-01 10:30:00"_s);
                        ExpenseEntry e =
                            ExpenseEntry::telephoneCharge(acno, room, u"TEL"_s, u"电话费"_s, u"电话"_s,
                                                          Decimal::fromInt(2), posted, posted);
                        std::optional<Stay> ended;
                        // A stay that already has an end gets no second version, so for those
                        // stays both values of endedIfClosed describe the same case.
                        if (endedIfClosed && !stay.hasEnded()) {
                            ended = stay;
                            ended->end = posted;
                        }
                        // The one-call form as the grid posting uses it: a closed account tried
                        // again as the stay ended a moment ago.
                        const QString one = storedCall(u"one-%1"_s.arg(n));
                        ChargeRefusal refusal;
                        {
                            // The unit is committed only when the guard refused nothing, and the
                            // second attempt runs within the same unit as the first.
                            UnitOfWork unit(db->connection());
                            refusal = guard.write(one, e, stay, call, endedStays);
                            if (refusal == ChargeRefusal::AccountClosed && ended)
                                refusal = guard.write(one, e, *ended, call, endedStays);
                            if (refusal == ChargeRefusal::None) {
                                EXPECT_EQ(unit.commit(), Connection::Ok);
                            }
                        }
                        oneByOne << refusal;
                        // The set form gets a ledger row of its own, because the one-call form has
                        // already claimed the first. The initial Failed makes a request that
                        // writeAll passed over stand out from one it accepted.
                        requests.append({storedCall(u"set-%1"_s.arg(n)),
                                         e,
                                         stay,
                                         call,
                                         ended,
                                         {u"8101"_s, posted, u"D"_s, Decimal::fromInt(2)},
                                         ChargeRefusal::Failed});
                    }
    // One set per choice of the hotel or the clerk, as a posting run makes it.
    for (const ChargeGuard::EndedStays endedStays : {Keep, Charge, ClerkCharges}) {
        // Picks requests by position: the innermost loop has two values and the next three, so k =
        // 0 and 1 are Keep, 2 and 3 Charge, 4 and 5 ClerkCharges, and 6 is Keep again. This needs
        // the enumerators to have the values 0, 1 and 2 in that order.
        QList<ChargeRequest> set;
        QList<qsizetype> which;
        for (qsizetype k = 0; k < requests.size(); ++k)
            if ((k / 2) % 3 == qsizetype(endedStays)) {
                set << requests[k];
                which << k;
            }
        UnitOfWork unit(db->connection());
        // True means the set was worked through; refusals of single requests are written into the
        // set and checked below.
        ASSERT_TRUE(guard.writeAll(set, endedStays)) << guard.failure().toStdString();
        ASSERT_EQ(unit.commit(), Connection::Ok);
        for (qsizetype i = 0; i < set.size(); ++i) {
            const qsizetype k = which[i];
            SCOPED_TRACE("case " + std::to_string(k + 1));
            EXPECT_EQ(set[i].refusal, oneByOne[k])
                << ChargeGuard::reasonText(set[i].refusal).toStdString() << " / "
                << ChargeGuard::reasonText(oneByOne[k]).toStdString();
            // Both forms charge the same account, so an accepted case has two entries and a
            // refused one has none.
            EXPECT_EQ(db->count(u"SELECT COUNT(*) FROM mecount WHERE acno = 'G%1'"_s.arg(k + 1)),
                      oneByOne[k] == ChargeRefusal::None ? 2 : 0);
        }
    }
    // Both forms charged some calls and refused others.
    EXPECT_GT(db->count(u"SELECT COUNT(*) FROM mecount"_s), 0);
    // At most 216 entries are possible with 108 cases. Fewer than that, but more than none, shows
    // that the comparison above covered both outcomes.
    EXPECT_LT(db->count(u"SELECT COUNT(*) FROM mecount"_s), 2 * n);
}

HOTELTEL_INSTANTIATE_DB(ChargeGuardSetTest);

} // namespace
