#include "database/HotelDb.h"
#include "database/SchemaIndexes.h"
#include "sheet/TelSheet.h"
#include "support/Queries.h"
#include "support/Recording.h"
#include "support/TestDb.h"
#include "window/ChargeDetailsDialog.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QRegularExpression>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QTableView>
#include <QTemporaryDir>
#include <algorithm>
#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace
{
class LedgerListTest : public DbTest
{
  protected:
    bool pg() const { return GetParam() == TestEngine::PostgreSQL; }

    // Calls first..last into the ledger, made by the database itself: ids "c" and six
    // digits, `days` dates and `minutes` times of day repeating (ties for the id to break),
    // and of every 100 calls `postedOf100` posted, the rest spread over the other states.
    void fill(int first, int last, int days, int minutes, int postedOf100)
    {
        const QString state = u"CASE WHEN i % 100 < %1 THEN 'posted' ELSE CASE (i % 100 - %1) % 4"
                              " WHEN 0 THEN 'not_charged' WHEN 1 THEN 'pending' WHEN 2 THEN 'late'"
                              " ELSE 'uncertain' END END"_s.arg(postedOf100);
        const QString columns = u"INSERT INTO tel_posting (id, telno, teldate, teltime, teltotal, state)"_s;
        if (pg())
            db->exec(u"%1 SELECT 'c' || lpad(i::text, 6, '0'), '8' || (100 + i % 50), DATE '2024-01-01' +"
                     " (i % %2), make_time(10, i % %3, 0), 1.5, %4 FROM generate_series(%5, %6) AS i"_s
                         .arg(columns)
                         .arg(days)
                         .arg(minutes)
                         .arg(state)
                         .arg(first)
                         .arg(last));
        else
            db->exec(u"WITH RECURSIVE n(i) AS (SELECT %5 UNION ALL SELECT i + 1 FROM n WHERE i < %6)"
                     " %1 SELECT 'c' || substr('000000' || i, -6), '8' || (100 + i % 50), date('2024-01-01', "
                     "'+' ||"
                     " (i % %2) || ' days'), '10:' || substr('0' || (i % %3), -2) || ':00', 1.5, %4 FROM n"_s
                         .arg(columns)
                         .arg(days)
                         .arg(minutes)
                         .arg(state)
                         .arg(first)
                         .arg(last));
    }
    void addCall(const QString& id, const QString& date, const QString& time, const QString& state)
    {
        const auto literal = [](const QString& v) { return v.isEmpty() ? u"NULL"_s : u"'"_s + v + u"'"_s; };
        db->exec(u"INSERT INTO tel_posting (id, telno, teldate, teltime, teltotal, state)"
                 " VALUES ('%1', '8101', %2, %3, 2.0, '%4')"_s.arg(id, literal(date), literal(time), state));
    }

    // The list as the clerk must see it, worked out here from every ledger row: the dated
    // calls by date, time and id, the newest first, then the undated ones by id.
    QStringList expected(LedgerList list, const QString& leaveOutYear = {})
    {
        QStringList states{u"pending"_s, u"late"_s, u"uncertain"_s};
        if (list == LedgerList::Unsettled)
            states << u"not_charged"_s;
        struct Row {
            QString id, date, time;
        };
        QList<Row> dated, undated;
        for (const QString& r :
             rows(db->connection(),
                  u"SELECT id, CAST(teldate AS TEXT), CAST(teltime AS TEXT), state FROM tel_posting"_s)) {
            const QStringList f = r.split(u'|');
            if (!states.contains(f[3]) || (!leaveOutYear.isEmpty() && f[1].startsWith(leaveOutYear)))
                continue;
            (f[1].isEmpty() || f[2].isEmpty() ? undated : dated).append({f[0], f[1], f[2]});
        }
        std::sort(dated.begin(), dated.end(), [](const Row& a, const Row& b) {
            return std::tie(a.date, a.time, a.id) > std::tie(b.date, b.time, b.id);
        });
        std::sort(undated.begin(), undated.end(), [](const Row& a, const Row& b) { return a.id > b.id; });
        QStringList ids;
        for (const Row& r : dated + undated)
            ids << r.id;
        return ids;
    }

    // Reads the list a page at a time; `between` runs after each page but the last. Every
    // page but the last is full.
    QStringList pageThrough(LedgerList list, int pageSize, const std::function<void(int)>& between = {})
    {
        HotelDb hotel(db->connection());
        LedgerListPosition position;
        QStringList ids;
        for (int page = 0;; ++page) {
            QList<LedgerCall> calls;
            EXPECT_EQ(hotel.ledgerListPage(list, pageSize, position, calls), Connection::Ok)
                << hotel.lastError().toStdString();
            for (const LedgerCall& c : std::as_const(calls))
                ids << c.id;
            if (calls.size() < pageSize || page > 100000)
                return ids;
            if (between)
                between(page);
        }
    }
};

// Whatever the page size, the pages together are the list: each call once, newest first,
// with ties of date and time broken by id and the calls without a date or time last.
TEST_P(LedgerListTest, PagesTogetherHoldEveryCallOnceNewestFirst)
{
    fill(1, 300, 4, 5, 40);
    addCall(u"u000001"_s, {}, u"09:00:00"_s, u"pending"_s);
    addCall(u"u000002"_s, u"2024-01-02"_s, {}, u"not_charged"_s);
    addCall(u"u000003"_s, {}, {}, u"late"_s);
    addCall(u"u000004"_s, {}, {}, u"posted"_s);
    for (LedgerList list : {LedgerList::Waiting, LedgerList::Unsettled}) {
        const QStringList want = expected(list);
        ASSERT_GT(want.size(), 100);
        for (int pageSize : {1, 7, 50, int(want.size()), int(want.size()) + 1})
            EXPECT_EQ(pageThrough(list, pageSize), want) << "list " << int(list) << ", pages of " << pageSize;
    }
}

// Calls stored and settled while the clerk reads page by page: a call settled before its
// page comes is not listed, an older call that arrives late (or one tied with the last call
// shown) is listed once in its place, a newer one waits for the list to be read again, and
// nothing is listed twice.
TEST_P(LedgerListTest, CallsStoredOrSettledBetweenPagesNeitherRepeatNorShift)
{
    fill(1, 120, 3, 4, 20);
    const QStringList before = expected(LedgerList::Unsettled);
    const int pageSize = 10;
    QString settledUnlisted;
    const QStringList listed = pageThrough(LedgerList::Unsettled, pageSize, [&](int page) {
        if (page != 0)
            return;
        const QString lastShown = before[pageSize - 1];
        const QStringList f =
            rows(db->connection(), u"SELECT CAST(teldate AS TEXT), CAST(teltime AS TEXT) FROM"
                                   " tel_posting WHERE id = '%1'"_s.arg(lastShown))
                .value(0)
                .split(u'|');
        addCall(u"c000000"_s, f[0], f[1], u"pending"_s); // tied, a smaller id: after the last shown
        addCall(u"n000001"_s, u"2030-01-01"_s, u"10:00:00"_s, u"pending"_s);
        addCall(u"o000001"_s, u"2020-01-01"_s, u"10:00:00"_s, u"not_charged"_s);
        settledUnlisted = before[pageSize + 3];
        db->exec(u"UPDATE tel_posting SET state = 'posted' WHERE id IN ('%1', '%2')"_s.arg(settledUnlisted,
                                                                                           before[2]));
    });
    ASSERT_EQ(listed.mid(0, pageSize), before.mid(0, pageSize));
    QStringList rest = expected(LedgerList::Unsettled);
    rest.removeAll(u"n000001"_s);
    for (const QString& id : before.mid(0, pageSize))
        rest.removeAll(id);
    EXPECT_EQ(listed.mid(pageSize), rest);
    EXPECT_EQ(listed.count(u"c000000"_s), 1);
    EXPECT_EQ(listed.count(u"o000001"_s), 1);
    EXPECT_FALSE(listed.contains(settledUnlisted));
    EXPECT_FALSE(listed.contains(u"n000001"_s));
    QStringList once = listed;
    EXPECT_EQ(once.removeDuplicates(), 0);
}

// Two importers, real hotel-tel processes at once, store and post calls while the clerk is
// between pages: their older calls are listed once each in their places, their newer ones
// wait for the list to be read again, and no call is listed twice.
TEST_P(LedgerListTest, ImportersAtOnceBetweenPagesLeaveEveryPageWhole)
{
    fill(1, 200, 3, 6, 30);
    ASSERT_EQ(db->connection().commit(), Connection::Ok);
    QTemporaryDir folder;
    QFile calls(QDir(folder.path()).filePath(u"hoteltxt.txt"_s));
    ASSERT_TRUE(calls.open(QIODevice::WriteOnly));
    for (int k = 0; k < 40; ++k)
        calls.write(u"S%1 8101 guest T01 %2 08:%3:01 00:01:30 LOCAL 6234%1 0.30 0.50 - E\r\n"_s
                        .arg(k, 4, 10, QChar(u'0'))
                        .arg(k % 2 ? u"2023-12-31"_s : u"2030-01-01"_s)
                        .arg(k, 2, 10, QChar(u'0'))
                        .toUtf8());
    calls.close();
    const int pageSize = 25;
    const QStringList firstPage = expected(LedgerList::Unsettled).mid(0, pageSize);
    const QStringList listed = pageThrough(LedgerList::Unsettled, pageSize, [&](int page) {
        if (page != 1)
            return;
        QList<QProcess*> importers;
        for (int i = 0; i < 2; ++i) {
            auto* p = new QProcess;
            p->setWorkingDirectory(folder.path());
            p->start(QStringLiteral(HOTELTEL_BINARY),
                     {u"service"_s, u"--once"_s, u"--post"_s, u"--db"_s, db->url()});
            importers << p;
        }
        for (QProcess* p : std::as_const(importers)) {
            EXPECT_TRUE(p->waitForFinished(120000));
            EXPECT_NE(p->exitCode(), 1) << p->readAllStandardError().toStdString();
            delete p;
        }
    });
    ASSERT_EQ(db->count(u"SELECT COUNT(*) FROM tel_posting WHERE telsno LIKE '6234%'"_s), 40);
    ASSERT_EQ(listed.mid(0, pageSize), firstPage);
    QStringList rest = expected(LedgerList::Unsettled, u"2030"_s);
    for (const QString& id : firstPage)
        rest.removeAll(id);
    EXPECT_EQ(listed.mid(pageSize), rest);
    EXPECT_EQ(rows(db->connection(), u"SELECT COUNT(*) FROM tel_posting WHERE teldate < '2024-01-01'"_s),
              QStringList{u"20"_s});
}

// The engine's plan of each list's page, of the counts and of the cycle's summary reads a
// range of the index made for it: never the whole ledger, never a sort of all its open calls.
// The posting's last read takes the oldest waiting calls and the summary in one statement:
// each part as its own statement reads it, in its order, whatever the page's size, with
// ties of import time, calls never imported at a known time and reasons in the clerk's words.
TEST_P(LedgerListTest, PendingPageWithSummaryReadsAsTheTwoStatementsApart)
{
    fill(1, 240, 3, 7, 30);
    for (const int day : {0, 1, 2})
        db->exec(
            u"UPDATE tel_posting SET imported_at = '2024-02-0%1 08:00:00'"
            " WHERE CAST(substr(id, 2) AS INTEGER) % 5 <> 0 AND CAST(substr(id, 2) AS INTEGER) % 3 = %2"_s
                .arg(3 - day)
                .arg(day));
    db->exec(u"UPDATE tel_posting SET reason = '分机 8101 的对应表读取失败：timeout' WHERE id LIKE '%3'"_s);
    db->exec(u"UPDATE tel_posting SET reason = 'a reason' WHERE id LIKE '%7' AND state = 'late'"_s);
    const qsizetype pendingCount =
        rows(db->connection(), u"SELECT id FROM tel_posting WHERE state = 'pending'"_s).size();
    ASSERT_GT(pendingCount, 9);
    HotelDb hotel(db->connection());
    QList<WaitingGroup> apartSummary;
    ASSERT_EQ(hotel.waitingSummary(apartSummary), Connection::Ok) << hotel.lastError().toStdString();
    ASSERT_GT(apartSummary.size(), 4);
    const auto groupsOf = [](const QList<WaitingGroup>& groups) {
        QStringList out;
        for (const WaitingGroup& g : groups)
            out << u"%1|%2|%3"_s.arg(g.state, g.reason).arg(g.calls);
        return out;
    };
    for (const int limit : {1, 9, 40, 1000}) {
        SCOPED_TRACE(limit);
        QStringList apart;
        ASSERT_EQ(hotel.pendingCalls(limit,
                                     [&](const QString& id, CallValues&& call) {
                                         QStringList values{id};
                                         for (const Value& v : call)
                                             values << v.display();
                                         apart << values.join(u'|');
                                     }),
                  Connection::Ok);
        QStringList together;
        QList<WaitingGroup> summary;
        ASSERT_EQ(hotel.pendingCallsAndWaitingSummary(
                      limit,
                      [&](const QString& id, CallValues&& call) {
                          QStringList values{id};
                          for (const Value& v : call)
                              values << v.display();
                          together << values.join(u'|');
                      },
                      summary),
                  Connection::Ok)
            << hotel.lastError().toStdString();
        EXPECT_EQ(together, apart);
        EXPECT_EQ(together.size(), std::min<qsizetype>(limit, pendingCount));
        EXPECT_EQ(groupsOf(summary), groupsOf(apartSummary));
    }
}

TEST_P(LedgerListTest, ListsCountsAndSummaryReadTheirIndexes)
{
    fill(1, 40000, 400, 60, 95);
    addCall(u"u000001"_s, {}, {}, u"late"_s);
    db->exec(pg() ? u"ANALYZE tel_posting"_s : u"ANALYZE"_s);
    HotelDb hotel(db->connection());
    LedgerListPosition after;
    ASSERT_EQ(hotel.ledgerListPositionAfter(expected(LedgerList::Unsettled).value(500), after),
              Connection::Ok);
    LedgerListPosition undated;
    undated.undated = true;
    struct Statement {
        QString what, sql, index;
        QList<Value> binds;
        bool sortAllowed = false;
    };
    QList<Statement> statements;
    for (LedgerList list : {LedgerList::Waiting, LedgerList::Unsettled}) {
        const QString index =
            list == LedgerList::Waiting ? u"tel_posting_waiting"_s : u"tel_posting_unsettled"_s;
        for (const auto& [what, position] :
             {std::pair{u"first page"_s, LedgerListPosition{}}, std::pair{u"next page"_s, after}}) {
            Statement s{what + u" of "_s + index, {}, index, {}};
            s.sql = hotel.ledgerListStatement(list, position, 200, s.binds);
            statements << s;
        }
        Statement s{u"undated page of "_s + index, {}, u"tel_posting_"_s, {}};
        s.sql = hotel.ledgerListStatement(list, undated, 200, s.binds);
        s.sortAllowed = true;
        statements << s;
    }
    statements << Statement{u"waiting count"_s, HotelDb::waitingCountStatement(), u"tel_posting_"_s, {10000}}
               << Statement{u"not-charged count"_s,
                            HotelDb::notChargedCountStatement(),
                            u"tel_posting_"_s,
                            {10000}};
    // A handful of groups: sorting them costs nothing.
    statements << Statement{
        u"waiting summary"_s, HotelDb::waitingSummaryStatement(), u"tel_posting_"_s, {}, true};

    for (const Statement& s : std::as_const(statements)) {
        QString sql = s.sql;
        for (const Value& v : s.binds) {
            const qsizetype at = sql.indexOf(u'?');
            ASSERT_GE(at, 0) << s.what.toStdString();
            const QString literal =
                v.type() == ColumnType::Long ? v.display() : u"'"_s + v.display() + u"'"_s;
            sql.replace(at, 1, literal);
        }
        const QString plan =
            rows(db->connection(), (pg() ? u"EXPLAIN "_s : u"EXPLAIN QUERY PLAN "_s) + sql).join(u'\n');
        SCOPED_TRACE(s.what.toStdString() + "\n" + plan.toStdString());
        EXPECT_TRUE(plan.contains(s.index)) << "not read through " << s.index.toStdString();
        EXPECT_FALSE(plan.contains(u"Seq Scan"_s));
        EXPECT_FALSE(QRegularExpression(u"SCAN tel_posting($|\\n)"_s).match(plan).hasMatch());
        if (!s.sortAllowed) {
            EXPECT_FALSE(plan.contains(u"TEMP B-TREE"_s));
            EXPECT_FALSE(QRegularExpression(u"(^|\\s)Sort( |$)"_s).match(plan).hasMatch());
        }
    }
}

// A hotel upgraded without init-db yet keeps importing: a list index is not one the import
// needs, and init-db's plan builds it again.
TEST_P(LedgerListTest, AMissingListIndexLeavesTheImportGoingAndIsBuiltAgain)
{
    for (const QString& name :
         {u"tel_posting_waiting"_s, u"tel_posting_unsettled"_s, u"tel_posting_waiting_reason"_s}) {
        db->exec(u"DROP INDEX "_s + name);
        EXPECT_TRUE(SchemaIndexes::missingForImport(db->connection()).isEmpty()) << name.toStdString();
        QList<SchemaIndexes::PlannedBuild> builds;
        QString error;
        ASSERT_TRUE(SchemaIndexes::plan(db->connection(), builds));
        ASSERT_EQ(builds.size(), 1);
        EXPECT_EQ(builds[0].name, name);
        ASSERT_TRUE(SchemaIndexes::build(db->connection(), builds, SchemaIndexes::Build::Online, error))
            << error.toStdString();
        ASSERT_EQ(db->connection().commit(), Connection::Ok);
        ASSERT_TRUE(SchemaIndexes::plan(db->connection(), builds));
        EXPECT_TRUE(builds.isEmpty()) << name.toStdString();
    }
}

// The clerk's list opens on its first page of 200 and reads the next as the list is
// scrolled to its end, until every call is shown.
TEST_P(LedgerListTest, DetailsDialogShowsTheFirstPageAndReadsMoreOnScroll)
{
    fill(1, 450, 5, 30, 0);
    RecordingNotice notice;
    TelSheet sheet(db->connection(), notice);
    ChargeDetailsDialog dialog(sheet);
    dialog.show();
    // Each page arrives from the dialog's thread of reads; the view then lays its rows out.
    const auto pageShown = [&dialog] {
        const bool read = dialog.waitForReads();
        QCoreApplication::processEvents();
        return read;
    };
    ASSERT_TRUE(pageShown());
    ASSERT_EQ(dialog.model()->rowCount(), 200) << dialog.summary()->text().toStdString();
    EXPECT_TRUE(dialog.summary()->text().contains(u"下面列出最近的 200 条，向下滚动列出更早的。"_s))
        << dialog.summary()->text().toStdString();
    for (int expectedRows : {400, 450}) {
        QScrollBar* bar = dialog.view()->verticalScrollBar();
        bar->setValue(bar->maximum());
        QCoreApplication::processEvents();
        ASSERT_TRUE(pageShown());
        EXPECT_EQ(dialog.model()->rowCount(), expectedRows);
    }
    EXPECT_FALSE(dialog.summary()->text().contains(u"向下滚动"_s)) << dialog.summary()->text().toStdString();
    EXPECT_TRUE(dialog.summary()->text().startsWith(u"待计费 338 条，未计费 112 条。"_s))
        << dialog.summary()->text().toStdString();
    QStringList shown;
    for (int row = 0; row < dialog.model()->rowCount(); ++row)
        shown << dialog.idOf(row);
    EXPECT_EQ(shown, expected(LedgerList::Unsettled));
}

// `clerk list` hands out the list in parts: each ends by naming the id to go on --after,
// and the parts together are the whole list; an unknown id is said to be unknown.
TEST_P(LedgerListTest, ClerkListGoesOnAfterTheLastIdListed)
{
    fill(1, 40, 3, 4, 50);
    ASSERT_EQ(db->connection().commit(), Connection::Ok);
    const auto clerk = [&](const QStringList& args) {
        QProcess p;
        p.start(QStringLiteral(HOTELTEL_BINARY),
                QStringList{u"clerk"_s, u"list"_s} + args + QStringList{u"--db"_s, db->url()});
        EXPECT_TRUE(p.waitForFinished(60000));
        return std::tuple{p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()),
                          QString::fromUtf8(p.readAllStandardError())};
    };
    for (LedgerList list : {LedgerList::Waiting, LedgerList::Unsettled}) {
        const QStringList common = list == LedgerList::Unsettled ? QStringList{u"--all"_s} : QStringList{};
        QStringList ids;
        QStringList args = common + QStringList{u"--limit"_s, u"4"_s};
        for (int part = 0; part < 100; ++part) {
            const auto [code, out, err] = clerk(args);
            ASSERT_EQ(code, 0) << err.toStdString();
            QStringList lines = out.split(u'\n', Qt::SkipEmptyParts);
            lines.removeFirst();
            EXPECT_LE(lines.size(), 4);
            for (const QString& l : std::as_const(lines))
                ids << l.section(u'\t', 0, 0);
            const QRegularExpressionMatch more = QRegularExpression(u"more with --after (\\S+)"_s).match(err);
            if (!more.hasMatch())
                break;
            EXPECT_EQ(more.captured(1), ids.constLast());
            args = common + QStringList{u"--limit"_s, u"4"_s, u"--after"_s, more.captured(1)};
        }
        EXPECT_EQ(ids, expected(list));
        const auto [code, out, err] = clerk(common + QStringList{u"--limit"_s, u"0"_s});
        EXPECT_EQ(out.count(u'\n') - 1, expected(list).size()) << err.toStdString();
    }
    EXPECT_EQ(std::get<0>(clerk({u"--after"_s, u"nosuchcall"_s})), 2);
}
} // namespace

HOTELTEL_INSTANTIATE_DB(LedgerListTest);
