#include "database/CallStatement.h"
#include "database/HotelDb.h"
#include "database/UnitOfWork.h"
#include "posting/ChargeGuard.h"
#include "sheet/TelSheet.h"
#include "support/CurrentDirGuard.h"
#include "support/Queries.h"
#include "support/Recording.h"
#include "support/TestDb.h"

#include <QDir>
#include <QFile>
#include <QProcess>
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

struct HostSchema {
    const char* name;
    const QStringList* tables; // null: the tables init-db makes
};

void PrintTo(const HostSchema& schema, std::ostream* os)
{
    *os << schema.name;
}

const HostSchema Schemas[] = {
    {"InitDb", nullptr},
    {"PaddedChar", &PaddedHostTables},
    {"Varchar", &VarcharHostTables},
};

// One call line of 2024-05-01; `total` may be "-", which is no amount.
QString line(const char* telno, const char* time, const char* dialled, const char* total)
{
    return u"S %1 - 021 2024-05-01 %2 00:01:00 L %3 0.6 %4 - E\r\n"_s.arg(
        QLatin1String(telno), QLatin1String(time), QLatin1String(dialled), QLatin1String(total));
}

// What became of a call, found by its dialled number.
struct PostingCase {
    const char* dialled;
    int historyRows;
    const char* state;
    const char* reason;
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

const QString CallFile =
    line("8101", "11:00:00", "D-OPEN", "1.20") + line("8101", "11:50:00", "D-RESENT", "0.60") +
    line("8101", "11:50:00", "D-RESENT", "0.60") + // sent again after a reconnect
    line("8101", "11:40:00", "D-NOAMOUNT", "-") + line("8101", "09:00:00", "D-BEFORE", "2.00") +
    line("8101", "10:00:00", "D-ATCHECKIN", "2.50") + line("8102", "11:30:00", "D-LATE", "3.60") +
    line("8103", "11:00:00", "D-VACANT", "4.80");

Decimal money(const QString& text)
{
    return Decimal::parse(text.trimmed()).value_or(Decimal::fromInt(-999));
}

class MoneyPathTest : public ::testing::TestWithParam<std::tuple<TestEngine, HostSchema>>
{
  protected:
    void SetUp() override
    {
        const auto& [engine, schema] = GetParam();
        db = std::make_unique<TestDb>(engine, schema.tables ? TestDb::Contents::Empty
                                                            : TestDb::Contents::InterfaceSchema);
        if (!db->ok()) {
            if (engine == TestEngine::PostgreSQL && qEnvironmentVariable("CI") != "true"_L1)
                GTEST_SKIP() << "PostgreSQL not available: " << db->skipReason().toStdString();
            FAIL() << "database not available: " << db->skipReason().toStdString();
        }
        const QString id =
            engine == TestEngine::SQLite ? u"INTEGER PRIMARY KEY AUTOINCREMENT"_s : u"serial PRIMARY KEY"_s;
        if (schema.tables)
            for (QString sql : *schema.tables)
                db->exec(sql.replace("$ID"_L1, id));
        db->exec(u"INSERT INTO sys_parameter (name, value) VALUES ('qtxf_telcode', 'TEL')"_s);
        db->exec(u"INSERT INTO pay_currency_class (code, name, register_class, expense_class, prc)"
                 " VALUES ('TEL', '电话费', '1', '电话', 0)"_s);
        db->exec(
            u"INSERT INTO frt_roomtel (roomno, telno, lasttime, lasttelno, lastTotal, acno, acnotime) VALUES"
            " ('101', '8101', NULL, '', 0, '', '2024-05-01 10:00:00'),"
            " ('102', '8102', NULL, '', 0, 'A102', '2024-05-01 10:00:00'),"
            " ('103', '8103', NULL, '', 0, '', '2024-05-01 10:00:00')"_s);
        db->exec(
            u"INSERT INTO fcount (acno, room, checkout) VALUES ('A101', '101', '0'), ('A102', '102', '1')"_s);
        QFile ini(QDir(db->dir()).filePath(u"tavro.ini"_s));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write("[W_TEL]\r\nTELFILENAME=calls.txt\r\n");
    }
    void TearDown() override { db.reset(); }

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
        p.start(QStringLiteral(HOTELTEL_BINARY), args + QStringList{u"--db"_s, db->url()});
        ASSERT_TRUE(p.waitForFinished(120'000)) << p.errorString().toStdString();
        output = QString::fromUtf8(p.readAllStandardOutput());
        ASSERT_EQ(p.exitCode(), 0) << args.join(u' ').toStdString() << ": "
                                   << p.readAllStandardError().toStdString();
    }

    QString ledgerId(const char* dialled)
    {
        return db->scalar(u"SELECT id FROM tel_posting WHERE telsno = '%1'"_s.arg(QLatin1String(dialled)));
    }

    std::unique_ptr<TestDb> db;
    QString output;
};

TEST_P(MoneyPathTest, EachCallIsChargedToItsStayOrKeptWithItsReason)
{
    writeCalls(CallFile);
    hotelTel({u"init-db"_s});
    hotelTel({u"service"_s, u"--once"_s, u"--post"_s});
    // The service's log says why, in the clerk's words.
    for (const char* said : {"posted 2, not charged 5 (", "通话无金额 1", "入住前的通话 2",
                             "离店时间不明的通话 1", "房间无住客 1"})
        EXPECT_TRUE(output.contains(QString::fromUtf8(said))) << said << " in " << output.toStdString();

    Sqlca& s = db->sqlca();
    for (const PostingCase& c : Cases) {
        SCOPED_TRACE(c.dialled);
        const QString where = u" WHERE telsno = '%1'"_s.arg(QLatin1String(c.dialled));
        EXPECT_EQ(db->count(u"SELECT COUNT(*) FROM h_frt_tel"_s + where), c.historyRows);
        EXPECT_EQ(rows(s, u"SELECT state, reason, trim(acno) FROM tel_posting"_s + where),
                  QStringList{u"%1|%2|%3"_s.arg(QString::fromUtf8(c.state), QString::fromUtf8(c.reason),
                                                QString::fromUtf8(c.ledgerAcno))});
    }
    // Only the open stay's calls are on a folio, each once, on the account as fcount has it.
    const QStringList entries =
        rows(s, u"SELECT trim(acno), trim(room), expenditure FROM mecount ORDER BY expenditure"_s);
    ASSERT_EQ(entries.size(), 2) << entries.join(u'\n').toStdString();
    EXPECT_TRUE(entries[0].startsWith("A101|101|"_L1));
    EXPECT_EQ(money(entries[0].section(u'|', 2)), *Decimal::parse(u"0.60"_s));
    EXPECT_EQ(money(entries[1].section(u'|', 2)), *Decimal::parse(u"1.20"_s));
    EXPECT_EQ(
        rows(s, u"SELECT roomno, acno FROM frt_roomtel WHERE trim(acno) <> '' ORDER BY roomno"_s).size(), 1);
    EXPECT_EQ(db->scalar(u"SELECT trim(acno) FROM frt_roomtel WHERE trim(roomno) = '101'"_s), u"A101"_s);

    // The clerk posts the call to its stay's account from the details list.
    CurrentDirGuard cwd(db->dir());
    RecordingNotice notice;
    TelSheet sheet(s, notice);
    sheet.repost({ledgerId("D-LATE")});
    EXPECT_EQ(sheet.lastPosting().posted, 1);
    EXPECT_EQ(rows(s, u"SELECT trim(acno), trim(room) FROM mecount WHERE trim(acno) = 'A102'"_s),
              QStringList{u"A102|102"_s});
    EXPECT_EQ(db->scalar(u"SELECT state FROM tel_posting WHERE id = '%1'"_s.arg(ledgerId("D-LATE"))),
              u"posted"_s);
    // Nothing the clerk does posts a refused call: the guard refuses it again.
    sheet.repost({ledgerId("D-VACANT"), ledgerId("D-NOAMOUNT"), ledgerId("D-ATCHECKIN"), ledgerId("D-OPEN")});
    EXPECT_EQ(sheet.lastPosting().posted, 0);
    EXPECT_EQ(db->count(u"SELECT COUNT(*) FROM mecount"_s), 3);
    EXPECT_EQ(
        db->count(
            u"SELECT COUNT(*) FROM mecount WHERE acno IS NULL OR trim(acno) = '' OR expenditure IS NULL"_s),
        0);
}

TEST_P(MoneyPathTest, StatementOfTheStayLeavesOutTheCallAtCheckIn)
{
    writeCalls(CallFile);
    hotelTel({u"init-db"_s});
    hotelTel({u"service"_s, u"--once"_s, u"--post"_s});

    CallStatement statement(db->sqlca());
    StatementSubject subject;
    ASSERT_EQ(statement.subjectForRoom(u"101"_s, subject), Sqlca::Ok);
    ASSERT_TRUE(subject.stayStart);
    const StatementQuery query =
        CallStatement::defaultQuery(subject, *DateTime::parse(u"2024-05-02 00:00:00"_s));
    QList<StatementCall> calls;
    ASSERT_EQ(statement.page(query, 0, 100, calls), Sqlca::Ok);
    QStringList dialled;
    for (const StatementCall& c : calls)
        dialled << c.telsno.value_or(QString()).trimmed();
    EXPECT_EQ(dialled, (QStringList{u"D-OPEN"_s, u"D-NOAMOUNT"_s, u"D-RESENT"_s}));
    StatementTotals totals;
    ASSERT_EQ(statement.totals(query, totals), Sqlca::Ok);
    EXPECT_EQ(totals.all.calls, 3);
    EXPECT_EQ(totals.all.posted, 2);
    EXPECT_EQ(totals.all.postedAmount, *Decimal::parse(u"1.80"_s));
}

TEST_P(MoneyPathTest, LateCallsArePostedAtOnceWhenTheHotelSaysSo)
{
    QFile ini(QDir(db->dir()).filePath(u"tavro.ini"_s));
    ASSERT_TRUE(ini.open(QIODevice::Append));
    ini.write("TELpostlatecalls=1\r\n");
    ini.close();
    writeCalls(line("8102", "11:30:00", "D-LATE", "3.60") + line("8102", "09:30:00", "D-BEFORE", "1.00") +
               line("8102", "11:50:00", "D-UNKNOWN", "2.00"));
    hotelTel({u"init-db"_s});
    // An earlier run saw the stay open at 11:45; it ended while nothing ran.
    db->exec(u"INSERT INTO tel_stay (telno, roomno, acno, acnotime, first_seen, last_seen_open)"
             " VALUES ('8102', '102', 'A102', '2024-05-01 10:00:00', '2024-05-01 10:00:01',"
             " '2024-05-01 11:45:00')"_s);
    hotelTel({u"service"_s, u"--once"_s, u"--post"_s});
    EXPECT_EQ(rows(db->sqlca(), u"SELECT trim(acno), trim(room) FROM mecount"_s), QStringList{u"A102|102"_s});
    EXPECT_EQ(db->scalar(u"SELECT state FROM tel_posting WHERE telsno = 'D-BEFORE'"_s), u"not_charged"_s);
    // Made after the stay was last seen open: the setting does not decide it.
    EXPECT_EQ(
        rows(db->sqlca(), u"SELECT state, reason, trim(acno) FROM tel_posting WHERE telsno = 'D-UNKNOWN'"_s),
        QStringList{u"uncertain|离店时间不明的通话|A102"_s});
}

std::string caseName(const ::testing::TestParamInfo<std::tuple<TestEngine, HostSchema>>& info)
{
    return std::string(std::get<0>(info.param) == TestEngine::SQLite ? "SQLite_" : "PostgreSQL_") +
           std::get<1>(info.param).name;
}

INSTANTIATE_TEST_SUITE_P(Schemas, MoneyPathTest,
                         ::testing::Combine(::testing::Values(TestEngine::SQLite, TestEngine::PostgreSQL),
                                            ::testing::ValuesIn(Schemas)),
                         caseName);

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
        db->exec(
            u"INSERT INTO fcount (acno, room, checkout) VALUES ('A101', '101', '0'), ('A105', '105', '1')"_s);
    }

    // A stored call awaiting posting, as the import leaves it.
    QString storedCall(const char* id)
    {
        HotelDb hotel(db->sqlca());
        CallValues call(13);
        call[1] = u"8101"_s;
        UnitOfWork unit(db->sqlca());
        EXPECT_EQ(
            hotel.insertPending(QString::fromLatin1(id), call, *DateTime::parse(u"2024-05-01 12:00:00"_s)),
            Sqlca::Ok);
        unit.commit();
        return QString::fromLatin1(id);
    }
};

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
        DateTimeV stayEnd;
        DateTime callTime;
        ChargeGuard::EndedStays endedStays;
        ChargeRefusal expected;
    };
    using enum ChargeGuard::EndedStays;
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
    HotelDb hotel(db->sqlca());
    ChargeGuard guard(hotel);
    for (const char* id : {"c1", "c2", "c3", "c4", "c5", "c6", "c7", "c8", "c9"})
        storedCall(id);
    int written = 0;
    for (const GuardCase& c : cases) {
        SCOPED_TRACE(c.name);
        const QString id = QString::fromLatin1(c.id);
        const Dec amount = c.amount ? Decimal::parse(QString::fromLatin1(c.amount)) : Dec();
        const ExpenseEntry e =
            ExpenseEntry::telephoneCharge(QString::fromLatin1(c.acno), QString::fromLatin1(c.room), u"TEL"_s,
                                          u"电话费"_s, u"电话"_s, amount, call, call);
        const Stay stay{QString::fromLatin1(c.acno), QString::fromLatin1(c.room), checkIn, c.stayEnd, {}};
        UnitOfWork unit(db->sqlca());
        const ChargeRefusal refusal = guard.write(id, e, stay, c.callTime, c.endedStays);
        EXPECT_EQ(refusal, c.expected) << ChargeGuard::reasonText(refusal).toStdString();
        if (refusal == ChargeRefusal::None) {
            ASSERT_EQ(unit.commit(), Sqlca::Ok);
            ++written;
        }
        EXPECT_EQ(db->count(u"SELECT COUNT(*) FROM mecount"_s), written);
    }
    EXPECT_EQ(rows(db->sqlca(), u"SELECT acno, room FROM mecount ORDER BY acno"_s),
              (QStringList{u"A101|101"_s, u"A105|105"_s}));
}

HOTELTEL_INSTANTIATE_DB(ChargeGuardTest);

} // namespace
