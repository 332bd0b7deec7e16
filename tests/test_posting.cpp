/*
 * Tests how telephone calls are charged to guest accounts, using a live database. A test lays down
 * mapping rows in frt_roomtel with open accounts, then puts calls both in the sheet's liveCalls
 * grid and in the tel_posting ledger, tied together by a row tag. Posting runs through postCall
 * for one row, of_inserttel for the grid, or postChargeRecord for the working records, and the
 * outcome is read back from mecount, frt_roomtel and tel_posting. Some tests install triggers that
 * make a chosen write fail, so that rollback and a later retry can be observed on the same ledger
 * row.
 */
#include "host/Notice.h"
#include "sheet/TelSheet.h"
#include "support/CurrentDirGuard.h"
#include "support/Queries.h"
#include "support/Recording.h"
#include "support/TestDb.h"

#include <QDir>
#include <QFile>
#include <QStringList>
#include <optional>
#include <ostream>

using namespace Qt::StringLiterals;

// Readable failure messages: GoogleTest would otherwise dump the objects' bytes.
void PrintTo(const Decimal& d, std::ostream* os)
{
    *os << d.toString().toStdString();
}
// GoogleTest finds these overloads by argument-dependent lookup, so they stay outside the unnamed
// namespace below; moved into it, they would no longer be found and failures would print raw
// bytes.
void PrintTo(const TimeOfDay& t, std::ostream* os)
{
    *os << t.toString().toStdString();
}
void PrintTo(const DateTime& t, std::ostream* os)
{
    *os << t.toString().toStdString();
}
void PrintTo(const QDate& d, std::ostream* os)
{
    *os << d.toString(Qt::ISODate).toStdString();
}

namespace
{

// The two ways of posting sign their entries differently: postCall and of_inserttel write this
// cashier, postChargeRecord writes the next one. The tests use the difference to tell which path
// wrote an entry.
const QString GridCashier = u"系统增加"_s;
const QString RecordCashier = u"系统接口"_s;
const QString UnknownCodeText = u"代码错误，请重新输入!    "_s;

// One mecount row as the database holds it; amounts and times as their exact text.
struct Entry {
    // The members are filled by position in entries(), so their order must follow the column order
    // of the SELECT there. Text can be null, which keeps an SQL NULL apart from an empty string.
    Text acno, cashier, expense_time, items_sequence, code, name, expenditure, deposit, room, turn, checkout,
        virement, expense_class, input_time;
};

struct MappingRow {
    QString roomno;
    QString telno;
    // Null stands for a mapping row without an opening time, a case in which the call must not be
    // charged.
    Text acnotime;
};

struct Call {
    QString telno;
    Text date;
    Text time;
    QString total;
    // The default lets most calls leave the serial out; a test names its own where it later looks
    // for that value in lasttelno.
    QString telsno = u"S1"_s;
};

// An amount as the database wrote it, for exact comparison.
Dec amount(const Text& text)
{
    // Null or unreadable text gives an empty result, so a comparison with an expected amount fails
    // as an ordinary test failure and nothing is dereferenced.
    return text ? Decimal::parse(*text) : std::nullopt;
}

class PostingTest : public DbTest
{
  protected:
    void SetUp() override
    {
        // A skip or a fatal failure in the base only returns from the base function, so it has to
        // be asked for here before the database is touched.
        DbTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        // The sheet reads tavro.ini from the working folder: use the test's own, empty one.
        m_cwd.emplace(db->dir());
        // Comes after the change of folder, because a sheet made earlier would look for its
        // settings in the folder the test program was started from.
        newSheet();
        sql(u"INSERT INTO sys_parameter (name, value) VALUES (?, ?)"_s, {u"qtxf_telcode"_s, u"TEL"_s});
        // The stored code ends in a blank while the parameter's value does not. The tests expect
        // the name 电话费 and the class EC all the same, so the lookup has to match across that
        // blank.
        sql(u"INSERT INTO \"pay_currency_class\" (\"code\", \"name\", \"register_class\", \"expense_class\", "
            "\"prc\") VALUES (?, ?, ?, ?, ?)"_s,
            {u"TEL "_s, u"电话费"_s, u"R"_s, u"EC"_s, u"1"_s});
    }

    void TearDown() override
    {
        // Tears down in reverse order of SetUp: the sheet works on the connection and the folder
        // guard was set on the database's folder, so both go before the base class takes the
        // database down.
        sheet.reset();
        m_cwd.reset();
        DbTest::TearDown();
    }

    // A sheet with empty grids and working records, the mapping grid on the test database.
    void newSheet()
    {
        // The old sheet is destroyed before the new one is built, so two never share the
        // connection. Messages are cleared as well, otherwise a check for no messages could fail
        // on those of the previous sheet.
        sheet.reset();
        notice.shown.clear();
        sheet = std::make_unique<TelSheet>(db->connection(), notice);
        sheet->state().roomPhones.setTransObject(&db->connection());
        // The history grid needs the connection too, since one test retrieves it to prove that its
        // rows do not leak into the call records.
        sheet->state().callHistory.setTransObject(&db->connection());
    }

    // A fixture statement through the connection under test, committed at once.
    void sql(const QString& statement, const QList<Value>& binds = {})
    {
        // An ASSERT inside a helper returns from the helper alone. A failed statement is recorded
        // as a fatal failure, but the calling test goes on with its next line.
        Connection& s = db->connection();
        ASSERT_EQ(s.execute(statement, binds), Connection::Ok)
            << statement.toStdString() << ": " << s.errorText().toStdString();
        ASSERT_EQ(s.commit(), Connection::Ok) << s.errorText().toStdString();
    }

    // The default last-call figures are deliberately old and not null, so that both an update and
    // an unwanted change show up in a comparison. A null or blank acno creates no account row. The
    // table's column is lastTotal, while the grid names the same value lastteltotal.
    void addMapping(const QString& roomno, const QString& telno, const Text& acno, const Text& acnotime,
                    const Text& lasttime = u"2020-01-01 08:00:00"_s, const Text& lasttelno = u"old"_s,
                    const Text& lastTotal = u"1.5"_s)
    {
        sql(u"INSERT INTO frt_roomtel (roomno, telno, lasttime, lasttelno, lastTotal, acno, acnotime)"
            " VALUES (?, ?, ?, ?, ?, ?, ?)"_s,
            {roomno, telno, lasttime, lasttelno, lastTotal, acno, acnotime});
        // The guest the mapping names has an open account, as the front office keeps it.
        if (acno && !acno->trimmed().isEmpty())
            sql(u"INSERT INTO fcount (acno, room, checkout) VALUES (?, ?, '0')"_s, {acno, roomno.trimmed()});
    }

    // Leaves telzx, teltype and telmemo null, since no value is set for them. The returned row
    // number counts from 1 and stays valid when further calls are added, because new rows go to
    // the end.
    long addCall(const Call& c)
    {
        DataStore& g = sheet->state().liveCalls;
        const long row = g.insertRow(0);
        g.setItem(row, u"starttel"_s, u"B"_s);
        g.setItem(row, u"telno"_s, c.telno);
        g.setItem(row, u"telname"_s, u"0755123456"_s);
        g.setItem(row, u"teldate"_s, c.date);
        g.setItem(row, u"teltime"_s, c.time);
        g.setItem(row, u"telthtime"_s, u"00:01:30"_s);
        g.setItem(row, u"telsno"_s, c.telsno);
        g.setItem(row, u"telprc"_s, u"0.5"_s);
        g.setItem(row, u"teltotal"_s, c.total);
        g.setItem(row, u"endtel"_s, u"E"_s);
        // Stored as the import stores a call: in the ledger, under the row's tag.
        CallValues call;
        // Columns count from 0, unlike rows. The values are read back from the grid, so the ledger
        // receives exactly what the grid holds, in the column order that CallValues expects.
        for (int c = 0; c < g.definition().columns.size(); ++c)
            call << g.getItem(row, c);
        // The counter runs on for the whole test, also across newSheet(). The decision test relies
        // on this: it never empties tel_posting, so its tenth call must be call-10 and not a
        // second call-1.
        const QString tag = u"call-%1"_s.arg(++m_calls);
        HotelDb hotel(db->connection());
        EXPECT_EQ(hotel.insertPending(tag, call, *DateTime::parse(u"2024-05-01 12:00:00"_s)), Connection::Ok);
        // Committed at once so that posting starts outside any transaction and a rollback during
        // posting cannot take the stored call with it.
        EXPECT_EQ(db->connection().commit(), Connection::Ok);
        // The tag is the link between the grid row and its ledger row; the tests also use it to
        // look up the state and reason of a call.
        g.setRowTag(row, tag);
        return row;
    }

    QList<Entry> entries()
    {
        QList<Entry> out;
        QList<QStringList> found;
        // Numbers and times are cast to text so the driver cannot round or reformat them on the
        // way. Ordering by room puts A101 before A102 whatever the order of posting, which the
        // checks by index depend on.
        const int code = db->connection().selectDirect(
            u"SELECT acno, cashier, CAST(expense_time AS TEXT), CAST(items_sequence AS TEXT), code, name,"
            " CAST(expenditure AS TEXT), CAST(deposit AS TEXT), room, turn, checkout, virement, "
            "expense_class,"
            " CAST(input_time AS TEXT) FROM mecount ORDER BY room, expense_time"_s,
            found);
        EXPECT_EQ(code, Connection::Ok) << db->connection().errorText().toStdString();
        for (const QStringList& row : std::as_const(found)) {
            // A null QString marks an SQL NULL, and an empty one an empty column. Keeping the two
            // apart lets a test demand an empty name where a null would be wrong.
            auto text = [&](int i) { return row[i].isNull() ? Text() : Text(row[i]); };
            out.append({text(0), text(1), text(2), text(3), text(4), text(5), text(6), text(7), text(8),
                        text(9), text(10), text(11), text(12), text(13)});
        }
        return out;
    }

    // frt_roomtel row by row, every column as text, for before/after comparisons.
    QStringList mappingTable()
    {
        // The fixed order lets two snapshots be compared index by index, and the visible marker
        // makes a NULL differ from an empty column.
        return rows(db->connection(),
                    u"SELECT roomno, telno, CAST(lasttime AS TEXT), lasttelno, CAST(lastTotal AS TEXT), acno,"
                    " CAST(acnotime AS TEXT) FROM frt_roomtel ORDER BY roomno, telno"_s,
                    u"<null>"_s);
    }

    QString mappingOf(const QString& roomno)
    {
        // The filter finds the text anywhere in a row: for room 101, \"101|\" also occurs within
        // \"8101|\", but that is the same row and counts once. With no match or several the result
        // is empty, so a comparison with a real row fails.
        const QStringList rows = mappingTable().filter(roomno + u'|');
        return rows.size() == 1 ? rows[0] : QString();
    }

    // Declared before the sheet, which is handed this object, so that it is destroyed after the
    // sheet even if TearDown ends early.
    RecordingNotice notice;
    std::unique_ptr<TelSheet> sheet;
    std::optional<CurrentDirGuard> m_cwd;
    int m_calls = 0;
};

void expectGridEntry(const Entry& e, const QString& acno, const QString& room, const Decimal& total)
{
    EXPECT_EQ(e.acno, acno);
    EXPECT_EQ(e.cashier, GridCashier);
    EXPECT_EQ(e.items_sequence, u"0"_s);
    EXPECT_EQ(e.code, u"TEL"_s);
    EXPECT_EQ(e.name, u"电话费"_s);
    EXPECT_EQ(amount(e.expenditure), total) << (e.expenditure ? e.expenditure->toStdString() : "null");
    EXPECT_EQ(amount(e.deposit), Decimal::fromInt(0));
    EXPECT_EQ(e.room, room);
    EXPECT_EQ(e.turn, u"0"_s);
    EXPECT_EQ(e.checkout, u"0"_s);
    EXPECT_EQ(e.virement, u"0"_s);
    EXPECT_EQ(e.expense_class, u"EC"_s);
    // Both times are dereferenced below, so a null has to end the helper here. The same holds for
    // the parsed values after the next assertion.
    ASSERT_TRUE(e.expense_time && e.input_time);
    const DateTimeV expenseTime = DateTime::parse(*e.expense_time),
                    inputTime = DateTime::parse(*e.input_time);
    ASSERT_TRUE(expenseTime && inputTime)
        << e.expense_time->toStdString() << " / " << e.input_time->toStdString();
    // The times come from the clock during the run and cannot be compared with fixed values; their
    // order is what can be checked.
    EXPECT_LE(*expenseTime, *inputTime);
}

struct Decision {
    const char* name;
    QList<MappingRow> mappings;
    Call call;
    // The return code alone does not tell whether money was charged: 1 covers a charged call and
    // one decided as not chargeable, while -1 means that no single mapping row was found. This is
    // why posted is a field of its own.
    int rc;
    bool posted;
};

// Each call against its own mapping rows, next to a bystander extension that must never
// change: the call is charged only after the account was opened, on exactly one mapping
// row of exactly its extension, with its amount unchanged.
TEST_P(PostingTest, DecidesEachCallAndWritesEntryAndMappingRow)
{
    // The boundary is strict: a call at 10:00:00, the moment of opening, is not charged, and one
    // at 10:00:01 is.
    const QString acnotime = u"2024-05-01 10:00:00"_s;
    // Extensions are compared exactly, so the mapping \"8101 \" does not serve a call from
    // \"8101\" and gives -1, as an unknown or doubled extension does. Zero and negative totals are
    // charged like others, and 12345.6789 must arrive with its four decimals.
    const QList<Decision> decisions = {
        {"call at the account's opening",
         {{u"101"_s, u"8101"_s, acnotime}},
         {u"8101"_s, u"2024-05-01"_s, u"10:00:00"_s, u"3"_s},
         1,
         false},
        {"one second after the opening",
         {{u"101"_s, u"8101"_s, acnotime}},
         {u"8101"_s, u"2024-05-01"_s, u"10:00:01"_s, u"3.2"_s},
         1,
         true},
        {"no opening time",
         {{u"101"_s, u"8101"_s, std::nullopt}},
         {u"8101"_s, u"2024-05-01"_s, u"10:00:01"_s, u"3"_s},
         1,
         false},
        {"no call date",
         {{u"101"_s, u"8101"_s, acnotime}},
         {u"8101"_s, std::nullopt, u"10:00:01"_s, u"3"_s},
         1,
         false},
        {"mapping extension with a trailing blank",
         {{u"101"_s, u"8101 "_s, acnotime}},
         {u"8101"_s, u"2024-05-01"_s, u"11:00:00"_s, u"3"_s},
         -1,
         false},
        {"extension on two mapping rows",
         {{u"101"_s, u"8101"_s, acnotime}, {u"102"_s, u"8101"_s, acnotime}},
         {u"8101"_s, u"2024-05-01"_s, u"11:00:00"_s, u"3"_s},
         -1,
         false},
        {"unknown extension",
         {{u"101"_s, u"8101"_s, acnotime}},
         {u"8555"_s, u"2024-05-01"_s, u"11:00:00"_s, u"3"_s},
         -1,
         false},
        {"zero total",
         {{u"101"_s, u"8101"_s, acnotime}},
         {u"8101"_s, u"2024-05-01"_s, u"11:00:00"_s, u"0"_s},
         1,
         true},
        {"negative total",
         {{u"101"_s, u"8101"_s, acnotime}},
         {u"8101"_s, u"2024-05-01"_s, u"11:00:00"_s, u"-7.25"_s},
         1,
         true},
        {"total of four decimals",
         {{u"101"_s, u"8101"_s, acnotime}},
         {u"8101"_s, u"2024-05-01"_s, u"11:00:00"_s, u"12345.6789"_s, u"S77"_s},
         1,
         true},
    };
    for (const Decision& d : decisions) {
        SCOPED_TRACE(d.name);
        // Each case starts with empty entries and mappings, so the counts below belong to this
        // case. Ledger rows of earlier cases remain, under tags of their own.
        sql(u"DELETE FROM mecount"_s);
        sql(u"DELETE FROM frt_roomtel"_s);
        // This account opened in 2000, before every dated call of the table. If a call were
        // matched to the wrong row, the time rule would not stop the charge, and the comparison of
        // the rows would reveal it.
        addMapping(u"999"_s, u"8999"_s, u"A999"_s, u"2000-01-01 00:00:00"_s);
        for (const MappingRow& m : d.mappings)
            addMapping(m.roomno, m.telno, u"A"_s + m.roomno, m.acnotime);
        newSheet();
        // At least two rows means the bystander and the case's own mapping were both loaded.
        ASSERT_GE(sheet->state().roomPhones.retrieve(), 2);
        const long row = addCall(d.call);
        const QStringList before = mappingTable();

        EXPECT_EQ(sheet->postCall(row), d.rc);

        // The cases returning -1 must be silent too: an extension that cannot be matched is
        // reported through the return code, not through a message to the user.
        EXPECT_TRUE(notice.shown.isEmpty()) << notice.lines().value(0).toStdString();
        const QList<Entry> written = entries();
        const QStringList after = mappingTable();
        if (!d.posted) {
            EXPECT_TRUE(written.isEmpty());
            EXPECT_EQ(after, before);
            continue;
        }
        const Decimal total = *Decimal::parse(d.call.total);
        ASSERT_EQ(written.size(), 1);
        // The charged cases all use room 101, and addMapping derives the account from the room,
        // hence A101.
        expectGridEntry(written[0], u"A101"_s, u"101"_s, total);
        ASSERT_EQ(after.size(), before.size());
        for (int i = 0; i < before.size(); ++i) {
            if (!before[i].startsWith(u"101|"_s)) {
                EXPECT_EQ(after[i], before[i]);
            }
        }
        // The mapping row must carry the very same time as the entry. The join gives 1 only if
        // both writes used one timestamp; two separate readings of the clock could differ and give
        // 0.
        EXPECT_EQ(db->count(u"SELECT COUNT(*) FROM frt_roomtel r, mecount m WHERE r.telno = '8101'"
                            " AND r.lasttime = m.expense_time"_s),
                  1);
        // The last-call number is the call's telsno, S1 by default and S77 in the case with four
        // decimals, not its extension.
        EXPECT_EQ(db->scalar(u"SELECT lasttelno FROM frt_roomtel WHERE telno = '8101'"_s), d.call.telsno);
        EXPECT_EQ(
            amount(db->scalar(u"SELECT CAST(lastTotal AS TEXT) FROM frt_roomtel WHERE telno = '8101'"_s)),
            total);
    }
}

// The expense item is looked up for every call: an unknown code is reported once per
// posting and the calls are still charged, under an empty name and class; without the
// parameter nothing is charged.
TEST_P(PostingTest, ExpenseCodeUnknownOrNotSet)
{
    addMapping(u"101"_s, u"8101"_s, u"A101"_s, u"2024-05-01 10:00:00"_s);
    addMapping(u"102"_s, u"8102"_s, u"A102"_s, u"2024-05-01 10:00:00"_s);
    // Two calls are posted under this code, so a message for every lookup would appear twice and
    // one per posting appears once.
    sql(u"UPDATE sys_parameter SET value = ? WHERE name = ?"_s, {u"NOPE"_s, u"qtxf_telcode"_s});
    addCall({u"8101"_s, u"2024-05-01"_s, u"11:00:00"_s, u"2"_s});
    addCall({u"8102"_s, u"2024-05-01"_s, u"11:00:00"_s, u"3"_s});

    EXPECT_EQ(sheet->of_inserttel(), 1);

    EXPECT_EQ(sheet->lastPosting().posted, 2);
    const QList<Shown> once = {{noticeTitle(), UnknownCodeText}};
    EXPECT_EQ(notice.shown, once);
    const QList<Entry> written = entries();
    ASSERT_EQ(written.size(), 2);
    for (const Entry& e : written) {
        EXPECT_EQ(e.code, u"NOPE"_s);
        // Empty, not null: a Text holding null would fail this comparison.
        EXPECT_EQ(e.name, u""_s);
        EXPECT_EQ(e.expense_class, u""_s);
    }

    // The same sheet stays in use, so this also shows that the parameter is read anew and not kept
    // from the posting before.
    sql(u"DELETE FROM sys_parameter"_s);
    notice.shown.clear();
    const long row = addCall({u"8101"_s, u"2024-05-01"_s, u"12:00:00"_s, u"4"_s});
    const QStringList before = mappingTable();
    // Unlike an unknown code, a missing parameter stops the charge. The two entries from before
    // stay the only ones and the mapping rows do not move.
    EXPECT_EQ(sheet->postCall(row), -1);
    const QList<Shown> missing = {{noticeTitle(), ExpenseItems::parameterMissingText()}};
    EXPECT_EQ(notice.shown, missing);
    EXPECT_EQ(entries().size(), 2);
    EXPECT_EQ(mappingTable(), before);
}

// Rejects every entry of the amount 13, as a constraint of the hotel's database might.
void addRejectTrigger(TestDb& db)
{
    // The amount marks the call to be refused, so the other calls of the same run pass through the
    // same code undisturbed.
    rejectInserts(db.connection(), u"mecount"_s, u"NEW.expenditure = 13"_s);
}

void dropRejectTrigger(TestDb& db)
{
    acceptInserts(db.connection(), u"mecount"_s);
}

// A rejected entry leaves nothing behind and its call is posted by a later run; a posted
// call is never posted twice.
TEST_P(PostingTest, FailedInsertIsRolledBackAndRetriedPostedCallsOnce)
{
    addMapping(u"101"_s, u"8101"_s, u"A101"_s, u"2024-05-01 10:00:00"_s);
    addMapping(u"102"_s, u"8102"_s, u"A102"_s, u"2024-05-01 10:00:00"_s);
    addRejectTrigger(*db);
    // The three calls cover the three outcomes of one run: 13 is refused by the trigger and counts
    // as failed, 20 is posted, and the one at 09:00 lies before the 10:00 opening and is skipped.
    addCall({u"8101"_s, u"2024-05-01"_s, u"11:00:00"_s, u"13"_s, u"S13"_s});
    addCall({u"8102"_s, u"2024-05-01"_s, u"11:00:00"_s, u"20"_s, u"S20"_s});
    addCall({u"8102"_s, u"2024-05-01"_s, u"09:00:00"_s, u"5"_s, u"S05"_s}); // before the opening
    const QString before101 = mappingOf(u"101"_s);

    // The result is 1 although one call failed; what became of the calls has to be read from
    // lastPosting().
    EXPECT_EQ(sheet->of_inserttel(), 1);

    EXPECT_EQ(sheet->lastPosting().posted, 1);
    EXPECT_EQ(sheet->lastPosting().failed, 1);
    EXPECT_EQ(sheet->lastPosting().skipped, 1);
    QList<Entry> written = entries();
    ASSERT_EQ(written.size(), 1);
    expectGridEntry(written[0], u"A102"_s, u"102"_s, Decimal::fromInt(20));
    // The refused call must not leave its figures in the mapping row, so the row equals the
    // snapshot taken before the run.
    EXPECT_EQ(mappingOf(u"101"_s), before101);
    // A transaction left open after the failure would draw the next statements into it.
    EXPECT_FALSE(db->connection().inTransaction());

    dropRejectTrigger(*db);
    EXPECT_EQ(sheet->of_inserttel(), 1);

    // Counts what this run did: the retried 13 alone, not the 20 already charged by the first run.
    EXPECT_EQ(sheet->lastPosting().posted, 1);
    EXPECT_EQ(sheet->lastPosting().failed, 0);
    written = entries();
    ASSERT_EQ(written.size(), 2);
    expectGridEntry(written[0], u"A101"_s, u"101"_s, Decimal::fromInt(13));
    EXPECT_EQ(db->scalar(u"SELECT lasttelno FROM frt_roomtel WHERE telno = '8101'"_s), u"S13"_s);

    EXPECT_EQ(sheet->of_inserttel(), 1);
    EXPECT_EQ(sheet->lastPosting().posted, 0);
    // Row 2 is the call with serial S20, posted in the first run. Asking for it again reports
    // success and writes no further entry.
    EXPECT_EQ(sheet->postCall(2), 1);
    EXPECT_EQ(entries().size(), 2);
    EXPECT_TRUE(notice.shown.isEmpty());
}

// An entry goes with its mapping row's last-call figures or not at all: a mapping row the
// database will not update leaves its call waiting with the database's reason.
TEST_P(PostingTest, EntryWhoseMappingRowCannotBeUpdatedIsNotCharged)
{
    addMapping(u"101"_s, u"8101"_s, u"A101"_s, u"2024-05-01 10:00:00"_s);
    addMapping(u"102"_s, u"8102"_s, u"A102"_s, u"2024-05-01 10:00:00"_s);
    Connection& s = db->connection();
    if (s.engine() == Engine::SQLite) {
        // The argument is not valid JSON, so SQLite's json() raises an error and the UPDATE fails
        // with it. The condition on the extension limits this to the first call.
        run(s, u"CREATE TRIGGER refuse_figures BEFORE UPDATE ON frt_roomtel WHEN OLD.telno = '8101'"
               " BEGIN SELECT json('refused by the test'); END"_s);
    } else {
        // PostgreSQL triggers call a function, which therefore has to exist before the trigger is
        // created.
        run(s, u"CREATE FUNCTION refuse_figures() RETURNS trigger LANGUAGE plpgsql"
               " AS $$BEGIN RAISE EXCEPTION 'refused by the test'; END$$"_s);
        run(s, u"CREATE TRIGGER refuse_figures BEFORE UPDATE ON frt_roomtel FOR EACH ROW"
               " WHEN (OLD.telno = '8101') EXECUTE FUNCTION refuse_figures()"_s);
    }
    const long refused = addCall({u"8101"_s, u"2024-05-01"_s, u"11:00:00"_s, u"13"_s, u"S13"_s});
    addCall({u"8102"_s, u"2024-05-01"_s, u"11:00:00"_s, u"20"_s, u"S20"_s});
    const QString before101 = mappingOf(u"101"_s);

    EXPECT_EQ(sheet->of_inserttel(), 1);

    EXPECT_EQ(sheet->lastPosting().posted, 1);
    EXPECT_EQ(sheet->lastPosting().failed, 1);
    const QList<Entry> written = entries();
    ASSERT_EQ(written.size(), 1);
    expectGridEntry(written[0], u"A102"_s, u"102"_s, Decimal::fromInt(20));
    // The insert into mecount is not blocked in this test, so the missing entry and the unchanged
    // row together show that both writes belong to one transaction.
    EXPECT_EQ(mappingOf(u"101"_s), before101);
    const QString tag = sheet->state().liveCalls.rowTag(refused);
    // Still pending, which means a later run may take the call up again.
    EXPECT_EQ(db->scalar(u"SELECT state FROM tel_posting WHERE id = '%1'"_s.arg(tag)),
              HotelDb::pendingState());
    // The reason starts with the program's own words; what the database answered follows them and
    // differs between engines, so only the beginning is compared.
    EXPECT_TRUE(db->scalar(u"SELECT reason FROM tel_posting WHERE id = '%1'"_s.arg(tag))
                    .startsWith(u"写入对应表失败："_s));
    EXPECT_FALSE(s.inTransaction());
}

// Refuses, at COMMIT only, every unit of work that changes a row of tel_posting: a deferred
// foreign key, which the database checks as the unit commits.
void refuseLedgerCommits(TestDb& db)
{
    Connection& s = db.connection();
    // This table stays empty. A child row pointing to parent 1 therefore breaks the foreign key,
    // but because the check is deferred the insert itself succeeds and the COMMIT is what fails.
    run(s, u"CREATE TABLE refused_parent (id INTEGER PRIMARY KEY)"_s);
    run(s, u"CREATE TABLE refused_child (parent INTEGER REFERENCES refused_parent (id)"
           " DEFERRABLE INITIALLY DEFERRED)"_s);
    if (s.engine() == Engine::SQLite) {
        // Fires on UPDATE and not on INSERT, so calls can still be stored while any change of
        // their state is refused.
        run(s, u"CREATE TRIGGER refuse_ledger AFTER UPDATE ON tel_posting"
               " BEGIN INSERT INTO refused_child VALUES (1); END"_s);
        // SQLite does not enforce foreign keys by default and ignores this setting inside a
        // transaction, so it has to be made outside one.
        run(s, u"PRAGMA foreign_keys = ON"_s);
        return;
    }
    // PostgreSQL ignores what a row trigger returns after the event, so NULL is enough here.
    run(s, u"CREATE FUNCTION refuse_ledger() RETURNS trigger LANGUAGE plpgsql"
           " AS $$BEGIN INSERT INTO refused_child VALUES (1); RETURN NULL; END$$"_s);
    run(s, u"CREATE TRIGGER refuse_ledger AFTER UPDATE ON tel_posting FOR EACH ROW"
           " EXECUTE FUNCTION refuse_ledger()"_s);
}

// A call found not chargeable whose outcome the database refuses to commit has not been
// decided: the posting fails, and a later run decides it.
TEST_P(PostingTest, NotChargedOutcomeThatFailsToCommitIsAFailure)
{
    addMapping(u"101"_s, u"8101"_s, u"A101"_s, u"2024-05-01 10:00:00"_s);
    // Without a date the call cannot be placed after the opening, so the decision is not to charge
    // it. With nothing to insert, writing that outcome to the ledger is the step that can fail.
    const long row = addCall({u"8101"_s, std::nullopt, u"11:00:00"_s, u"3"_s});
    const QString tag = sheet->state().liveCalls.rowTag(row);
    const QString stateOfCall = u"SELECT state FROM tel_posting WHERE id = '%1'"_s.arg(tag);
    refuseLedgerCommits(*db);

    // In the decision table the same kind of call gives 1. Here it must be -1, since the outcome
    // was never stored.
    EXPECT_EQ(sheet->postCall(row), -1);

    EXPECT_EQ(db->scalar(stateOfCall), HotelDb::pendingState());
    EXPECT_FALSE(db->connection().inTransaction());
    // The trigger's row disappears with the rollback, which shows that the whole unit was undone
    // and not just the state.
    EXPECT_EQ(db->count(u"SELECT COUNT(*) FROM refused_child"_s), 0);

    // PostgreSQL requires the table's name when a trigger is dropped, while SQLite's syntax has no
    // such clause.
    run(db->connection(), db->connection().engine() == Engine::SQLite
                              ? u"DROP TRIGGER refuse_ledger"_s
                              : u"DROP TRIGGER refuse_ledger ON tel_posting"_s);
    EXPECT_EQ(sheet->postCall(row), 1);
    EXPECT_EQ(db->scalar(stateOfCall), HotelDb::notChargedState());
    EXPECT_TRUE(entries().isEmpty());
    EXPECT_TRUE(notice.shown.isEmpty());
}

// Calls read from the call-record file carry their place in the posting ledger: a rejected
// call is posted by a later run, a posted one never again, not even by a restarted sheet
// reading the same file.
TEST_P(PostingTest, FileCallsArePostedOnceAcrossRuns)
{
    addMapping(u"101"_s, u"8101"_s, u"A101"_s, u"2024-05-01 10:00:00"_s);
    addMapping(u"102"_s, u"8102"_s, u"A102"_s, u"2024-05-01 10:00:00"_s);
    const QString path = QDir(db->dir()).filePath(u"hoteltxt.txt"_s);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // One call per line, with thirteen fields in the order of the grid's columns: the second is
    // the extension, the ninth the serial and the eleventh the total. The file is opened without
    // text translation, so the line ends are written as they stand.
    file.write("S 8101 A 021 2024-05-01 11:00:00 11:05:00 L S13 0.5 13 m E\r\n"
               "S 8102 B 021 2024-05-01 11:00:00 11:01:00 L S20 0.5 20.0001 m E\r\n");
    file.close();
    auto read = [&] {
        sheet->state().setText(SheetState::Field::FileName, path);
        sheet->importCalls();
        // Importing also saves the calls, and posting needs that stored state. The assertion
        // leaves only the lambda, not the test.
        ASSERT_EQ(sheet->cycle().lastSaveResult(), 1) << db->connection().errorText().toStdString();
    };
    addRejectTrigger(*db);
    read();
    ASSERT_EQ(sheet->state().liveCalls.rowCount(), 2);
    const QString before101 = mappingOf(u"101"_s);

    EXPECT_EQ(sheet->of_inserttel(), 1);

    EXPECT_EQ(sheet->lastPosting().posted, 1);
    EXPECT_EQ(sheet->lastPosting().failed, 1);
    QList<Entry> written = entries();
    ASSERT_EQ(written.size(), 1);
    // The fourth decimal of 20.0001 would be lost by any rounding to cents between the file and
    // the entry.
    expectGridEntry(written[0], u"A102"_s, u"102"_s, *Decimal::parse(u"20.0001"_s));
    EXPECT_EQ(mappingOf(u"101"_s), before101);

    dropRejectTrigger(*db);
    EXPECT_EQ(sheet->of_inserttel(), 1);
    EXPECT_EQ(sheet->lastPosting().posted, 1);
    EXPECT_EQ(sheet->of_inserttel(), 1);
    EXPECT_EQ(sheet->lastPosting().posted, 0);
    written = entries();
    ASSERT_EQ(written.size(), 2);
    expectGridEntry(written[0], u"A101"_s, u"101"_s, Decimal::fromInt(13));

    // A new sheet remembers nothing of the earlier runs, so the ledger alone can prevent a second
    // charge when the same two lines are read again.
    newSheet();
    read();
    EXPECT_EQ(sheet->of_inserttel(), 1);
    EXPECT_EQ(sheet->lastPosting().posted, 0);
    EXPECT_EQ(entries().size(), 2);
    EXPECT_TRUE(notice.shown.isEmpty()) << notice.lines().value(0).toStdString();
}

// The call record comes wholly from liveCalls, never from the history grid at the same row;
// nulls stay null and every call of a function replaces every field.
TEST_P(PostingTest, RecordsCopyGridRowsKeepingNulls)
{
    // The history row has a value in every column, each different from those of the live calls, so
    // a field taken from the wrong grid would be noticed.
    sql(u"INSERT INTO h_frt_tel (starttel, telno, telname, telzx, teldate, teltime, telthtime, teltype, "
        u"telsno,"
        " telprc, teltotal, telmemo, endtel) VALUES ('H', '7777', 'hist', 'Z', '2023-01-01', '01:01:01',"
        " '00:00:09', 'T', 'HS', 9, 99, 'M', 'HE')"_s);
    SheetState& st = sheet->state();
    ASSERT_EQ(st.callHistory.retrieve(), 1);
    DataStore& g = st.liveCalls;
    // Added first, so it has row number 1, the same as the history row. A read from the wrong grid
    // at this number would give 7777.
    const long sparse = g.insertRow(0);
    g.setItem(sparse, u"telno"_s, u"8101"_s);
    g.setItem(sparse, u"teltotal"_s, u"1.25"_s);
    const long full = addCall({u"8102"_s, u"2024-05-02"_s, u"12:30:45"_s, u"12345.6789"_s, u"S9"_s});
    // Fills the three columns that addCall leaves null, so the full record has no gap and each
    // field of it can be checked.
    g.setItem(full, u"telzx"_s, u"ZX"_s);
    g.setItem(full, u"teltype"_s, u"国内"_s);
    g.setItem(full, u"telmemo"_s, u"memo"_s);

    CallRecord rec;
    ASSERT_EQ(sheet->of_get_str_hoteltxt(rec, full), 1);
    EXPECT_EQ(rec.starttel, u"B"_s);
    EXPECT_EQ(rec.telno, u"8102"_s);
    EXPECT_EQ(rec.telname, u"0755123456"_s);
    EXPECT_EQ(rec.telzx, u"ZX"_s);
    EXPECT_EQ(rec.teldate, QDate(2024, 5, 2));
    EXPECT_EQ(rec.teltime, TimeOfDay::fromHms(12, 30, 45));
    EXPECT_EQ(rec.telthtime, TimeOfDay::fromHms(0, 1, 30));
    EXPECT_EQ(rec.teltype, u"国内"_s);
    EXPECT_EQ(rec.telsno, u"S9"_s);
    EXPECT_EQ(rec.telprc, Decimal::parse(u"0.5"_s));
    EXPECT_EQ(rec.teltotal, Decimal::parse(u"12345.6789"_s));
    EXPECT_EQ(rec.telmemo, u"memo"_s);
    EXPECT_EQ(rec.endtel, u"E"_s);

    // Goes into the record just filled from the full row. Its old values must give way to nulls,
    // otherwise a call could be charged with details of the one read before.
    ASSERT_EQ(sheet->of_get_str_hoteltxt(rec, sparse), 1);
    // The sheet keeps its own working copy beside the caller's record, and both must hold the same
    // row.
    for (const CallRecord* r : {&rec, &st.workingCall}) {
        EXPECT_EQ(r->telno, u"8101"_s);
        EXPECT_EQ(r->teltotal, Decimal::parse(u"1.25"_s));
        EXPECT_FALSE(r->starttel || r->telname || r->telzx || r->teldate || r->teltime || r->telthtime ||
                     r->teltype || r->telsno || r->telprc || r->telmemo || r->endtel);
    }

    addMapping(u"101"_s, u"8101"_s, u""_s, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
    addMapping(u"102"_s, u"8102"_s, u"A102"_s, u"2024-05-01 10:00:00"_s, u"2024-05-01 09:00:00.5"_s, u"L1"_s,
               u"2.75"_s);
    ASSERT_EQ(st.roomPhones.retrieve(), 2);
    RoomPhoneRecord map;
    // Row 2 is read first because it is filled; row 1, with its nulls, is then read into the same
    // record to show that nothing remains.
    ASSERT_EQ(sheet->of_get_str_init_frm_roomtel(map, 2), 1);
    EXPECT_EQ(map.roomno, u"102"_s);
    EXPECT_EQ(map.telno, u"8102"_s);
    EXPECT_EQ(map.lasttime, DateTime::parse(u"2024-05-01 09:00:00.5"_s));
    EXPECT_EQ(map.lasttelno, u"L1"_s);
    EXPECT_EQ(map.lastteltotal, Decimal::parse(u"2.75"_s));
    EXPECT_EQ(map.acno, u"A102"_s);
    EXPECT_EQ(map.acnotime, DateTime::parse(u"2024-05-01 10:00:00"_s));

    ASSERT_EQ(sheet->of_get_str_init_frm_roomtel(map, 1), 1);
    for (const RoomPhoneRecord* m : {&map, &st.workingRoomPhone}) {
        EXPECT_EQ(m->roomno, u"101"_s);
        // The account was stored as an empty string and has to stay one, distinct from the nulls
        // in the fields checked next.
        ASSERT_TRUE(m->acno.has_value());
        EXPECT_TRUE(m->acno->isEmpty());
        EXPECT_FALSE(m->lasttime || m->lasttelno || m->lastteltotal || m->acnotime);
    }

    // The posting record: the call with the mapping row's extension, and the expense item.
    ASSERT_EQ(sheet->of_get_str_hoteltxt(rec, full), 1);
    ASSERT_EQ(sheet->of_get_str_init_frm_roomtel(map, 2), 1);
    // The live row's extension now differs from the mapping row's 8102. Since the charge record
    // still shows 8102 below, its extension comes from the mapping record, while serial, date and
    // total come from the call.
    g.setItem(full, u"telno"_s, u"8199"_s);
    ASSERT_EQ(sheet->of_get_str_hoteltxt(rec, full), 1);
    st.telephoneCode = u"TEL"_s;
    st.telephoneItemName = u"电话费"_s;
    st.telephoneItemClass = u"EC"_s;
    ChargeRecord w;
    ASSERT_EQ(sheet->of_get_str_write_mecoun(w), 1);
    EXPECT_EQ(w.telno, u"8102"_s);
    EXPECT_EQ(w.roomno, u"102"_s);
    EXPECT_EQ(w.acno, u"A102"_s);
    EXPECT_EQ(w.lasttelno, u"L1"_s);
    EXPECT_EQ(w.telsno, u"S9"_s);
    EXPECT_EQ(w.teldate, QDate(2024, 5, 2));
    EXPECT_EQ(w.teltotal, Decimal::parse(u"12345.6789"_s));
    EXPECT_EQ(w.expenseCode, u"TEL"_s);
    EXPECT_EQ(w.expenseName, u"电话费"_s);
    EXPECT_EQ(w.expenseClass, u"EC"_s);
}

// The record posting fired on every cycle: nothing for a record without a call, a filled
// record once, a rejected one again on a later firing.
TEST_P(PostingTest, RecordPostingWritesFilledRecordOnce)
{
    addMapping(u"102"_s, u"8102"_s, u"A102"_s, u"2024-05-01 10:00:00"_s);
    addMapping(u"103"_s, u"8103"_s, u"A103"_s, u"2024-05-01 10:00:00"_s);
    SheetState& st = sheet->state();
    ASSERT_EQ(st.roomPhones.retrieve(), 2);

    // Fired before any record is filled, and again after one is built from empty working records;
    // neither may write an entry.
    sheet->postChargeRecord();
    ChargeRecord w;
    ASSERT_EQ(sheet->of_get_str_write_mecoun(w), 1);
    sheet->postChargeRecord();
    EXPECT_EQ(db->count(u"SELECT COUNT(*) FROM mecount"_s), 0);

    // The record carries its own last-call values: the grid's row, not the table's.
    st.roomPhones.setItem(1, u"lasttime"_s, u"2024-05-03 07:08:09"_s);
    st.roomPhones.setItem(1, u"lasttelno"_s, u"REC1"_s);
    st.roomPhones.setItem(1, u"lastteltotal"_s, u"8.125"_s);
    const long row = addCall({u"8102"_s, u"2024-05-02"_s, u"12:30:45"_s, u"13"_s, u"S9"_s});
    CallRecord rec;
    RoomPhoneRecord map;
    ASSERT_EQ(sheet->of_get_str_hoteltxt(rec, row), 1);
    ASSERT_EQ(sheet->of_get_str_init_frm_roomtel(map, 1), 1);
    st.telephoneCode = u"TEL"_s;
    st.telephoneItemName = u"电话费"_s;
    st.telephoneItemClass = u"EC"_s;
    ASSERT_EQ(sheet->of_get_str_write_mecoun(w), 1);
    // The call's amount is 13, the one this trigger refuses, so the first firing fails and the
    // record has to remain ready for the next.
    addRejectTrigger(*db);
    const QStringList before = mappingTable();

    sheet->postChargeRecord();
    EXPECT_EQ(db->count(u"SELECT COUNT(*) FROM mecount"_s), 0);
    EXPECT_EQ(mappingTable(), before);
    EXPECT_FALSE(db->connection().inTransaction());

    dropRejectTrigger(*db);
    sheet->postChargeRecord();
    // The second firing after the success finds the call already charged; the single entry below
    // depends on it doing nothing.
    sheet->postChargeRecord();

    QList<Entry> written = entries();
    ASSERT_EQ(written.size(), 1);
    const Entry& e = written[0];
    EXPECT_EQ(e.acno, u"A102"_s);
    EXPECT_EQ(e.cashier, RecordCashier);
    EXPECT_EQ(e.items_sequence, u"0"_s);
    EXPECT_EQ(e.code, u"TEL"_s);
    EXPECT_EQ(e.name, u"电话费"_s);
    EXPECT_EQ(amount(e.expenditure), Decimal::fromInt(13));
    EXPECT_EQ(amount(e.deposit), Decimal::fromInt(0));
    EXPECT_EQ(e.room, u"102"_s);
    EXPECT_EQ(e.turn, u"0"_s);
    EXPECT_EQ(e.checkout, u"0"_s);
    EXPECT_EQ(e.virement, u"0"_s);
    EXPECT_EQ(e.expense_class, u"EC"_s);
    EXPECT_TRUE(e.expense_time && e.input_time);
    // The record's last-call time is stored, not the call's own 12:30:45 and not the moment of
    // posting. The total behaves alike: 8.125 goes into the mapping row although the entry charges
    // 13.
    EXPECT_EQ(
        DateTime::parse(db->scalar(u"SELECT CAST(lasttime AS TEXT) FROM frt_roomtel WHERE telno = '8102'"_s)),
        DateTime::parse(u"2024-05-03 07:08:09"_s));
    EXPECT_EQ(db->scalar(u"SELECT lasttelno FROM frt_roomtel WHERE telno = '8102'"_s), u"REC1"_s);
    EXPECT_EQ(amount(db->scalar(u"SELECT CAST(lastTotal AS TEXT) FROM frt_roomtel WHERE telno = '8102'"_s)),
              Decimal::parse(u"8.125"_s));
    EXPECT_EQ(mappingOf(u"103"_s), before.filter(u"103|"_s).value(0));

    // A record whose extension is not its call's names no stored call: nothing could keep
    // it from being charged twice, so nothing is written.
    st.workingRoomPhone.telno = u"8555"_s;
    ASSERT_EQ(sheet->of_get_str_write_mecoun(w), 1);
    const QStringList mappingBefore = mappingTable();
    sheet->postChargeRecord();
    EXPECT_EQ(db->count(u"SELECT COUNT(*) FROM mecount"_s), 1);
    EXPECT_EQ(mappingTable(), mappingBefore);
    // The record posting and the grid posting claim the same ledger row: never both.
    EXPECT_EQ(sheet->postCall(row), 1);
    EXPECT_EQ(db->count(u"SELECT COUNT(*) FROM mecount"_s), 1);
}

// Parameterized tests run only when they are instantiated; this supplies the databases the suite
// is run against.
HOTELTEL_INSTANTIATE_DB(PostingTest);

} // namespace
