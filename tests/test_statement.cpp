/*
 * Checks the statement of a room's or extension's telephone calls from the database up to what the
 * clerk and guest are shown. The fixture writes call history, charge ledger rows and room mappings
 * at times relative to the server's clock. The tests then read them back through the query class,
 * the list model, the dialog, the chart and the CSV and PDF exports. A derived fixture adds past
 * guests' stays, and a further one repeats one check on differently made tables. Rows must be
 * committed before a dialog or window is opened, and background reads awaited before their results
 * are compared.
 */
#include "database/CallStatement.h"
#include "database/Connection.h"
#include "database/HotelDb.h"
#include "database/Schema.h"
#include "host/Notice.h"
#include "host/Settings.h"
#include "support/CurrentDirGuard.h"
#include "support/Recording.h"
#include "support/TestDb.h"
#include "window/CallChart.h"
#include "window/CallGridStyle.h"
#include "window/CallStatementDialog.h"
#include "window/CallStatementModel.h"
#include "window/ChargeDetailsDialog.h"
#include "window/DataGrid.h"
#include "window/MainFrame.h"
#include "window/StatementExport.h"
#include "window/TelephoneWindow.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QStandardItemModel>
#include <QTableWidget>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>
#include <map>

namespace
{

// Literals with Chinese text are decoded as UTF-8 explicitly, so the expected strings don't depend
// on the locale the tests run in.
QString s(const char* text)
{
    return QString::fromUtf8(text);
}

// Lets an expected list be written as plain literals. Order and duplicates are kept, which matters
// for the call that is listed twice.
QStringList list(std::initializer_list<const char*> texts)
{
    QStringList out;
    for (const char* t : texts)
        out << s(t);
    return out;
}

// Every page of the dialog's list, each read in the background as the view would ask.
void fetchAll(CallStatementDialog& dialog)
{
    CallStatementModel* model = dialog.model();
    // A read still under way keeps the loop going even when no further page can be asked for at
    // that moment, so the rows are complete when this returns.
    while (model->canFetchMore({}) || model->isFetching()) {
        if (model->canFetchMore({}))
            model->fetchMore({});
        // ASSERT leaves this helper but not the test that called it. The caller carries on with a
        // partly filled list, with the failure already recorded.
        ASSERT_TRUE(dialog.waitForReads());
    }
}

// One call as the fixture stores it: its history row and, unless state is empty, its
// ledger row.
struct FixtureCall {
    const char* telno;
    DateTime when;
    const char* dialled;
    // duration and amount are parsed in store() and the results dereferenced at once, so both must
    // be well-formed, such as "00:03:20" and "0.90".
    const char* duration;
    const char* type;
    const char* amount;
    // One of the state names HotelDb returns. The state is written straight into the ledger, so a
    // test can set up a state without running the posting that would lead to it.
    QString state;
    QString reason;
    // Null leaves the ledger row's account as insertPending wrote it. The value is also ignored
    // where the ledger has no acno column.
    const char* ledgerAcno;
};

// The text holds double quotes and a line break on purpose: the CSV test needs a field whose
// quotes must be doubled and whose line break must stay inside the quoted field.
const QString PendingReason =
    QStringLiteral("写入消费记录失败：ERROR: relation \"mecount\", line 1\n稍后重试");

// Room 1203 (extensions 8203 and 8213) had a guest on account A001 until two days ago;
// the current guest (A002) checked in two days ago at 14:00. Room 1205 is another guest's.
class StatementTest : public DbTest
{
  protected:
    // The hotel's tables as its front-office system made them (blank-padded numbers, its
    // own timestamp type), with the interface's tables added as init-db adds them.
    virtual bool onHostTables() const { return false; }

    void SetUp() override
    {
        DbTest::SetUp();
        // The base SetUp may have skipped or failed, and a fatal failure there returns from that
        // function alone. Without this check the code below would use a database that isn't there.
        if (IsSkipped() || HasFatalFailure())
            return;
        if (onHostTables()) {
            // The first database is released before its replacement is made. Assignment alone
            // would create the second one while the first still existed.
            db.reset();
            db = std::make_unique<TestDb>(GetParam(), TestDb::Contents::Empty);
            ASSERT_TRUE(db->ok()) << db->skipReason();
            // These three tables must exist before Schema::create runs, so that it adds its own
            // tables around them. Their char columns pad values with blanks: "1203" in a char(6)
            // column is held as "1203" and two spaces.
            for (const char* sql : {
                     "CREATE TABLE h_frt_tel (starttel char(2), telno char(8), telname varchar(20), telzx"
                     " char(10), teldate date, teltime time, telthtime time, teltype varchar(10), telsno"
                     " varchar(30), telprc numeric(10,2), teltotal numeric(12,2), telmemo varchar(40), endtel"
                     " char(2), flag smallint DEFAULT 0)",
                     "CREATE TABLE frt_roomtel (roomno char(6) NOT NULL, telno char(8) NOT NULL, lasttime"
                     " timestamp, lasttelno varchar(30), lastTotal numeric(12,2), acno char(10), acnotime"
                     " timestamp, PRIMARY KEY (roomno, telno))",
                     "CREATE TABLE fcount (acno char(10) PRIMARY KEY, room char(6), checkout char(1) DEFAULT"
                     " '0')",
                 })
                db->exec(QString::fromUtf8(sql));
            ASSERT_TRUE(Schema::create(db->connection())) << db->connection().errorText();
        }
        // The fixture's times start from the database server's clock, so a machine clock that
        // differs from it doesn't shift the calls against the end of the period.
        const DateTimeV server = db->connection().serverTime();
        ASSERT_TRUE(server.has_value());
        now = *server;
        today = now.date();
        stayStart = at(-2, 14, 0);
        // The condition matches no row, so the result depends on whether the query can run, which
        // needs the acno column in tel_posting. Tests use the flag to choose between expecting an
        // account and expecting none.
        ledgerAccount =
            db->connection().selectRows(QStringLiteral("SELECT acno FROM tel_posting WHERE 1 = 0"), {}, {},
                                        [](QList<Value>&&) {}) == Connection::Ok;
        // Comes last because the rows are built from now, today, stayStart and ledgerAccount.
        fill();
    }

    // Days count from today and are negative for the past: at(-2, 14, 0) is 14:00:00 two days ago.
    // The hour, minute and second must be a valid time of day, as the result of fromHms is
    // dereferenced without a test.
    DateTime at(int days, int h, int m, int s = 0) const
    {
        return DateTime(today.addDays(days), *TimeOfDay::fromHms(h, m, s));
    }

    // Puts one extension in a room with its current account and check-in time. It doesn't commit;
    // fill() or the test does that after its last row.
    void mapping(const char* room, const char* telno, const char* acno, const DateTime& acnotime)
    {
        ASSERT_EQ(db->connection().execute(
                      QStringLiteral("INSERT INTO frt_roomtel (roomno, telno, acno, acnotime)"
                                     " VALUES (?, ?, ?, ?)"),
                      {QString::fromUtf8(room), QString::fromUtf8(telno), QString::fromUtf8(acno), acnotime}),
                  Connection::Ok)
            << db->connection().errorText();
    }

    // Writes the history row first, then, if a state is given, a ledger row for the same call. The
    // ledger row is made by the program's own insertPending and then moved to the wanted state by
    // a plain update. The caller commits.
    void store(const FixtureCall& c)
    {
        Connection& connection = db->connection();
        // The order must match the column list of the insert below. The same list goes to
        // insertPending, so history and ledger hold identical values for the call. The 0.30 is the
        // same for all fixture calls and isn't multiplied into the amount.
        const QList<Value> call{QStringLiteral("S"),
                                s(c.telno),
                                QStringLiteral("张伟"),
                                QStringLiteral("T03"),
                                c.when.date(),
                                c.when.time(),
                                *TimeOfDay::parse(s(c.duration)),
                                s(c.type),
                                s(c.dialled),
                                *Decimal::parse(QStringLiteral("0.30")),
                                *Decimal::parse(s(c.amount)),
                                QStringLiteral("-"),
                                QStringLiteral("E")};
        ASSERT_EQ(connection.execute(
                      QStringLiteral("INSERT INTO h_frt_tel (starttel, telno, telname, telzx, teldate,"
                                     " teltime, telthtime, teltype, telsno, telprc, teltotal, telmemo,"
                                     " endtel) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
                      call),
                  Connection::Ok)
            << connection.errorText();
        // A call without a ledger row is a case of its own: it is listed and totalled, but counts
        // under no charge state.
        if (c.state.isEmpty())
            return;
        // The counter is raised before use and padded to three digits, giving c001, c002 and so
        // on. gtest builds a new fixture object for each test, so the numbering starts afresh
        // there.
        const QString id = QStringLiteral("c%1").arg(++ids, 3, 10, QLatin1Char('0'));
        HotelDb hotel(connection);
        ASSERT_EQ(hotel.insertPending(id, call, now), Connection::Ok) << connection.errorText();
        // An empty reason is written as a default Value instead of empty text, because the tests
        // expect such a call to come back with no reason at all.
        ASSERT_EQ(
            connection.execute(QStringLiteral("UPDATE tel_posting SET state = ?, reason = ? WHERE id = ?"),
                               {c.state, c.reason.isEmpty() ? Value() : Value(c.reason), id}),
            Connection::Ok);
        // Both conditions are needed: the column may be absent, and a null ledgerAcno would have
        // no text to write.
        if (ledgerAccount && c.ledgerAcno) {
            ASSERT_EQ(connection.execute(QStringLiteral("UPDATE tel_posting SET acno = ? WHERE id = ?"),
                                         {s(c.ledgerAcno), id}),
                      Connection::Ok);
        }
    }

    // Commits a set of calls placed on both sides of each boundary the tests use: before and after
    // the check-in, inside and outside the room, with and without a ledger row, and after the end
    // of the period.
    void fill()
    {
        const QString posted = HotelDb::postedState();
        const QString notCharged = HotelDb::notChargedState();
        // Both extensions carry the same account and check-in, which makes them one stay of the
        // room. Extension 8299 gets no mapping here, so its call can be found by extension but by
        // no room.
        mapping("1203", "8203", "A002", stayStart);
        mapping("1203", "8213", "A002", stayStart);
        mapping("1205", "8205", "A003", at(-1, 12, 0));
        // The second call is at 13:59, one minute before the 14:00 check-in, so it marks the lower
        // edge of the default period. Changing a time, duration or amount here changes the totals,
        // the chart and the texts expected in the CSV and PDF tests.
        const FixtureCall calls[] = {
            {"8203", at(-4, 9, 0), "13900000001", "00:02:00", "国内", "1.50", posted, {}, "A001"},
            {"8203",
             at(-2, 13, 59),
             "88880002",
             "00:01:00",
             "市话",
             "0.30",
             notCharged,
             s("入住前的通话"),
             {}},
            {"8203", at(-2, 15, 0), "88880003", "00:03:20", "市话", "0.90", posted, {}, "A002"},
            {"8213", at(-1, 9, 30), "02112345678", "00:10:00", "国内", "5.00", posted, {}, "A002"},
            // The switchboard wrote this line twice: one was charged, one is still pending.
            {"8203", at(-1, 20, 0), "0044207000000", "00:05:00", "国际", "12.35", posted, {}, "A002"},
            {"8203",
             at(-1, 20, 0),
             "0044207000000",
             "00:05:00",
             "国际",
             "12.35",
             HotelDb::pendingState(),
             PendingReason,
             {}},
            // Stored before the ledger existed.
            {"8213", at(-1, 21, 0), "88880007", "00:00:40", "市话", "0.30", {}, {}, {}},
            {"8205", at(-1, 13, 0), "88880008", "00:01:00", "市话", "0.30", posted, {}, "A003"},
            {"8299",
             at(-1, 10, 0),
             "88880010",
             "00:02:00",
             "市话",
             "0.60",
             notCharged,
             s("分机不在对应表"),
             {}},
        };
        for (const FixtureCall& c : calls)
            store(c);
        // After the statement's "now".
        const DateTime later =
            DateTime::fromMSecsSinceEpochLocal(QDateTime::currentMSecsSinceEpoch() + 3600'000);
        // An hour ahead of the machine's clock, this call of room 1203 lies past the end of the
        // default query. A list that shows 88880009 has ignored the upper limit.
        store({"8203", later, "88880009", "00:01:00", "市话", "0.30", posted, {}, "A002"});
        // Makes the rows visible to other database connections as well as to this one.
        ASSERT_EQ(db->connection().commit(), Connection::Ok);
    }

    // Gives the period the dialog would start with for the room. EXPECT is used because gtest's
    // ASSERT macros can't be used in a function that returns a value.
    StatementQuery roomQuery(const char* room)
    {
        CallStatement statement(db->connection());
        StatementSubject subject;
        EXPECT_EQ(statement.subjectForRoom(QString::fromUtf8(room), subject), Connection::Ok);
        return CallStatement::defaultQuery(subject, now);
    }

    // Reads from offset 0 with a limit of 1000, far above the number of calls stored here, so one
    // page is the whole list.
    QList<StatementCall> all(const StatementQuery& query)
    {
        CallStatement statement(db->connection());
        QList<StatementCall> calls;
        EXPECT_EQ(statement.page(query, 0, 1000, calls), Connection::Ok) << statement.lastError();
        return calls;
    }

    // A call without a dialled number gives an empty entry, so the list keeps one entry per call
    // and positions still match.
    static QStringList dialled(const QList<StatementCall>& calls)
    {
        QStringList out;
        for (const StatementCall& c : calls)
            out << c.telsno.value_or(QString());
        return out;
    }

    DateTime now;
    // The date part of now, kept so that at() stays on the same day even if a test runs past
    // midnight.
    QDate today;
    DateTime stayStart;
    // True if the ledger has a column for the account a call was posted to. Without it a call of
    // an earlier stay can't be given an account.
    bool ledgerAccount = false;
    // Number of ledger rows stored so far; store() builds the next id from it.
    int ids = 0;
};

// Room 1203 has eight stored calls. Two precede the check-in and one lies after now, so the
// default period leaves five.
TEST_P(StatementTest, DefaultPeriodIsTheCurrentStayWithEachCallsChargeState)
{
    CallStatement statement(db->connection());
    StatementSubject subject;
    // The blanks around the number are part of the check: a key typed or read with padding must
    // find the same room.
    ASSERT_EQ(statement.subjectForRoom(QStringLiteral(" 1203 "), subject), Connection::Ok);
    EXPECT_EQ(subject.extensions, QStringList({QStringLiteral("8203"), QStringLiteral("8213")}));
    EXPECT_EQ(subject.acno, QStringLiteral("A002"));
    ASSERT_TRUE(subject.stayStart.has_value());
    EXPECT_EQ(*subject.stayStart, stayStart);
    const StatementQuery query = CallStatement::defaultQuery(subject, now);
    EXPECT_EQ(query.from, stayStart);
    EXPECT_EQ(query.to, now);

    struct Row {
        QString date;
        const char *time, *telno, *dialled, *duration, *type, *amount;
        Text state, acno, reason;
    };
    const QString d1 = dateToString(today.addDays(-1));
    const QString a2 = QStringLiteral("A002");
    // Rows are in order of date and time. The two calls at 20:00:00 are equal in every history
    // column, yet one must show the posted ledger row and the other the pending one. A join on the
    // call's values alone would pair both with both and give four lines instead of two.
    const QList<Row> expected{
        {dateToString(today.addDays(-2)),
         "15:00:00",
         "8203",
         "88880003",
         "00:03:20",
         "市话",
         "0.90",
         HotelDb::postedState(),
         a2,
         {}},
        {d1, "09:30:00", "8213", "02112345678", "00:10:00", "国内", "5.00", HotelDb::postedState(), a2, {}},
        {d1,
         "20:00:00",
         "8203",
         "0044207000000",
         "00:05:00",
         "国际",
         "12.35",
         HotelDb::postedState(),
         a2,
         {}},
        {d1,
         "20:00:00",
         "8203",
         "0044207000000",
         "00:05:00",
         "国际",
         "12.35",
         HotelDb::pendingState(),
         {},
         PendingReason},
        {d1, "21:00:00", "8213", "88880007", "00:00:40", "市话", "0.30", {}, {}, {}},
    };
    const QList<StatementCall> calls = all(query);
    // Stops here on a wrong count, because the loop indexes both lists with the same position.
    ASSERT_EQ(calls.size(), expected.size());
    for (qsizetype i = 0; i < calls.size(); ++i) {
        SCOPED_TRACE(i);
        const StatementCall& c = calls[i];
        const Row& r = expected[i];
        // The first seven columns are compared as the text the clerk sees, which also covers the
        // formatting of dates, durations and amounts.
        EXPECT_EQ(CallStatementModel::cellText(c, CallStatementModel::DateCol), r.date);
        EXPECT_EQ(CallStatementModel::cellText(c, CallStatementModel::TimeCol), s(r.time));
        EXPECT_EQ(CallStatementModel::cellText(c, CallStatementModel::ExtensionCol), s(r.telno));
        EXPECT_EQ(CallStatementModel::cellText(c, CallStatementModel::DialledCol), s(r.dialled));
        EXPECT_EQ(CallStatementModel::cellText(c, CallStatementModel::DurationCol), s(r.duration));
        EXPECT_EQ(CallStatementModel::cellText(c, CallStatementModel::TypeCol), s(r.type));
        EXPECT_EQ(CallStatementModel::cellText(c, CallStatementModel::AmountCol), s(r.amount));
        // State, account and reason are compared as stored values, where "no value" differs from
        // empty text. The wording built from them is checked by other tests.
        EXPECT_EQ(c.state, r.state);
        EXPECT_EQ(c.acno, r.acno);
        EXPECT_EQ(c.reason, r.reason);
    }
}

// A posted call of the previous stay never shows the current guest's account.
TEST_P(StatementTest, EarlierStayShowsItsOwnAccountOrNone)
{
    StatementQuery query = roomQuery("1203");
    // Moving the start back a week, past the 14:00 check-in, brings in the call of four days ago
    // and the one at 13:59.
    query.from = at(-7, 0, 0);
    const QList<StatementCall> calls = all(query);
    ASSERT_GE(calls.size(), 2);
    EXPECT_EQ(calls[0].telsno, QStringLiteral("13900000001"));
    EXPECT_EQ(calls[0].state, HotelDb::postedState());
    // Without the ledger column the one known account is A002 from the mapping, and that belongs
    // to the present guest. The expected answer is then no account instead of a wrong one.
    EXPECT_EQ(calls[0].acno, ledgerAccount ? Text(QStringLiteral("A001")) : std::nullopt);
    EXPECT_EQ(calls[1].state, HotelDb::notChargedState());
    EXPECT_EQ(calls[1].reason, QStringLiteral("入住前的通话"));
    EXPECT_EQ(CallStatementModel::stateText(calls[1]), QStringLiteral("未计费：入住前的通话"));
}

// Looks up a subject by room or by extension, builds its period and compares the dialled numbers
// in order.
TEST_P(StatementTest, RoomOrExtensionSelectsTheCalls)
{
    struct Case {
        const char* name;
        bool room;
        const char* key;
        int code;
        int fromDays; // 0: the default period
        QStringList dialled;
    };
    // NotFound doesn't mean an unusable subject: the unmapped extension 8299 must still list its
    // call of yesterday. An unknown room has no extension to search by, so its list is empty. The
    // week-long case starts at midnight seven days ago and so reaches the two calls made before
    // the check-in.
    const QList<Case> cases{
        {"room", true, "1203", Connection::Ok, 0,
         list({"88880003", "02112345678", "0044207000000", "0044207000000", "88880007"})},
        {"other room", true, "1205", Connection::Ok, 0, list({"88880008"})},
        {"one extension of the room", false, "8213", Connection::Ok, 0, list({"02112345678", "88880007"})},
        {"extension over a week", false, "8203", Connection::Ok, -7,
         list({"13900000001", "88880002", "88880003", "0044207000000", "0044207000000"})},
        {"unmapped extension", false, "8299", Connection::NotFound, 0, list({"88880010"})},
        {"unknown room", true, "9999", Connection::NotFound, 0, list({})},
    };
    CallStatement statement(db->connection());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StatementSubject subject;
        const QString key = QString::fromUtf8(c.key);
        EXPECT_EQ(c.room ? statement.subjectForRoom(key, subject)
                         : statement.subjectForExtension(key, subject),
                  c.code);
        // Runs after a NotFound result too, as the period and the list must work for an extension
        // outside the mapping.
        StatementQuery query = CallStatement::defaultQuery(subject, now);
        if (c.fromDays != 0)
            query.from = at(c.fromDays, 0, 0);
        EXPECT_EQ(dialled(all(query)), c.dialled);
    }
}

// Reads the five calls two at a time: offsets 0, 2 and 4 give 2, 2 and 1 rows. Joined, they must
// equal the list read at once, which requires the same row order on each read.
TEST_P(StatementTest, PagesTogetherAreTheWholeList)
{
    const StatementQuery query = roomQuery("1203");
    CallStatement statement(db->connection());
    QList<StatementCall> paged;
    for (int offset = 0;; offset += 2) {
        QList<StatementCall> page;
        ASSERT_EQ(statement.page(query, offset, 2, page), Connection::Ok) << statement.lastError();
        ASSERT_LE(page.size(), 2);
        paged << page;
        // A short page ends the list. With an even number of calls the last full page would be
        // followed by an empty one, which ends the loop too.
        if (page.size() < 2)
            break;
    }
    const QList<StatementCall> whole = all(query);
    ASSERT_EQ(paged.size(), whole.size());
    for (qsizetype i = 0; i < whole.size(); ++i) {
        // The two calls at 20:00:00 share their dialled number, so the state is needed to see
        // whether they changed places or one was read twice.
        EXPECT_EQ(paged[i].telsno, whole[i].telsno);
        EXPECT_EQ(paged[i].state, whole[i].state);
    }
}

TEST_P(StatementTest, TotalsPerTypeAndGrandTotal)
{
    const StatementQuery query = roomQuery("1203");
    CallStatement statement(db->connection());
    StatementTotals totals;
    ASSERT_EQ(statement.totals(query, totals), Connection::Ok) << statement.lastError();
    // type -> calls, seconds, amount, posted, postedAmount, notCharged, pending, pendingAmount
    const auto row = [](const StatementTotal& t) {
        return QStringList{QString::number(t.calls),   QString::number(t.seconds),
                           t.amount.toString(2),       QString::number(t.posted),
                           t.postedAmount.toString(2), QString::number(t.notCharged),
                           QString::number(t.pending), t.pendingAmount.toString(2)};
    };
    // Keyed by type, so the order in which the types are returned doesn't matter here.
    std::map<QString, QStringList> byType;
    for (const StatementTotal& t : totals.types)
        byType[t.teltype] = row(t);
    // The international row is the call written twice: 300 + 300 seconds and 12.35 + 12.35 =
    // 24.70, half posted and half pending. The local row has two calls, 200 + 40 = 240 seconds,
    // but one posted: the other has no ledger row, so it is counted in calls and amount and in no
    // state.
    const std::map<QString, QStringList> expected{
        {QStringLiteral("国内"), list({"1", "600", "5.00", "1", "5.00", "0", "0", "0.00"})},
        {QStringLiteral("国际"), list({"2", "600", "24.70", "1", "12.35", "0", "1", "12.35"})},
        {QStringLiteral("市话"), list({"2", "240", "1.20", "1", "0.90", "0", "0", "0.00"})},
    };
    EXPECT_EQ(byType, expected);
    // 600 + 600 + 240 = 1440 seconds, 5.00 + 24.70 + 1.20 = 30.90 in all, and 5.00 + 12.35 + 0.90
    // = 18.25 posted. The states add up to four calls of the five because of the one without a
    // ledger row.
    EXPECT_EQ(row(totals.all), list({"5", "1440", "30.90", "3", "18.25", "0", "1", "12.35"}));
    // The displayed row writes 1440 seconds as 0:24:00, and a state without calls as a dash
    // instead of zeros.
    EXPECT_EQ(StatementExport::totalsRows(totals).last(),
              list({"合计", "5", "0:24:00", "30.90", "3 次 / 18.25", "-", "1 次 / 12.35", "-", "-"}));
}

// A period of several days is grouped by day, one within a single day by hour. The query returns
// points for days or hours that have calls; the chart fills in the empty ones.
TEST_P(StatementTest, SeriesByDayOrByHour)
{
    CallStatement statement(db->connection());
    QList<StatementPoint> points;
    const StatementQuery stay = roomQuery("1203");
    ASSERT_FALSE(CallStatement::byHour(stay));
    ASSERT_EQ(statement.series(stay, points), Connection::Ok) << statement.lastError();
    // The stay touches three days, but today has no call before now, so there are two points.
    // Yesterday's four calls add up to 5.00 + 12.35 + 12.35 + 0.30 = 30.00.
    ASSERT_EQ(points.size(), 2);
    EXPECT_EQ(points[0].key, dateToString(today.addDays(-2)));
    EXPECT_EQ(points[0].calls, 1);
    EXPECT_EQ(points[1].calls, 4);
    EXPECT_EQ(points[1].amount.toString(2), QStringLiteral("30.00"));

    StatementQuery oneDay = stay;
    oneDay.from = at(-1, 0, 0);
    // The end is the last second of the same day. Midnight of the next day would put the two ends
    // on different dates.
    oneDay.to = at(-1, 23, 59, 59);
    ASSERT_TRUE(CallStatement::byHour(oneDay));
    // The list still holds the points by day from the first read. The three entries expected below
    // show that series() replaces its content instead of adding to it.
    ASSERT_EQ(statement.series(oneDay, points), Connection::Ok);
    QStringList hours;
    for (const StatementPoint& p : points)
        hours << QStringLiteral("%1:%2:%3").arg(p.key).arg(p.calls).arg(p.amount.toString(2));
    // Hour keys have two digits, so "09" comes before "20" even when compared as text. Both calls
    // at 20:00 fall into one point.
    EXPECT_EQ(hours, list({"09:1:5.00", "20:2:24.70", "21:1:0.30"}));

    CallChart chart;
    chart.setSeries(points, oneDay);
    // Three points become 24 bars, one for each hour of the day, and the bar's position is its
    // hour: 20 has two calls, 10 has none.
    ASSERT_EQ(chart.bars().size(), 24);
    EXPECT_EQ(chart.bars()[20].calls, 2);
    EXPECT_EQ(chart.bars()[10].calls, 0);
}

// Read back as a spreadsheet gets it: dialled numbers keep their zeros as text, amounts
// are numbers, no value from the switchboard becomes a formula, and the totals end it.
TEST_P(StatementTest, CsvFileForExcel)
{
    // Both the dialled number and the call type start with a character that a spreadsheet takes
    // for the beginning of a formula. The comma and quotes in the number make the field need CSV
    // quoting as well.
    store(
        {"8213", at(-1, 22, 0), "=HYPERLINK(\"http://x\",\"y\")", "00:00:10", "@SUM(1)", "0.10", {}, {}, {}});
    ASSERT_EQ(db->connection().commit(), Connection::Ok);
    const StatementQuery query = roomQuery("1203");
    CallStatement statement(db->connection());
    StatementExport out(statement, query);
    const QString path = QDir(db->dir()).filePath(QStringLiteral("statement.csv"));
    ASSERT_TRUE(out.writeCsv(path)) << out.lastError();
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Read as raw bytes and without text mode, so the byte order mark and the exact line ends are
    // part of the comparison.
    const QByteArray bytes = file.readAll();
    // The UTF-8 byte order mark is what makes Excel read the Chinese text as UTF-8 when the file
    // is opened directly.
    ASSERT_TRUE(bytes.startsWith("\xEF\xBB\xBF"));
    const QString d2 = dateToString(today.addDays(-2));
    const QString d1 = dateToString(today.addDays(-1));
    // A tab before the digits keeps a number such as 0044207000000 as text with its zeros, and an
    // apostrophe disarms a leading = or @. Quotes inside a quoted field are doubled. After a blank
    // line come the totals: with the added call, 5 + 1 = 6 calls, 1440 + 10 seconds = 0:24:10 and
    // 30.90 + 0.10 = 31.00.
    const QString expected =
        QStringLiteral("日期,时间,分机,被叫号码,时长,类型,金额,计费状态\r\n") + d2 +
        QStringLiteral(",15:00:00,8203,\"\t88880003\",00:03:20,市话,0.90,已计费，记入账户 A002\r\n") + d1 +
        QStringLiteral(",09:30:00,8213,\"\t02112345678\",00:10:00,国内,5.00,已计费，记入账户 A002\r\n") + d1 +
        QStringLiteral(",20:00:00,8203,\"\t0044207000000\",00:05:00,国际,12.35,已计费，记入账户 A002\r\n") +
        d1 +
        QStringLiteral(
            ",20:00:00,8203,\"\t0044207000000\",00:05:00,国际,12.35,"
            "\"待计费：写入消费记录失败：ERROR: relation \"\"mecount\"\", line 1\n稍后重试\"\r\n") +
        d1 + QStringLiteral(",21:00:00,8213,\"\t88880007\",00:00:40,市话,0.30,无计费记录\r\n") + d1 +
        QStringLiteral(",22:00:00,8213,\"'=HYPERLINK(\"\"http://x\"\",\"\"y\"\")\",00:00:10,'@SUM(1),0.10,"
                       "无计费记录\r\n") +
        QStringLiteral("\r\n合计,通话次数,通话时长,话费金额,已计费次数,已计费金额,未计费次数,未计费金额,"
                       "待计费次数,待计费金额,离店后通话次数,离店后通话金额,离店时间不明的通话次数,"
                       "离店时间不明的通话金额\r\n"
                       "'@SUM(1),1,0:00:10,0.10,0,0.00,0,0.00,0,0.00,0,0.00,0,0.00\r\n"
                       "国内,1,0:10:00,5.00,1,5.00,0,0.00,0,0.00,0,0.00,0,0.00\r\n"
                       "国际,2,0:10:00,24.70,1,12.35,0,0.00,1,12.35,0,0.00,0,0.00\r\n"
                       "市话,2,0:04:00,1.20,1,0.90,0,0.00,0,0.00,0,0.00,0,0.00\r\n"
                       "全部,6,0:24:10,31.00,3,18.25,0,0.00,1,12.35,0,0.00,0,0.00\r\n");
    // Skips the three bytes of the mark already checked above.
    EXPECT_EQ(QString::fromUtf8(bytes.mid(3)), expected);
}

// The copy a guest is handed, read back from the PDF as a reader gets it: the hotel, the
// account and room, every value whole on its call's line, amounts aligned right, the
// totals, and no clerk's words.
TEST_P(StatementTest, GuestCopyPdfShowsTheHotelWholeValuesAndTotals)
{
    // Locals are destroyed in reverse order, so the directory guard declared next ends before this
    // directory is removed.
    QTemporaryDir work;
    ASSERT_TRUE(work.isValid());
    CurrentDirGuard cwd(work.path());
    ASSERT_TRUE(cwd.entered());
    // The name and address are written after entering the temporary directory and before the
    // dialog exists, so both are in place when the PDF is made.
    ASSERT_TRUE(Settings::HotelName.write(QStringLiteral("海滨大酒店")));
    ASSERT_TRUE(Settings::HotelAddress.write(QStringLiteral("滨海路 1 号")));
    CallStatementDialog dialog(db->connection(), QStringLiteral("1203"), nullptr, 2);
    const QString pdf = work.filePath(QStringLiteral("statement.pdf"));
    // No further page of the list is fetched before this, yet the PDF must hold the stay's last
    // call, the one at 21:00:00. The export can't depend on what has been scrolled into view.
    ASSERT_TRUE(dialog.exportPdf(pdf)) << dialog.message()->text();

    QProcess reader;
    // The -layout option keeps columns at their place on the line, which the alignment check below
    // relies on. The final dash sends the text to standard output.
    reader.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), pdf, QStringLiteral("-")});
    ASSERT_TRUE(reader.waitForFinished(60'000) && reader.exitCode() == 0)
        << "pdftotext (poppler-utils, scripts/install-deps.sh): " << reader.errorString();
    const QString text = QString::fromUtf8(reader.readAllStandardOutput());
    const QStringList lines = text.split(u'\n');
    for (const char* part : {"海滨大酒店", "滨海路 1 号", "房间 1203（分机 8203、8213）", "账号：A002"})
        EXPECT_TRUE(text.contains(s(part))) << part << "\n" << text;

    const QString d1 = dateToString(today.addDays(-1));
    const QString d2 = dateToString(today.addDays(-2));
    struct Line {
        QString date;
        const char* time;
        const char* dialled;
        const char* amount;
        const char* guestState;
    };
    // The call at 20:00:00 is left out because it stands on two lines, and the check below wants
    // exactly one. The call without a ledger row has an empty state, which any line contains, so
    // it adds no check on that column.
    const Line calls[] = {{d2, "15:00:00", "88880003", "0.90", "已计费"},
                          {d1, "09:30:00", "02112345678", "5.00", "已计费"},
                          {d1, "21:00:00", "88880007", "0.30", ""}};
    QList<qsizetype> amountEnds;
    for (const Line& c : calls) {
        const QStringList found = lines.filter(s(c.dialled));
        ASSERT_EQ(found.size(), 1) << c.dialled << "\n" << text;
        const QString& line = found[0];
        for (const QString& part : {c.date, s(c.time), s(c.amount), s(c.guestState)})
            EXPECT_TRUE(line.contains(part)) << part << " on: " << line;
        // Position of the amount plus its length gives the column just after its last digit.
        // Amounts are plain ASCII, so their byte length equals their number of characters.
        amountEnds << line.indexOf(s(c.amount)) + qstrlen(c.amount);
    }
    // 0.90, 5.00 and 0.30 must end in the same column.
    EXPECT_EQ(amountEnds[0], amountEnds[1]) << "amounts align right\n" << text;
    EXPECT_EQ(amountEnds[1], amountEnds[2]) << "amounts align right\n" << text;
    const QStringList totals = lines.filter(QStringLiteral("合计"));
    ASSERT_FALSE(totals.isEmpty()) << text;
    for (const char* part : {"5", "0:24:00", "30.90"})
        EXPECT_TRUE(totals.last().contains(s(part))) << part << " on: " << totals.last();
    // The guest sees that a call was charged, but neither the account wording nor the internal
    // reason for a pending charge. Both belong to the clerk's view and the CSV.
    EXPECT_FALSE(text.contains(QStringLiteral("记入账户"))) << text;
    EXPECT_FALSE(text.contains(QStringLiteral("写入消费记录失败"))) << text;
}

// Each ledger state has one name: the history grid, the list behind the waiting count, the
// statement's CSV and the guest's PDF all say it, and the waiting count counts the calls
// late and uncertain calls among them.
TEST_P(StatementTest, EachStateHasOneNameInGridListCsvAndPdf)
{
    struct StateCase {
        QString state;
        const char* dialled;
        const char* name;
        bool listed; // in the list behind the waiting count
    };
    // The dialled numbers are unique, as each output is searched for them. Posted is the one state
    // not listed, because nothing is left to do for such a call.
    const StateCase cases[] = {
        {HotelDb::postedState(), "7000001", "已计费", false},
        {HotelDb::notChargedState(), "7000002", "未计费", true},
        {HotelDb::pendingState(), "7000003", "待计费", true},
        {HotelDb::lateState(), "7000004", "离店后通话", true},
        {HotelDb::uncertainState(), "7000005", "离店时间不明的通话", true},
    };
    // The room needs a mapping to be found as a subject, and a check-in before yesterday so that
    // all five calls lie in the default period.
    mapping("1207", "8207", "A007", at(-3, 12, 0));
    int hour = 8;
    // One call an hour from 8:00 to 12:00, so no two calls share a time.
    for (const StateCase& c : cases)
        store({"8207", at(-1, hour++, 0), c.dialled, "00:01:00", "市话", "1.00", c.state, {}, "A007"});
    ASSERT_EQ(db->connection().commit(), Connection::Ok);

    QTemporaryDir work;
    CurrentDirGuard cwd(work.path());
    ASSERT_TRUE(cwd.entered());
    RecordingNotice notice;
    MainFrame frame(db->connection(), notice);
    frame.show();
    // Lets the window handle the events queued by show() before its grids are read.
    QApplication::processEvents();
    DataGrid* history = frame.sheet()->callHistory;
    auto* grid = qobject_cast<CallGridModel*>(history->model());
    ASSERT_NE(grid, nullptr);
    // This local hides the list() helper for the rest of the test, so expected lists can't be
    // built with it here.
    ChargeDetailsDialog list(frame.sheet()->sheet());
    ASSERT_TRUE(list.waitForReads());
    CallStatementDialog statement(db->connection(), QStringLiteral("1207"));
    const QString csvPath = work.filePath(QStringLiteral("s.csv"));
    const QString pdfPath = work.filePath(QStringLiteral("s.pdf"));
    ASSERT_TRUE(statement.exportCsv(csvPath)) << statement.message()->text();
    ASSERT_TRUE(statement.exportPdf(pdfPath)) << statement.message()->text();
    QFile csvFile(csvPath);
    ASSERT_TRUE(csvFile.open(QIODevice::ReadOnly));
    // Rows end in CR LF, while a line break inside a field is a bare LF. Splitting on the pair
    // keeps such a field in one piece.
    const QStringList csv = QString::fromUtf8(csvFile.readAll()).split(QStringLiteral("\r\n"));
    QProcess reader;
    reader.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), pdfPath, QStringLiteral("-")});
    ASSERT_TRUE(reader.waitForFinished(60'000) && reader.exitCode() == 0) << reader.errorString();
    const QStringList pdf = QString::fromUtf8(reader.readAllStandardOutput()).split(u'\n');
    // value(0) gives an empty string if no line matches, so a missing header shows as a failed
    // check instead of an access outside the list.
    const QString csvTotals = csv.filter(QStringLiteral("通话次数")).value(0);
    const QString pdfTotals = pdf.filter(QStringLiteral("通话次数")).value(0);

    for (const StateCase& c : cases) {
        SCOPED_TRACE(c.name);
        const QString name = s(c.name);
        QString inGrid;
        // The store counts rows from 1 and the Qt model from 0, which is why the index below uses
        // row - 1.
        for (long row = 1; row <= history->store().rowCount(); ++row)
            if (history->store().getItem(row, QStringLiteral("telsno")).display() == s(c.dialled))
                inGrid =
                    grid->index(int(row - 1), grid->extraColumn(CallGridModel::StateExtra)).data().toString();
        EXPECT_EQ(inGrid, name);
        QString inList;
        for (int row = 0; row < list.model()->rowCount(); ++row)
            if (list.model()->item(row, ChargeDetailsDialog::DialledCol)->text() == s(c.dialled))
                inList = list.model()->item(row, ChargeDetailsDialog::StateCol)->text();
        // A posted call must not be found in this list, so its name stays empty.
        EXPECT_EQ(inList, c.listed ? name : QString());
        const QString csvLine = csv.filter(s(c.dialled)).value(0);
        // Field 7, counted from 0, is the charge state. Cutting at the full-width colon and comma
        // removes the reason or account: "待计费：尚未计费" leaves "待计费". Those full-width marks aren't
        // CSV separators, so the field is still whole when it is cut.
        EXPECT_EQ(csvLine.section(u',', 7).section(u'：', 0, 0).section(u'，', 0, 0), name) << csvLine;
        EXPECT_TRUE(csvTotals.contains(name + QStringLiteral("次数"))) << csvTotals;
        const QString pdfLine = pdf.filter(s(c.dialled)).value(0);
        // The state is the last thing on the guest's line, with no reason or account after it.
        EXPECT_TRUE(pdfLine.trimmed().endsWith(name)) << pdfLine;
        EXPECT_TRUE(pdfTotals.contains(name)) << pdfTotals;
    }
    // The calls of this room wait, for the next posting or for the clerk, with the
    // fixture's one pending call of room 1203.
    EXPECT_TRUE(frame.pendingStatus()->text().startsWith(QStringLiteral("待计费通话：4（")))
        << frame.pendingStatus()->text();
    for (const char* named : {"1 条：离店后通话", "1 条：离店时间不明的通话"})
        EXPECT_TRUE(frame.pendingStatus()->text().contains(s(named))) << frame.pendingStatus()->text();
    // Four are waiting: this room's pending, late and uncertain calls and the pending one of room
    // 1203. Three are not charged: this room's, the one at 13:59 and the one of the unmapped
    // extension 8299.
    EXPECT_TRUE(list.summary()->text().startsWith(QStringLiteral("待计费 4 条，未计费 3 条。")))
        << list.summary()->text();
}

// Needs no database. One call is filled in step by step, and values set earlier stay in place for
// the later checks.
TEST(StatementText, ClerkWordsAndCsvQuoting)
{
    StatementCall c;
    EXPECT_EQ(CallStatementModel::stateText(c), QStringLiteral("无计费记录"));
    c.state = HotelDb::postedState();
    EXPECT_EQ(CallStatementModel::stateText(c), QStringLiteral("已计费"));
    c.acno = QStringLiteral("A9");
    c.room = QStringLiteral("1203");
    EXPECT_EQ(CallStatementModel::stateText(c), QStringLiteral("已计费，记入账户 A9（1203 房）"));
    // The account and room from the posted step are still set, but the text of a pending call
    // leaves them out. With no reason given it says the call has not been charged yet.
    c.state = HotelDb::pendingState();
    EXPECT_EQ(CallStatementModel::stateText(c), QStringLiteral("待计费：尚未计费"));
    c.reason = QStringLiteral("房间无住客");
    EXPECT_EQ(CallStatementModel::stateText(c), QStringLiteral("待计费：房间无住客"));
    c.state = HotelDb::notChargedState();
    EXPECT_EQ(CallStatementModel::stateText(c), QStringLiteral("未计费：房间无住客"));

    // A comma, a quote, a line break or a leading blank makes the field quoted, and inner quotes
    // are doubled. Plain text, Chinese text and the empty string pass unchanged.
    const std::pair<const char*, const char*> fields[] = {
        {"8203", "8203"},     {"", ""},         {"a,b", "\"a,b\""}, {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"x\ny", "\"x\ny\""}, {" 1", "\" 1\""}, {"中文", "中文"},
    };
    for (const auto& [in, out] : fields)
        EXPECT_EQ(StatementExport::csvField(QString::fromUtf8(in)), QString::fromUtf8(out)) << in;
}

// A page size of 2 over five calls makes the row count go from 2 to 4 to 5.
TEST_P(StatementTest, ModelReadsAPageAtATime)
{
    CallStatement statement(db->connection());
    CallStatementModel model(statement, 2);
    ASSERT_TRUE(model.setQuery(roomQuery("1203"))) << model.lastError();
    // The first page is there as soon as setQuery returns; there is no wait in this test, unlike
    // with the dialog.
    EXPECT_EQ(model.rowCount(), 2);
    EXPECT_TRUE(model.canFetchMore({}));
    while (model.canFetchMore({}))
        model.fetchMore({});
    ASSERT_EQ(model.rowCount(), 5);
    // Row 3 is the second of the two calls at 20:00:00, the pending one. Its reason appears whole,
    // line break included.
    EXPECT_EQ(model.data(model.index(3, CallStatementModel::StateCol), Qt::DisplayRole).toString(),
              QStringLiteral("待计费：") + PendingReason);
    EXPECT_EQ(model.data(model.index(3, CallStatementModel::StateCol), Qt::ForegroundRole).value<QColor>(),
              CallStatementModel::stateColor(model.call(3)));
}

TEST_P(StatementTest, DialogShowsTheStayWithTotalsChartAndPdf)
{
    CallStatementDialog dialog(db->connection(), QStringLiteral("1203"), nullptr, 2);
    // Qt reports a child widget as visible only while its window is shown too. Without this the
    // check that the message is hidden would pass whatever the dialog did.
    dialog.show();
    ASSERT_TRUE(dialog.waitForReads());
    EXPECT_FALSE(dialog.message()->isVisible()) << dialog.message()->text();
    EXPECT_TRUE(dialog.heading()->text().contains(QStringLiteral("房间 1203（分机 8203、8213）")))
        << dialog.heading()->text();
    EXPECT_TRUE(dialog.heading()->text().contains(QStringLiteral("账户 A002")));
    fetchAll(dialog);
    ASSERT_EQ(dialog.model()->rowCount(), 5);
    EXPECT_EQ(dialog.model()->data(dialog.model()->index(0, CallStatementModel::StateCol), Qt::DisplayRole),
              QStringLiteral("已计费，记入账户 A002"));

    QTableWidget* totals = dialog.totalsTable();
    // Three call types and the grand total, which is the last row, index 3.
    ASSERT_EQ(totals->rowCount(), 4);
    QStringList last;
    for (int c = 0; c < totals->columnCount(); ++c)
        last << totals->item(3, c)->text();
    EXPECT_EQ(last, list({"合计", "5", "0:24:00", "30.90", "3 次 / 18.25", "-", "1 次 / 12.35", "-", "-"}));
    EXPECT_EQ(totals->item(0, 0)->text(), QStringLiteral("国内"));

    // From the stay's first day to today, every day a bar.
    QList<long long> perDay;
    for (const CallChart::Bar& b : dialog.chart()->bars())
        perDay << b.calls;
    // Today has no call up to now but still gets a bar with 0. The call stored an hour ahead must
    // not be counted in it.
    EXPECT_EQ(perDay, QList<long long>({1, 4, 0}));

    const QString pdf = QDir(db->dir()).filePath(QStringLiteral("statement.pdf"));
    ASSERT_TRUE(dialog.exportPdf(pdf)) << dialog.message()->text();
    QFile file(pdf);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The signature and a minimum size tell a real document from an empty or broken file. What the
    // guest copy says is checked by reading its text in another test.
    EXPECT_TRUE(file.read(5) == "%PDF-");
    EXPECT_GT(file.size(), 2000);

    // Another extension: its own stay and calls.
    ASSERT_TRUE(dialog.showExtension(QStringLiteral("8299")));
    EXPECT_TRUE(dialog.heading()->text().contains(QStringLiteral("不在客房电话对应表中")));
    // Read without waiting: the first page of the new subject must be in the list by the time
    // showExtension returns.
    ASSERT_EQ(dialog.model()->rowCount(), 1);
    EXPECT_EQ(dialog.model()->data(dialog.model()->index(0, CallStatementModel::StateCol), Qt::DisplayRole),
              QStringLiteral("未计费：分机不在对应表"));
}

TEST_P(StatementTest, ToolbarOpensTheStatementOfTheSelectedRoom)
{
    QTemporaryDir dir;
    CurrentDirGuard cwd(dir.path());
    ASSERT_TRUE(cwd.entered());
    // Declared outside the block because the frame is handed this object and must not outlive it.
    // The block also destroys the frame while the temporary directory still exists.
    RecordingNotice notice;
    {
        MainFrame frame(db->connection(), notice);
        frame.show();
        QApplication::processEvents();
        // The action is found by its object name, so renaming it in the window breaks this test
        // even if the visible text stays the same.
        auto* action = frame.findChild<QAction*>(QStringLiteral("cb_statement"));
        ASSERT_NE(action, nullptr);
        EXPECT_EQ(action->text(), QStringLiteral("通话账单"));
        action->trigger();
        QApplication::processEvents();
        // Searching below the frame finds the dialog only if the frame is among its parents.
        auto* dialog = frame.findChild<CallStatementDialog*>();
        ASSERT_NE(dialog, nullptr);
        EXPECT_TRUE(dialog->isVisible());
        ASSERT_TRUE(dialog->waitForReads());
        // The mapping grid's current row is the first room.
        EXPECT_EQ(dialog->findChild<QLineEdit*>(QStringLiteral("sle_subject"))->text(),
                  QStringLiteral("1203"));
        EXPECT_GT(dialog->model()->rowCount(), 0);
    }
}

HOTELTEL_INSTANTIATE_DB(StatementTest);

// Room 1301 (extensions 8301 and 8311) had two guests before the current one (A303, from
// yesterday 14:00): A301 left while an importer ran, so its end is known within seconds;
// A302 left while nothing ran, so its end is known only within a night.
class StayStatementTest : public StatementTest
{
  protected:
    void SetUp() override
    {
        // Runs first because now and today, which at() counts from, are set there. The calls of
        // rooms 1203 and 1205 are present in these tests as well.
        StatementTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        mapping("1301", "8301", "A303", at(-1, 14, 0));
        mapping("1301", "8311", "A303", at(-1, 14, 0));
        HotelDb hotel(db->connection());
        // Stays are recorded for each extension separately. Both get the same three, and the
        // dialog is expected to merge them into one entry per guest.
        for (const char* telno : {"8301", "8311"}) {
            const KnownStay a301{s(telno), s("1301"), s("A301"), at(-6, 12, 0), {}, {}};
            const KnownStay a302{s(telno), s("1301"), s("A302"), at(-4, 15, 0), {}, {}};
            const KnownStay a303{s(telno), s("1301"), s("A303"), at(-1, 14, 0), {}, {}};
            ASSERT_EQ(hotel.seeStayOpen(a301, at(-6, 12, 0, 5)), Connection::Ok) << hotel.lastError();
            // The last sighting of A301 is at 11:00:00 and the end is noticed at 11:00:03, so the
            // true end lies within those three seconds.
            ASSERT_EQ(hotel.seeStayOpen(a301, at(-5, 11, 0, 0)), Connection::Ok);
            ASSERT_EQ(hotel.seeStayEnded(a301, at(-5, 11, 0, 3), true), Connection::Ok);
            ASSERT_EQ(hotel.seeStayOpen(a302, at(-4, 15, 0, 5)), Connection::Ok);
            // One extension's last sighting a tick before the other's: the room's is the later.
            ASSERT_EQ(hotel.seeStayOpen(a302, qstrcmp(telno, "8301") == 0 ? at(-3, 9, 0) : at(-3, 8, 59, 57)),
                      Connection::Ok);
            // A302 was last seen the day before at 09:00, which leaves 23 hours in which the guest
            // may have gone.
            ASSERT_EQ(hotel.seeStayEnded(a302, at(-2, 8, 0), true), Connection::Ok);
            ASSERT_EQ(hotel.seeStayOpen(a303, now), Connection::Ok);
        }
        const QString posted = HotelDb::postedState();
        // Each call tests a boundary. 5000001 is an hour before A301's check-in. 5000006 falls
        // between the last sighting of A302 and the noticed end, so its guest is uncertain.
        // 5000007 comes after that end and before A303 arrives, when the room has no guest.
        const FixtureCall calls[] = {
            {"8301",
             at(-6, 11, 0),
             "5000001",
             "00:01:00",
             "市话",
             "0.10",
             HotelDb::notChargedState(),
             s("入住前的通话"),
             {}},
            {"8301", at(-5, 9, 0), "5000002", "00:01:00", "市话", "1.00", posted, {}, "A301"},
            {"8311", at(-4, 16, 0), "5000003", "00:02:00", "国内", "2.00", posted, {}, "A302"},
            {"8301", at(-3, 8, 0), "5000004", "00:03:00", "国内", "3.00", HotelDb::pendingState(), {}, {}},
            {"8301", at(-3, 8, 30), "5000005", "00:01:00", "市话", "5.00", HotelDb::lateState(), {}, "A302"},
            {"8311",
             at(-3, 10, 0),
             "5000006",
             "00:01:00",
             "市话",
             "4.00",
             HotelDb::uncertainState(),
             {},
             "A302"},
            {"8301",
             at(-2, 9, 0),
             "5000007",
             "00:01:00",
             "市话",
             "0.70",
             HotelDb::notChargedState(),
             s("房间无住客"),
             {}},
            {"8301", at(-1, 15, 0), "5000008", "00:01:00", "市话", "6.00", posted, {}, "A303"},
        };
        for (const FixtureCall& c : calls)
            store(c);
        ASSERT_EQ(db->connection().commit(), Connection::Ok);
    }

    // Loads the remaining pages first, as the list may hold just its first page after opening.
    QStringList shownDialled(CallStatementDialog& dialog)
    {
        fetchAll(dialog);
        QStringList out;
        for (int row = 0; row < dialog.model()->rowCount(); ++row)
            out << dialog.model()->call(row).telsno.value_or(QString());
        return out;
    }

    // A missing tool, a timeout or an error code gives an empty string. Callers test for that
    // first, because the checks that a text is absent would pass on it.
    static QString pdfText(const QString& path)
    {
        QProcess reader;
        reader.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), path, QStringLiteral("-")});
        if (!reader.waitForFinished(60'000) || reader.exitCode() != 0)
            return {};
        return QString::fromUtf8(reader.readAllStandardOutput());
    }

    // A file that can't be opened reads as empty text, so checks for expected content fail instead
    // of stopping the test.
    static QString csvText(const QString& path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    // Each stay of room 1301 is offered; a past one gives its calls and its account.
    void checkEveryStayOffered()
    {
        CallStatementDialog dialog(db->connection(), QStringLiteral("1301"));
        ASSERT_TRUE(dialog.waitForReads());
        QComboBox* stays = dialog.stayChoice();
        // Three stays and the entry for a typed period.
        ASSERT_EQ(stays->count(), 4);
        // The two extensions last saw A302 at 09:00:00 and 08:59:57. The room's entry takes the
        // later one as the start of the interval in which the guest left.
        const QString stayA302 =
            QStringLiteral("A302　入住 %1　离店于 %2 至 %3 之间")
                .arg(shownTime(at(-4, 15, 0)), shownTime(at(-3, 9, 0)), shownTime(at(-2, 8, 0)));
        EXPECT_EQ(stays->itemText(0),
                  QStringLiteral("A303　入住 %1　在住（当前住客）").arg(shownTime(at(-1, 14, 0))));
        EXPECT_EQ(stays->itemText(1), stayA302);
        EXPECT_EQ(stays->itemText(2),
                  QStringLiteral("A301　入住 %1　离店于 %2 至 %3 之间")
                      .arg(shownTime(at(-6, 12, 0)), shownTime(at(-5, 11, 0)), shownTime(at(-5, 11, 0, 3))));
        EXPECT_EQ(stays->itemText(3), QStringLiteral("指定期间"));
        EXPECT_EQ(stays->currentIndex(), 0);
        EXPECT_EQ(shownDialled(dialog), QStringList{QStringLiteral("5000008")});

        // Each past stay: its own calls, its own account in the heading, the current guest's nowhere.
        struct Case {
            int index;
            const char* acno;
            QStringList dialled;
        };
        // A302 gets the pending, late and uncertain calls along with the posted one. 5000007, made
        // after the end was noticed, belongs to neither stay, and 5000001 lies before the first.
        const Case cases[] = {
            {1, "A302", list({"5000003", "5000004", "5000005", "5000006"})},
            {2, "A301", list({"5000002"})},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.acno);
            ASSERT_TRUE(dialog.showStay(c.index)) << dialog.message()->text();
            EXPECT_EQ(shownDialled(dialog), c.dialled);
            const QString heading = dialog.heading()->text();
            EXPECT_TRUE(heading.contains(QStringLiteral("账户 ") + s(c.acno))) << heading;
            // The part after the first full-width space is the entry without its account: check-in
            // and end. The heading must repeat it as offered.
            EXPECT_TRUE(heading.contains(stays->itemText(c.index).section(u'　', 1))) << heading;
            EXPECT_FALSE(heading.contains(QStringLiteral("A303"))) << heading;
        }
    }

    // Nineteen characters are a date, a blank and a time down to the second, so a fraction of a
    // second is cut off.
    QString shownTime(const DateTime& t) const { return t.toString().left(19); }
};

// The checks live in the fixture because another suite runs the same ones on the other set of
// tables.
TEST_P(StayStatementTest, EveryKnownStayIsOfferedWithWhatIsKnownOfItsEnd)
{
    checkEveryStayOffered();
}

// Guests changed between two reads: the departed guest's calls end at the next guest's
// check-in, though the end was seen only after it. An extension lists its own stays.
TEST_P(StayStatementTest, AStaysCallsEndAtTheNextCheckInOnTheExtension)
{
    mapping("1401", "8401", "B402", at(-2, 11, 0));
    HotelDb hotel(db->connection());
    const KnownStay b401{s("8401"), s("1401"), s("B401"), at(-3, 12, 0), {}, {}};
    const KnownStay b402{s("8401"), s("1401"), s("B402"), at(-2, 11, 0), {}, {}};
    // B401 is last seen at 10:00, B402 checks in at 11:00, and the end of B401 is noticed at
    // 12:00. The call at 10:30 can be B401's, while the one at 11:30 must go to B402 though it
    // precedes the noticed end.
    ASSERT_EQ(hotel.seeStayOpen(b401, at(-2, 10, 0)), Connection::Ok) << hotel.lastError();
    ASSERT_EQ(hotel.seeStayEnded(b401, at(-2, 12, 0), true), Connection::Ok);
    ASSERT_EQ(hotel.seeStayOpen(b402, at(-2, 12, 0)), Connection::Ok);
    store({"8401",
           at(-2, 10, 30),
           "6000001",
           "00:01:00",
           "市话",
           "1.00",
           HotelDb::uncertainState(),
           {},
           "B401"});
    store(
        {"8401", at(-2, 11, 30), "6000002", "00:01:00", "市话", "2.00", HotelDb::postedState(), {}, "B402"});
    ASSERT_EQ(db->connection().commit(), Connection::Ok);

    CallStatementDialog dialog(db->connection(), QString());
    ASSERT_TRUE(dialog.showExtension(QStringLiteral("8401"))) << dialog.message()->text();
    // Two stays of the extension and the typed period.
    ASSERT_EQ(dialog.stayChoice()->count(), 3);
    EXPECT_EQ(shownDialled(dialog), list({"6000002"}));
    // The entry still gives the interval as it was observed, 10:00 to 12:00. It isn't shortened to
    // the next check-in.
    EXPECT_EQ(dialog.stayChoice()->itemText(1),
              QStringLiteral("B401　入住 %1　离店于 %2 至 %3 之间")
                  .arg(shownTime(at(-3, 12, 0)), shownTime(at(-2, 10, 0)), shownTime(at(-2, 12, 0))));
    ASSERT_TRUE(dialog.showStay(1)) << dialog.message()->text();
    EXPECT_EQ(shownDialled(dialog), list({"6000001"}));
    EXPECT_TRUE(dialog.heading()->text().contains(QStringLiteral("分机 8401（房间 1401）　账户 B401")))
        << dialog.heading()->text();
    // The period used for the calls does stop at 11:00, when B402 checked in. This is what keeps
    // 6000002 out of the list above.
    EXPECT_TRUE(dialog.heading()->text().contains(
        QStringLiteral("期间 %1 至 %2").arg(shownTime(at(-3, 12, 0)), shownTime(at(-2, 11, 0)))))
        << dialog.heading()->text();
}

// The stay that ended while nothing ran: its charged calls and those not charged yet are
// totalled apart in the dialog, and the guest's PDF carries that stay's account and end.
TEST_P(StayStatementTest, PastStayTotalsChargedApartAndItsPdfCarriesItsAccount)
{
    QTemporaryDir work;
    CurrentDirGuard cwd(work.path());
    ASSERT_TRUE(cwd.entered());
    CallStatementDialog dialog(db->connection(), QStringLiteral("1301"));
    ASSERT_TRUE(dialog.waitForReads());
    // Entry 0 is the present guest A303, so entry 1 is A302, the most recent past stay.
    ASSERT_TRUE(dialog.showStay(1)) << dialog.message()->text();

    const StatementTotal& all = dialog.totals().all;
    struct StateTotal {
        QString state;
        long long calls;
        const char* amount;
    };
    // A state without calls must answer with zero and 0.00, so not charged is asked for as well.
    const StateTotal expected[] = {
        {HotelDb::postedState(), 1, "2.00"},    {HotelDb::notChargedState(), 0, "0.00"},
        {HotelDb::pendingState(), 1, "3.00"},   {HotelDb::lateState(), 1, "5.00"},
        {HotelDb::uncertainState(), 1, "4.00"},
    };
    for (const StateTotal& e : expected) {
        SCOPED_TRACE(e.state);
        const auto [calls, amount] = all.inState(e.state);
        EXPECT_EQ(calls, e.calls);
        EXPECT_EQ(amount.toString(2), s(e.amount));
    }
    QTableWidget* totals = dialog.totalsTable();
    QStringList last;
    for (int c = 0; c < totals->columnCount(); ++c)
        last << totals->item(totals->rowCount() - 1, c)->text();
    // 2.00 + 3.00 + 5.00 + 4.00 = 14.00, and 2 + 3 + 1 + 1 minutes = 0:07:00. The five columns at
    // the end keep the charged amount apart from those not charged yet.
    EXPECT_EQ(last, list({"合计", "4", "0:07:00", "14.00", "1 次 / 2.00", "-", "1 次 / 3.00", "1 次 / 5.00",
                          "1 次 / 4.00"}));

    const QString pdf = work.filePath(QStringLiteral("a302.pdf"));
    ASSERT_TRUE(dialog.exportPdf(pdf)) << dialog.message()->text();
    const QString text = pdfText(pdf);
    ASSERT_FALSE(text.isEmpty()) << "pdftotext (poppler-utils, scripts/install-deps.sh)";
    for (const QString& part :
         {QStringLiteral("账号：A302"),
          QStringLiteral("离店于 %1 至 %2 之间").arg(shownTime(at(-3, 9, 0)), shownTime(at(-2, 8, 0)))})
        EXPECT_TRUE(text.contains(part)) << part << "\n" << text;
    EXPECT_FALSE(text.contains(QStringLiteral("A303"))) << text;
    for (const char* dialled : {"5000003", "5000004", "5000005", "5000006"})
        EXPECT_TRUE(text.contains(s(dialled))) << dialled;
    // The calls before and after this stay are on the same extensions, so they would appear if the
    // period were taken too wide.
    for (const char* dialled : {"5000001", "5000002", "5000007", "5000008"})
        EXPECT_FALSE(text.contains(s(dialled))) << dialled;
    const QStringList lines = text.split(u'\n');
    const QString totalLine = lines.filter(QStringLiteral("合计")).value(0);
    for (const char* part : {"1 次 / 2.00", "1 次 / 3.00", "1 次 / 5.00", "1 次 / 4.00"})
        EXPECT_TRUE(totalLine.contains(s(part))) << part << " on: " << totalLine;
}

// A period of the clerk's own is the heading's, the CSV's and the PDF's at once, with the
// accounts of the stays it covers; one that ends before it starts is refused by each.
TEST_P(StayStatementTest, TypedPeriodIsWhatEveryOutputUsesAndAnEndBeforeTheStartIsRefused)
{
    QTemporaryDir work;
    CurrentDirGuard cwd(work.path());
    ASSERT_TRUE(cwd.entered());
    CallStatementDialog dialog(db->connection(), QStringLiteral("1301"));
    dialog.show();
    ASSERT_TRUE(dialog.waitForReads());
    // QTime gets hours and minutes alone, so the seconds are zero, as when a clerk types the time.
    // The expected headings therefore end in :00.
    const auto type = [&](QDateTimeEdit* edit, const DateTime& value) {
        edit->setDateTime(QDateTime(value.date(), QTime(value.time().hour(), value.time().minute())));
    };
    // The period cuts across two stays: it holds A301's call 5000002 and A302's 5000003, and ends
    // before 5000004. The heading must therefore name both accounts.
    type(dialog.periodStart(), at(-5, 0, 0));
    type(dialog.periodEnd(), at(-4, 23, 0));
    EXPECT_EQ(dialog.stayChoice()->currentText(), QStringLiteral("指定期间"));
    const QString csv = work.filePath(QStringLiteral("typed.csv"));
    // There is no runQuery() before this, so the export itself must take up the typed period.
    ASSERT_TRUE(dialog.exportCsv(csv)) << dialog.message()->text();
    const QString written = csvText(csv);
    EXPECT_TRUE(written.contains(QStringLiteral("5000002")) && written.contains(QStringLiteral("5000003")))
        << written;
    EXPECT_FALSE(written.contains(QStringLiteral("5000004"))) << written;
    // Kept for the end of the test, where refused periods must leave it unchanged.
    const QString heading = dialog.heading()->text();
    EXPECT_TRUE(heading.contains(QStringLiteral("账户 A301、A302"))) << heading;
    EXPECT_TRUE(heading.contains(
        QStringLiteral("期间 %1 至 %2").arg(shownTime(at(-5, 0, 0)), shownTime(at(-4, 23, 0)))))
        << heading;

    type(dialog.periodStart(), at(-2, 0, 0));
    type(dialog.periodEnd(), at(-3, 0, 0));
    struct Refusal {
        const char* name;
        std::function<bool()> run;
        QString file;
    };
    const QString pdf = work.filePath(QStringLiteral("refused.pdf"));
    const QString refusedCsv = work.filePath(QStringLiteral("refused.csv"));
    // The lambdas hold references to the dialog and the paths, so they must run while those locals
    // exist. The query writes no file and has an empty path.
    const Refusal refusals[] = {
        {"query", [&] { return dialog.runQuery(); }, {}},
        {"csv", [&] { return dialog.exportCsv(refusedCsv); }, refusedCsv},
        {"pdf", [&] { return dialog.exportPdf(pdf); }, pdf},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.name);
        // Hidden before each run, so a visible message proves that this run refused, not the one
        // before.
        dialog.message()->hide();
        EXPECT_FALSE(r.run());
        EXPECT_TRUE(dialog.message()->isVisible());
        EXPECT_EQ(dialog.message()->text(), QStringLiteral("期间的开始晚于结束。"));
        // A refused export must not leave an empty or partial file behind.
        if (!r.file.isEmpty()) {
            EXPECT_FALSE(QFile::exists(r.file));
        }
        // The heading still describes the last accepted period, not the refused one.
        EXPECT_EQ(dialog.heading()->text(), heading);
    }
}

HOTELTEL_INSTANTIATE_DB(StayStatementTest);

// Changes one answer and inherits the rest. StatementTest::SetUp asks onHostTables() after the
// object is fully built, so the override takes effect there and the same stays and calls are
// stored in the other tables.
class HostTableStayStatementTest : public StayStatementTest
{
  protected:
    bool onHostTables() const override { return true; }
};

// The room and extension numbers come back padded with blanks from these tables, so the stays and
// calls must still match, and the texts must read the same as before.
TEST_P(HostTableStayStatementTest, EveryKnownStayIsOfferedOnTheHotelsOwnTables)
{
    checkEveryStayOffered();
}

// gtest ties a test to the suite it is written for, so this suite runs the one test above and
// doesn't repeat those of the fixtures it derives from.
HOTELTEL_INSTANTIATE_DB(HostTableStayStatementTest);

} // namespace
