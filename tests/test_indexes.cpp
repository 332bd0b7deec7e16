/*
 * Runs the hotel-tel binary as a child process against a test database whose indexes were dropped
 * or left invalid, and judges it by exit code, output and what the database then holds. The test's
 * own connection first damages the schema and adds any rows needed. HotelFolder then supplies the
 * working directory and the database URL for the child, and Finished carries the result back. Both
 * processes share one database, so a test can count rows and look up indexes between runs. The
 * order matters: indexes are dropped before the bulk fills, and the damage is done before the
 * child starts.
 */
#include "support/TestDb.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace
{

struct Finished {
    // Stays -1 when the process crashed or ran out of time, which matches none of the codes the
    // tests expect (0, 1, 2 and 64).
    int exitCode = -1;
    QString out;
    QString err;
};

// The program as a server runs it on the test's database: no display, in a hotel's folder
// that holds one call.
class HotelFolder
{
  public:
    explicit HotelFolder(const QString& url) : m_url(url)
    {
        // The file closes with the constructor's scope, so the line is flushed before a child can
        // be started. EXPECT is used because gtest's ASSERT macros cannot return from a
        // constructor.
        QFile f(m_dir.filePath(u"hoteltxt.txt"_s));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("S000001 8101 guest T01 2024-03-05 08:00:01 00:01:30 LOCAL 62345678 0.30 0.01 - E\r\n");
    }
    void writeIni(const QByteArray& wTelLines)
    {
        QFile f(m_dir.filePath(u"tavro.ini"_s));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The caller supplies the line ends of its settings. Call this before start(), so that the
        // child finds the file in its working directory.
        f.write("[W_TEL]\r\n" + wTelLines);
    }
    void start(QProcess& p, QStringList arguments) const
    {
        // Only the display variables are taken out; the child inherits the rest of the
        // environment.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
            env.remove(QString::fromLatin1(name));
        p.setProcessEnvironment(env);
        p.setWorkingDirectory(m_dir.path());
        // The argument list was taken by value, so adding --db leaves the caller's list alone.
        p.start(QStringLiteral(HOTELTEL_BINARY), arguments << u"--db"_s << m_url);
        // A child that reads standard input meets end of file instead of waiting for it.
        p.closeWriteChannel();
    }
    static Finished finish(QProcess& p)
    {
        // waitForFinished() also returns false for a process that has already ended, so the state
        // is asked first. The wait is at most three minutes.
        if ((p.state() != QProcess::NotRunning && !p.waitForFinished(180'000)) ||
            p.exitStatus() != QProcess::NormalExit)
            return {-1, {}, u"did not finish"_s};
        return {p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()),
                QString::fromUtf8(p.readAllStandardError())};
    }
    Finished run(const QStringList& arguments) const
    {
        QProcess p;
        start(p, arguments);
        return finish(p);
    }

  private:
    // Deleted together with this object, so a HotelFolder must outlive any process started in it.
    QTemporaryDir m_dir;
    QString m_url;
};

class IndexCheckTest : public DbTest
{
};

// Without the duplicate check's and the ledger's indexes every line would read the whole
// history: the service refuses, names them and init-db, and imports once init-db ran.
TEST_P(IndexCheckTest, MissingIndexesAreNamedAndInitDbAddsThem)
{
    const QStringList dropped{u"h_frt_tel_call"_s, u"h_frt_tel_time"_s, u"tel_posting_state"_s,
                              u"fcount_open_accounts"_s};
    for (const QString& name : dropped)
        db->exec(u"DROP INDEX "_s + name);
    HotelFolder hotel(db->url());

    const Finished refused = hotel.run({u"service"_s, u"--once"_s});
    EXPECT_EQ(refused.exitCode, 1) << refused.err.toStdString();
    for (const QString& name : dropped)
        EXPECT_TRUE(refused.err.contains(name)) << name.toStdString() << ": " << refused.err.toStdString();
    EXPECT_TRUE(refused.err.contains(u"hotel-tel init-db"_s)) << refused.err.toStdString();
    // The refusal has to come before the first row is stored, not partway through the file.
    EXPECT_EQ(db->count(u"SELECT COUNT(*) FROM h_frt_tel"_s), 0);
    const Finished status = hotel.run({u"status"_s});
    EXPECT_EQ(status.exitCode, 2);
    EXPECT_TRUE((status.out + status.err).contains(u"lacks the indexes tel_posting_state, h_frt_tel_call"_s))
        << status.out.toStdString() << status.err.toStdString();

    const Finished init = hotel.run({u"init-db"_s});
    ASSERT_EQ(init.exitCode, 0) << init.err.toStdString();
    // Same folder and same call file as the refused run: the count going from 0 to 1 shows that
    // the refusal did not use up the call.
    const Finished imported = hotel.run({u"service"_s, u"--once"_s});
    EXPECT_EQ(imported.exitCode, 0) << imported.err.toStdString();
    EXPECT_EQ(db->count(u"SELECT COUNT(*) FROM h_frt_tel"_s), 1);
}

// gtest runs no TEST_P body until its suite is instantiated.
HOTELTEL_INSTANTIATE_DB(IndexCheckTest);

class PostgresIndexBuildTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        db = std::make_unique<TestDb>(TestEngine::PostgreSQL);
        if (!db->ok()) {
            // Where CI is "true" a missing database fails the test, elsewhere it skips it. Either
            // way gtest does not enter the test body.
            if (qEnvironmentVariable("CI") != QLatin1String("true"))
                GTEST_SKIP() << "PostgreSQL not available: " << db->skipReason().toStdString();
            FAIL() << "database not available: " << db->skipReason().toStdString();
        }
    }
    QString validity(const QString& index)
    {
        // Gives for example "valid" or "invalid unique". to_regclass yields NULL for an unknown
        // name, so a missing index matches no row.
        return db->scalar(u"SELECT CASE WHEN x.indisvalid THEN 'valid' ELSE 'invalid' END ||"
                          " CASE WHEN x.indisunique THEN ' unique' ELSE '' END"
                          " FROM pg_index x WHERE x.indexrelid = to_regclass('"_s +
                          index + u"')"_s);
    }
    std::unique_ptr<TestDb> db;
};

// A CONCURRENTLY build that failed leaves an invalid index of the name: the start-up check
// counts it as missing, and init-db drops it and builds the index anew.
TEST_F(PostgresIndexBuildTest, AnInvalidLeftoverIsFoundAndRebuilt)
{
    db->exec(u"DROP INDEX h_frt_tel_call"_s);
    // Two equal calls, so that the unique build below must fail on the duplicate.
    db->exec(u"INSERT INTO h_frt_tel (telno, teldate, teltime) VALUES ('8101', '2024-03-01', '08:00:00'),"
             " ('8101', '2024-03-01', '08:00:00')"_s);
    ASSERT_EQ(db->connection().executeDirect(u"CREATE UNIQUE INDEX CONCURRENTLY h_frt_tel_call ON h_frt_tel"
                                             " (trim(telno), teldate, teltime)"_s),
              Connection::Error);
    // The error alone would not prove a leftover, since a statement refused outright also fails
    // but leaves no index.
    ASSERT_EQ(validity(u"h_frt_tel_call"_s), u"invalid unique"_s);
    HotelFolder hotel(db->url());

    const Finished refused = hotel.run({u"service"_s, u"--once"_s});
    EXPECT_EQ(refused.exitCode, 1) << refused.err.toStdString();
    EXPECT_TRUE(refused.err.contains(u"h_frt_tel_call (invalid)"_s)) << refused.err.toStdString();

    const Finished init = hotel.run({u"init-db"_s});
    ASSERT_EQ(init.exitCode, 0) << init.err.toStdString();
    EXPECT_TRUE(init.out.contains(u"invalid"_s)) << init.out.toStdString();
    // No " unique" here: the rebuilt index accepts the two equal calls that broke the first build.
    EXPECT_EQ(validity(u"h_frt_tel_call"_s), u"valid"_s);
    EXPECT_EQ(hotel.run({u"service"_s, u"--once"_s}).exitCode, 0);
}

// While init-db builds the history's indexes on a large history, another connection's
// inserts into h_frt_tel keep going through, each in a moment; a build longer than the
// statement timeout is not cut off.
TEST_F(PostgresIndexBuildTest, WritersAreNotBlockedWhileInitDbBuilds)
{
    db->exec(u"DROP INDEX h_frt_tel_call"_s);
    db->exec(u"DROP INDEX h_frt_tel_time"_s);
    // Integer division puts 2000 calls on each date. Call 90000 gets extension 8000, date
    // 2020-02-15 (45 days on) and time 01:00:00 (90000 - 86400 = 3600 seconds).
    db->exec(
        u"INSERT INTO h_frt_tel (starttel, telno, telname, teldate, teltime, teltotal)"
        " SELECT 'S' || i, (8000 + i % 400)::text, 'guest', DATE '2020-01-01' + i / 2000,"
        " TIME '00:00' + (i % 86400) * INTERVAL '1 second', 0.01 FROM generate_series(1, 2500000) AS i"_s);
    db->exec(u"ANALYZE h_frt_tel"_s);
    HotelFolder hotel(db->url());
    hotel.writeIni("TELdbstatementtimeout=1\r\n");
    // Declared after the folder, so it is destroyed before the directory is removed.
    QProcess init;
    hotel.start(init, {u"init-db"_s});
    ASSERT_TRUE(init.waitForStarted());

    Connection& writer = db->connection();
    qint64 longestMs = 0;
    int inserted = 0;
    QElapsedTimer whole;
    whole.start();
    const QDeadlineTimer deadline(180'000);
    while (init.state() != QProcess::NotRunning && !deadline.hasExpired()) {
        // Times the insert and its commit together, so a lock wait in either one counts.
        QElapsedTimer one;
        one.start();
        ASSERT_EQ(writer.execute(u"INSERT INTO h_frt_tel (telno, teldate, teltime) VALUES (?, ?, ?)"_s,
                                 {QString::number(inserted), u"2024-03-01"_s, u"08:00:00"_s}),
                  Connection::Ok)
            << writer.errorText().toStdString();
        // Committed row by row: CREATE INDEX CONCURRENTLY waits for open transactions that have
        // written to the table, so one left open here would hold up the build this loop is waiting
        // for.
        ASSERT_EQ(writer.commit(), Connection::Ok) << writer.errorText().toStdString();
        longestMs = std::max(longestMs, one.elapsed());
        ++inserted;
        // Paces the inserts by up to 5 ms and lets QProcess notice the exit; with no event loop
        // running, state() would otherwise not change.
        init.waitForFinished(5);
    }
    const Finished built = HotelFolder::finish(init);
    ASSERT_EQ(built.exitCode, 0) << built.err.toStdString();
    std::printf("init-db took %lld ms; %d inserts meanwhile, the longest %lld ms\n%s",
                static_cast<long long>(whole.elapsed()), inserted, static_cast<long long>(longestMs),
                built.out.toUtf8().constData());
    // Guards the next check: a build that ended at once would leave too few inserts for the
    // longest time to mean anything.
    EXPECT_GT(inserted, 20);
    EXPECT_LT(longestMs, 500);
    EXPECT_EQ(validity(u"h_frt_tel_call"_s), u"valid"_s);
    EXPECT_EQ(validity(u"h_frt_tel_time"_s), u"valid"_s);
}

// On SQLite every writer waits while an index is built: a build estimated at more than a
// few seconds is said and refused until --yes confirms it.
TEST(SqliteIndexBuildTest, ALongBuildIsSaidAndWaitsForYes)
{
    TestDb db(TestEngine::SQLite);
    ASSERT_TRUE(db.ok()) << db.skipReason().toStdString();
    db.exec(u"DROP INDEX h_frt_tel_call"_s);
    db.exec(u"DROP INDEX h_frt_tel_time"_s);
    // The row count is tied to the texts expected below, "1500000 rows" and "about 6.0 s", so
    // change them together.
    db.exec(
        u"WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1500000)"
        " INSERT INTO h_frt_tel (starttel, telno, teldate, teltime, teltotal)"
        " SELECT 'S' || i, CAST(8000 + i % 400 AS TEXT), date('2020-01-01', '+' || (i / 2000) || ' days'),"
        " time(i % 86400, 'unixepoch'), 0.01 FROM n"_s);
    const QString indexes = u"SELECT COUNT(*) FROM sqlite_master WHERE type = 'index'"
                            " AND name IN ('h_frt_tel_call', 'h_frt_tel_time')"_s;
    HotelFolder hotel(db.url());

    const Finished refused = hotel.run({u"init-db"_s});
    EXPECT_EQ(refused.exitCode, 64) << refused.err.toStdString();
    EXPECT_TRUE(refused.err.contains(u"2 on h_frt_tel (1500000 rows)"_s)) << refused.err.toStdString();
    EXPECT_TRUE(refused.err.contains(u"waits about 6.0 s"_s)) << refused.err.toStdString();
    EXPECT_TRUE(refused.err.contains(u"init-db --yes"_s)) << refused.err.toStdString();
    // Neither index may exist yet: the refusal comes before the first build, not between the two.
    EXPECT_EQ(db.count(indexes), 0);

    const Finished confirmed = hotel.run({u"init-db"_s, u"--yes"_s});
    EXPECT_EQ(confirmed.exitCode, 0) << confirmed.err.toStdString();
    // The same estimate is still given once confirmed, now on standard output instead of standard
    // error.
    EXPECT_TRUE(confirmed.out.contains(u"waits about 6.0 s"_s)) << confirmed.out.toStdString();
    EXPECT_EQ(db.count(indexes), 2);
}

} // namespace
