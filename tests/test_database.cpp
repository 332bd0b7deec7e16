/*
 * Checks the database layer on SQLite and PostgreSQL: result codes, units of work, bound values,
 * PostgreSQL arrays, schema creation, grid saves and hotel lookups. A test prepares rows, acts on
 * the fixture's one connection, directly or through a grid or service built on it, and reads the
 * tables back, often as one string that is the same on both engines. The open transaction belongs
 * to that shared connection, so the order of statements, commits and rollbacks inside a test is
 * part of what it checks. The two array tests skip themselves on engines other than PostgreSQL.
 */
#include "database/DataStore.h"
#include "database/HotelDb.h"
#include "database/Schema.h"
#include "database/UnitOfWork.h"
#include "host/HostServices.h"
#include "support/TestDb.h"

#include <QThread>
#include <gtest/gtest.h>
#include <ostream>

using namespace Qt::StringLiterals;

namespace
{

class DatabaseTest : public DbTest
{
  protected:
    Connection& connection() { return db->connection(); }

    // The rows of a query as "a b c;d e f", nulls as "-", numbers without trailing zeros
    // (each engine writes its decimals differently).
    QString rows(const QString& sql)
    {
        // A failed query is recorded as a non-fatal failure with its SQL and the engine's message,
        // and gives an empty string. The recorded failure matters where a caller expects an empty
        // table, since the string alone would then match.
        QList<QStringList> found;
        if (connection().selectDirect(sql, found) != Connection::Ok) {
            ADD_FAILURE() << sql.toStdString() << ": " << connection().errorText().toStdString();
            return {};
        }
        QStringList rows;
        for (const QStringList& row : std::as_const(found)) {
            QStringList cells;
            for (const QString& text : row) {
                const auto number = Decimal::parse(text);
                // Null is tested before the number, so it cannot be confused with an empty text.
                // Text columns pass through here too: a stored "1.50" shows as 1.5 and "8001"
                // stays 8001, so this helper cannot prove how a number was written.
                cells << (text.isNull() ? u"-"_s : number ? number->toString() : text);
            }
            rows << cells.join(u' ');
        }
        return rows.join(u';');
    }
};

TEST_P(DatabaseTest, SingleRowSelectGivesResultCodeByRowCount)
{
    // The telephone table accepts two identical rows, which is what lets one query meet zero, one
    // or two matches.
    const QString sql = u"SELECT telname FROM h_frt_tel WHERE telno = ?"_s;
    const struct {
        int rows;
        Connection::ManyRows many;
        int resultCode;
    } cases[] = {
        {0, Connection::ManyRows::Fail, Connection::NotFound},
        {1, Connection::ManyRows::Fail, Connection::Ok},
        {2, Connection::ManyRows::Fail, Connection::Error},
        {2, Connection::ManyRows::TakeFirst, Connection::Ok},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.rows) + " rows");
        // Rows are only ever added, up to the number the case wants, and they stay for the next
        // case. The cases must therefore be listed with row counts that do not fall: 0, 1, 2, 2.
        while (db->count(u"SELECT COUNT(*) FROM h_frt_tel"_s) < c.rows)
            db->exec(u"INSERT INTO h_frt_tel (telno, telname) VALUES ('8001', 'A')"_s);
        // The marker shows whether the output was written: only an Ok result may replace it, so
        // neither a missing row nor a refused second row leaves half a result behind.
        QList<Value> out{Value(u"untouched"_s)};
        EXPECT_EQ(connection().selectInto(sql, {u"8001"_s}, {ColumnType::Text}, out, c.many), c.resultCode);
        EXPECT_EQ(connection().resultCode(), c.resultCode);
        EXPECT_EQ(out.value(0), Value(c.resultCode == Connection::Ok ? u"A"_s : u"untouched"_s));
        // Finding no row is an outcome and leaves no error text. The last case follows one that
        // failed, so it also shows that a success clears the earlier message.
        EXPECT_EQ(connection().errorText().isEmpty(), c.resultCode != Connection::Error);
    }
}

// A statement that fails, whether when the server prepares it or when it runs, undoes
// itself only: the unit of work goes on and commits what succeeded around it, including
// the statement just before it (on PostgreSQL its savepoint is still set then).
TEST_P(DatabaseTest, FailedStatementLeavesTheRestOfTheUnitOfWork)
{
    const QString insert = u"INSERT INTO sys_parameter (name, value) VALUES (?, ?)"_s;
    // Each kind goes through a different call of the connection, and all three must contain the
    // failure in the same way.
    enum Kind { Write, SelectOne, SelectMany };
    const struct {
        const char* name;
        QString sql;
        Kind kind;
    } failures[] = {
        {"duplicate key", insert, Write},
        {"unknown column", u"INSERT INTO sys_parameter (name, no_such_column) VALUES (?, ?)"_s, Write},
        {"unknown table", u"INSERT INTO no_such_table (name, value) VALUES (?, ?)"_s, Write},
        {"single-row select of an unknown column",
         u"SELECT no_such_column FROM sys_parameter WHERE name = ? AND value = ?"_s, SelectOne},
        {"select of an unknown column",
         u"SELECT no_such_column FROM sys_parameter WHERE name = ? AND value = ?"_s, SelectMany},
    };
    for (const auto& f : failures) {
        SCOPED_TRACE(f.name);
        // Each round starts from an empty table, otherwise the first insert would collide with the
        // row the previous round committed.
        db->exec(u"DELETE FROM sys_parameter"_s);
        ASSERT_EQ(connection().execute(insert, {u"first"_s, u"x1"_s}), Connection::Ok)
            << connection().errorText().toStdString();
        ASSERT_EQ(connection().execute(insert, {u"just before"_s, u"x0"_s}), Connection::Ok)
            << connection().errorText().toStdString();
        QList<Value> out;
        // The same two values fit all five statements. With the plain insert the name "first" is
        // already taken, so the key rejects it; the other four fail on a table or column that does
        // not exist. The value x2 must not appear in the result.
        const QList<Value> binds{u"first"_s, u"x2"_s};
        const int failed =
            f.kind == Write ? connection().execute(f.sql, binds)
            : f.kind == SelectOne
                ? connection().selectInto(f.sql, binds, {ColumnType::Text}, out)
                : connection().selectRows(f.sql, binds, {ColumnType::Text}, [](QList<Value>&&) {});
        EXPECT_EQ(failed, Connection::Error);
        EXPECT_FALSE(connection().errorText().isEmpty());
        // This is the statement that would be refused if the failure had spoilt the whole
        // transaction, as PostgreSQL does when no savepoint is rolled back to.
        EXPECT_EQ(connection().execute(insert, {u"second"_s, u"x3"_s}), Connection::Ok)
            << connection().errorText().toStdString();
        EXPECT_EQ(connection().commit(), Connection::Ok) << connection().errorText().toStdString();
        // Read after the commit: "first" still has x1, and the rows written before and after the
        // failure are both there.
        EXPECT_EQ(rows(u"SELECT name, value FROM sys_parameter ORDER BY name"_s),
                  u"first x1;just before x0;second x3"_s);
    }
}

// Statements of many values are bound through the engine's own API instead of the driver:
// what they store, what they read back and how they fail must not differ from a statement
// of a few values.
TEST_P(DatabaseTest, StatementsOfManyValuesStoreReadAndFailAsFewValuesDo)
{
    // Forty rows make 80 bound values in the insert and 40 in the select. With too few, the
    // statements could take the same route as the short ones, and the comparison below would prove
    // nothing.
    constexpr int Rows = 40;
    db->exec(u"DELETE FROM sys_parameter"_s);
    QStringList tuples;
    QStringList names;
    QList<Value> binds;
    // The number is padded to two digits so that sorting by name gives the loop's order: k02 comes
    // before k10, where k2 would come after it. The comparison by index further down relies on
    // this.
    for (int i = 0; i < Rows; ++i) {
        // Placeholders and quotes inside the values are data, not statement text.
        const QString name = u"k%1 ? '\"$1"_s.arg(i, 2, 10, QChar(u'0'));
        tuples << u"(?, ?)"_s;
        names << name;
        // Every fifth value is null, eight of the forty. The others hold a non-ASCII character and
        // end in a blank, so a wrong encoding or a trimmed text would show.
        binds << Value(name) << (i % 5 == 0 ? Value() : Value(u"值 %1 "_s.arg(i)));
    }
    const QString insert = u"INSERT INTO sys_parameter (name, value) VALUES "_s + tuples.join(u", "_s);
    ASSERT_EQ(connection().execute(insert, binds), Connection::Ok) << connection().errorText().toStdString();
    EXPECT_EQ(connection().rowsAffected(), Rows);
    ASSERT_EQ(connection().commit(), Connection::Ok);

    QList<Value> nameBinds;
    for (const QString& n : std::as_const(names))
        nameBinds << Value(n);
    // The quoted '?' in the select list is a literal and must not be taken for a placeholder: the
    // statement holds 41 question marks but binds 40 values. The third column has to come back as
    // a plain question mark.
    const QString many = u"SELECT name, value, '?' FROM sys_parameter WHERE name IN (%1) ORDER BY name"_s.arg(
        QStringList(Rows, u"?"_s).join(u", "_s));
    QList<QList<Value>> manyRows;
    ASSERT_EQ(connection().selectRows(many, nameBinds, {ColumnType::Text, ColumnType::Text, ColumnType::Text},
                                      [&](QList<Value>&& r) { manyRows << r; }),
              Connection::Ok)
        << connection().errorText().toStdString();
    // Fatal, because the loop below indexes manyRows up to Rows.
    ASSERT_EQ(manyRows.size(), Rows);
    for (int i = 0; i < Rows; ++i) {
        SCOPED_TRACE(names[i].toStdString());
        QList<Value> few;
        ASSERT_EQ(connection().selectInto(u"SELECT name, value, '?' FROM sys_parameter WHERE name = ?"_s,
                                          {Value(names[i])},
                                          {ColumnType::Text, ColumnType::Text, ColumnType::Text}, few),
                  Connection::Ok);
        // Comparing the two routes with each other is not enough, as both could be wrong in the
        // same way; the next lines therefore check the short one against the values that were
        // bound.
        EXPECT_EQ(manyRows[i], few);
        EXPECT_EQ(few[0], Value(names[i]));
        EXPECT_EQ(few[1].isNull(), i % 5 == 0);
        EXPECT_EQ(few[2], Value(u"?"_s));
    }

    // A failing statement of many values leaves the rest of the unit, as one of few does.
    const QString one = u"INSERT INTO sys_parameter (name, value) VALUES (?, ?)"_s;
    ASSERT_EQ(connection().execute(one, {u"before"_s, u"x"_s}), Connection::Ok);
    // The same 40 names are inserted again, so the key rejects the statement.
    EXPECT_EQ(connection().execute(insert, binds), Connection::Error);
    EXPECT_FALSE(connection().errorText().isEmpty());
    EXPECT_EQ(connection().execute(one, {u"after"_s, u"y"_s}), Connection::Ok)
        << connection().errorText().toStdString();
    ASSERT_EQ(connection().commit(), Connection::Ok) << connection().errorText().toStdString();
    // The 40 committed rows plus "before" and "after" make 42; the failed insert adds none.
    EXPECT_EQ(rows(u"SELECT count(*) FROM sys_parameter"_s), QString::number(Rows + 2));
}

// Who ends a unit after a failed statement is the same on both engines: its owner. A
// failure as the unit's first statement leaves it open; a failure inside a batch leaves it
// fit only for the rollback, which the guard does when its scope ends without a commit.
TEST_P(DatabaseTest, OnlyTheUnitsOwnerEndsItAfterAFailedStatement)
{
    const QString insert = u"INSERT INTO sys_parameter (name, value) VALUES (?, ?)"_s;
    const QString broken = u"INSERT INTO no_such_table (name) VALUES (?)"_s;
    enum Where { First, InBatch, NoCommit };
    // The commit code is what unit.commit() returns; the NoCommit case never calls it, so its code
    // is not read. "stored" is what a later query finds once the guard is gone.
    const struct {
        const char* name;
        Where where;
        int commitCode;
        QString stored;
    } cases[] = {
        {"failure as the first statement", First, Connection::Ok, u"a x;b x"_s},
        {"failure inside a batch", InBatch, Connection::Error, u""_s},
        {"guard left without a commit", NoCommit, Connection::Ok, u""_s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        db->exec(u"DELETE FROM sys_parameter"_s);
        {
            // The inner block sets the guard's lifetime. Its destructor runs at the closing brace,
            // before the checks on the transaction and the table, and that is where the case
            // without a commit gets its rollback.
            UnitOfWork unit(connection());
            if (c.where == First) {
                EXPECT_EQ(connection().execute(broken, {u"z"_s}), Connection::Error);
            }
            ASSERT_EQ(connection().execute(insert, {u"a"_s, u"x"_s}), Connection::Ok)
                << connection().errorText().toStdString();
            if (c.where == InBatch) {
                // The batch must be a named object: it lasts until the end of this if block, so
                // the broken statement runs inside it and the insert of "b" runs after it has
                // ended.
                const Connection::Batch batch(connection());
                EXPECT_EQ(connection().execute(broken, {u"z"_s}), Connection::Error);
            }
            // After a batch's failure the unit takes no more statements, on either engine.
            EXPECT_EQ(connection().execute(insert, {u"b"_s, u"x"_s}),
                      c.where == InBatch ? Connection::Error : Connection::Ok);
            if (c.where != NoCommit) {
                // After the failed batch the commit reports Error and row "a", which had been
                // inserted successfully, is lost as well: the unit is stored whole or not at all.
                EXPECT_EQ(unit.commit(), c.commitCode) << connection().errorText().toStdString();
            }
        }
        // Holds for all three cases, whether the unit ended by a commit, a refused commit or the
        // guard alone.
        EXPECT_FALSE(connection().inTransaction());
        EXPECT_EQ(rows(u"SELECT name, value FROM sys_parameter ORDER BY name"_s), c.stored);
    }
}

// The import lock is held until the unit ends, also across a failed statement.
TEST_P(DatabaseTest, ImportLockOutlivesAFailedStatement)
{
    // The lock comes with the start of the unit, so it is taken before anything else runs. The
    // guard below is then responsible for ending that unit when the test leaves its scope.
    ASSERT_EQ(connection().beginImportUnit(1000), Connection::Lock::Taken)
        << connection().errorText().toStdString();
    UnitOfWork unit(connection());
    EXPECT_EQ(connection().execute(u"INSERT INTO no_such_table (name) VALUES (?)"_s, {u"z"_s}),
              Connection::Error);

    // A second connection to the same database stands for another importer. It asks while the
    // first unit is still open, so Busy proves that undoing the failed statement did not give the
    // lock back.
    Connection other(u"other-importer"_s);
    ASSERT_TRUE(other.connect(db->url())) << other.errorText().toStdString();
    EXPECT_EQ(other.beginImportUnit(0), Connection::Lock::Busy);
}

TEST_P(DatabaseTest, ValuesRoundTripExactly)
{
    // The values are chosen to show a loss on the way: 0.3 has no exact binary fraction,
    // 12345678901.2345 needs 15 digits, the times reach to single microseconds, the date is a leap
    // day, and the text is non-ASCII with a trailing blank.
    const struct {
        QString table;
        QString column;
        ColumnType type;
        QString text;
    } cases[] = {
        {u"h_frt_tel"_s, u"telprc"_s, ColumnType::Decimal, u"0.10"_s},
        {u"h_frt_tel"_s, u"teltotal"_s, ColumnType::Decimal, u"12345678901.2345"_s},
        {u"h_frt_tel"_s, u"teltotal"_s, ColumnType::Decimal, u"-0.0001"_s},
        {u"frt_roomtel"_s, u"lastTotal"_s, ColumnType::Decimal, u"0.3"_s},
        {u"h_frt_tel"_s, u"teldate"_s, ColumnType::Date, u"2024-02-29"_s},
        {u"h_frt_tel"_s, u"teltime"_s, ColumnType::Time, u"23:59:59.999999"_s},
        {u"h_frt_tel"_s, u"telthtime"_s, ColumnType::Time, u"00:00:00.000001"_s},
        {u"frt_roomtel"_s, u"lasttime"_s, ColumnType::DateTime, u"2026-12-14 10:20:30.123456"_s},
        {u"frt_roomtel"_s, u"acnotime"_s, ColumnType::DateTime, u"2026-12-31 23:59:59.000001"_s},
        {u"h_frt_tel"_s, u"telname"_s, ColumnType::Text, u"张三 "_s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE((c.column + u' ' + c.text).toStdString());
        const Value stored = Value(c.text).convertedTo(c.type);
        // A text that does not convert would become null, and a null could make the round trip and
        // pass without testing the type.
        ASSERT_FALSE(stored.isNull());
        // The select below has no WHERE clause, so the row about to be inserted must be the only
        // one in the table.
        db->exec(u"DELETE FROM "_s + c.table);
        ASSERT_EQ(connection().execute(u"INSERT INTO %1 (%2) VALUES (?)"_s.arg(c.table, c.column), {stored}),
                  Connection::Ok)
            << connection().errorText().toStdString();
        ASSERT_EQ(connection().commit(), Connection::Ok);
        QList<Value> out;
        // The column is read through the connection's asText expression and then turned into the
        // case's type, so the comparison is between two typed values, not between an engine's
        // spellings.
        ASSERT_EQ(connection().selectInto(u"SELECT %1 FROM %2"_s.arg(Connection::asText(c.column), c.table),
                                          {}, {c.type}, out),
                  Connection::Ok)
            << connection().errorText().toStdString();
        EXPECT_EQ(out[0], stored) << "read back " << out[0].display().toStdString();
    }
}

// The server's text of each element of one bound array, in order; "<null>" for a null.
QStringList arrayElementsOnServer(Connection& connection, const BoundTexts& binds, ColumnType type)
{
    QStringList back;
    // The server unpacks the array and writes each element as text, so the result shows what
    // arrived there, not what the client believes it sent. WITH ORDINALITY numbers the elements
    // and the sort uses that number, since a query without ORDER BY promises no order.
    const int code = connection.selectBoundRows(
        u"SELECT CAST(v AS TEXT) FROM unnest(CAST(? AS %1[])) WITH ORDINALITY AS t(v, n) ORDER BY n"_s.arg(
            Connection::postgresType(type)),
        binds, {ColumnType::Text},
        [&](QList<Value>&& row) { back << (row[0].isNull() ? u"<null>"_s : row[0].display()); });
    // The error becomes the only element of the list, so a failing comparison prints the server's
    // message, and a failure cannot pass for an empty array.
    if (code != Connection::Ok)
        back = QStringList{u"error: "_s + connection.errorText()};
    return back;
}

// Adds the values to binds as one array parameter and returns the form it took. Asking for binary
// is only a request: a value that does not fit makes the parameter a literal, which the caller
// sees from the returned kind. The binds must be empty on entry, because the first parameter is
// the one examined.
BoundTexts::Param::Kind sentAs(const QList<Value>& values, ColumnType type, bool binary, bool trim,
                               BoundTexts& binds)
{
    // The explicit return type makes the lambda hand out a reference into the list; plain auto
    // would copy each value.
    const auto element = [&](qsizetype k) -> const Value& { return values[k]; };
    if (binary)
        binds.addPostgresArray(values.size(), element, type, trim);
    else
        binds.addPostgresArrayLiteral(values.size(), element, trim);
    return binds[0].kind;
}

// Texts that mean something in an array literal, sent as one bound array, come back from
// the server as they were: quotes, backslashes, braces, commas, the word NULL, a null.
TEST_P(DatabaseTest, ArrayLiteralsReachPostgreSQLElementForElement)
{
    if (GetParam() != TestEngine::PostgreSQL)
        GTEST_SKIP() << "only PostgreSQL takes rows as arrays";
    // The decimal and the date at the end are not texts, yet travel in a text array; they have to
    // arrive in their plain spelling, so 1.50 is expected as 1.5.
    const QList<Value> values{u"a\"b"_s,          u"back\\slash\\"_s,
                              u"{x}"_s,           u"a,b"_s,
                              u"NULL"_s,          Value(),
                              u"  blank  "_s,     u"张三"_s,
                              u"\\\""_s,          *Decimal::parse(u"1.50"_s),
                              QDate(2026, 12, 14)};
    // Both forms are sent with and without trimming. Of these values only "  blank  " has outer
    // blanks, so it is the only one whose expected text depends on trim.
    for (const bool binary : {false, true}) {
        for (const bool trim : {false, true}) {
            SCOPED_TRACE(std::string(binary ? "binary, " : "literal, ") +
                         (trim ? "texts trimmed" : "as they are"));
            BoundTexts binds;
            EXPECT_EQ(sentAs(values, ColumnType::Text, binary, trim, binds),
                      binary ? BoundTexts::Param::Kind::Binary : BoundTexts::Param::Kind::Text);
            EXPECT_EQ(arrayElementsOnServer(connection(), binds, ColumnType::Text),
                      (QStringList{u"a\"b"_s, u"back\\slash\\"_s, u"{x}"_s, u"a,b"_s, u"NULL"_s, u"<null>"_s,
                                   trim ? u"blank"_s : u"  blank  "_s, u"张三"_s, u"\\\""_s, u"1.5"_s,
                                   u"2026-12-14"_s}));
        }
    }
}

// Every type the arrays carry reaches the server as the same values in its binary form as
// in the literal, which the server parses itself; a value without a binary form of the
// array's type sends the whole array as the literal.
TEST_P(DatabaseTest, BinaryArraysHoldWhatTheirLiteralsHold)
{
    if (GetParam() != TestEngine::PostgreSQL)
        GTEST_SKIP() << "only PostgreSQL takes rows as arrays";
    // value() throws when a text does not parse, so a mistyped test value stops the test and does
    // not slip in as a null.
    const auto dec = [](const char16_t* text) {
        return Value(Decimal::parse(QString::fromUtf16(text)).value());
    };
    const auto time = [](const char16_t* text) {
        return Value(TimeOfDay::parse(QString::fromUtf16(text)).value());
    };
    const auto at = [](const char16_t* text) {
        return Value(DateTime::parse(QString::fromUtf16(text)).value());
    };
    // Binary dates and timestamps count from 2000-01-01 in PostgreSQL, so the cases include that
    // day (0) and the day before it (-1). Its binary numerics hold groups of four decimal digits:
    // 100000000 is a 1 followed by two zero groups, and 0.00001 has an empty first group after the
    // point and 1000 in the second.
    const struct {
        const char* name;
        ColumnType type;
        // Null is an element like the others and does not force the literal. Neither does the
        // integer 7 among decimals, whereas a date given as text does, and then for the whole
        // array.
        QList<Value> values;
        // The server's spelling, element by element. A negative zero loses its sign, and a
        // fraction ends at its last non-zero digit.
        QStringList expected;
        // Whether the binary form is expected when it is asked for. An empty array still counts as
        // binary.
        bool binary;
    } cases[] = {
        {"bigint",
         ColumnType::Long,
         {0LL, -45LL, std::numeric_limits<long long>::max(), std::numeric_limits<long long>::min(), Value()},
         {u"0"_s, u"-45"_s, u"9223372036854775807"_s, u"-9223372036854775808"_s, u"<null>"_s},
         true},
        {"numeric",
         ColumnType::Decimal,
         {dec(u"0"), dec(u"1.50"), dec(u"-0.0001"), dec(u"12345678901.2345"), dec(u"100000000"),
          dec(u"0.00001"), dec(u"-12345.6789"), dec(u"-0.00"), Value(7LL), Value(),
          dec(u"-1234567890123456789012.123456789012")},
         {u"0"_s, u"1.5"_s, u"-0.0001"_s, u"12345678901.2345"_s, u"100000000"_s, u"0.00001"_s,
          u"-12345.6789"_s, u"0"_s, u"7"_s, u"<null>"_s, u"-1234567890123456789012.123456789012"_s},
         true},
        {"date",
         ColumnType::Date,
         {QDate(2026, 12, 14), QDate(2000, 1, 1), QDate(1999, 12, 31), QDate(2024, 2, 29), QDate(1, 1, 1),
          QDate(9999, 12, 31), Value()},
         {u"2026-12-14"_s, u"2000-01-01"_s, u"1999-12-31"_s, u"2024-02-29"_s, u"0001-01-01"_s,
          u"9999-12-31"_s, u"<null>"_s},
         true},
        {"time",
         ColumnType::Time,
         {time(u"00:00:00"), time(u"23:59:59.999999"), time(u"08:00:00"), time(u"12:34:56.5"), Value()},
         {u"00:00:00"_s, u"23:59:59.999999"_s, u"08:00:00"_s, u"12:34:56.5"_s, u"<null>"_s},
         true},
        {"timestamp",
         ColumnType::DateTime,
         {at(u"2026-12-14 10:20:30.123456"), at(u"1999-12-31 23:59:59"), at(u"2000-01-01 00:00:00"), Value()},
         {u"2026-12-14 10:20:30.123456"_s, u"1999-12-31 23:59:59"_s, u"2000-01-01 00:00:00"_s, u"<null>"_s},
         true},
        {"a date given as text",
         ColumnType::Date,
         {QDate(2026, 12, 14), u"2026-12-15"_s},
         {u"2026-12-14"_s, u"2026-12-15"_s},
         false},
        {"an empty array", ColumnType::Date, {}, {}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BoundTexts binary;
        EXPECT_EQ(sentAs(c.values, c.type, true, false, binary),
                  c.binary ? BoundTexts::Param::Kind::Binary : BoundTexts::Param::Kind::Text);
        BoundTexts literal;
        sentAs(c.values, c.type, false, false, literal);
        // The literal is checked against the expected texts first, and the binary form against the
        // literal. If only the second check fails, the fault lies in the binary encoding.
        const QStringList fromLiteral = arrayElementsOnServer(connection(), literal, c.type);
        EXPECT_EQ(fromLiteral, c.expected);
        EXPECT_EQ(arrayElementsOnServer(connection(), binary, c.type), fromLiteral);
    }
}

TEST_P(DatabaseTest, SchemaCreateTwiceKeepsTheRows)
{
    // The fixture's tables already exist, so the rows are in place before either run and both
    // calls have to leave existing tables alone.
    db->exec(u"INSERT INTO h_frt_tel (telno, telname) VALUES ('8001', 'A')"_s);
    db->exec(u"INSERT INTO sys_parameter (name, value) VALUES ('TELcode', 'TEL')"_s);
    for (int run = 1; run <= 2; ++run)
        ASSERT_TRUE(Schema::create(connection()))
            << "run " << run << ": " << connection().errorText().toStdString();
    EXPECT_EQ(db->count(u"SELECT COUNT(*) FROM h_frt_tel"_s), 1);
    EXPECT_EQ(db->scalar(u"SELECT value FROM sys_parameter WHERE name = 'TELcode'"_s), u"TEL"_s);
}

// Adds a grid filled with four known rows. The tests change it in memory, call update() and
// compare the table itself, ending the transaction themselves: rollback after a failed save,
// commit after a successful one.
class GridSaveTest : public DatabaseTest
{
  protected:
    void SetUp() override
    {
        DatabaseTest::SetUp();
        // A skip or fatal failure in the base SetUp only returns from that function, so it has to
        // be checked here before the database is used.
        if (IsSkipped() || HasFatalFailure())
            return;
        // Room 101 has two extensions, so the room alone does not identify a row. The tests count
        // on the grid showing these in the order given: row 1 is 101/8001 and row 3 is room 102.
        db->exec(u"INSERT INTO frt_roomtel (roomno, telno, lasttelno, acno) VALUES"
                 " ('101', '8001', 'x', 'A1'), ('101', '8002', NULL, 'A9'), ('102', '8102', NULL, NULL),"
                 " ('103', '8103', NULL, NULL)"_s);
        // The grid needs its connection before it can retrieve.
        grid.setTransObject(&connection());
        ASSERT_EQ(grid.retrieve(), 4) << grid.lastError().toStdString();
    }

    // Reads the database and not the grid, so it shows what was really written. The initial first
    // row appears as "101 8001 x A1 -".
    QString table()
    {
        return rows(
            u"SELECT roomno, telno, lasttelno, acno, lastTotal FROM frt_roomtel ORDER BY roomno, telno"_s);
    }

    DataStore grid{DataObjects::roomPhones()};
};

// The grid keeps every change until a save succeeds, so that after the failed save's
// ROLLBACK the next save writes them all, once.
TEST_P(GridSaveTest, FailedSaveKeepsEveryChangeForTheNextSave)
{
    const QString before = table();
    ASSERT_EQ(grid.setItem(1, u"lasttelno"_s, Value(u"13800000000"_s)), 1);
    // The grid's name for this column differs from the table's: the value set here is read back
    // from lastTotal.
    ASSERT_EQ(grid.setItem(1, u"lastteltotal"_s, Value(u"1.5"_s)), 1);
    ASSERT_EQ(grid.deleteRow(3), 1); // room 102
    // Extension 8201 is new, but 8103 already belongs to room 103, so room 202 is the row that the
    // unique index will reject. The values go to the row number that insertRow returns.
    for (const auto& [room, tel] : {std::pair{u"201"_s, u"8201"_s}, std::pair{u"202"_s, u"8103"_s}}) {
        const long row = grid.insertRow(0);
        grid.setItem(row, u"roomno"_s, Value(room));
        grid.setItem(row, u"telno"_s, Value(tel));
    }
    // Only the last row written breaks the rule: the delete, the update and the first
    // insert have been written when the save fails.
    db->exec(u"CREATE UNIQUE INDEX frt_roomtel_one_per_extension ON frt_roomtel (telno)"_s);

    EXPECT_EQ(grid.update(), -1);
    EXPECT_FALSE(grid.lastError().isEmpty());
    // The changes written before the failure must still count as unsaved, because the rollback is
    // about to remove them from the table.
    EXPECT_TRUE(grid.isModified());
    ASSERT_EQ(connection().rollback(), Connection::Ok);
    EXPECT_EQ(table(), before);

    // Nothing in the grid is edited between the two saves, so the second one has only the changes
    // it kept from the first.
    db->exec(u"DROP INDEX frt_roomtel_one_per_extension"_s);
    ASSERT_EQ(grid.update(), 1) << grid.lastError().toStdString();
    ASSERT_EQ(connection().commit(), Connection::Ok) << connection().errorText().toStdString();

    EXPECT_FALSE(grid.isModified());
    // Room 102 is gone, 101/8001 has both new values, and rooms 201 and 202 appear once each; a
    // change written twice or forgotten would alter this string.
    EXPECT_EQ(table(),
              u"101 8001 13800000000 A1 1.5;101 8002 - A9 -;103 8103 - - -;201 8201 - - -;202 8103 - - -"_s);
}

// Another workstation may change other columns of the row meanwhile; a save writes only the
// columns edited here, to the row the grid retrieved, even when its key was edited.
TEST_P(GridSaveTest, SaveWritesOnlyEditedColumnsOfTheRetrievedRow)
{
    // The key changes from 8001 to 8003, so the save has to look for the row under 8001, the value
    // it was retrieved with.
    ASSERT_EQ(grid.setItem(1, u"telno"_s, Value(u"8003"_s)), 1);
    ASSERT_EQ(grid.setItem(1, u"lasttelno"_s, Value(u"y"_s)), 1);
    // This happens behind the grid, which still holds A1. Were the save to write all columns, A2
    // would be overwritten.
    db->exec(u"UPDATE frt_roomtel SET acno = 'A2' WHERE telno = '8001'"_s);

    ASSERT_EQ(grid.update(), 1) << grid.lastError().toStdString();
    ASSERT_EQ(connection().commit(), Connection::Ok);

    EXPECT_EQ(table(), u"101 8002 - A9 -;101 8003 y A2 -;102 8102 - - -;103 8103 - - -"_s);
}

// A key column may be null in rows written by other programs: the save finds such a row by
// its null, and never takes another row for it.
TEST_P(GridSaveTest, RowsWithANullKeyAreUpdatedAndDeletedThemselves)
{
    // Together with the four rows from SetUp this makes seven. In SQL a comparison with "= NULL"
    // matches nothing, so these rows can only be found by a test for null.
    db->exec(u"INSERT INTO frt_roomtel (roomno, telno) VALUES (NULL, '8001'), ('101', NULL), (NULL, NULL)"_s);
    ASSERT_EQ(grid.retrieve(), 7) << grid.lastError().toStdString();
    // Looks the row up by its two keys, because the engines sort nulls to different ends and a
    // fixed row number would not hold on both. Rows count from 1, so 0 means not found.
    auto rowOf = [&](const Value& room, const Value& tel) {
        for (long r = 1; r <= grid.rowCount(); ++r)
            if (grid.getItem(r, u"roomno"_s) == room && grid.getItem(r, u"telno"_s) == tel)
                return r;
        return 0L;
    };
    ASSERT_EQ(grid.setItem(rowOf({}, u"8001"_s), u"lasttelno"_s, Value(u"n1"_s)), 1);
    ASSERT_EQ(grid.setItem(rowOf({}, {}), u"lasttelno"_s, Value(u"n2"_s)), 1);
    ASSERT_EQ(grid.deleteRow(rowOf(u"101"_s, {})), 1);

    ASSERT_EQ(grid.update(), 1) << grid.lastError().toStdString();
    ASSERT_EQ(connection().commit(), Connection::Ok);
    // COALESCE gives null keys a text to sort by, which makes the order the same on both engines.
    // Only 101 with the null extension has gone; 101/8001 and 101/8002, its nearest neighbours,
    // are untouched.
    EXPECT_EQ(rows(u"SELECT COALESCE(roomno, '-'), COALESCE(telno, '-'), lasttelno FROM frt_roomtel"
                   " ORDER BY 1, 2"_s),
              u"- - n2;- 8001 n1;101 8001 x;101 8002 -;102 8102 -;103 8103 -"_s);
}

TEST_P(DatabaseTest, SystemValueIsMinusOneWithoutItsRow)
{
    db->exec(u"INSERT INTO sys_parameter (name, value) VALUES ('TELcode', 'TEL')"_s);
    HostServices host(connection());
    // The preset text shows that a missing parameter leaves the caller's variable alone, so a
    // default put there beforehand survives the -1.
    QString value = u"kept"_s;
    EXPECT_EQ(host.readSystemParameter(u"NoSuchParameter"_s, value), -1);
    EXPECT_EQ(value, u"kept"_s);
    EXPECT_EQ(host.readSystemParameter(u"TELcode"_s, value), 1);
    EXPECT_EQ(value, u"TEL"_s);
}

TEST_P(DatabaseTest, ServerTimeIsReadAfreshInsideATransaction)
{
    // The insert opens a transaction, which is the point of the test: PostgreSQL's now() stays at
    // the transaction's start, so two readings by it would be equal.
    ASSERT_EQ(connection().execute(u"INSERT INTO sys_parameter (name, value) VALUES ('x', 'y')"_s, {}),
              Connection::Ok);
    HostServices host(connection());
    const DateTimeV first = host.serverTime();
    // The pause is long enough for the two readings to differ even if the clock is only read to
    // the millisecond.
    QThread::msleep(20);
    const DateTimeV second = host.serverTime();
    ASSERT_TRUE(first && second) << connection().errorText().toStdString();
    EXPECT_TRUE(*first < *second) << first->toString().toStdString() << " then "
                                  << second->toString().toStdString();
    // Asking for the time must not end the caller's unit of work.
    EXPECT_TRUE(connection().inTransaction());
}

// One call asks for many rooms, over several statements; each room is answered as its own
// lookup answers it: repeated, blank-padded and null rooms, rooms with no, one or several
// open accounts, and an open account whose acno is null.
TEST_P(DatabaseTest, OpenAccountsAnswerEachRoomAsItsOwnLookupWould)
{
    QStringList accounts;
    for (int r = 0; r < 250; ++r) {
        // Rooms divisible by 3 get no account. The others get two open ones and one that is
        // checked out; the closed "-0" would sort first if the checkout filter were missing. The
        // expected "-a" account is stored under a room with a leading blank, so it is found only
        // if both sides are trimmed.
        if (r % 3 != 0)
            accounts << u"('A%1-b', 'r%1', '0'), ('A%1-a', ' r%1', '0'), ('A%1-0', 'r%1', '1')"_s.arg(r);
        if (r % 3 == 1)
            accounts << u"(NULL, 'r%1', '0')"_s.arg(r); // sorted first on SQLite, last on PostgreSQL
    }
    db->exec(u"INSERT INTO fcount (acno, room, checkout) VALUES "_s + accounts.join(u", "_s));
    QList<Text> rooms;
    // Room 7 is asked for with blanks around it, so the request has to be trimmed as well as the
    // stored room.
    for (int r = 0; r < 250; ++r)
        rooms << (r == 7 ? u" r7 "_s : u"r%1"_s.arg(r));
    // A null room, a repeated one, one that does not exist and an empty one bring the list to 254
    // requests.
    rooms << std::nullopt << u"r2"_s << u"nowhere"_s << u""_s;

    QList<OpenAccount> got;
    ASSERT_EQ(HotelDb(connection()).openAccounts(rooms, got), Connection::Ok)
        << connection().errorText().toStdString();
    // There is one answer for each request, in the order asked, also for repeated and null rooms;
    // the loop pairs them by index.
    ASSERT_EQ(got.size(), rooms.size());
    int found = 0;
    for (qsizetype i = 0; i < rooms.size(); ++i) {
        SCOPED_TRACE(rooms[i].value_or(u"<null>"_s).toStdString());
        QList<Value> one;
        // The reference answer, one room at a time. A null room makes the comparison null, so it
        // finds nothing.
        const int code = connection().selectInto(
            u"SELECT acno FROM fcount WHERE trim(room) = trim(?) AND checkout = '0' ORDER BY acno LIMIT 1"_s,
            {rooms[i]}, {ColumnType::Text}, one);
        ASSERT_NE(code, Connection::Error) << connection().errorText().toStdString();
        EXPECT_EQ(got[i].found, code == Connection::Ok);
        // A null acno has two meanings: no open account, or an open account whose number is null.
        // Only the found flag tells them apart.
        EXPECT_EQ(got[i].acno, code == Connection::Ok ? one[0].toText() : Text());
        found += got[i].found;
    }
    // Of the numbers 0 to 249, 84 are divisible by 3, which leaves 166 rooms with accounts.
    EXPECT_EQ(found, 166 + 1); // the rooms with open accounts, and r2 asked twice
}

// TEST_P bodies run only for suites that are instantiated, and a derived fixture does not inherit
// its base's instantiation, so each of the two needs its own line.
HOTELTEL_INSTANTIATE_DB(DatabaseTest);
HOTELTEL_INSTANTIATE_DB(GridSaveTest);

} // namespace
