/*
 * Follows telephone calls from a text file to a guest's bill, on SQLite and PostgreSQL and on
 * several shapes of the hotel's own tables. The fixtures build a database and a folder with
 * tavro.ini and calls.txt, run the built program there as a child process, and then read the
 * tables it wrote. A call passes from calls.txt into the history h_frt_tel and the ledger
 * tel_posting, and a chargeable one ends as a row of mecount. The host schemas lack the program's
 * own tables until init-db has run, so the tests that use those tables run it first. Other tests
 * work in-process on the same kind of database, driving the sheet, the statement, the expense item
 * lookup, and the charge guard directly.
 */
#include "database/CallStatement.h"
#include "database/HotelDb.h"
#include "database/UnitOfWork.h"
#include "host/HostServices.h"
#include "host/SheetState.h"
#include "posting/ChargeGuard.h"
#include "posting/ExpenseItems.h"
#include "sheet/TelSheet.h"
#include "support/CurrentDirGuard.h"
#include "support/Queries.h"
#include "support/Recording.h"
#include "support/TestDb.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <algorithm>
#include <gtest/gtest.h>
#include <memory>
#include <ostream>
#include <tuple>

using namespace Qt::StringLiterals;

namespace
{

// Tables as a hotel's front-office system makes them: blank-padded char(n) numbers, its
// own numeric, smallint and timestamp types, extra columns and keys. $ID is a generated key.
const QStringList PaddedHostTables{
    u"CREATE TABLE h_frt_tel (hid $ID, starttel char(2), telno char(8), telname varchar(20), telzx char(10),"
    " teldate date, teltime time, telthtime time, teltype varchar(10), telsno varchar(30),"
    " telprc numeric(10,2), teltotal numeric(12,2), telmemo varchar(40), endtel char(2), flag smallint DEFAULT 0)"_s,
    u"CREATE TABLE frt_roomtel (roomno char(6) NOT NULL, telno char(8) NOT NULL, lasttime timestamp,"
    " lasttelno varchar(30), lastTotal numeric(12,2), acno char(10), acnotime timestamp, remark varchar(40),"
    " PRIMARY KEY (roomno, telno))"_s,
    u"CREATE TABLE fcount (acno char(10) PRIMARY KEY, room char(6), checkout char(1) DEFAULT '0',"
    " guest varchar(40), arrival timestamp, balance numeric(12,2) DEFAULT 0)"_s,
    u"CREATE TABLE mecount (mid $ID, acno char(10) NOT NULL, cashier varchar(10), expense_time timestamp,"
    " items_sequence smallint, code char(6), name varchar(20), expenditure numeric(12,2), deposit "
    "numeric(12,2),"
    " room char(6), turn char(1), checkout char(1), virement char(1), expense_class varchar(10),"
    " input_time timestamp, memo varchar(40))"_s,
    u"CREATE TABLE pay_currency_class (code char(6) PRIMARY KEY, name varchar(20), register_class char(2),"
    " expense_class varchar(10), prc numeric(10,2), active smallint DEFAULT 1)"_s,
    u"CREATE TABLE sys_parameter (name varchar(40) PRIMARY KEY, value varchar(80))"_s,
};

// The same with varchar(n) numbers and a smallint checkout flag.
const QStringList VarcharHostTables{
    u"CREATE TABLE h_frt_tel (starttel varchar(2), telno varchar(8), telname varchar(20), telzx varchar(10),"
    " teldate date, teltime time, telthtime time, teltype varchar(10), telsno varchar(30),"
    " telprc numeric(8,2), teltotal numeric(10,2), telmemo varchar(40), endtel varchar(2), operator varchar(10))"_s,
    u"CREATE TABLE frt_roomtel (rid $ID, roomno varchar(6), telno varchar(8), lasttime timestamp,"
    " lasttelno varchar(30), lastTotal numeric(10,2), acno varchar(10), acnotime timestamp)"_s,
    u"CREATE TABLE fcount (acno varchar(10) PRIMARY KEY, room varchar(6), checkout smallint, guest varchar(40))"_s,
    u"CREATE TABLE mecount (acno varchar(10), cashier varchar(10), expense_time timestamp, items_sequence "
    u"smallint,"
    " code varchar(6), name varchar(20), expenditure numeric(10,2), deposit numeric(10,2), room varchar(6),"
    " turn varchar(1), checkout varchar(1), virement varchar(1), expense_class varchar(10), input_time timestamp)"_s,
    u"CREATE TABLE pay_currency_class (code varchar(6), name varchar(20), register_class varchar(2),"
    " expense_class varchar(10), prc numeric(10,2))"_s,
    u"CREATE TABLE sys_parameter (name varchar(40) PRIMARY KEY, value varchar(80))"_s,
};

// One choice of host tables for a fixture. The struct is copied into the test parameters but holds
// only pointers, so the list it names must live as long as the tests; the lists here are at
// namespace scope.
struct HostSchema {
    const char* name;
    const QStringList* tables; // null: the tables init-db makes
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter. Without it a
// failure would show the struct as raw bytes, which are just pointer values.
void PrintTo(const HostSchema& schema, std::ostream* os)
{
    *os << schema.name;
}

// AmountsAreStoredAsTheDatabaseKeepsThemAndChargedOnce recognises a schema by these addresses and
// takes a list that is neither null nor PaddedHostTables for the varchar one. A further entry here
// therefore needs a change there and another column in AmountCase.
const HostSchema Schemas[] = {
    {"InitDb", nullptr},
    {"PaddedChar", &PaddedHostTables},
    {"Varchar", &VarcharHostTables},
};

// One call line of 2024-05-01; `total` may be "-", which is no amount.
QString line(const char* telno, const char* time, const char* dialled, const char* total)
{
    // For "8101", "11:00:00", "D-OPEN", "1.20" this gives "S 8101 - 021 2024-05-01 11:00:00
    // 00:01:00 L D-OPEN 0.6 1.20 - E". The price stays 0.6 whatever the total, so a test that
    // expects the total on a bill would notice the price being charged instead.
    return u"S %1 - 021 2024-05-01 %2 00:01:00 L %3 0.6 %4 - E\r\n"_s.arg(
        QLatin1String(telno), QLatin1String(time), QLatin1String(dialled), QLatin1String(total));
}

// What became of a call, found by its dialled number.
struct PostingCase {
    // The key by which the test finds the call in both the history and the ledger, so no two cases
    // may share it.
    const char* dialled;
    // One even for a call that is not charged: refusing the charge must not lose the call.
    int historyRows;
    const char* state;
    const char* reason;
    // Account expected on the ledger row, which is not the same as an account charged: D-LATE
    // names A102 while it stays uncertain and has no entry in mecount.
    const char* ledgerAcno;
};

// Room 101's guest has account A101 from 10:00; room 102's guest (A102) checked out before
// the reads, while nothing ran, so when is not known; room 103 has no guest.
const PostingCase Cases[] = {
    {"D-OPEN", 1, "posted", "", "A101"},
    {"D-RESENT", 1, "posted", "", "A101"},
    {"D-NOAMOUNT", 1, "not_charged", "通话无金额", ""},
    {"D-BEFORE", 1, "not_charged", "入住前的通话", ""},
    {"D-ATCHECKIN", 1, "not_charged", "入住前的通话", ""},
    {"D-LATE", 1, "uncertain", "离店时间不明的通话", "A102"},
    {"D-VACANT", 1, "not_charged", "房间无住客", ""},
};

// Eight lines, but seven calls, because D-RESENT stands there twice with identical text. The times
// do not ascend (11:40 follows 11:50), so a result in order of time cannot come from the order of
// the file.
const QString CallFile =
    line("8101", "11:00:00", "D-OPEN", "1.20") + line("8101", "11:50:00", "D-RESENT", "0.60") +
    line("8101", "11:50:00", "D-RESENT", "0.60") + // sent again after a reconnect
    line("8101", "11:40:00", "D-NOAMOUNT", "-") + line("8101", "09:00:00", "D-BEFORE", "2.00") +
    line("8101", "10:00:00", "D-ATCHECKIN", "2.50") + line("8102", "11:30:00", "D-LATE", "3.60") +
    line("8103", "11:00:00", "D-VACANT", "4.80");

// Text that is no number becomes -999, an amount no test here expects, so it fails as a wrong
// amount instead of dereferencing an empty optional.
Decimal money(const QString& text)
{
    return Decimal::parse(text.trimmed()).value_or(Decimal::fromInt(-999));
}

// SetUp prepares what the hotel has before the program arrives: its tables, two accounts, three
// extensions and the ini file. A test then writes calls.txt, runs init-db and then the service,
// and looks at the tables through its own connection. The child process opens the database by its
// URL, so whatever a test prepares has to be committed before the program starts.
class MoneyPathTest : public ::testing::TestWithParam<std::tuple<TestEngine, HostSchema>>
{
  protected:
    void SetUp() override
    {
        const auto& [engine, schema] = GetParam();
        // A host schema starts from an empty database, because its own CREATE statements would
        // collide with tables already there.
        db = std::make_unique<TestDb>(engine, schema.tables ? TestDb::Contents::Empty
                                                            : TestDb::Contents::InterfaceSchema);
        if (!db->ok()) {
            // Off CI a machine without PostgreSQL skips these cases. With CI set to "true" the
            // same absence is a failure, so the engine cannot go untested there unnoticed. A
            // missing SQLite database fails in both places.
            if (engine == TestEngine::PostgreSQL && qEnvironmentVariable("CI") != "true"_L1)
                GTEST_SKIP() << "PostgreSQL not available: " << db->skipReason().toStdString();
            FAIL() << "database not available: " << db->skipReason().toStdString();
        }
        const QString id =
            engine == TestEngine::SQLite ? u"INTEGER PRIMARY KEY AUTOINCREMENT"_s : u"serial PRIMARY KEY"_s;
        // Each statement is copied before $ID is filled in, since replace() edits in place and the
        // shared list must keep its placeholder for the next engine. A table without $ID passes
        // unchanged.
        if (schema.tables)
            for (QString sql : *schema.tables)
                db->exec(sql.replace("$ID"_L1, id));
        // The value has to match the code of the pay_currency_class row inserted next; the two
        // together give the item under which calls are charged.
        db->exec(u"INSERT INTO sys_parameter (name, value) VALUES ('qtxf_telcode', 'TEL')"_s);
        db->exec(u"INSERT INTO pay_currency_class (code, name, register_class, expense_class, prc)"
                 " VALUES ('TEL', '电话费', '1', '电话', 0)"_s);
        // The accounts here are stale in both directions: room 101 has none although A101 is open,
        // and room 102 still names A102, which is checked out. The service has to correct both.
        // The time 10:00:00 is the check-in against which D-BEFORE and D-ATCHECKIN are judged.
        db->exec(
            u"INSERT INTO frt_roomtel (roomno, telno, lasttime, lasttelno, lastTotal, acno, acnotime) VALUES"
            " ('101', '8101', NULL, '', 0, '', '2024-05-01 10:00:00'),"
            " ('102', '8102', NULL, '', 0, 'A102', '2024-05-01 10:00:00'),"
            " ('103', '8103', NULL, '', 0, '', '2024-05-01 10:00:00')"_s);
        // The flags are quoted so that one statement serves both kinds of column: each engine
        // turns '0' into a number for the smallint flag and keeps it as text for the char one.
        db->exec(
            u"INSERT INTO fcount (acno, room, checkout) VALUES ('A101', '101', '0'), ('A102', '102', '1')"_s);
        // The file name is relative, which works because hotelTel starts the program with this
        // folder as its working directory. [W_TEL] must stay the last section: another test
        // appends a key to the end of the file and relies on its landing there.
        QFile ini(QDir(db->dir()).filePath(u"tavro.ini"_s));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write("[W_TEL]\r\nTELFILENAME=calls.txt\r\n");
    }
    void TearDown() override { db.reset(); }

    // Replaces the whole file. It is opened without text translation, so the bytes on disk are
    // those of the string and the file's size can be compared with the stored read point. A failed
    // assertion in this helper leaves the helper only; the test body goes on.
    void writeCalls(const QString& text)
    {
        QFile f(QDir(db->dir()).filePath(u"calls.txt"_s));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text.toUtf8());
    }

    // The real program in the hotel's folder; its standard error on failure. The output is
    // kept in `output`.
    void hotelTel(const QStringList& args)
    {
        QProcess p;
        p.setWorkingDirectory(db->dir());
        // The database is named on the command line for every run, so the program and the test's
        // own connection work on the same tables.
        p.start(QStringLiteral(HOTELTEL_BINARY), args + QStringList{u"--db"_s, db->url()});
        // The limit turns a hanging program into a failure after two minutes. In that case
        // `output` and `errors` are not refreshed and still hold the previous run's text.
        ASSERT_TRUE(p.waitForFinished(120'000)) << p.errorString().toStdString();
        // Both texts are replaced by each run, so checks on them concern the latest run alone.
        output = QString::fromUtf8(p.readAllStandardOutput());
        errors = QString::fromUtf8(p.readAllStandardError());
        ASSERT_EQ(p.exitCode(), 0) << args.join(u' ').toStdString() << ": " << errors.toStdString()
                                   << output.toStdString();
    }

    // Gives the id that TelSheet::repost takes. It relies on the dialled number standing once in
    // the ledger, which holds for the calls of CallFile because a resent line makes no second row.
    QString ledgerId(const char* dialled)
    {
        return db->scalar(u"SELECT id FROM tel_posting WHERE telsno = '%1'"_s.arg(QLatin1String(dialled)));
    }

    std::unique_ptr<TestDb> db;
    QString output;
    QString errors; // the service's log: its notices
};

// One read of CallFile is followed from the log to the ledger and the history, and then to the
// folios. The same database is then handed to the clerk's sheet, so the later counts build on what
// the service has posted.
TEST_P(MoneyPathTest, EachCallIsChargedToItsStayOrKeptWithItsReason)
{
    writeCalls(CallFile);
    hotelTel({u"init-db"_s});
    // Of the seven calls D-OPEN and D-RESENT are posted. The other five are D-NOAMOUNT, D-BEFORE
    // with D-ATCHECKIN, D-LATE and D-VACANT, hence the counts 1, 2, 1 and 1. The summary counts
    // D-LATE as not charged although its ledger state is uncertain.
    hotelTel({u"service"_s, u"--once"_s, u"--post"_s});
    // The service's log says why, in the clerk's words.
    for (const char* said : {"posted 2, not charged 5 (", "通话无金额 1", "入住前的通话 2",
                             "离店时间不明的通话 1", "房间无住客 1"})
        EXPECT_TRUE(output.contains(QString::fromUtf8(said))) << said << " in " << output.toStdString();

    Connection& s = db->connection();
    for (const PostingCase& c : Cases) {
        SCOPED_TRACE(c.dialled);
        const QString where = u" WHERE telsno = '%1'"_s.arg(QLatin1String(c.dialled));
        EXPECT_EQ(db->count(u"SELECT COUNT(*) FROM h_frt_tel"_s + where), c.historyRows);
        // Comparing the whole list also demands exactly one ledger row, so a second row for
        // D-RESENT would fail here even if its values were right.
        EXPECT_EQ(rows(s, u"SELECT state, reason, trim(acno) FROM tel_posting"_s + where),
                  QStringList{u"%1|%2|%3"_s.arg(QString::fromUtf8(c.state), QString::fromUtf8(c.reason),
                                                QString::fromUtf8(c.ledgerAcno))});
    }
    // Only the open stay's calls are on a folio, each once, on the account as fcount has it.
    const QStringList entries =
        rows(s, u"SELECT trim(acno), trim(room), expenditure FROM mecount ORDER BY expenditure"_s);
    // Has to be a fatal check, because the lines below index the list. Ascending order puts
    // D-RESENT's 0.60 first and D-OPEN's 1.20 second.
    ASSERT_EQ(entries.size(), 2) << entries.join(u'\n').toStdString();
    EXPECT_TRUE(entries[0].startsWith("A101|101|"_L1));
    // Compared as numbers because the schemas keep different scales: the same charge may read 0.6,
    // 0.60 or 0.6000.
    EXPECT_EQ(money(entries[0].section(u'|', 2)), *Decimal::parse(u"0.60"_s));
    EXPECT_EQ(money(entries[1].section(u'|', 2)), *Decimal::parse(u"1.20"_s));
    // Room 102 began with A102 on its row, so a count of one shows that the closed account was
    // removed as well as the open one filled in.
    EXPECT_EQ(
        rows(s, u"SELECT roomno, acno FROM frt_roomtel WHERE trim(acno) <> '' ORDER BY roomno"_s).size(), 1);
    EXPECT_EQ(db->scalar(u"SELECT trim(acno) FROM frt_roomtel WHERE trim(roomno) = '101'"_s), u"A101"_s);

    // The clerk posts the call to its stay's account from the details list.
    CurrentDirGuard cwd(db->dir());
    RecordingNotice notice;
    TelSheet sheet(s, notice);
    sheet.repost({ledgerId("D-LATE")});
    // The service left this call uncertain, and A102 is checked out, yet the clerk's choice is
    // charged to it.
    EXPECT_EQ(sheet.lastPosting().posted, 1);
    EXPECT_EQ(rows(s, u"SELECT trim(acno), trim(room) FROM mecount WHERE trim(acno) = 'A102'"_s),
              QStringList{u"A102|102"_s});
    // Posting by hand also moves the ledger row on from uncertain, so the call no longer waits for
    // a decision.
    EXPECT_EQ(db->scalar(u"SELECT state FROM tel_posting WHERE id = '%1'"_s.arg(ledgerId("D-LATE"))),
              u"posted"_s);
    // Nothing the clerk does posts a refused call: the guard refuses it again.
    sheet.repost({ledgerId("D-VACANT"), ledgerId("D-NOAMOUNT"), ledgerId("D-ATCHECKIN"), ledgerId("D-OPEN")});
    // Three of these are refused for their own reasons: no guest, no amount, made at check-in.
    // D-OPEN is a sound call but already charged, so it must not be charged twice.
    EXPECT_EQ(sheet.lastPosting().posted, 0);
    // Two entries from the service and D-LATE from the clerk.
    EXPECT_EQ(db->count(u"SELECT COUNT(*) FROM mecount"_s), 3);
    EXPECT_EQ(
        db->count(
            u"SELECT COUNT(*) FROM mecount WHERE acno IS NULL OR trim(acno) = '' OR expenditure IS NULL"_s),
        0);
}

// The service's refresh writes every room's account on the host's own column types: padded
// rooms and accounts match trimmed, a room with several open accounts takes the smallest,
// a closed or missing account leaves the empty text, and the window's grid shows the same.
TEST_P(MoneyPathTest, EveryRoomTakesItsOpenAccountOnTheHostsTables)
{
    // Three more starting points for the refresh: a wrong account (STALE), a null one on a room
    // padded with a blank, and one that is already right and must survive.
    db->exec(u"INSERT INTO frt_roomtel (roomno, telno, lasttime, lasttelno, lastTotal, acno, acnotime) VALUES"
             " ('104', '8104', NULL, '', 0, 'STALE', NULL), ('105 ', '8105', NULL, '', 0, NULL, NULL),"
             " ('106', '8106', NULL, '', 0, 'A106', NULL)"_s);
    // Room 104 has the open accounts A104-2 and A104-1, one with a blank before its room and one
    // with a blank after it. A104-0 would be the smallest of all but is closed, so the answer must
    // be A104-1. Matching rooms untrimmed or ignoring the checkout flag would give another
    // account.
    db->exec(
        u"INSERT INTO fcount (acno, room, checkout) VALUES ('A104-2', ' 104', '0'), ('A104-1', '104 ', '0'),"
        " ('A104-0', '104', '1'), ('A105', '105', '0'), ('A106', '106', '0')"_s);
    // An empty call file leaves the service nothing to import, so the accounts seen afterwards
    // come from the refresh alone.
    writeCalls(QString());
    hotelTel({u"init-db"_s});
    hotelTel({u"service"_s, u"--once"_s});
    // A null account is shown as "<null>" so that it cannot pass for the empty text, which is what
    // a room without an open account must hold.
    const QString mapping =
        u"SELECT trim(telno), COALESCE(trim(acno), '<null>') FROM frt_roomtel ORDER BY telno"_s;
    const QStringList refreshed{u"8101|A101"_s,   u"8102|"_s,     u"8103|"_s,
                                u"8104|A104-1"_s, u"8105|A105"_s, u"8106|A106"_s};
    EXPECT_EQ(rows(db->connection(), mapping), refreshed);

    // Closed after the service has finished, so that the sheet's own refresh is the one that has
    // to empty 8105.
    db->exec(u"UPDATE fcount SET checkout = '1' WHERE acno = 'A105'"_s);
    CurrentDirGuard cwd(db->dir());
    RecordingNotice notice;
    TelSheet sheet(db->connection(), notice);
    sheet.constructControls();
    sheet.refreshRoomAccounts();
    QStringList expected = refreshed;
    // Index 4 is extension 8105, since the list is ordered by extension from 8101.
    expected[4] = u"8105|"_s;
    EXPECT_EQ(rows(db->connection(), mapping), expected);
    const DataStore& grid = sheet.state().roomPhones;
    QStringList shown;
    // The grid numbers its rows from 1, so the last row is rowCount() itself.
    for (long row = 1; row <= grid.rowCount(); ++row)
        shown << grid.getItem(row, u"telno"_s).display().trimmed() + u'|' +
                     grid.getItem(row, u"acno"_s).display().trimmed();
    // The grid's own row order is left open here; sorting puts it in the order of extension that
    // `expected` already has.
    shown.sort();
    EXPECT_EQ(shown, expected);
}

// Goes from a room to the stay in it, and from the stay to the query that both the list and the
// totals use. The two results therefore have to describe the same calls.
TEST_P(MoneyPathTest, StatementOfTheStayLeavesOutTheCallAtCheckIn)
{
    writeCalls(CallFile);
    hotelTel({u"init-db"_s});
    hotelTel({u"service"_s, u"--once"_s, u"--post"_s});

    CallStatement statement(db->connection());
    StatementSubject subject;
    ASSERT_EQ(statement.subjectForRoom(u"101"_s, subject), Connection::Ok);
    ASSERT_TRUE(subject.stayStart);
    // A fixed moment after the last call of the file, so the result does not depend on the day the
    // test runs.
    const StatementQuery query =
        CallStatement::defaultQuery(subject, *DateTime::parse(u"2024-05-02 00:00:00"_s));
    QList<StatementCall> calls;
    ASSERT_EQ(statement.page(query, 0, 100, calls), Connection::Ok);
    QStringList dialled;
    for (const StatementCall& c : calls)
        dialled << c.telsno.value_or(QString()).trimmed();
    // The start of the stay is exclusive: D-ATCHECKIN at exactly 10:00:00 is left out just as
    // D-BEFORE at 09:00 is. The rest come in order of time, 11:00, 11:40, 11:50, whereas the file
    // has D-RESENT before D-NOAMOUNT.
    EXPECT_EQ(dialled, (QStringList{u"D-OPEN"_s, u"D-NOAMOUNT"_s, u"D-RESENT"_s}));
    StatementTotals totals;
    ASSERT_EQ(statement.totals(query, totals), Connection::Ok);
    // D-NOAMOUNT counts as a call but is not posted and adds nothing, so the amount is 1.20 + 0.60
    // = 1.80 from two of the three calls.
    EXPECT_EQ(totals.all.calls, 3);
    EXPECT_EQ(totals.all.posted, 2);
    EXPECT_EQ(totals.all.postedAmount, *Decimal::parse(u"1.80"_s));
}

TEST_P(MoneyPathTest, LateCallsArePostedAtOnceWhenTheHotelSaysSo)
{
    QFile ini(QDir(db->dir()).filePath(u"tavro.ini"_s));
    // Appended so that SetUp's settings stay and the new key falls under [W_TEL], the section at
    // the end of the file.
    ASSERT_TRUE(ini.open(QIODevice::Append));
    ini.write("TELpostlatecalls=1\r\n");
    // Closing flushes the buffered text; the program reads the file from another process and would
    // otherwise miss the key.
    ini.close();
    // Room 102's stay began at 10:00 and was last seen open at 11:45. The three calls fall inside
    // that span (11:30), before it (09:30) and after it (11:50), and each has a different outcome.
    writeCalls(line("8102", "11:30:00", "D-LATE", "3.60") + line("8102", "09:30:00", "D-BEFORE", "1.00") +
               line("8102", "11:50:00", "D-UNKNOWN", "2.00"));
    // Must run before the insert below: on the host schemas tel_stay does not exist until init-db
    // has made it.
    hotelTel({u"init-db"_s});
    // An earlier run saw the stay open at 11:45; it ended while nothing ran.
    db->exec(u"INSERT INTO tel_stay (telno, roomno, acno, acnotime, first_seen, last_seen_open)"
             " VALUES ('8102', '102', 'A102', '2024-05-01 10:00:00', '2024-05-01 10:00:01',"
             " '2024-05-01 11:45:00')"_s);
    hotelTel({u"service"_s, u"--once"_s, u"--post"_s});
    // A102 is closed, and still D-LATE is charged to it without a clerk. The full list shows that
    // neither of the other two calls got an entry.
    EXPECT_EQ(rows(db->connection(), u"SELECT trim(acno), trim(room) FROM mecount"_s),
              QStringList{u"A102|102"_s});
    EXPECT_EQ(db->scalar(u"SELECT state FROM tel_posting WHERE telsno = 'D-BEFORE'"_s), u"not_charged"_s);
    // Made after the stay was last seen open: the setting does not decide it.
    EXPECT_EQ(rows(db->connection(),
                   u"SELECT state, reason, trim(acno) FROM tel_posting WHERE telsno = 'D-UNKNOWN'"_s),
              QStringList{u"uncertain|离店时间不明的通话|A102"_s});
}

// The amounts of a column, sorted, as numbers.
QList<Decimal> amounts(Connection& s, const QString& column, const QString& table)
{
    // The cast makes both engines deliver text, which is then compared by value, so 1.2000 equals
    // 1.2. The SELECT has no order of its own, so the result is sorted and callers sort their
    // expectation too.
    QList<Decimal> out;
    for (const QString& text : rows(s, u"SELECT CAST(%1 AS TEXT) FROM %2"_s.arg(column, table)))
        out << money(text);
    std::sort(out.begin(), out.end());
    return out;
}

// How many times the text stands in `text`.
int timesIn(const QString& text, const QString& part)
{
    return int(text.count(part));
}

// A call line whose price and total are both `amount`, at 11:0k on room 101's extension.
QString amountLine(int k, const char* amount)
{
    // For k = 3 the call is made at 11:03:00 to D-3, so each k gives a different second and a
    // different number, and no two lines look like the same call resent. The lines end in a bare
    // line feed, unlike those of line().
    return u"S 8101 - 021 2024-05-01 11:%1:00 00:01:00 L D-%2 %3 %3 - E\n"_s.arg(k, 2, 10, QChar(u'0'))
        .arg(k)
        .arg(QLatin1String(amount));
}

// What each database keeps of an amount: PostgreSQL's numeric(18,4) of init-db, the hosts'
// numeric(12,2) and numeric(10,2) (with prices in numeric(10,2) and numeric(8,2)), and
// SQLite, which keeps any of them by its NUMERIC affinity as a 64-bit integer or a double.
// nullptr: the call is refused.
struct AmountCase {
    const char* name;
    // Written as both price and total, so the narrower of the two columns decides. 123456789.5 has
    // nine whole digits and would fit a numeric(12,2) total, but a numeric(10,2) price has room
    // for eight, so the padded host refuses the call.
    const char* amount;
    // The scale rounds and the precision refuses. 0.00833 becomes 0.0083 with four decimals and
    // 0.01 with two. 10^14 has fifteen whole digits where numeric(18,4) holds fourteen, while
    // 99999999999999.999 has just fourteen and is kept.
    const char* postgres[3]; // InitDb, PaddedChar, Varchar
    // 10^14 fits a 64-bit integer exactly. Near that size neighbouring doubles lie 1/64 apart, so
    // 99999999999999.999 would come back as another number and is refused instead of altered.
    const char* sqlite;
};

// clang-format off
const AmountCase AmountCases[] = {
    {"plain",                 "1.20",               {"1.2",                "1.2",  "1.2"},  "1.2"},
    {"five decimals",         "0.00833",            {"0.0083",             "0.01", "0.01"}, "0.00833"},
    {"half a cent",           "1.005",              {"1.005",              "1.01", "1.01"}, "1.005"},
    {"10^14",                 "100000000000000",    {nullptr,              nullptr, nullptr}, "100000000000000"},
    {"17 significant digits", "99999999999999.999", {"99999999999999.999", nullptr, nullptr}, nullptr},
    {"beyond numeric(10,2)",  "123456789.5",        {"123456789.5",        nullptr, nullptr}, "123456789.5"},
};
// clang-format on

// Each amount is stored as the database keeps it and charged with that value, once, however
// often the file is read from its start (a lost read point, another workstation's first
// read); an amount the database cannot keep is named by its line and neither stored nor
// charged.
TEST_P(MoneyPathTest, AmountsAreStoredAsTheDatabaseKeepsThemAndChargedOnce)
{
    const auto& [engine, schema] = GetParam();
    // Picks the column of AmountCase::postgres by the identity of the table list, not by its name.
    const int schemaIndex = !schema.tables ? 0 : schema.tables == &PaddedHostTables ? 1 : 2;
    QString file;
    QList<Decimal> kept;
    QStringList refusedLines;
    // Counts from 1 because k is also the number of the line in calls.txt, and the program names a
    // refused line by it.
    for (int k = 1; k <= int(std::size(AmountCases)); ++k) {
        const AmountCase& c = AmountCases[k - 1];
        file += amountLine(k, c.amount);
        const char* expected = engine == TestEngine::PostgreSQL ? c.postgres[schemaIndex] : c.sqlite;
        if (expected)
            kept << *Decimal::parse(QString::fromLatin1(expected));
        else
            refusedLines << u"第 %1 行"_s.arg(k);
    }
    std::sort(kept.begin(), kept.end());
    writeCalls(file);
    hotelTel({u"init-db"_s});
    Connection& s = db->connection();
    for (int read = 1; read <= 2; ++read) {
        SCOPED_TRACE(read == 1 ? "first read" : "second read from the start");
        // Forgetting the read point makes the next run take the file from its start. The second
        // pass therefore meets calls that are already stored and charged, and the sums below must
        // not change.
        db->exec(u"DELETE FROM tel_readpoint"_s);
        hotelTel({u"service"_s, u"--once"_s, u"--post"_s});
        // The same list is expected in the history, the ledger and mecount. On the padded
        // PostgreSQL host 0.00833 must be 0.01 in all three, so the guest pays what the history
        // shows and not the unrounded figure.
        EXPECT_EQ(amounts(s, u"teltotal"_s, u"h_frt_tel"_s), kept);
        EXPECT_EQ(amounts(s, u"telprc"_s, u"h_frt_tel"_s), kept);
        EXPECT_EQ(amounts(s, u"teltotal"_s, u"tel_posting"_s), kept);
        EXPECT_EQ(amounts(s, u"expenditure"_s, u"mecount"_s), kept) << output.toStdString();
        // A refused amount leaves no ledger row at all, so there is nothing here in another state.
        EXPECT_EQ(db->count(u"SELECT COUNT(*) FROM tel_posting WHERE state <> 'posted'"_s), 0);
        for (const QString& refused : refusedLines) {
            // The errors are those of the latest run, so a refused line is named once in each
            // read, again on the second one because the file is read anew.
            EXPECT_EQ(timesIn(errors, refused + u"："_s), 1)
                << refused.toStdString() << " in " << errors.toStdString();
        }
        // Counting the bare ending as well shows that no line was named beyond the expected ones.
        EXPECT_EQ(timesIn(errors, u"行："_s), refusedLines.size()) << errors.toStdString();
    }
}

std::string caseName(const ::testing::TestParamInfo<std::tuple<TestEngine, HostSchema>>& info)
{
    // Gives names such as SQLite_PaddedChar. GoogleTest accepts only letters, digits and
    // underscores here and requires unique names, so the schema names must be plain words.
    return std::string(std::get<0>(info.param) == TestEngine::SQLite ? "SQLite_" : "PostgreSQL_") +
           std::get<1>(info.param).name;
}

// The telephone code and its item are read in one statement: on the hotel's own column
// types, what it finds and tells is what reading the parameter and then its item finds.
TEST_P(MoneyPathTest, TelephoneItemReadAtOnceFindsWhatTheParameterAndItsItemFind)
{
    struct ItemCase {
        const char* parameter; // nullptr: no row; "NULL": a row without a value
        QStringList items;
    };
    // No results are listed, because each case is judged against a separate lookup in two steps.
    // The cases vary blanks around the code, two items that differ by a leading blank, a code
    // without an item, and a parameter that is missing or null.
    const ItemCase cases[] = {
        {"TEL", {u"TEL"_s}},  {"TEL ", {u"TEL"_s}},  {" TEL", {u"TEL"_s}}, {"TEL", {u"TEL"_s, u" TEL"_s}},
        {"NOPE", {u"TEL"_s}}, {nullptr, {u"TEL"_s}}, {"NULL", {u"TEL"_s}},
    };
    HotelDb hotel(db->connection());
    HostServices host(db->connection());
    for (const ItemCase& c : cases) {
        SCOPED_TRACE(c.parameter ? c.parameter : "no parameter");
        SCOPED_TRACE(c.items.join(u',').toStdString());
        // Removes the parameter and the item that SetUp or the previous case left, so that each
        // case sees its own rows alone.
        db->exec(u"DELETE FROM sys_parameter"_s);
        db->exec(u"DELETE FROM pay_currency_class"_s);
        // A null pointer inserts no row, while "NULL" inserts a row whose value is SQL null, hence
        // the missing quotes in that branch.
        if (c.parameter)
            db->exec(u"INSERT INTO sys_parameter (name, value) VALUES ('qtxf_telcode', %1)"_s.arg(
                qstrcmp(c.parameter, "NULL") == 0 ? u"NULL"_s
                                                  : u"'"_s + QLatin1String(c.parameter) + u"'"_s));
        for (const QString& code : c.items)
            db->exec(u"INSERT INTO pay_currency_class (code, name, register_class, expense_class, prc)"
                     " VALUES ('%1', '电话费', '1', '电话', 0)"_s.arg(code));

        // The reference has its own state and notices, so nothing it finds or tells can leak into
        // the object under test below.
        SheetState apartState;
        RecordingNotice apartNotice;
        ExpenseItems apart(apartState, hotel, host, apartNotice);
        // A result of -1 means that no code could be read. The item is looked up even then, with
        // whatever the read left in telephoneCode, so the reference yields a state and notices for
        // every case.
        const bool codeSet =
            host.readSystemParameter(ExpenseItems::parameterKey(), apartState.telephoneCode) != -1;
        const bool itemFound = apart.lookUpExpenseItem(apartState.telephoneCode, apartState.telephoneItemName,
                                                       apartState.telephoneItemClass) == 1;

        SheetState state;
        RecordingNotice notice;
        ExpenseItems items(state, hotel, host, notice);
        items.setUp();
        EXPECT_EQ(state.telephoneCode, apartState.telephoneCode);
        EXPECT_EQ(state.telephoneItemName, apartState.telephoneItemName);
        EXPECT_EQ(state.telephoneItemClass, apartState.telephoneItemClass);
        const auto recent = items.takeRecentSetUp();
        // The recent result exists just when a code was read. Whether its item was found is a
        // separate answer, carried in itemFound.
        ASSERT_EQ(recent.has_value(), codeSet);
        if (recent) {
            EXPECT_EQ(recent->itemFound, itemFound);
            EXPECT_EQ(recent->code, apartState.telephoneCode);
        }
        // The reference told of the item only; setUp also of a missing parameter.
        QList<Shown> told = apartNotice.take();
        // Put in front because setUp tells of the missing parameter before it tells of the item,
        // and the lists are compared in order.
        if (!codeSet)
            told.prepend({noticeTitle(), ExpenseItems::parameterMissingText()});
        EXPECT_EQ(notice.take(), told);
    }
}

// Two engines and three schemas run each MoneyPathTest body six times.
INSTANTIATE_TEST_SUITE_P(Schemas, MoneyPathTest,
                         ::testing::Combine(::testing::Values(TestEngine::SQLite, TestEngine::PostgreSQL),
                                            ::testing::ValuesIn(Schemas)),
                         caseName);

// The padded host tables with what a front-office system may keep on its call history: no
// negative charge, and one call per extension and second.
QStringList keyedHostTables()
{
    QStringList tables = PaddedHostTables;
    // Replaces the first entry, so h_frt_tel has to stay at the head of PaddedHostTables;
    // otherwise another table would be lost and this one created twice.
    tables[0] = u"CREATE TABLE h_frt_tel (hid $ID, starttel char(2), telno char(8), telname varchar(20),"
                " telzx char(10), teldate date, teltime time, telthtime time, teltype varchar(10),"
                " telsno varchar(30), telprc numeric(10,2), teltotal numeric(12,2) CHECK (teltotal >= 0),"
                " telmemo varchar(40), endtel char(2))"_s;
    // Added at the end because SetUp runs the list in order and an index needs its table to exist.
    tables << u"CREATE UNIQUE INDEX h_frt_tel_one_per_second ON h_frt_tel (telno, teldate, teltime)"_s;
    return tables;
}
// Built from PaddedHostTables, which stands earlier in the same source file and is therefore
// initialised first. Moving this above it would copy an empty list.
const QStringList KeyedHostTables = keyedHostTables();

// A type of its own, so that the keyed schema is instantiated for this suite alone; the
// MoneyPathTest bodies are not run again on it.
class RefusedLineTest : public MoneyPathTest
{
};

// The database refuses two lines of a read, each for its values; the others are stored and
// charged, the two are named by their lines once, and the read point moves past them.
TEST_P(RefusedLineTest, ALineTheDatabaseRefusesIsSetAsideAndTheOthersAreCharged)
{
    writeCalls(line("8101", "11:00:00", "D-1", "1.20") + line("8101", "11:01:00", "D-2", "0.60") +
               line("8101", "11:02:00", "D-REFUND", "-1.00") + // the host keeps no negative charge
               line("8101", "11:03:00", "D-4", "2.40") +
               line("8101", "11:03:00", "D-SAMESECOND", "0.30") + // the host's one call per second
               line("8101", "11:04:00", "D-6", "3.00"));
    hotelTel({u"init-db"_s});
    hotelTel({u"service"_s, u"--once"_s, u"--post"_s});
    Connection& s = db->connection();
    const QStringList charged{u"D-1"_s, u"D-2"_s, u"D-4"_s, u"D-6"_s};
    EXPECT_EQ(rows(s, u"SELECT telsno FROM h_frt_tel ORDER BY telsno"_s), charged);
    EXPECT_EQ(rows(s, u"SELECT telsno FROM tel_posting WHERE state = 'posted' ORDER BY telsno"_s), charged);
    EXPECT_EQ(amounts(s, u"expenditure"_s, u"mecount"_s),
              (QList<Decimal>{money(u"0.6"_s), money(u"1.2"_s), money(u"2.4"_s), money(u"3"_s)}));
    EXPECT_EQ(timesIn(errors, u"第 3 行："_s), 1) << errors.toStdString();
    EXPECT_EQ(timesIn(errors, u"第 5 行："_s), 1) << errors.toStdString();
    EXPECT_EQ(timesIn(errors, u"行："_s), 2) << errors.toStdString();
    // The read point is a position in bytes, so equality with the file's size means that the
    // refused lines were passed over and not left to be tried again.
    const qint64 size = QFileInfo(QDir(db->dir()).filePath(u"calls.txt"_s)).size();
    EXPECT_EQ(db->scalar(u"SELECT read_to FROM tel_readpoint"_s).toLongLong(), size);

    // The next reads go on from there: nothing is named again, and a new call is charged.
    hotelTel({u"service"_s, u"--once"_s, u"--post"_s});
    // With the read point at the end of the file this run has nothing to read. If the refused
    // lines were tried again they would be named here.
    EXPECT_EQ(timesIn(errors, u"行："_s), 0) << errors.toStdString();
    QFile f(QDir(db->dir()).filePath(u"calls.txt"_s));
    ASSERT_TRUE(f.open(QIODevice::Append));
    f.write(line("8101", "11:05:00", "D-7", "0.90").toUtf8());
    // The appended line must reach the disk before the program is started to read it.
    f.close();
    hotelTel({u"service"_s, u"--once"_s, u"--post"_s});
    EXPECT_EQ(timesIn(errors, u"行："_s), 0) << errors.toStdString();
    // The four charges of the first read and D-7.
    EXPECT_EQ(db->count(u"SELECT COUNT(*) FROM mecount"_s), 5);
    EXPECT_EQ(rows(s, u"SELECT telsno FROM h_frt_tel WHERE telsno = 'D-7'"_s), QStringList{u"D-7"_s});
}

INSTANTIATE_TEST_SUITE_P(KeyedHost, RefusedLineTest,
                         ::testing::Combine(::testing::Values(TestEngine::SQLite, TestEngine::PostgreSQL),
                                            ::testing::Values(HostSchema{"HostKeys", &KeyedHostTables})),
                         caseName);

// What one run of the program left behind. An exit code of -1 stands for a run that did not start,
// did not end in time or crashed; it differs from every status the tests expect.
struct Ran {
    int exitCode = -1;
    QString out;
    QString err;
};

// The real program in the hotel's folder, whatever its exit status.
Ran runHotelTel(const TestDb& db, const QStringList& args)
{
    QProcess p;
    p.setWorkingDirectory(db.dir());
    p.start(QStringLiteral(HOTELTEL_BINARY), args + QStringList{u"--db"_s, db.url()});
    // Leaves the defaults of Ran in place, so such a run fails the caller's check of the exit code
    // without a separate test for it.
    if (!p.waitForFinished(120'000) || p.exitStatus() != QProcess::NormalExit)
        return {};
    return {p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()),
            QString::fromUtf8(p.readAllStandardError())};
}

// How the front-office system spelled the last call's total when it made frt_roomtel; an
// empty spelling leaves the column out.
class HostSpellingTest : public ::testing::TestWithParam<std::tuple<TestEngine, const char*>>
{
  protected:
    void SetUp() override
    {
        const auto& [engine, spelling] = GetParam();
        db = std::make_unique<TestDb>(engine, TestDb::Contents::Empty);
        if (!db->ok()) {
            if (engine == TestEngine::PostgreSQL && qEnvironmentVariable("CI") != "true"_L1)
                GTEST_SKIP() << "PostgreSQL not available: " << db->skipReason().toStdString();
            FAIL() << "database not available: " << db->skipReason().toStdString();
        }
        const QString id =
            engine == TestEngine::SQLite ? u"INTEGER PRIMARY KEY AUTOINCREMENT"_s : u"serial PRIMARY KEY"_s;
        const QString total = QString::fromLatin1(spelling);
        // The text searched for must match PaddedHostTables to the letter. If it did not,
        // replace() would change nothing and every case would run with the ordinary column, the
        // missing one included.
        for (QString sql : PaddedHostTables)
            db->exec(sql.replace("$ID"_L1, id)
                         .replace("lastTotal numeric(12,2), "_L1,
                                  total.isEmpty() ? QString() : total + u" numeric(12,2), "_s));
        db->exec(u"INSERT INTO sys_parameter (name, value) VALUES ('qtxf_telcode', 'TEL')"_s);
        db->exec(u"INSERT INTO pay_currency_class (code, name, register_class, expense_class, prc)"
                 " VALUES ('TEL', '电话费', '1', '电话', 0)"_s);
        // Leaves out the column under test, so the same statement works for every spelling and for
        // the table without it.
        db->exec(u"INSERT INTO frt_roomtel (roomno, telno, lasttelno, acno, acnotime)"
                 " VALUES ('101', '8101', '', '', '2024-05-01 10:00:00')"_s);
        db->exec(u"INSERT INTO fcount (acno, room, checkout) VALUES ('A101', '101', '0')"_s);
        QFile ini(QDir(db->dir()).filePath(u"tavro.ini"_s));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write("[W_TEL]\r\nTELFILENAME=calls.txt\r\n");
        // Both files are local, so leaving SetUp closes and flushes them before the test body
        // starts the program.
        QFile calls(QDir(db->dir()).filePath(u"calls.txt"_s));
        ASSERT_TRUE(calls.open(QIODevice::WriteOnly));
        calls.write(line("8101", "11:00:00", "D-OPEN", "1.20").toUtf8());
    }

    std::unique_ptr<TestDb> db;
};

// PostgreSQL folds an unquoted name to lower case and keeps a quoted one as written, so there
// "lastTotal", "LASTTOTAL" and lasttotal are three different names. The program has to find the
// one that the host's table really has.
TEST_P(HostSpellingTest, TheHostsColumnIsFoundOrNamedWhereItIsMissing)
{
    const QString spelling = QString::fromLatin1(std::get<1>(GetParam()));
    const Ran init = runHotelTel(*db, {u"init-db"_s});
    // Run even when init-db has failed, because the service must detect the missing column by
    // itself.
    const Ran service = runHotelTel(*db, {u"service"_s, u"--once"_s, u"--post"_s});
    if (spelling.isEmpty()) {
        // Both say what is missing, the table and its column, and neither goes on.
        EXPECT_EQ(init.exitCode, 1) << init.out.toStdString();
        EXPECT_TRUE(init.err.contains(u"frt_roomtel.lastTotal"_s)) << init.err.toStdString();
        EXPECT_EQ(service.exitCode, 1) << service.out.toStdString();
        EXPECT_TRUE(service.err.contains(u"frt_roomtel.lastTotal"_s)) << service.err.toStdString();
        // The complaint has to name the table at fault and not one that is complete.
        EXPECT_FALSE(service.err.contains(u"h_frt_tel"_s)) << service.err.toStdString();
        EXPECT_EQ(db->count(u"SELECT COUNT(*) FROM mecount"_s), 0);
        return;
    }
    ASSERT_EQ(init.exitCode, 0) << init.err.toStdString();
    ASSERT_EQ(service.exitCode, 0) << service.err.toStdString() << service.out.toStdString();
    EXPECT_EQ(rows(db->connection(), u"SELECT trim(acno), expenditure FROM mecount"_s).size(), 1);
    EXPECT_EQ(money(db->scalar(u"SELECT expenditure FROM mecount"_s)), *Decimal::parse(u"1.20"_s));
    // The spelling goes into the query with its quotes, so the total is read from exactly the
    // column the host made.
    EXPECT_EQ(money(db->scalar(u"SELECT %1 FROM frt_roomtel"_s.arg(spelling))), *Decimal::parse(u"1.20"_s));
    EXPECT_EQ(db->scalar(u"SELECT trim(lasttelno) FROM frt_roomtel"_s), u"D-OPEN"_s);
}

std::string spellingName(const ::testing::TestParamInfo<std::tuple<TestEngine, const char*>>& info)
{
    QString spelling = QString::fromLatin1(std::get<1>(info.param));
    // Quotes are not allowed in a test name. They are replaced by the prefix Quoted_, and the
    // empty spelling becomes Missing, as in SQLite_Quoted_lastTotal and PostgreSQL_Missing.
    spelling.remove(u'"');
    if (spelling.isEmpty())
        spelling = u"Missing"_s;
    else if (std::get<1>(info.param)[0] == '"')
        spelling.prepend(u"Quoted_"_s);
    return std::string(std::get<0>(info.param) == TestEngine::SQLite ? "SQLite_" : "PostgreSQL_") +
           spelling.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Spellings, HostSpellingTest,
                         ::testing::Combine(::testing::Values(TestEngine::SQLite, TestEngine::PostgreSQL),
                                            ::testing::Values("\"lastTotal\"", "\"LASTTOTAL\"", "lasttotal",
                                                              "")),
                         spellingName);

// A hotel without a window: its clerk lists the calls that wait for a decision and posts
// the chosen ones with the command, once. Room 102's guest (A102) and room 103's (A103)
// have checked out; a call of each arrived after that.
class ClerkCommandTest : public DbTest
{
  protected:
    void SetUp() override
    {
        DbTest::SetUp();
        // A skip or a failure in the base SetUp returns from that function only. Without this
        // check the inserts below would go on to a database that may not be there.
        if (IsSkipped() || HasFatalFailure())
            return;
        db->exec(u"INSERT INTO sys_parameter (name, value) VALUES ('qtxf_telcode', 'TEL')"_s);
        db->exec(u"INSERT INTO pay_currency_class (code, name, register_class, expense_class, prc)"
                 " VALUES ('TEL', '电话费', '1', '电话', 0)"_s);
        db->exec(
            u"INSERT INTO fcount (acno, room, checkout) VALUES ('A102', '102', '1'), ('A103', '103', '1')"_s);
        db->exec(
            u"INSERT INTO frt_roomtel (roomno, telno, lasttelno, acno, acnotime) VALUES"
            " ('102', '8102', '', '', '2024-05-01 10:00:00'), ('103', '8103', '', '', '2024-05-01 10:00:00')"_s);
        // Both stays are known to have ended at 12:00, and the calls below were made before that.
        // They are late because they are stored at 13:00, when the guests had left.
        db->exec(u"INSERT INTO tel_stay (telno, roomno, acno, acnotime, ended_at) VALUES"
                 " ('8102', '102', 'A102', '2024-05-01 10:00:00', '2024-05-01 12:00:00'),"
                 " ('8103', '103', 'A103', '2024-05-01 10:00:00', '2024-05-01 12:00:00')"_s);
        kept(u"late-1"_s, u"8102"_s, u"11:30:00"_s, u"D-LATE"_s, HotelDb::lateState(), u"离店后通话"_s,
             u"A102"_s, u"102"_s);
        kept(u"unsure-1"_s, u"8103"_s, u"11:50:00"_s, u"D-UNSURE"_s, HotelDb::uncertainState(),
             u"离店时间不明的通话"_s, u"A103"_s, u"103"_s);
        // Extension 8999 has no row in frt_roomtel, so posting this call must fail for want of a
        // room.
        kept(u"pending-1"_s, u"8999"_s, u"11:40:00"_s, u"D-NOROOM"_s, HotelDb::pendingState(), {}, {}, {});
    }

    // A call the posting kept in the ledger with the state, reason and account given.
    void kept(const QString& id, const QString& telno, const QString& time, const QString& dialled,
              const QString& state, const QString& reason, const QString& acno, const QString& room)
    {
        // The thirteen places follow the fields of a call line: 0 is the S, 1 the extension, 4 the
        // date, 5 the time, 8 the dialled number and 10 the total. The rest stay unset.
        CallValues call(13);
        call[0] = u"S"_s;
        call[1] = telno;
        call[4] = *Date(QDate(2024, 5, 1));
        call[5] = *TimeOfDay::parse(time);
        call[8] = dialled;
        call[10] = *Decimal::parse(u"2.40"_s);
        HotelDb hotel(db->connection());
        // The insert and the change of state are committed together, so the call does not appear
        // in the ledger in a state the test did not ask for.
        UnitOfWork unit(db->connection());
        ASSERT_EQ(hotel.insertPending(id, call, *DateTime::parse(u"2024-05-01 13:00:00"_s)), Connection::Ok);
        // Sets the outcome directly instead of running a posting. Empty arguments are bound as
        // Value() and not as empty text.
        ASSERT_EQ(db->connection().execute(
                      u"UPDATE tel_posting SET state = ?, reason = ?, acno = ?, room = ? WHERE id = ?"_s,
                      {state, reason.isEmpty() ? Value() : Value(reason),
                       acno.isEmpty() ? Value() : Value(acno), room.isEmpty() ? Value() : Value(room), id}),
                  Connection::Ok);
        ASSERT_EQ(unit.commit(), Connection::Ok);
    }

    Ran clerk(const QStringList& args) { return runHotelTel(*db, QStringList{u"clerk"_s} + args); }
    // The tab after the id keeps an id from matching a longer one that begins with it. A call that
    // is not listed gives an empty string, which the tests read as absence.
    QString listed(const Ran& r, const QString& id) { return r.out.split(u'\n').filter(id + u'\t').value(0); }
};

// The steps share one database and depend on their order: each post changes what the later counts
// and the last listing see.
TEST_P(ClerkCommandTest, ListsTheWaitingCallsAndPostsTheChosenOnesOnce)
{
    const Ran list = clerk({u"list"_s});
    ASSERT_EQ(list.exitCode, 0) << list.err.toStdString();
    // Ten columns separated by tabs: id, state in the clerk's words, room, extension, date, time,
    // dialled number, total, account and reason. For a late call the state and the reason read the
    // same.
    EXPECT_EQ(listed(list, u"late-1"_s).split(u'\t'),
              (QStringList{u"late-1"_s, u"离店后通话"_s, u"102"_s, u"8102"_s, u"2024-05-01"_s, u"11:30:00"_s,
                           u"D-LATE"_s, u"2.40"_s, u"A102"_s, u"离店后通话"_s}));
    EXPECT_EQ(listed(list, u"unsure-1"_s).section(u'\t', 1, 1), u"离店时间不明的通话"_s);
    EXPECT_EQ(listed(list, u"unsure-1"_s).section(u'\t', 8, 8), u"A103"_s);
    EXPECT_EQ(listed(list, u"pending-1"_s).section(u'\t', 1, 1), u"待计费"_s);

    // Posted to the stay's own account; a second post charges nothing again.
    const Ran first = clerk({u"post"_s, u"late-1"_s});
    EXPECT_EQ(first.exitCode, 0) << first.out.toStdString() << first.err.toStdString();
    EXPECT_TRUE(first.out.contains(u"late-1: posted to account A102 (room 102)"_s))
        << first.out.toStdString();
    // The id is given twice and is already posted, which covers repetition within a command and
    // between commands. Neither is an error, so the exit status stays 0.
    const Ran again = clerk({u"post"_s, u"late-1"_s, u"late-1"_s});
    EXPECT_EQ(again.exitCode, 0) << again.out.toStdString();
    EXPECT_TRUE(again.out.contains(u"not charged again"_s)) << again.out.toStdString();
    EXPECT_EQ(rows(db->connection(), u"SELECT trim(acno), trim(room), expenditure FROM mecount"_s).size(), 1);
    EXPECT_EQ(db->scalar(u"SELECT trim(acno) FROM mecount"_s), u"A102"_s);
    EXPECT_EQ(money(db->scalar(u"SELECT expenditure FROM mecount"_s)), *Decimal::parse(u"2.40"_s));

    // What cannot be charged says why; an unknown id is named; a post of nothing is a usage error.
    const Ran unmapped = clerk({u"post"_s, u"pending-1"_s});
    // The exit status tells the failures apart: 3 for a call that cannot be charged, 2 for an id
    // that is not in the ledger and 64 for wrong usage.
    EXPECT_EQ(unmapped.exitCode, 3);
    EXPECT_TRUE(unmapped.out.contains(u"pending-1: not posted, 未计费: 分机不在对应表"_s))
        << unmapped.out.toStdString();
    const Ran unknown = clerk({u"post"_s, u"no-such-call"_s});
    EXPECT_EQ(unknown.exitCode, 2);
    EXPECT_TRUE(unknown.out.contains(u"no-such-call: no such call in the ledger"_s))
        << unknown.out.toStdString();
    EXPECT_EQ(clerk({u"post"_s}).exitCode, 64);
    EXPECT_EQ(db->count(u"SELECT COUNT(*) FROM mecount"_s), 1);

    // The failed post settled pending-1 as not charged, so it has left the waiting list and
    // appears with --all. unsure-1 was not touched and still waits.
    const Ran after = clerk({u"list"_s});
    EXPECT_TRUE(listed(after, u"late-1"_s).isEmpty()) << after.out.toStdString();
    EXPECT_FALSE(listed(after, u"unsure-1"_s).isEmpty()) << after.out.toStdString();
    EXPECT_TRUE(listed(after, u"pending-1"_s).isEmpty()) << "not charged: listed with --all only";
    EXPECT_FALSE(listed(clerk({u"list"_s, u"--all"_s}), u"pending-1"_s).isEmpty());
}

HOTELTEL_INSTANTIATE_DB(ClerkCommandTest);

// The guard on its own, in the unit of work a posting opens: what it writes and what it
// refuses, whoever calls it.
class ChargeGuardTest : public DbTest
{
  protected:
    void SetUp() override
    {
        DbTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        // One open and one closed account, in different rooms, are enough to tell AccountNotInRoom
        // from AccountClosed.
        db->exec(
            u"INSERT INTO fcount (acno, room, checkout) VALUES ('A101', '101', '0'), ('A105', '105', '1')"_s);
    }

    // A stored call awaiting posting, as the import leaves it.
    QString storedCall(const char* id)
    {
        // Only the extension is filled in, because the tests hand the guard the amount, account
        // and time themselves; the row serves to make the id known to the ledger.
        HotelDb hotel(db->connection());
        CallValues call(13);
        call[1] = u"8101"_s;
        UnitOfWork unit(db->connection());
        // Non-fatal checks, since a function that returns a value cannot use GoogleTest's ASSERT
        // macros.
        EXPECT_EQ(
            hotel.insertPending(QString::fromLatin1(id), call, *DateTime::parse(u"2024-05-01 12:00:00"_s)),
            Connection::Ok);
        EXPECT_EQ(unit.commit(), Connection::Ok);
        return QString::fromLatin1(id);
    }
};

// Each case gets a unit of work of its own, committed only if the guard accepts, and the count of
// entries is checked after every case. The order matters: "posted before" is refused because the
// row above it has charged c1.
TEST_P(ChargeGuardTest, WritesOnlyASoundEntryOnce)
{
    const DateTime checkIn = *DateTime::parse(u"2024-05-01 10:00:00"_s);
    const DateTime call = *DateTime::parse(u"2024-05-01 11:00:00"_s);
    const DateTime ended = *DateTime::parse(u"2024-05-01 12:00:00"_s);
    struct GuardCase {
        const char* name;
        const char* id;
        const char* acno;
        const char* room;
        const char* amount;
        // Empty while the stay goes on; a value marks a stay that has ended.
        DateTimeV stayEnd;
        DateTime callTime;
        ChargeGuard::EndedStays endedStays;
        ChargeRefusal expected;
    };
    using enum ChargeGuard::EndedStays;
    // One second past the end of the stay. Charge accepts a call made within the ended stay (c9),
    // but this one belongs to no stay and is refused as VacantRoom (c8).
    const DateTime afterEnd = *DateTime::parse(u"2024-05-01 12:00:01"_s);
    // clang-format off
    const GuardCase cases[] = {
        {"open account",            "c1", "A101", "101", "1.20",  {},    call,     Keep,   ChargeRefusal::None},
        {"posted before",           "c1", "A101", "101", "1.20",  {},    call,     Keep,   ChargeRefusal::AlreadyPosted},
        {"not stored",              "",   "A101", "101", "1.20",  {},    call,     Keep,   ChargeRefusal::NotStored},
        {"no amount",               "c2", "A101", "101", nullptr, {},    call,     Keep,   ChargeRefusal::NoAmount},
        {"blank account",           "c3", "  ",   "101", "1.20",  {},    call,     Keep,   ChargeRefusal::VacantRoom},
        {"account of another room", "c4", "A101", "105", "1.20",  {},    call,     Keep,   ChargeRefusal::AccountNotInRoom},
        {"account closed",          "c5", "A105", "105", "1.20",  {},    call,     Keep,   ChargeRefusal::AccountClosed},
        {"at check-in",             "c6", "A101", "101", "1.20",  {},    checkIn,  Keep,   ChargeRefusal::BeforeStay},
        {"late call kept",          "c7", "A105", "105", "1.20",  ended, call,     Keep,   ChargeRefusal::AfterCheckout},
        {"after the stay ended",    "c8", "A105", "105", "1.20",  ended, afterEnd, Charge, ChargeRefusal::VacantRoom},
        {"late call posted",        "c9", "A105", "105", "1.20",  ended, call,     Charge, ChargeRefusal::None},
    };
    // clang-format on
    HotelDb hotel(db->connection());
    ChargeGuard guard(hotel);
    // The empty id of the "not stored" case is absent here, which is what makes the guard refuse
    // it.
    for (const char* id : {"c1", "c2", "c3", "c4", "c5", "c6", "c7", "c8", "c9"})
        storedCall(id);
    int written = 0;
    for (const GuardCase& c : cases) {
        SCOPED_TRACE(c.name);
        const QString id = QString::fromLatin1(c.id);
        const Dec amount = c.amount ? Decimal::parse(QString::fromLatin1(c.amount)) : Dec();
        // The entry carries 11:00 in every case. The time that decides about the stay is the
        // separate callTime given to write(), so "at check-in" is refused although its entry shows
        // a later hour.
        const ExpenseEntry e =
            ExpenseEntry::telephoneCharge(QString::fromLatin1(c.acno), QString::fromLatin1(c.room), u"TEL"_s,
                                          u"电话费"_s, u"电话"_s, amount, call, call);
        const Stay stay{QString::fromLatin1(c.acno), QString::fromLatin1(c.room), checkIn, c.stayEnd, {}};
        UnitOfWork unit(db->connection());
        const ChargeRefusal refusal = guard.write(id, e, stay, c.callTime, c.endedStays);
        EXPECT_EQ(refusal, c.expected) << ChargeGuard::reasonText(refusal).toStdString();
        // A refused case leaves its unit uncommitted, and the count below must then stay where it
        // was.
        if (refusal == ChargeRefusal::None) {
            ASSERT_EQ(unit.commit(), Connection::Ok);
            ++written;
        }
        EXPECT_EQ(db->count(u"SELECT COUNT(*) FROM mecount"_s), written);
    }
    // Accepted were "open account" and "late call posted", one entry on each account.
    EXPECT_EQ(rows(db->connection(), u"SELECT acno, room FROM mecount ORDER BY acno"_s),
              (QStringList{u"A101|101"_s, u"A105|105"_s}));
}

// A stay that ended while its account stayed open: the row was removed and the guest is
// still there, or the account number was given to a later guest with a later check-in.
// Only the clerk charges the later guest's open account for the earlier stay's call.
TEST_P(ChargeGuardTest, AnEndedStaysAccountOpenForALaterGuestTakesOnlyTheClerksCharge)
{
    const DateTime checkIn = *DateTime::parse(u"2024-05-01 10:00:00"_s);
    const DateTime call = *DateTime::parse(u"2024-05-01 11:00:00"_s);
    // The stay has an end, but A101 is still open in fcount; that sets this case apart from the
    // closed A105 above.
    const Stay ended{u"A101"_s, u"101"_s, checkIn, *DateTime::parse(u"2024-05-01 12:00:00"_s), {}};
    HotelDb hotel(db->connection());
    ChargeGuard guard(hotel);
    const ExpenseEntry e = ExpenseEntry::telephoneCharge(u"A101"_s, u"101"_s, u"TEL"_s, u"电话费"_s,
                                                         u"电话"_s, Decimal::parse(u"1.20"_s), call, call);
    // Stores a new call for each attempt, so an earlier charge cannot cause a refusal as
    // AlreadyPosted.
    const auto write = [&](const char* id, ChargeGuard::EndedStays endedStays) {
        UnitOfWork unit(db->connection());
        const ChargeRefusal refusal = guard.write(storedCall(id), e, ended, call, endedStays);
        if (refusal == ChargeRefusal::None) {
            EXPECT_EQ(unit.commit(), Connection::Ok);
        }
        return refusal;
    };
    using enum ChargeGuard::EndedStays;
    // Even Keep charges the call here: the account is open and no later check-in is recorded for
    // it.
    EXPECT_EQ(write("still-there", Keep), ChargeRefusal::None);
    // Gives A101 a second stay from 13:00, later than the 10:00 check-in of the ended one. From
    // here on the open account counts as the later guest's.
    db->exec(
        u"INSERT INTO tel_stay (telno, roomno, acno, acnotime, first_seen, last_seen_open) VALUES"
        " ('8101', '101', 'A101', '2024-05-01 13:00:00', '2024-05-01 13:00:01', '2024-05-01 13:00:01')"_s);
    EXPECT_EQ(write("kept", Keep), ChargeRefusal::AfterCheckout);
    EXPECT_EQ(write("late-setting", Charge), ChargeRefusal::AfterCheckout);
    EXPECT_EQ(write("clerk", ClerkCharges), ChargeRefusal::None);
    // The entries of "still-there" and "clerk"; the two refusals between them wrote nothing.
    EXPECT_EQ(db->count(u"SELECT COUNT(*) FROM mecount"_s), 2);
}

HOTELTEL_INSTANTIATE_DB(ChargeGuardTest);

} // namespace
