// A hotel's day through a running `hotel-tel service --post`: guests check in and out, change
// between two reads, get an account number used before, a room telephone is added, another
// removed, an extension renumbered, the service stopped and a guest checking out while it is down;
// calls are made during stays, late, before a check-in and from empty rooms. Every call is
// then checked against what the day's events say of it: charged once to the stay it was made
// in, or not charged, with the reason and, for a late or uncertain call, the stay's account.
//
// The steps are generated from a seed, printed at the start:
//     TEL_HOTELDAY_STEPS=2000 TEL_HOTELDAY_SEED=<seed> build/tests/test_hotelday
// A new kind of event is a new Step and a case of Day::step; its calls say what they expect.

#include "database/UnitOfWork.h"
#include "support/Queries.h"
#include "support/TestDb.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QProcessEnvironment>
#include <QThread>
#include <gtest/gtest.h>
#include <iostream>
#include <random>

using namespace Qt::StringLiterals;

namespace
{

int stepCount()
{
    bool ok = false;
    const int n = qEnvironmentVariableIntValue("TEL_HOTELDAY_STEPS", &ok);
    return ok && n > 0 ? n : 200;
}

quint32 daySeed()
{
    bool ok = false;
    const uint seed = qEnvironmentVariable("TEL_HOTELDAY_SEED").toUInt(&ok);
    return ok ? seed : std::random_device{}();
}

// What a call must become, as the day's events say.
struct Expected {
    QString state; // posted, late, uncertain, not_charged
    QString reason;
    QString acno; // the stay charged, or kept beside a late or uncertain call
};

struct Call {
    QString telsno;
    QString telno;
    QString at; // yyyy-MM-dd HH:mm:ss.zzz by the database's clock
    int cents = 0;
    Expected expected;
    QString why; // the step that made it, for the failure message
};

struct Room {
    QString roomno;
    QString telno;
    QString acno;        // the open account; empty when vacant
    QString checkedInAt; // its check-in
    QStringList usedAccounts;
    // Calls waiting for the room's next event: late ones for its checkout, ones made while
    // it was empty for its next check-in, ones of its old extension for a renumbering.
    QList<Call> heldForCheckout, heldForCheckIn;
};

class HotelDayTest : public DbTest
{
  protected:
    void SetUp() override
    {
        DbTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        db->exec(u"INSERT INTO sys_parameter (name, value) VALUES ('qtxf_telcode', 'TEL')"_s);
        db->exec(u"INSERT INTO pay_currency_class (code, name, register_class, expense_class, prc)"
                 " VALUES ('TEL', '电话费', '1', '电话', 0)"_s);
        QFile ini(QDir(db->dir()).filePath(u"tavro.ini"_s));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write("[W_TEL]\r\nTELFILENAME=calls.txt\r\nTELreftime=1\r\n");
    }
    void TearDown() override
    {
        stopService();
        DbTest::TearDown();
    }

  public:
    // On PostgreSQL the service runs in another time zone than the server and this test:
    // the stays' times must come from the server's clock all the same.
    void startService()
    {
        m_service = std::make_unique<QProcess>();
        m_service->setWorkingDirectory(db->dir());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        if (GetParam() == TestEngine::PostgreSQL)
            env.insert(u"TZ"_s, u"Asia/Kolkata"_s);
        m_service->setProcessEnvironment(env);
        // Nothing here reads the service's output while it runs: a full pipe would stop it.
        m_service->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_service->setStandardOutputFile(QDir(db->dir()).filePath(u"service.log"_s), QIODevice::Append);
        m_service->start(QStringLiteral(HOTELTEL_BINARY), {u"service"_s, u"--post"_s, u"--db"_s, db->url()});
        ASSERT_TRUE(m_service->waitForStarted(30'000));
    }
    void stopService()
    {
        if (!m_service)
            return;
        m_service->terminate();
        if (!m_service->waitForFinished(30'000)) {
            m_service->kill();
            m_service->waitForFinished();
        }
        m_service.reset();
    }

    QString now() { return db->scalar(serverNowSql()); }
    QString serverNowSql() const
    {
        return GetParam() == TestEngine::SQLite
                   ? u"SELECT strftime('%Y-%m-%d %H:%M:%f', 'now', 'localtime')"_s
                   : u"SELECT to_char(clock_timestamp(), 'YYYY-MM-DD HH24:MI:SS.MS')"_s;
    }

    bool waitFor(const std::function<bool()>& condition, int ms = 30'000)
    {
        QElapsedTimer t;
        t.start();
        while (!condition()) {
            if (t.elapsed() > ms)
                return false;
            QThread::msleep(20);
        }
        return true;
    }

  private:
    std::unique_ptr<QProcess> m_service;
};

// The day: the hotel's rooms as the front-office system keeps them, the calls made, and
// what each must become.
class Day
{
  public:
    Day(HotelDayTest& test, TestDb& db, quint32 seed) : m_test(test), m_db(db), m_random(seed)
    {
        for (int r = 1; r <= 4; ++r)
            addRoom(u"10%1"_s.arg(r), u"810%1"_s.arg(r), false);
    }

    void step();
    // The front-office's events while the service is down, then the service back.
    void checkoutWhileDown();
    void writeHeldCalls();
    const QList<Call>& calls() const { return m_calls; }
    // How many calls each kind of step made, for the run's summary.
    const QMap<QString, int>& callsMadeBy() const { return m_madeBy; }

  private:
    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(m_random); }
    Room& anyRoom() { return m_rooms[pick(int(m_rooms.size()))]; }
    Room* roomWhere(const std::function<bool(const Room&)>& which);
    void addRoom(const QString& roomno, const QString& telno, bool occupied);
    void checkIn(Room& room, bool reuseAccount);
    void checkout(Room& room);
    void changeGuests(Room& room);
    void renumber(Room& room);
    void removeTelephone(Room& room);
    void expect(const Call& call, const Expected& expected);
    Call makeCall(const Room& room, Expected expected, const QString& why);
    // Appends the calls to the file and, while the service runs, waits until it decided them.
    void write(const QList<Call>& calls, bool serviceRuns = true);
    void waitDecided(const QList<Call>& calls);
    void waitSeen(const QString& condition);

    HotelDayTest& m_test;
    TestDb& m_db;
    std::mt19937 m_random;
    QList<Room> m_rooms;
    QList<Call> m_calls;
    int m_accounts = 0;
    int m_extensions = 0;
    int m_roomsAdded = 0;
    QMap<QString, int> m_madeBy;
};

Room* Day::roomWhere(const std::function<bool(const Room&)>& which)
{
    QList<Room*> found;
    for (Room& r : m_rooms)
        if (which(r))
            found << &r;
    return found.isEmpty() ? nullptr : found[pick(int(found.size()))];
}

// Half the time a call from an extension no room has comes first: the read it sets off looks
// at the stays at once, as a busy switchboard's calls do, rather than at the next tick.
// One stay in tel_stay: an account used again is another stay, with a later check-in.
QString theStay(const QString& telno, const QString& acno, const QString& checkIn)
{
    // SQLite compares the texts: a time on the whole second is stored without its ".000",
    // and "...:55" sorts before "...:55.000".
    QString from = checkIn;
    if (from.endsWith(u".000"_s))
        from.chop(4);
    return u"telno = '%1' AND acno = '%2' AND acnotime >= '%3'"_s.arg(telno, acno, from);
}

void Day::waitSeen(const QString& condition)
{
    if (pick(2) == 0) {
        Room nowhere{{}, u"7999"_s, {}, {}, {}, {}, {}};
        write(
            {makeCall(nowhere, {u"not_charged"_s, u"分机不在对应表"_s, {}}, u"from no room's extension"_s)});
    }
    ASSERT_TRUE(m_test.waitFor([&] {
        return m_db.count(u"SELECT COUNT(*) FROM tel_stay WHERE "_s + condition) > 0;
    })) << "the service never saw: "
        << condition.toStdString();
}

void Day::addRoom(const QString& roomno, const QString& telno, bool occupied)
{
    m_db.exec(u"INSERT INTO frt_roomtel (roomno, telno, lasttime, lasttelno, lastTotal, acno, acnotime)"
              " VALUES ('%1', '%2', NULL, '', 0, '', NULL)"_s.arg(roomno, telno));
    m_rooms.append({roomno, telno, {}, {}, {}, {}, {}});
    if (occupied)
        checkIn(m_rooms.last(), false);
}

void Day::checkIn(Room& room, bool reuseAccount)
{
    const QString acno = reuseAccount && !room.usedAccounts.isEmpty()
                             ? room.usedAccounts[pick(int(room.usedAccounts.size()))]
                             : u"G%1"_s.arg(++m_accounts, 5, 10, QChar(u'0'));
    const QString at = m_test.now();
    m_db.exec(u"INSERT INTO fcount (acno, room, checkout) VALUES ('%1', '%2', '0')"_s.arg(acno, room.roomno));
    m_db.exec(u"UPDATE frt_roomtel SET acnotime = '%1' WHERE roomno = '%2'"_s.arg(at, room.roomno));
    room.acno = acno;
    room.checkedInAt = at;
    if (!room.usedAccounts.contains(acno))
        room.usedAccounts << acno;
    waitSeen(theStay(room.telno, acno, at) + u" AND ended_at IS NULL"_s);
    write(room.heldForCheckIn);
    room.heldForCheckIn.clear();
}

void Day::checkout(Room& room)
{
    const QString acno = room.acno;
    m_db.exec(u"UPDATE fcount SET checkout = '1' WHERE acno = '%1' AND checkout = '0'"_s.arg(acno));
    room.acno.clear();
    waitSeen(theStay(room.telno, acno, room.checkedInAt) + u" AND ended_at IS NOT NULL"_s);
    write(room.heldForCheckout);
    room.heldForCheckout.clear();
}

// The departing guest's account closes and the next one's opens with a new check-in, in one
// transaction of the front-office system: no read comes between.
void Day::changeGuests(Room& room)
{
    const QString before = room.acno;
    const QString acno = u"G%1"_s.arg(++m_accounts, 5, 10, QChar(u'0'));
    const QString at = m_test.now();
    {
        UnitOfWork unit(m_db.connection());
        run(m_db.connection(),
            u"UPDATE fcount SET checkout = '1' WHERE acno = '%1' AND checkout = '0'"_s.arg(before));
        run(m_db.connection(),
            u"INSERT INTO fcount (acno, room, checkout) VALUES ('%1', '%2', '0')"_s.arg(acno, room.roomno));
        run(m_db.connection(),
            u"UPDATE frt_roomtel SET acnotime = '%1' WHERE roomno = '%2'"_s.arg(at, room.roomno));
        ASSERT_EQ(unit.commit(), Connection::Ok);
    }
    waitSeen(theStay(room.telno, before, room.checkedInAt) + u" AND ended_at IS NOT NULL"_s);
    room.acno = acno;
    room.checkedInAt = at;
    room.usedAccounts << acno;
    waitSeen(theStay(room.telno, acno, at) + u" AND ended_at IS NULL"_s);
    write(room.heldForCheckout);
    room.heldForCheckout.clear();
}

void Day::renumber(Room& room)
{
    const QString old = room.telno;
    room.telno = u"9%1"_s.arg(++m_extensions, 3, 10, QChar(u'0'));
    // A call of the old extension whose record reaches the file after the renumbering.
    const Call before = makeCall(
        [&] {
            Room r = room;
            r.telno = old;
            return r;
        }(),
        {u"posted"_s, {}, room.acno}, u"from the extension before it was renumbered"_s);
    m_db.exec(u"UPDATE frt_roomtel SET telno = '%1' WHERE roomno = '%2'"_s.arg(room.telno, room.roomno));
    waitSeen(theStay(room.telno, room.acno, room.checkedInAt) + u" AND ended_at IS NULL"_s);
    write({before});
}

// The front-office system removes an occupied room's telephone; the guest stays. A call made
// before, read after, and the late calls waiting for a checkout are the stay's own charges.
void Day::removeTelephone(Room& room)
{
    QList<Call> calls = room.heldForCheckout;
    for (const Call& c : std::as_const(calls))
        expect(c, {u"posted"_s, {}, room.acno});
    calls << makeCall(room, {u"posted"_s, {}, room.acno}, u"before its telephone was removed"_s);
    m_db.exec(u"DELETE FROM frt_roomtel WHERE roomno = '%1'"_s.arg(room.roomno));
    const QString condition =
        theStay(room.telno, room.acno, room.checkedInAt) + u" AND ended_at IS NOT NULL"_s;
    m_rooms.removeIf([&](const Room& r) { return r.roomno == room.roomno; });
    waitSeen(condition);
    write(calls);
}

void Day::expect(const Call& call, const Expected& expected)
{
    for (Call& c : m_calls)
        if (c.telsno == call.telsno)
            c.expected = expected;
}

Call Day::makeCall(const Room& room, Expected expected, const QString& why)
{
    Call c;
    c.cents = int(m_calls.size()) + 1;
    c.telsno = u"C%1"_s.arg(c.cents, 6, 10, QChar(u'0'));
    c.telno = room.telno;
    c.at = m_test.now();
    c.expected = std::move(expected);
    c.why = why + u" (room "_s + room.roomno + u")"_s;
    ++m_madeBy[why];
    m_calls.append(c);
    return c;
}

void Day::write(const QList<Call>& calls, bool serviceRuns)
{
    QFile f(QDir(m_db.dir()).filePath(u"calls.txt"_s));
    ASSERT_TRUE(f.open(QIODevice::Append));
    for (const Call& c : calls)
        f.write(u"S %1 - 021 %2 00:01:00 L %3 0.6 %4.%5 - E\r\n"_s.arg(c.telno, c.at, c.telsno)
                    .arg(c.cents / 100)
                    .arg(c.cents % 100, 2, 10, QChar(u'0'))
                    .toUtf8());
    f.close();
    if (serviceRuns)
        waitDecided(calls);
}

// Decided before the next event: what the service knew when it decided is what the oracle
// knows.
void Day::waitDecided(const QList<Call>& calls)
{
    for (const Call& c : calls)
        ASSERT_TRUE(m_test.waitFor([&] {
            return m_db.count(
                       u"SELECT COUNT(*) FROM tel_posting WHERE state <> 'pending' AND telsno = '%1'"_s.arg(
                           c.telsno)) == 1;
        })) << c.telsno.toStdString()
            << " never decided"
            << "\nservice log:\n"
            << [&] {
                   QFile log(QDir(m_db.dir()).filePath(u"service.log"_s));
                   return log.open(QIODevice::ReadOnly) ? log.readAll().right(1500).toStdString()
                                                        : std::string();
               }();
}

void Day::writeHeldCalls()
{
    for (Room& r : m_rooms) {
        if (!r.acno.isEmpty())
            checkout(r);
        // No guest came after them: they were made in an empty room.
        for (const Call& held : std::as_const(r.heldForCheckIn))
            expect(held, {u"not_charged"_s, u"房间无住客"_s, {}});
        write(r.heldForCheckIn);
        r.heldForCheckIn.clear();
    }
}

void Day::step()
{
    const QString vacant = u"房间无住客"_s;
    switch (pick(11)) {
    case 0:
    case 1:
        if (Room* r = roomWhere([](const Room& x) { return !x.acno.isEmpty(); }))
            write({makeCall(*r, {u"posted"_s, {}, r->acno}, u"during the stay"_s)});
        break;
    case 2:
        if (Room* r = roomWhere([](const Room& x) { return !x.acno.isEmpty(); }))
            r->heldForCheckout << makeCall(*r, {u"late"_s, u"离店后通话"_s, r->acno},
                                           u"late, read after checkout"_s);
        break;
    case 3:
        if (Room* r = roomWhere([](const Room& x) { return x.acno.isEmpty(); })) {
            if (pick(2) == 0)
                write({makeCall(*r, {u"not_charged"_s, vacant, {}}, u"from an empty room"_s)});
            else
                r->heldForCheckIn << makeCall(*r, {u"not_charged"_s, u"入住前的通话"_s, {}},
                                              u"before the check-in, read after it"_s);
        }
        break;
    case 4:
        if (Room* r = roomWhere([](const Room& x) { return x.acno.isEmpty(); }))
            checkIn(*r, pick(3) == 0);
        break;
    case 5:
        if (Room* r = roomWhere([](const Room& x) { return !x.acno.isEmpty(); }))
            checkout(*r);
        break;
    case 6:
        if (Room* r = roomWhere([](const Room& x) { return !x.acno.isEmpty(); }))
            changeGuests(*r);
        break;
    case 7:
        if (m_rooms.size() < 12) {
            ++m_roomsAdded;
            addRoom(u"2%1"_s.arg(m_roomsAdded, 2, 10, QChar(u'0')),
                    u"82%1"_s.arg(m_roomsAdded, 2, 10, QChar(u'0')), true);
        }
        break;
    case 8:
        if (Room* r = roomWhere([](const Room& x) { return !x.acno.isEmpty(); }))
            renumber(*r);
        break;
    case 9:
        if (pick(4) == 0)
            checkoutWhileDown();
        break;
    case 10:
        if (Room* r = roomWhere([](const Room& x) { return !x.acno.isEmpty(); }); r && pick(3) == 0)
            removeTelephone(*r);
        break;
    }
}

void Day::checkoutWhileDown()
{
    if (!roomWhere([](const Room& x) { return !x.acno.isEmpty(); }))
        checkIn(anyRoom(), false);
    Room* r = roomWhere([](const Room& x) { return !x.acno.isEmpty(); });
    if (!r)
        return;
    // Everything written so far is decided by the running service first.
    ASSERT_TRUE(m_test.waitFor([&] {
        return m_db.count(u"SELECT COUNT(*) FROM tel_posting WHERE state <> 'pending'"_s) ==
               m_db.count(u"SELECT COUNT(*) FROM h_frt_tel"_s);
    }));
    // Its late calls made so far were made before it was last seen open.
    for (const Call& c : std::as_const(r->heldForCheckout))
        waitSeen(theStay(r->telno, r->acno, r->checkedInAt) +
                 u" AND ended_at IS NULL AND last_seen_open > '%1'"_s.arg(c.at));
    m_test.stopService();
    const Expected unknown{u"uncertain"_s, u"离店时间不明的通话"_s, r->acno};
    QList<Call> down{makeCall(*r, unknown, u"while the service was down, before the checkout"_s)};
    const QString acno = r->acno;
    const QString checkedInAt = r->checkedInAt;
    m_db.exec(u"UPDATE fcount SET checkout = '1' WHERE acno = '%1' AND checkout = '0'"_s.arg(acno));
    r->acno.clear();
    down << makeCall(*r, unknown, u"while the service was down, after the checkout"_s);
    // Late calls of the stay made before the service stopped are still its late calls.
    down << r->heldForCheckout;
    r->heldForCheckout.clear();
    write(down, false);
    m_test.startService();
    waitSeen(theStay(r->telno, acno, checkedInAt) + u" AND ended_at IS NOT NULL"_s);
    waitDecided(down);
}

TEST_P(HotelDayTest, EveryCallIsChargedToTheStayItWasMadeInOrKeptWithItsReason)
{
    const quint32 seed = daySeed();
    const int steps = stepCount();
    std::cout << "[ hotelday ] " << steps << " steps, seed " << seed << " (TEL_HOTELDAY_SEED=" << seed
              << " TEL_HOTELDAY_STEPS=" << steps << " repeats them)" << std::endl;
    SCOPED_TRACE("seed " + std::to_string(seed));
    Day day(*this, *db, seed);
    QFile(QDir(db->dir()).filePath(u"calls.txt"_s)).open(QIODevice::WriteOnly);
    startService();
    for (int i = 0; i < steps && !HasFatalFailure(); ++i)
        day.step();
    ASSERT_FALSE(HasFatalFailure());
    // Every day has one, so that the clerk has a call of unknown end to decide below.
    day.checkoutWhileDown();
    ASSERT_FALSE(HasFatalFailure());
    day.writeHeldCalls();
    ASSERT_FALSE(HasFatalFailure());
    const qsizetype made = day.calls().size();
    std::cout << "[ hotelday ] " << made << " calls:";
    for (auto it = day.callsMadeBy().cbegin(); it != day.callsMadeBy().cend(); ++it)
        std::cout << " " << it.value() << " " << it.key().toStdString() << ";";
    std::cout << std::endl;
    ASSERT_TRUE(waitFor([&] {
        return db->count(u"SELECT COUNT(*) FROM tel_posting WHERE state <> 'pending'"_s) == made;
    })) << "calls decided: "
        << db->count(u"SELECT COUNT(*) FROM tel_posting WHERE state <> 'pending'"_s) << " of " << made;
    stopService();

    int wrong = 0;
    for (const Call& c : day.calls()) {
        const QString got =
            rows(db->connection(), u"SELECT state, COALESCE(reason, ''), COALESCE(trim(acno), '')"
                                   " FROM tel_posting WHERE telsno = '%1'"_s.arg(c.telsno))
                .join(u'/');
        const QString amount = u"%1.%2"_s.arg(c.cents / 100).arg(c.cents % 100, 2, 10, QChar(u'0'));
        const QStringList entries =
            rows(db->connection(), u"SELECT trim(acno) FROM mecount WHERE expenditure = %1"_s.arg(amount));
        const bool posted = c.expected.state == u"posted"_s;
        const QString want = u"%1|%2|%3"_s.arg(c.expected.state, c.expected.reason, c.expected.acno);
        const QStringList wantEntries = posted ? QStringList{c.expected.acno} : QStringList{};
        if (got != want || entries != wantEntries) {
            if (++wrong <= 20)
                ADD_FAILURE() << c.telsno.toStdString() << " from " << c.telno.toStdString() << " at "
                              << c.at.toStdString() << ", " << c.why.toStdString() << ": want "
                              << want.toStdString() << " charged to [" << wantEntries.join(u',').toStdString()
                              << "], got " << got.toStdString() << " charged to ["
                              << entries.join(u',').toStdString() << "]";
        }
    }

    // The clerk's command charges a call of unknown end to its stay's account, once however
    // often it is asked.
    int decided = 0;
    for (const Call& c : day.calls()) {
        if (c.expected.state != u"uncertain"_s)
            continue;
        if (++decided > 2)
            break;
        const QString id = db->scalar(u"SELECT id FROM tel_posting WHERE telsno = '%1'"_s.arg(c.telsno));
        for (int time = 0; time < 2; ++time) {
            QProcess clerk;
            clerk.setWorkingDirectory(db->dir());
            clerk.start(QStringLiteral(HOTELTEL_BINARY), {u"clerk"_s, u"post"_s, id, u"--db"_s, db->url()});
            ASSERT_TRUE(clerk.waitForFinished(60'000));
            EXPECT_EQ(clerk.exitCode(), 0)
                << clerk.readAllStandardOutput().toStdString() << clerk.readAllStandardError().toStdString();
        }
        const QString amount = u"%1.%2"_s.arg(c.cents / 100).arg(c.cents % 100, 2, 10, QChar(u'0'));
        EXPECT_EQ(
            rows(db->connection(), u"SELECT trim(acno) FROM mecount WHERE expenditure = %1"_s.arg(amount)),
            QStringList{c.expected.acno})
            << c.telsno.toStdString() << ", " << c.why.toStdString();
        EXPECT_EQ(db->scalar(u"SELECT state FROM tel_posting WHERE id = '%1'"_s.arg(id)), u"posted"_s);
    }
    EXPECT_GT(decided, 0) << "no call of unknown end for the clerk";

    EXPECT_EQ(wrong, 0) << "of " << made << " calls; seed " << seed << "\nstays kept (telno|acno|acnotime|"
                        << "first seen|last seen open|ended at):\n"
                        << rows(db->connection(),
                                u"SELECT telno, acno, acnotime, first_seen, last_seen_open, ended_at"
                                " FROM tel_stay ORDER BY telno, acnotime"_s,
                                u"-"_s)
                               .join(u'\n')
                               .toStdString();
    EXPECT_GT(made, steps / 10);
}

HOTELTEL_INSTANTIATE_DB(HotelDayTest);

} // namespace
