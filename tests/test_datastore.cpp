#include "database/DataObject.h"
#include "database/DataStore.h"
#include "support/Queries.h"
#include "support/TestDb.h"

#include <algorithm>
#include <functional>
#include <gtest/gtest.h>
#include <ostream>

using namespace Qt::StringLiterals;

namespace
{

// A grid found by a text, a date and a time to the microsecond, with an exact amount and a
// timestamp: the types a joined save binds and, on PostgreSQL, casts. Two tables of it, one
// saved joined and one row by row, must end up alike.
class GridJoinedSaveTest : public DbTest
{
  protected:
    void SetUp() override
    {
        DbTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        const bool pg = GetParam() == TestEngine::PostgreSQL;
        // SQLite's NUMERIC affinity would round the 19-digit amount whichever way it is
        // saved; a text column keeps it there, as dates and times are kept.
        const QString columns =
            pg ? u"(code text, day date, at time(6), amount numeric, stamp timestamp(6), note text)"_s
               : u"(code TEXT, day TEXT, at TEXT, amount TEXT, stamp TEXT, note TEXT)"_s;
        for (const QString& t : {u"grid_a"_s, u"grid_b"_s})
            db->exec(u"CREATE TABLE "_s + t + columns);
        if (pg) {
            // Where two VALUES rows find one table row, a hash join lets the last win, as
            // the row-by-row save does, and a nested loop (a big table's plan) the first:
            // only the second shows a statement that joins them.
            db->exec(u"SET enable_hashjoin = off"_s);
            db->exec(u"SET enable_mergejoin = off"_s);
            db->exec(u"CREATE TABLE grid_statements (tab text PRIMARY KEY, n integer NOT NULL)"_s);
            db->exec(u"CREATE FUNCTION count_grid_statement() RETURNS trigger LANGUAGE plpgsql AS"
                     " $$ BEGIN UPDATE grid_statements SET n = n + 1 WHERE tab = TG_TABLE_NAME;"
                     " RETURN NULL; END $$"_s);
            for (const QString& t : {u"grid_a"_s, u"grid_b"_s}) {
                db->exec(u"INSERT INTO grid_statements VALUES ('%1', 0)"_s.arg(t));
                db->exec(u"CREATE TRIGGER %1_statements AFTER INSERT OR UPDATE OR DELETE ON %1"
                         " FOR EACH STATEMENT EXECUTE FUNCTION count_grid_statement()"_s.arg(t));
            }
        }
    }

    static DataObjectDef definition(const QString& table)
    {
        return {table,
                table,
                {
                    {u"code"_s, u"code"_s, ColumnType::Text, true},
                    {u"day"_s, u"day"_s, ColumnType::Date, true},
                    {u"at"_s, u"at"_s, ColumnType::Time, true},
                    {u"amount"_s, u"amount"_s, ColumnType::Decimal},
                    {u"stamp"_s, u"stamp"_s, ColumnType::DateTime},
                    {u"note"_s, u"note"_s, ColumnType::Text},
                },
                // The note orders rows that share a key, so both grids list them alike.
                u"code, day, at, note"_s,
                QString()};
    }

    // Row i of the seed, r001..r200, as a VALUES row.
    static QString seedRow(int i)
    {
        return u"('r%1', '2026-12-%2', '08:00:00.%3', '%4.%5', '2026-12-14 10:00:00.%3', 'n%1')"_s
            .arg(i, 3, 10, QLatin1Char('0'))
            .arg(1 + i % 28, 2, 10, QLatin1Char('0'))
            .arg(i, 6, 10, QLatin1Char('0'))
            .arg(i)
            .arg(i % 100, 2, 10, QLatin1Char('0'));
    }

    // 200 rows, then rows another program wrote: two with a null in the key and two that
    // share one key.
    void seed(const QString& table)
    {
        QStringList rows;
        for (int i = 1; i <= 200; ++i)
            rows << seedRow(i);
        rows << u"(NULL, '2026-12-01', '09:00:00', '1', NULL, 'null code')"_s
             << u"('x', NULL, '09:00:00', '2', NULL, 'null day')"_s
             << u"('dup', '2026-12-02', '10:00:00.500000', '3', NULL, 'dup 1')"_s
             << u"('dup', '2026-12-02', '10:00:00.500000', '4', NULL, 'dup 2')"_s;
        db->exec(u"INSERT INTO %1 (code, day, at, amount, stamp, note) VALUES "_s.arg(table) +
                 rows.join(u", "_s));
        if (GetParam() == TestEngine::PostgreSQL)
            db->exec(u"UPDATE grid_statements SET n = 0"_s);
    }

    // The table's rows, every value as the engine writes it as text, in one order; a
    // std::string, for which a failure shows the lines that differ.
    std::string dump(const QString& table)
    {
        const QString sql = u"SELECT code, CAST(day AS TEXT), CAST(at AS TEXT), CAST(amount AS TEXT),"
                            " CAST(stamp AS TEXT), note FROM %1 ORDER BY 1, 2, 3, 4, 5, 6"_s.arg(table);
        return rows(db->connection(), sql, u"-"_s).join(u'\n').toStdString();
    }

    // The grid's rows as its cells show them, sorted: what its table holds after a save.
    static std::string cells(const DataStore& grid)
    {
        QStringList rows;
        for (long r = 1; r <= grid.rowCount(); ++r) {
            QStringList row;
            for (int c = 0; c < grid.definition().columns.size(); ++c) {
                const Value v = grid.getItem(r, c);
                row << (v.isNull() ? u"-"_s : v.display());
            }
            rows << row.join(u'|');
        }
        rows.sort();
        return rows.join(u'\n').toStdString();
    }

    std::string tableCells(const DataObjectDef& def)
    {
        DataStore fresh(def);
        fresh.setTransObject(&db->connection());
        EXPECT_GE(fresh.retrieve(), 0) << fresh.lastError().toStdString();
        return cells(fresh);
    }

    int statements(const QString& table)
    {
        return db->count(u"SELECT n FROM grid_statements WHERE tab = '%1'"_s.arg(table));
    }

    static long rowOf(const DataStore& grid, const QString& code)
    {
        for (long r = 1; r <= grid.rowCount(); ++r)
            if (grid.getItem(r, 0) == Value(code))
                return r;
        ADD_FAILURE() << "no row " << code.toStdString();
        return 0;
    }

    // A new row's values; every third amount is 0.10, every third the 19-digit one.
    static void fillNew(DataStore& grid, long row, int k)
    {
        grid.setItem(row, u"code"_s, Value(u"new%1"_s.arg(k)));
        grid.setItem(row, u"day"_s, Value(u"2027-01-%1"_s.arg(1 + k % 28, 2, 10, QLatin1Char('0'))));
        grid.setItem(row, u"at"_s, Value(u"23:59:59.%1"_s.arg(999999 - k, 6, 10, QLatin1Char('0'))));
        const QString amounts[] = {u"0.10"_s, u"12345678901234567.89"_s, QString()};
        if (!amounts[k % 3].isEmpty())
            grid.setItem(row, u"amount"_s, Value(amounts[k % 3]));
        grid.setItem(row, u"stamp"_s, Value(u"2027-01-01 00:00:00.%1"_s.arg(k + 1, 6, 10, QLatin1Char('0'))));
        if (k % 5 != 0)
            grid.setItem(row, u"note"_s, Value(k % 5 == 1 ? QString(u""_s) : u"note %1"_s.arg(k)));
    }
};

TEST_P(GridJoinedSaveTest, JoinedSaveLeavesTheTableAsTheRowByRowSave)
{
    const struct {
        const char* name;
        std::function<void(DataStore&)> edit;
        // Rows that share a key, or a key edited into another row's, leave the table unlike
        // the grid, but as the row-by-row save left it.
        bool tableShowsGrid;
    } cases[] = {
        {"new rows",
         [](DataStore& g) {
             for (int k = 0; k < 150; ++k)
                 fillNew(g, g.insertRow(0), k);
         },
         true},
        {"every row changed in one column, as an account refresh",
         [](DataStore& g) {
             for (long r = 1; r <= g.rowCount(); ++r)
                 g.setItem(r, u"note"_s, Value(u"acno %1"_s.arg(r)));
         },
         false},
        {"deletes, runs of changes, null keys, shared and edited keys, new rows between",
         [](DataStore& g) {
             for (int i = 1; i <= 200; ++i) {
                 const long r = rowOf(g, u"r%1"_s.arg(i, 3, 10, QLatin1Char('0')));
                 if (i <= 70) {
                     g.setItem(r, u"amount"_s, Value(i % 2 ? u"0.10"_s : u"12345678901234567.89"_s));
                     g.setItem(r, u"stamp"_s,
                               Value(u"2026-12-31 23:59:59.%1"_s.arg(i, 6, 10, QLatin1Char('0'))));
                 } else if (i <= 150 && i % 7 != 0) {
                     g.setItem(r, u"note"_s, Value(u"changed %1"_s.arg(i)));
                 }
             }
             // r101 takes r102's key: r102's change, saved after it, then finds both rows.
             const long moved = rowOf(g, u"r101"_s);
             const long target = rowOf(g, u"r102"_s);
             for (const QString& column : {u"code"_s, u"day"_s, u"at"_s})
                 g.setItem(moved, column, g.getItem(target, column));
             for (long r = 1; r <= g.rowCount(); ++r)
                 if (g.getItem(r, u"code"_s).isNull() || g.getItem(r, u"code"_s) == Value(u"x"_s) ||
                     g.getItem(r, u"code"_s) == Value(u"dup"_s))
                     g.setItem(r, u"note"_s, Value(u"also %1"_s.arg(g.getItem(r, u"note"_s).display())));
             for (const QString& code : {u"r005"_s, u"r006"_s, u"r180"_s})
                 g.deleteRow(rowOf(g, code));
             for (int k = 0; k < 3; ++k)
                 fillNew(g, g.insertRow(rowOf(g, u"r040"_s)), 1000 + k);
             for (int k = 0; k < 90; ++k)
                 fillNew(g, g.insertRow(0), k);
         },
         false},
    };
    const DataObjectDef joinedDef = definition(u"grid_a"_s);
    const DataObjectDef plainDef = definition(u"grid_b"_s);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const QString& t : {u"grid_a"_s, u"grid_b"_s}) {
            db->exec(u"DELETE FROM "_s + t);
            seed(t);
        }
        const std::string before = dump(u"grid_a"_s);
        DataStore joined(joinedDef);
        DataStore plain(plainDef);
        plain.setRowsPerStatement(1);
        for (DataStore* g : {&joined, &plain}) {
            g->setTransObject(&db->connection());
            ASSERT_EQ(g->retrieve(), 204) << g->lastError().toStdString();
            c.edit(*g);
            ASSERT_EQ(g->update(), 1) << g->lastError().toStdString();
        }
        ASSERT_EQ(db->connection().commit(), Connection::Ok) << db->connection().errorText().toStdString();

        const std::string after = dump(u"grid_a"_s);
        EXPECT_NE(after, before);
        EXPECT_EQ(after, dump(u"grid_b"_s));
        if (c.tableShowsGrid) {
            EXPECT_EQ(tableCells(joinedDef), cells(joined));
        }
        if (GetParam() == TestEngine::PostgreSQL) {
            const int rowByRow = statements(u"grid_b"_s);
            EXPECT_GT(rowByRow, 100);
            EXPECT_LE(statements(u"grid_a"_s) * 5, rowByRow);
        }
    }
}

// A changed row that another workstation deleted fails the save where it did row by row,
// with every change still pending; once the row is back, the next save writes them all.
TEST_P(GridJoinedSaveTest, RowDeletedMeanwhileFailsTheSaveAndKeepsEveryChange)
{
    const DataObjectDef def = definition(u"grid_a"_s);
    for (const int rowsPerStatement : {64, 1}) {
        SCOPED_TRACE(rowsPerStatement);
        db->exec(u"DELETE FROM grid_a"_s);
        seed(u"grid_a"_s);
        DataStore grid(def);
        grid.setRowsPerStatement(rowsPerStatement);
        grid.setTransObject(&db->connection());
        ASSERT_EQ(grid.retrieve(), 204) << grid.lastError().toStdString();
        for (int i = 1; i <= 100; ++i)
            grid.setItem(rowOf(grid, u"r%1"_s.arg(i, 3, 10, QLatin1Char('0'))), u"note"_s,
                         Value(u"changed %1"_s.arg(i)));
        grid.deleteRow(rowOf(grid, u"r150"_s));
        for (int k = 0; k < 10; ++k)
            fillNew(grid, grid.insertRow(0), k);

        Connection other(u"other"_s);
        ASSERT_TRUE(other.connect(db->url())) << other.errorText().toStdString();
        ASSERT_EQ(other.execute(u"DELETE FROM grid_a WHERE code = ?"_s, {u"r080"_s}), Connection::Ok);
        ASSERT_EQ(other.commit(), Connection::Ok);
        const std::string meanwhile = dump(u"grid_a"_s);

        EXPECT_EQ(grid.update(), -1);
        EXPECT_EQ(grid.lastError(), u"grid_a: the row r080 is no longer in the table"_s);
        EXPECT_TRUE(grid.isModified());
        ASSERT_EQ(db->connection().rollback(), Connection::Ok);
        EXPECT_EQ(dump(u"grid_a"_s), meanwhile);

        ASSERT_EQ(other.execute(
                      u"INSERT INTO grid_a (code, day, at, amount, stamp, note) VALUES "_s + seedRow(80), {}),
                  Connection::Ok)
            << other.errorText().toStdString();
        ASSERT_EQ(other.commit(), Connection::Ok);

        ASSERT_EQ(grid.update(), 1) << grid.lastError().toStdString();
        ASSERT_EQ(db->connection().commit(), Connection::Ok) << db->connection().errorText().toStdString();
        EXPECT_FALSE(grid.isModified());
        EXPECT_EQ(tableCells(def), cells(grid));
    }
}

// The clerk's grid is saved by a store on another connection: every pending change travels
// (changed, new and deleted rows), and the outcome comes back in place, without a reset
// that would close an editor the clerk has open.
TEST_P(GridJoinedSaveTest, EditsAdoptedByAnotherConnectionsStoreAreSavedAndComeBackInPlace)
{
    const DataObjectDef def = definition(u"grid_a"_s);
    seed(u"grid_a"_s);
    DataStore shown(def);
    shown.setTransObject(&db->connection());
    ASSERT_EQ(shown.retrieve(), 204) << shown.lastError().toStdString();
    shown.setItem(rowOf(shown, u"r010"_s), u"note"_s, Value(u"changed"_s));
    shown.deleteRow(rowOf(shown, u"r020"_s));
    fillNew(shown, shown.insertRow(0), 1);
    shown.setRow(5);

    Connection other(u"other"_s);
    ASSERT_TRUE(other.connect(db->url())) << other.errorText().toStdString();
    DataStore saver(def);
    saver.setTransObject(&other);
    saver.adoptEdits(shown.edits());
    EXPECT_EQ(saver.rowCount(), 204);
    EXPECT_TRUE(saver.isModified());
    ASSERT_EQ(saver.update(), 1) << saver.lastError().toStdString();
    ASSERT_EQ(other.commit(), Connection::Ok) << other.errorText().toStdString();
    EXPECT_EQ(tableCells(def), cells(shown)) << "the table holds what the clerk's grid shows";

    int resets = 0;
    QObject::connect(&shown, &QAbstractItemModel::modelReset, [&resets] { ++resets; });
    shown.adoptEdits(saver.edits());
    EXPECT_EQ(resets, 0);
    EXPECT_FALSE(shown.isModified());
    EXPECT_EQ(shown.getRow(), 5) << "the clerk's place stays";
    EXPECT_EQ(tableCells(def), cells(shown));
    ASSERT_EQ(shown.update(), 1);
    EXPECT_EQ(tableCells(def), cells(shown)) << "nothing is written twice";
}

HOTELTEL_INSTANTIATE_DB(GridJoinedSaveTest);

// Rows another connection read are shown without a statement: grown at the end they are
// shown in place (the view keeps its place), otherwise they replace the grid.
TEST(GridShownRows, GrownRowsShowInPlaceAndOthersReplaceTheGrid)
{
    DataStore grid(DataObjects::liveCalls());
    const int columns = int(DataObjects::liveCalls().columns.size());
    auto call = [columns](const QString& telno) {
        QList<Value> values(columns);
        values[1] = Value(telno);
        return values;
    };
    int resets = 0;
    int inserted = 0;
    int changed = 0;
    QObject::connect(&grid, &QAbstractItemModel::modelReset, &grid, [&resets] { ++resets; });
    QObject::connect(&grid, &QAbstractItemModel::rowsInserted, &grid,
                     [&inserted](const QModelIndex&, int first, int last) { inserted += last - first + 1; });
    QObject::connect(&grid, &QAbstractItemModel::dataChanged, &grid, [&changed] { ++changed; });

    grid.showRows({call(QStringLiteral("8101"))}, {QStringLiteral("a")});
    grid.showRows({call(QStringLiteral("8101")), call(QStringLiteral("8102"))},
                  {QStringLiteral("a"), QStringLiteral("b")});
    grid.setRow(2);
    QList<Value> posted = call(QStringLiteral("8101"));
    posted[11] = Value(QStringLiteral("posted"));
    grid.showRows({posted, call(QStringLiteral("8102")), call(QStringLiteral("8103"))},
                  {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")});
    EXPECT_EQ(resets, 0);
    EXPECT_EQ(inserted, 3);
    EXPECT_EQ(changed, 1) << "only the changed row";
    EXPECT_EQ(grid.getRow(), 2);
    EXPECT_FALSE(grid.isModified()) << "shown rows are the table's";
    EXPECT_EQ(grid.getItem(1, 11), Value(QStringLiteral("posted")));
    EXPECT_EQ(grid.rowTag(3), QStringLiteral("c"));

    // The oldest row taken out: the rows no longer line up, so they replace the grid.
    grid.showRows({call(QStringLiteral("8102")), call(QStringLiteral("8103"))},
                  {QStringLiteral("b"), QStringLiteral("c")});
    EXPECT_EQ(resets, 1);
    EXPECT_EQ(grid.rowCount(), 2);
    EXPECT_EQ(grid.rowTag(1), QStringLiteral("b"));
    EXPECT_EQ(grid.getItem(2, 1), Value(QStringLiteral("8103")));
}

} // namespace
