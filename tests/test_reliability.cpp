// Reliability: the service killed at random moments, the database server stopped and started
// under a running cycle, a unit of work failing half-way, and the call-record file truncated,
// replaced, locked, deleted or caught half-written. Whatever happens, every call of the file
// is stored once and charged once.
//
// The kill test kills the service TEL_KILL_COUNT times per engine (12 by default, as in CI).
// The full count:
//     TEL_KILL_COUNT=50 build/tests/test_reliability
// Each run prints its seed of the kill times; TEL_KILL_SEED=<seed> repeats them.

#include "database/Connection.h"
#include "database/Schema.h"
#include "host/Notice.h"
#include "host/SheetState.h"
#include "sheet/TelSheet.h"
#include "support/CurrentDirGuard.h"
#include "support/Queries.h"
#include "support/Recording.h"
#include "support/TestDb.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <atomic>
#include <chrono>
#include <cmath>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <iostream>
#include <optional>
#include <ostream>
#include <pwd.h>
#include <random>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>

using namespace Qt::StringLiterals;

namespace
{

bool underCi()
{
    return qEnvironmentVariable("CI") == u"true"_s;
}

// ---------------------------------------------------------------------------------------
// The hotel and its calls. Call `seq` has the starttel S<seq>, is made from room 101..104
// and costs seq cents, so that each expense entry names the one call it charges.

constexpr int Rooms = 4;

QString roomOf(int seq)
{
    return u"10%1"_s.arg(seq % Rooms + 1);
}

QString starttelOf(int seq)
{
    return u"S%1"_s.arg(seq, 6, 10, QChar(u'0'));
}

QString centsText(int seq)
{
    return u"%1.%2"_s.arg(seq / 100).arg(seq % 100, 2, 10, QChar(u'0'));
}

QByteArray callLine(int seq, const QString& endtel = u"E"_s)
{
    const QString at = QTime(8, 0).addSecs(seq % 50000).toString(u"HH:mm:ss"_s);
    return u"%1 8%2 guest T01 2024-03-05 %3 00:01:30 LOCAL 62345678 0.30 %4 - %5\r\n"_s
        .arg(starttelOf(seq), roomOf(seq), at, centsText(seq), endtel)
        .toUtf8();
}

// Rooms 101..104 on extensions 8101..8104, each with an open account opened long before any
// call (and a closed one that must never be charged), and the telephone expense item.
void setUpHotel(Connection& connection)
{
    for (int r = 1; r <= Rooms; ++r) {
        run(connection,
            u"INSERT INTO frt_roomtel (roomno, telno, lasttime, lasttelno, lastTotal, acno, acnotime)"
            " VALUES ('10%1', '810%1', '2020-01-01 00:00:00', '', 0, NULL, '2020-01-01 00:00:00')"_s.arg(r));
        run(connection,
            u"INSERT INTO fcount (acno, room, checkout) VALUES ('A10%1', '10%1', '0'), ('OLD10%1', '10%1', '1')"_s
                .arg(r));
    }
    run(connection, u"INSERT INTO sys_parameter (name, value) VALUES ('qtxf_telcode', 'TEL')"_s);
    run(connection, u"INSERT INTO pay_currency_class (code, name, register_class, expense_class, prc)"
                    " VALUES ('TEL', '电话费', '1', '电话', 0)"_s);
}

// What is missing from `got` and what it holds too often, compared with `want`; empty
// when they hold the same texts equally often. At most a few of each are named.
QString difference(QStringList got, QStringList want)
{
    got.sort();
    want.sort();
    QStringList missing, extra;
    qsizetype i = 0, j = 0;
    while (i < got.size() || j < want.size()) {
        if (j == want.size() || (i < got.size() && got[i] < want[j]))
            extra << got[i++];
        else if (i == got.size() || want[j] < got[i])
            missing << want[j++];
        else {
            ++i;
            ++j;
        }
    }
    if (missing.isEmpty() && extra.isEmpty())
        return {};
    return u"%1 missing (%2), %3 too many (%4)"_s.arg(missing.size())
        .arg(missing.mid(0, 8).join(u", "_s))
        .arg(extra.size())
        .arg(extra.mid(0, 8).join(u", "_s));
}

// Each call in the history exactly once, one ledger row for it marked posted, and one
// expense entry on its room's open account with its amount; nothing else.
void expectEachCallOnce(Connection& connection, const QList<int>& seqs)
{
    QStringList history, ledger, entries;
    for (int seq : seqs) {
        history << starttelOf(seq);
        ledger << starttelOf(seq) + u"|posted"_s;
        entries << u"A%1|%1|%2"_s.arg(roomOf(seq)).arg(seq);
    }
    EXPECT_EQ(difference(rows(connection, u"SELECT trim(starttel) FROM h_frt_tel"_s), history), QString())
        << "h_frt_tel";
    EXPECT_EQ(difference(rows(connection, u"SELECT trim(starttel), state FROM tel_posting"_s), ledger),
              QString())
        << "tel_posting";
    QStringList charged;
    for (const QString& row : rows(connection, u"SELECT acno, room, expenditure FROM mecount"_s)) {
        const QStringList cells = row.split(u'|');
        charged << u"%1|%2|%3"_s.arg(cells[0], cells[1]).arg(std::llround(cells[2].toDouble() * 100));
    }
    EXPECT_EQ(difference(charged, entries), QString()) << "mecount";
}

// ---------------------------------------------------------------------------------------
// A working folder with tavro.ini (calls.txt read every second, no size limit, charges
// posted after every read), the process's working directory while it lives.

class WorkDir
{
  public:
    WorkDir()
    {
        EXPECT_TRUE(m_dir.isValid());
        QFile ini(m_dir.filePath(u"tavro.ini"_s));
        EXPECT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write("[W_TEL]\r\nTELFILENAME=calls.txt\r\nTELreftime=1\r\nTELmaxsize=0\r\nTELautopost=1\r\n");
        ini.close();
        m_cwd.emplace(m_dir.path());
        EXPECT_TRUE(m_cwd->entered());
    }

    QString path() const { return m_dir.path(); }
    QString calls() const { return m_dir.filePath(u"calls.txt"_s); }

    void write(const QByteArray& bytes, QIODevice::OpenMode mode = QIODevice::Append)
    {
        QFile f(calls());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | mode)) << f.errorString().toStdString();
        ASSERT_EQ(f.write(bytes), bytes.size());
    }

    // Appends the calls' lines and moves the file's time on, as the switchboard's write does.
    void append(const QList<int>& seqs)
    {
        QByteArray bytes;
        for (int seq : seqs)
            bytes += callLine(seq);
        write(bytes);
        stamp();
    }

    // The file's time one second further on the test's own clock, which runs in the past:
    // the cycle sees a change at every stamp, however fast the test runs.
    void stamp() { setTime(calls(), QDateTime(QDate(2024, 3, 5), QTime(12, 0)).addSecs(++m_clock)); }

    static void setTime(const QString& file, const QDateTime& t)
    {
        const timespec ts{time_t(t.toSecsSinceEpoch()), long(t.time().msec()) * 1'000'000};
        const timespec times[2] = {ts, ts};
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(file).constData(), times, 0), 0)
            << file.toStdString();
    }

  private:
    QTemporaryDir m_dir;
    std::optional<CurrentDirGuard> m_cwd;
    int m_clock = 0;
};

// The sheet as the window runs it, with the tick driven by the test rather than the timer.
std::unique_ptr<TelSheet> startedSheet(Connection& connection, Notice& notice)
{
    auto sheet = std::make_unique<TelSheet>(connection, notice);
    sheet->constructControls();
    sheet->ue_start();
    sheet->cycle().importTimer.stop();
    EXPECT_TRUE(sheet->cycle().isRunning());
    return sheet;
}

QList<int> range(int first, int last)
{
    QList<int> seqs;
    for (int seq = first; seq <= last; ++seq)
        seqs << seq;
    return seqs;
}

QString hotelTelBinary()
{
    return QStringLiteral(HOTELTEL_BINARY);
}

// A second working folder whose tavro.ini names the same call-record file through a
// symbolic link, as a workstation that mounts the switchboard's folder elsewhere.
class OtherPath
{
  public:
    explicit OtherPath(const WorkDir& work)
    {
        EXPECT_TRUE(QFile::link(work.path(), m_dir.filePath(u"share"_s)));
        QFile ini(m_dir.filePath(u"tavro.ini"_s));
        EXPECT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write(u"[W_TEL]\r\nTELFILENAME=%1\r\nTELreftime=1\r\nTELmaxsize=0\r\nTELautopost=1\r\n"_s
                      .arg(m_dir.filePath(u"share/calls.txt"_s))
                      .toUtf8());
    }
    QString path() const { return m_dir.path(); }

  private:
    QTemporaryDir m_dir;
};

// ---------------------------------------------------------------------------------------
// The kill test: the service killed with SIGKILL at random moments while the switchboard
// keeps writing, then run once more to catch up.

int killCount()
{
    bool ok = false;
    const int n = qEnvironmentVariableIntValue("TEL_KILL_COUNT", &ok);
    return ok && n > 0 ? n : 12;
}

quint32 killSeed()
{
    bool ok = false;
    const uint seed = qEnvironmentVariable("TEL_KILL_SEED").toUInt(&ok);
    return ok ? seed : std::random_device{}();
}

// The switchboard: appends one whole call line (with CR LF, in one write) 25 times a second
// until stopped, numbering the calls from 1.
class CallWriter
{
  public:
    explicit CallWriter(const QString& file) : m_file(QFile::encodeName(file))
    {
        m_thread = std::thread([this] {
            while (!m_stop) {
                const QByteArray line = callLine(m_written + 1);
                const int fd = ::open(m_file.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
                if (fd < 0 || ::write(fd, line.constData(), size_t(line.size())) != line.size()) {
                    m_failed = true;
                    if (fd >= 0)
                        ::close(fd);
                    return;
                }
                ::close(fd);
                ++m_written;
                std::this_thread::sleep_for(std::chrono::milliseconds(40));
            }
        });
    }
    ~CallWriter() { stop(); }
    void stop()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }
    int written() const { return m_written; }
    bool failed() const { return m_failed; }

  private:
    QByteArray m_file;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_failed{false};
    std::atomic<int> m_written{0};
};

// The calls of the file, by number, as often as each stands in it (complete lines only).
QList<int> callsInFile(const QString& path)
{
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    QList<int> seqs;
    for (const QByteArray& line : f.readAll().split('\n')) {
        if (line.endsWith('\r'))
            seqs << line.mid(1, 6).toInt();
    }
    return seqs;
}

class KillTest : public DbTest
{
};

// Two importers side by side, as two front-desk workstations, the second reaching the file
// through another path; each is killed at its own random moments.
TEST_P(KillTest, EveryCallIsStoredAndChargedOnceWhereverTheServiceIsKilled)
{
    const QString binary = hotelTelBinary();
    ASSERT_TRUE(QFileInfo(binary).isExecutable())
        << "build the hotel-tel target first: " << binary.toStdString();
    setUpHotel(db->connection());
    WorkDir work;
    OtherPath other(work);
    const int kills = killCount();
    const quint32 seed = killSeed();
    const std::string engine = GetParam() == TestEngine::SQLite ? "SQLite" : "PostgreSQL";
    std::cout << "[ kills    ] " << engine << ": " << kills << " kills of each of two importers, seed "
              << seed << " (TEL_KILL_SEED=" << seed << " repeats the kill times)" << std::endl;
    RecordProperty("kill_seed", std::to_string(seed));
    std::mt19937 rng(seed);

    CallWriter writer(work.calls());
    int killedAfterRead = 0, killedAfterPosting = 0;
    for (int i = 0; i < kills; ++i) {
        QProcess services[2];
        for (int s = 0; s < 2; ++s) {
            services[s].setWorkingDirectory(s == 0 ? work.path() : other.path());
            services[s].start(binary, {u"service"_s, u"--post"_s, u"--db"_s, db->url()});
            ASSERT_TRUE(services[s].waitForStarted(30'000)) << services[s].errorString().toStdString();
        }
        for (QProcess& service : services) {
            const int lifeMs = 50 + int(rng() % 1451);
            // The service runs until it is killed: ending by itself would be a crash or a refusal.
            ASSERT_FALSE(service.waitForFinished(lifeMs))
                << "the service ended by itself (run " << i + 1 << ", exit " << service.exitCode()
                << "): " << service.readAllStandardError().toStdString();
            service.kill();
            ASSERT_TRUE(service.waitForFinished(30'000));
            const QByteArray out = service.readAllStandardOutput();
            killedAfterRead += out.contains("\nread ") || out.startsWith("read ") ? 1 : 0;
            killedAfterPosting += out.contains("posting: ") ? 1 : 0;
        }
    }
    writer.stop();
    ASSERT_FALSE(writer.failed());
    const int storedBefore = db->count(u"SELECT count(*) FROM h_frt_tel"_s);
    const int pendingBefore = db->count(u"SELECT count(*) FROM tel_posting WHERE state = 'pending'"_s);

    QProcess last;
    last.setWorkingDirectory(work.path());
    last.start(binary, {u"service"_s, u"--once"_s, u"--post"_s, u"--db"_s, db->url()});
    ASSERT_TRUE(last.waitForFinished(300'000)) << last.errorString().toStdString();
    const QString err = QString::fromUtf8(last.readAllStandardError());
    EXPECT_EQ(last.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(last.exitCode(), 0) << err.toStdString();
    EXPECT_EQ(err, QString());

    const QList<int> calls = callsInFile(work.calls());
    ASSERT_EQ(calls, range(1, writer.written())) << "the writer's lines";
    expectEachCallOnce(db->connection(), calls);
    EXPECT_EQ(db->count(u"SELECT count(*) FROM tel_posting WHERE state <> 'posted'"_s), 0);
    std::cout << "[ kills    ] " << engine << ": " << 2 * kills << " kills survived (" << killedAfterRead
              << " after a read, " << killedAfterPosting << " after a posting); " << calls.size()
              << " calls checked; before the last run " << storedBefore << " stored, " << pendingBefore
              << " awaiting posting" << std::endl;
}

HOTELTEL_INSTANTIATE_DB(KillTest);

// ---------------------------------------------------------------------------------------
// A statement failing in the middle of a unit of work undoes the whole unit: no history
// row without its ledger row, no claim without its expense entry.

struct UnitCase {
    const char* name;
    QString rejecting;       // the table whose insert fails
    QStringList historyThen; // starttels stored while it fails
    QStringList ledgerThen;  // tel_posting rows (starttel|state|posted_at is null) meanwhile
};

class UnitOfWorkTest : public DbTest
{
};

TEST_P(UnitOfWorkTest, AFailedStatementUndoesItsWholeUnitAndTheCallIsDoneLater)
{
    const UnitCase cases[] = {
        {"ledger row after the history rows", u"tel_posting"_s, {}, {}},
        {"expense entry after the claim",
         u"mecount"_s,
         {starttelOf(1), starttelOf(2)},
         {starttelOf(1) + u"|pending|1"_s, starttelOf(2) + u"|pending|1"_s}},
    };
    setUpHotel(db->connection());
    for (const UnitCase& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* table : {"h_frt_tel", "tel_posting", "mecount"})
            run(db->connection(), u"DELETE FROM "_s + QLatin1String(table));
        WorkDir work;
        RecordingNotice notice;
        work.append({1, 2});
        auto sheet = startedSheet(db->connection(), notice);
        rejectInserts(db->connection(), c.rejecting);
        sheet->timer();
        EXPECT_FALSE(db->connection().inTransaction());
        EXPECT_EQ(
            difference(rows(db->connection(), u"SELECT trim(starttel) FROM h_frt_tel"_s), c.historyThen),
            QString());
        EXPECT_EQ(
            difference(rows(db->connection(), u"SELECT trim(starttel), state, CASE WHEN posted_at IS NULL"
                                              " THEN 1 ELSE 0 END FROM tel_posting"_s),
                       c.ledgerThen),
            QString());
        EXPECT_EQ(db->count(u"SELECT count(*) FROM mecount"_s), 0);

        acceptInserts(db->connection(), c.rejecting);
        work.stamp();
        sheet->timer();
        expectEachCallOnce(db->connection(), {1, 2});
        sheet->timer();
        sheet->of_inserttel();
        expectEachCallOnce(db->connection(), {1, 2});
    }
}

HOTELTEL_INSTANTIATE_DB(UnitOfWorkTest);

// ---------------------------------------------------------------------------------------
// The database server stopped and started again under a running cycle: a PostgreSQL server
// of this test's own, so that the shared one of the other tests stays up.

class PrivateServer
{
  public:
    ~PrivateServer() { stop(); }

    // Empty when the server runs; else why it could not be started.
    QString start()
    {
        const QStringList versions =
            QDir(u"/usr/lib/postgresql"_s).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        for (const QString& v : versions) {
            const QString bin = u"/usr/lib/postgresql/%1/bin"_s.arg(v);
            if (QFileInfo(bin + u"/initdb"_s).isExecutable() &&
                (m_bin.isEmpty() || v.toInt() > QFileInfo(m_bin).dir().dirName().toInt()))
                m_bin = bin;
        }
        if (m_bin.isEmpty())
            return u"no PostgreSQL server under /usr/lib/postgresql/*/bin"_s;
        // The socket path must stay short, and as root the server runs as "postgres",
        // which must own the folder.
        m_dir = std::make_unique<QTemporaryDir>(u"/tmp/hotel-tel-restart-XXXXXX"_s);
        if (!m_dir->isValid())
            return u"no temporary folder"_s;
        if (::geteuid() == 0) {
            const passwd* pw = ::getpwnam("postgres");
            if (!pw)
                return u"running as root, but there is no postgres user to run the server"_s;
            if (::chown(QFile::encodeName(m_dir->path()).constData(), pw->pw_uid, pw->pw_gid) != 0)
                return u"cannot hand the folder to postgres"_s;
        }
        QString output;
        if (!tool(u"initdb"_s,
                  {u"-D"_s, data(), u"-A"_s, u"trust"_s, u"-U"_s, u"postgres"_s, u"-E"_s, u"UTF8"_s,
                   u"--locale=C"_s},
                  &output))
            return u"initdb failed: "_s + output;
        return resume() ? QString() : u"the server did not start: "_s + log();
    }

    // Starts the stopped server again on its data.
    bool resume()
    {
        QString output;
        m_running = tool(u"pg_ctl"_s,
                         {u"-D"_s, data(), u"-l"_s, m_dir->filePath(u"log"_s), u"-w"_s, u"-o"_s,
                          u"-k %1 -c listen_addresses='' -c fsync=off"_s.arg(m_dir->path()), u"start"_s},
                         &output);
        return m_running;
    }

    bool stop()
    {
        if (!m_running)
            return true;
        QString output;
        m_running = !tool(u"pg_ctl"_s, {u"-D"_s, data(), u"-m"_s, u"fast"_s, u"-w"_s, u"stop"_s}, &output);
        return !m_running;
    }

    bool running() const { return m_running; }
    QString url() const { return u"postgresql://postgres@localhost/postgres?host="_s + m_dir->path(); }
    QString log() const
    {
        QFile f(m_dir->filePath(u"log"_s));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll().right(2000)) : QString();
    }

  private:
    QString data() const { return m_dir->filePath(u"data"_s); }

    bool tool(const QString& name, const QStringList& args, QString* output)
    {
        QProcess p;
        p.setWorkingDirectory(m_dir->path());
        p.setProcessChannelMode(QProcess::MergedChannels);
        const QString program = m_bin + u'/' + name;
        if (::geteuid() == 0)
            p.start(u"runuser"_s, QStringList{u"-u"_s, u"postgres"_s, u"--"_s, program} + args);
        else
            p.start(program, args);
        const bool finished = p.waitForFinished(120'000);
        *output = QString::fromUtf8(p.readAll()) + p.errorString();
        return finished && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    }

    QString m_bin;
    std::unique_ptr<QTemporaryDir> m_dir;
    bool m_running = false;
};

// One private server for the suite, each test on a fresh schema in it.
class ServerRestartTest : public ::testing::Test
{
  protected:
    static void TearDownTestSuite() { server.reset(); }

    void SetUp() override
    {
        if (!server) {
            server = std::make_unique<PrivateServer>();
            startError = server->start();
        }
        if (!startError.isEmpty()) {
            const std::string why =
                "a PostgreSQL server of the test's own could not be started: " + startError.toStdString();
            if (underCi())
                FAIL() << why;
            GTEST_SKIP() << why;
        }
        ASSERT_TRUE(server->running()) << "an earlier test left the server stopped";
        ASSERT_TRUE(connection.connect(server->url())) << connection.errorText().toStdString();
        run(connection, u"DROP SCHEMA public CASCADE"_s);
        run(connection, u"CREATE SCHEMA public"_s);
        ASSERT_TRUE(Schema::create(connection)) << connection.errorText().toStdString();
        setUpHotel(connection);
        work.append(range(1, 3));
        sheet = startedSheet(connection, notice);
        sheet->timer();
        expectEachCallOnce(connection, range(1, 3));
        ASSERT_EQ(notice.takeLines(), QStringList{});
    }

    void TearDown() override
    {
        sheet.reset();
        connection.disconnect();
    }

    // Ticks, as the timer would, until the calls are all stored and posted; the connection
    // is tried again every few seconds, so this takes a few seconds, but not for ever.
    void tickUntilPosted(int calls)
    {
        const auto posted = [&] {
            QList<QStringList> found;
            return connection.isConnected() &&
                   connection.selectDirect(u"SELECT count(*) FROM tel_posting WHERE state = 'posted'"_s,
                                           found) == Connection::Ok &&
                   !found.isEmpty() && found[0].value(0).toInt() == calls;
        };
        for (int i = 0; i < 100 && !posted(); ++i) {
            QThread::msleep(100);
            sheet->timer();
        }
    }

    void expectNotices(const QString& lost)
    {
        const QStringList shown = notice.takeLines();
        ASSERT_EQ(shown.size(), 1) << shown.join(u'\n').toStdString();
        EXPECT_TRUE(shown[0].contains(lost)) << shown[0].toStdString();
    }

    static inline std::unique_ptr<PrivateServer> server;
    static inline QString startError;
    Connection connection{u"private_server"_s};
    WorkDir work;
    RecordingNotice notice;
    std::unique_ptr<TelSheet> sheet;
};

TEST_F(ServerRestartTest, TheLostConnectionIsReportedOnceAndTheCallsOfTheOutageAreCaughtUp)
{
    ASSERT_TRUE(server->stop()) << server->log().toStdString();
    // Calls keep coming while the server is down, and the cycle keeps ticking.
    for (int seq = 4; seq <= 6; ++seq) {
        work.append({seq});
        sheet->timer();
        sheet->timer();
    }
    EXPECT_TRUE(sheet->cycle().isRunning());
    expectNotices(u"数据库连接中断"_s);

    ASSERT_TRUE(server->resume()) << server->log().toStdString();
    // No new call: what came during the outage is read without a change of the file.
    tickUntilPosted(6);
    expectEachCallOnce(connection, range(1, 6));
    expectNotices(u"数据库连接已恢复"_s);

    work.append({7});
    sheet->timer();
    expectEachCallOnce(connection, range(1, 7));
    EXPECT_EQ(notice.takeLines(), QStringList{});
}

// The server ends the connection in the middle of a unit of work, once (a sequence counts
// across the rollback): the history save of calls 4..6 at call 5, or the posting at the
// expense entry of call 5. The unit is undone whole and done once after the reconnect.
TEST_F(ServerRestartTest, AConnectionEndedInsideAUnitOfWorkUndoesItAndItIsDoneOnce)
{
    for (const QString& table : {u"h_frt_tel"_s, u"mecount"_s}) {
        SCOPED_TRACE(table.toStdString());
        const int first = table == u"h_frt_tel"_s ? 4 : 7;
        const QString fifth = table == u"h_frt_tel"_s
                                  ? u"trim(NEW.starttel) = '%1'"_s.arg(starttelOf(first + 1))
                                  : u"NEW.expenditure = %1"_s.arg(centsText(first + 1));
        run(connection, u"CREATE SEQUENCE end_once_%1"_s.arg(table));
        run(connection,
            u"CREATE FUNCTION end_once_%1() RETURNS trigger LANGUAGE plpgsql AS $$BEGIN"
            " IF nextval('end_once_%1') = 1 THEN PERFORM pg_terminate_backend(pg_backend_pid()); END IF;"
            " RETURN NEW; END$$"_s.arg(table));
        run(connection, u"CREATE TRIGGER end_once AFTER INSERT ON %1 FOR EACH ROW WHEN (%2)"
                        " EXECUTE FUNCTION end_once_%1()"_s.arg(table, fifth));
        work.append(range(first, first + 2));
        sheet->timer();
        expectNotices(u"数据库连接中断"_s);
        tickUntilPosted(first + 2);
        expectEachCallOnce(connection, range(1, first + 2));
        expectNotices(u"数据库连接已恢复"_s);
    }
}

// ---------------------------------------------------------------------------------------
// The call-record file truncated, replaced, made unreadable, deleted or caught half-written,
// on a running sheet (SQLite).

class FileFaultTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(db.ok()) << db.skipReason().toStdString();
        setUpHotel(db.connection());
        work.append(range(1, 3));
        sheet = startedSheet(db.connection(), notice);
        sheet->timer();
        expectEachCallOnce(db.connection(), range(1, 3));
        ASSERT_EQ(notice.takeLines(), QStringList{});
    }
    void TearDown() override { sheet.reset(); }

    TestDb db{TestEngine::SQLite};
    WorkDir work;
    RecordingNotice notice;
    std::unique_ptr<TelSheet> sheet;
};

TEST_F(FileFaultTest, TruncatedFileThenNewCalls)
{
    work.write({}, QIODevice::Truncate);
    work.stamp();
    sheet->timer();
    expectEachCallOnce(db.connection(), range(1, 3));
    work.append({4, 5});
    sheet->timer();
    sheet->timer();
    expectEachCallOnce(db.connection(), range(1, 5));
    EXPECT_EQ(notice.takeLines(), QStringList{});
}

// The new file may begin with the old file's last calls.
TEST_F(FileFaultTest, RotatedFile)
{
    ASSERT_TRUE(QFile::rename(work.calls(), work.calls() + u".1"_s));
    work.write(callLine(3) + callLine(4) + callLine(5), QIODevice::Truncate);
    work.stamp();
    sheet->timer();
    expectEachCallOnce(db.connection(), range(1, 5));
    work.append({6});
    sheet->timer();
    expectEachCallOnce(db.connection(), range(1, 6));
    EXPECT_EQ(notice.takeLines(), QStringList{});
}

// A change made while the file could not be read is read once it can be again, though the
// file's time does not change with its permissions; the user is told once per spell, and a
// file removed meanwhile is passed over as by any tick.
TEST_F(FileFaultTest, UnreadableFile)
{
    if (::geteuid() == 0)
        GTEST_SKIP()
            << "runs as root, whom chmod 000 does not keep from reading; run as another user to test";
    const auto lockedOnce = [&] {
        ASSERT_TRUE(QFile::setPermissions(work.calls(), {}));
        sheet->timer();
        sheet->timer();
        const QStringList shown = notice.takeLines();
        ASSERT_EQ(shown.size(), 1) << shown.join(u'\n').toStdString();
        EXPECT_TRUE(shown[0].contains(u"calls.txt"_s)) << shown[0].toStdString();
        EXPECT_TRUE(shown[0].contains(u"无法打开电话接口文件"_s)) << shown[0].toStdString();
    };
    work.append({4});
    lockedOnce();
    expectEachCallOnce(db.connection(), range(1, 3));
    ASSERT_TRUE(QFile::setPermissions(work.calls(), QFile::ReadOwner | QFile::WriteOwner));
    sheet->timer();
    expectEachCallOnce(db.connection(), range(1, 4));
    EXPECT_EQ(notice.takeLines(), QStringList{});

    work.append({5});
    lockedOnce();
    ASSERT_TRUE(QFile::remove(work.calls()));
    sheet->timer();
    sheet->timer();
    EXPECT_EQ(notice.takeLines(), QStringList{});
    work.append({5, 6});
    sheet->timer();
    expectEachCallOnce(db.connection(), range(1, 6));
    EXPECT_EQ(notice.takeLines(), QStringList{});
}

// Ticks pass over a missing file; starting the sheet names it. The recreated file's calls,
// old ones among them, are stored once.
TEST_F(FileFaultTest, DeletedAndRecreatedFile)
{
    ASSERT_TRUE(QFile::remove(work.calls()));
    sheet->timer();
    // Told by the tick that found it gone, and again to the clerk whose start does nothing.
    sheet->ue_start();
    EXPECT_EQ(notice.takeLines(), QStringList(2, u"警告: calls.txt电话接口文件不存在! 请重选择文件"_s));
    EXPECT_TRUE(sheet->cycle().isRunning());

    work.append({2, 3, 4});
    sheet->timer();
    expectEachCallOnce(db.connection(), range(1, 4));
    EXPECT_EQ(notice.takeLines(), QStringList{});
}

// The switchboard's write caught half-way: a last line without its line end, written just
// now, waits for the next read; completed, it is stored once, with its whole last field.
TEST_F(FileFaultTest, LastLineStillBeingWritten)
{
    const QByteArray line = callLine(4, u"END"_s);
    const qsizetype cut = line.size() - 3; // "...- EN": thirteen pieces, the last cut short
    work.write(line.left(cut));
    WorkDir::setTime(work.calls(), QDateTime::currentDateTime());
    sheet->timer();
    expectEachCallOnce(db.connection(), range(1, 3));

    work.write(line.mid(cut));
    WorkDir::setTime(work.calls(), QDateTime::currentDateTime().addSecs(1));
    sheet->timer();
    sheet->timer();
    expectEachCallOnce(db.connection(), range(1, 4));
    EXPECT_EQ(rows(db.connection(), u"SELECT endtel FROM h_frt_tel WHERE starttel = 'S000004'"_s),
              QStringList{u"END"_s});
    EXPECT_EQ(notice.takeLines(), QStringList{});
}

// ---------------------------------------------------------------------------------------
// The disk under a running service's SQLite database stops taking writes. Permissions are
// checked when a file is opened: a database made read-only by chmod or chown, or its folder,
// is still written through the files SQLite holds open, and the service rightly goes on.
// What does refuse those writes is the file system turning read-only, as ext4 does on a disk
// error; the test makes one of its own and turns it so.

// The program found on the administrator's path.
QString systemTool(const QString& name)
{
    return QStandardPaths::findExecutable(name, {u"/usr/sbin"_s, u"/sbin"_s, u"/usr/bin"_s, u"/bin"_s});
}

// Runs a tool to its end; its error output when it failed, else empty.
QString runTool(const QString& name, const QStringList& arguments)
{
    const QString program = systemTool(name);
    if (program.isEmpty())
        return name + u" is not installed"_s;
    QProcess p;
    p.start(program, arguments);
    if (!p.waitForFinished(60'000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return u"%1 %2 failed: %3"_s.arg(name, arguments.join(u' '),
                                         QString::fromLocal8Bit(p.readAllStandardError()).trimmed());
    return {};
}

// A 16 MiB ext4 file system on a loop device, mounted to turn read-only on an error.
class LoopFileSystem
{
  public:
    LoopFileSystem()
    {
        // Others pass through the folder to the mount point, as the service's user must.
        QFile::setPermissions(m_dir.path(), QFile::permissions(m_dir.path()) | QFile::ExeOther);
        const QString image = m_dir.filePath(u"disk.img"_s);
        QFile file(image);
        if (!file.open(QIODevice::WriteOnly) || !file.resize(16 << 20)) {
            m_error = u"cannot make the image "_s + image;
            return;
        }
        file.close();
        QDir().mkpath(path());
        m_error = runTool(u"mkfs.ext4"_s, {u"-q"_s, u"-F"_s, image});
        if (m_error.isEmpty())
            m_error = runTool(u"mount"_s, {u"-o"_s, u"loop,errors=remount-ro"_s, image, path()});
        m_mounted = m_error.isEmpty();
    }
    ~LoopFileSystem()
    {
        if (m_mounted) {
            EXPECT_EQ(runTool(u"umount"_s, {path()}), QString());
        }
    }
    LoopFileSystem(const LoopFileSystem&) = delete;
    LoopFileSystem& operator=(const LoopFileSystem&) = delete;

    // Why it could not be made; empty once it is mounted.
    QString error() const { return m_error; }
    QString path() const { return m_dir.filePath(u"mnt"_s); }

    // What ext4 does on finding its disk faulty: from now on it refuses every write.
    bool turnReadOnly() const
    {
        QProcess findmnt;
        findmnt.start(systemTool(u"findmnt"_s), {u"-n"_s, u"-o"_s, u"SOURCE"_s, path()});
        findmnt.waitForFinished();
        const QString device =
            QFileInfo(QString::fromLocal8Bit(findmnt.readAllStandardOutput()).trimmed()).fileName();
        QFile trigger(u"/sys/fs/ext4/%1/trigger_fs_error"_s.arg(device));
        return !device.isEmpty() && trigger.open(QIODevice::WriteOnly) && trigger.write("1") == 1;
    }

  private:
    QTemporaryDir m_dir;
    QString m_error;
    bool m_mounted = false;
};

TEST(DiskFaultTest, AServiceWhoseFileSystemTurnsReadOnlyStopsWithStatus1AndSaysWhy)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting a file system of the test's own needs root";
    // The service runs as the unprivileged user it runs as in a hotel.
    const passwd* nobody = ::getpwnam("nobody");
    const QString setpriv = systemTool(u"setpriv"_s);
    if (!nobody || setpriv.isEmpty())
        GTEST_SKIP() << "needs the user nobody and setpriv (util-linux) to run the service unprivileged";
    LoopFileSystem disk;
    if (!disk.error().isEmpty())
        GTEST_SKIP() << "no file system of the test's own on a loop device: " << disk.error().toStdString();
    ASSERT_EQ(::chown(QFile::encodeName(disk.path()).constData(), nobody->pw_uid, nobody->pw_gid), 0);

    // The call-record file lies elsewhere: the switchboard's disk does not fail. The program
    // is copied beside it, where nobody reaches it wherever the build tree lies.
    QTemporaryDir switchboard;
    ASSERT_TRUE(
        QFile::setPermissions(switchboard.path(), QFile::permissions(switchboard.path()) | QFile::ExeOther));
    const QString program = switchboard.filePath(u"hotel-tel"_s);
    ASSERT_TRUE(QFile::copy(hotelTelBinary(), program));
    ASSERT_TRUE(
        QFile::setPermissions(program, QFile::permissions(program) | QFile::ReadOther | QFile::ExeOther));
    const QStringList asNobody{u"--reuid=%1"_s.arg(nobody->pw_uid), u"--regid=%1"_s.arg(nobody->pw_gid),
                               u"--clear-groups"_s, program};
    const QString calls = switchboard.filePath(u"calls.txt"_s);
    QFile callFile(calls);
    ASSERT_TRUE(callFile.open(QIODevice::WriteOnly));
    callFile.close();
    QProcess setup;
    setup.setWorkingDirectory(disk.path());
    setup.start(setpriv, asNobody + QStringList{u"init-db"_s});
    ASSERT_TRUE(setup.waitForFinished(60'000));
    ASSERT_EQ(setup.exitCode(), 0) << setup.readAllStandardError().toStdString();
    QFile ini(QDir(disk.path()).filePath(u"tavro.ini"_s));
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    ini.write(u"[W_TEL]\r\nTELFILENAME=%1\r\nTELreftime=1\r\nTELmaxsize=0\r\n"_s.arg(calls).toUtf8());
    ini.close();

    QProcess service;
    service.setWorkingDirectory(disk.path());
    service.start(setpriv, asNobody + QStringList{u"service"_s});
    QString out;
    while (!out.contains(u"\nread "_s) && service.waitForReadyRead(30'000))
        out += QString::fromUtf8(service.readAllStandardOutput());
    ASSERT_TRUE(out.contains(u"\nread "_s))
        << out.toStdString() << service.readAllStandardError().toStdString();

    ASSERT_TRUE(disk.turnReadOnly());
    ASSERT_TRUE(callFile.open(QIODevice::Append));
    callFile.write(callLine(1));
    callFile.close();
    // A bound, not a measure: a service that ticks on must fail the test rather than hang it.
    if (!service.waitForFinished(30'000)) {
        service.kill();
        service.waitForFinished();
        FAIL() << "still running 30 s after its file system turned read-only: "
               << service.readAllStandardOutput().toStdString();
    }
    out += QString::fromUtf8(service.readAllStandardOutput());
    const QString err = QString::fromUtf8(service.readAllStandardError());
    EXPECT_EQ(service.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(service.exitCode(), 1) << err.toStdString();
    EXPECT_TRUE(
        err.contains(u"the database file %1 cannot be written by the user nobody that runs the service"_s.arg(
            QDir(disk.path()).filePath(u"hotel.db"_s))))
        << err.toStdString();
    EXPECT_TRUE(err.trimmed().endsWith(u"; stopping"_s)) << err.toStdString();
    EXPECT_EQ(out.count(u"history NOT saved"_s), 1) << "it read again after the failure:\n"
                                                    << out.toStdString();
}

// ---------------------------------------------------------------------------------------
// The SQLite file replaced under a running service, as hotel IT restores a backup or moves
// the file aside: the service stops with status 1 and names the file, rather than storing
// calls in a file no one reads again; the new file gets no old log; a restart imports
// every call into the file now at the path.

QString runHotelTel(const QString& dir, const QStringList& arguments, int* exitCode)
{
    QProcess p;
    p.setWorkingDirectory(dir);
    p.start(hotelTelBinary(), arguments);
    EXPECT_TRUE(p.waitForFinished(60'000));
    *exitCode = p.exitCode();
    return QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError());
}

QStringList callsIn(const QString& dbFile)
{
    Connection connection(u"inspect"_s);
    EXPECT_TRUE(connection.connect(u"sqlite:"_s + dbFile)) << connection.errorText().toStdString();
    QStringList calls = rows(connection, u"SELECT starttel FROM h_frt_tel"_s);
    calls.sort();
    return calls;
}

TEST(ReplacedDatabaseFileTest, AServiceWhoseDatabaseFileIsReplacedOrRemovedStopsAndWritesNothingMore)
{
    const struct {
        const char* what;
        bool backupInItsPlace;
    } cases[] = {{"renamed aside and a backup put in its place", true}, {"removed", false}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        WorkDir work;
        const QString hotelDb = QDir(work.path()).filePath(u"hotel.db"_s);
        int code = -1;
        const QString initOut = runHotelTel(work.path(), {u"init-db"_s}, &code);
        ASSERT_EQ(code, 0) << initOut.toStdString();
        ASSERT_EQ((runHotelTel(work.path(), {u"init-db"_s, u"--db"_s, u"sqlite:backup.db"_s}, &code), code),
                  0);
        work.append({1});

        QProcess service;
        service.setWorkingDirectory(work.path());
        service.start(hotelTelBinary(), {u"service"_s});
        QString out;
        while (!out.contains(u"history saved"_s) && service.waitForReadyRead(30'000))
            out += QString::fromUtf8(service.readAllStandardOutput());
        ASSERT_TRUE(out.contains(u"history saved"_s)) << out.toStdString();

        ASSERT_TRUE(QFile::rename(hotelDb, hotelDb + u".old"_s));
        if (k.backupInItsPlace) {
            ASSERT_TRUE(QFile::rename(QDir(work.path()).filePath(u"backup.db"_s), hotelDb));
        }
        work.append({2});
        // A bound, not a measure: a service that ticks on must fail the test rather than hang it.
        if (!service.waitForFinished(30'000)) {
            service.kill();
            service.waitForFinished();
            FAIL() << "still running 30 s after its database file was replaced";
        }
        const QString err = QString::fromUtf8(service.readAllStandardError());
        EXPECT_EQ(service.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(service.exitCode(), 1) << err.toStdString();
        EXPECT_TRUE(
            err.contains(u"the database file %1 was removed or replaced by another file"_s.arg(hotelDb)))
            << err.toStdString();
        EXPECT_TRUE(err.contains(u"数据库文件 %1 已被删除或被另一个文件替换"_s.arg(hotelDb)))
            << err.toStdString();

        EXPECT_EQ(callsIn(hotelDb + u".old"_s), QStringList{starttelOf(1)})
            << "the call before the change, and nothing after it";
        if (k.backupInItsPlace) {
            EXPECT_EQ(callsIn(hotelDb), QStringList()) << "no call, and none from the old file's log";
        } else {
            EXPECT_FALSE(QFileInfo::exists(hotelDb));
            ASSERT_EQ((runHotelTel(work.path(), {u"init-db"_s}, &code), code), 0);
        }
        const QString again = runHotelTel(work.path(), {u"service"_s, u"--once"_s}, &code);
        EXPECT_EQ(code, 0) << again.toStdString();
        EXPECT_EQ(callsIn(hotelDb), (QStringList{starttelOf(1), starttelOf(2)}));
    }
}

// The window's sheet on a file renamed aside: the clerk is told, the import and the charging
// stop, and nothing more goes into the file that was open.
TEST(ReplacedDatabaseFileTest, TheWindowStopsItsImportAndTellsTheClerk)
{
    WorkDir work;
    const QString hotelDb = QDir(work.path()).filePath(u"hotel.db"_s);
    int code = -1;
    ASSERT_EQ((runHotelTel(work.path(), {u"init-db"_s}, &code), code), 0);
    {
        Connection connection(u"window"_s);
        ASSERT_TRUE(connection.connect(u"sqlite:hotel.db"_s)) << connection.errorText().toStdString();
        RecordingNotice notice;
        work.append({1});
        const std::unique_ptr<TelSheet> sheet = startedSheet(connection, notice);
        sheet->timer();
        ASSERT_EQ(sheet->cycle().lastSaveResult(), 1) << sheet->cycle().lastError().toStdString();
        notice.take();

        ASSERT_TRUE(QFile::rename(hotelDb, hotelDb + u".old"_s));
        work.append({2});
        sheet->timer();
        EXPECT_FALSE(sheet->cycle().isRunning());
        EXPECT_TRUE(connection.isFileReplaced());
        const QStringList told = notice.takeLines();
        EXPECT_EQ(told.filter(u"数据库文件 %1 已被删除或被另一个文件替换"_s.arg(hotelDb)).size(), 1)
            << told.join(u'\n').toStdString();
        sheet->of_inserttel();
        EXPECT_TRUE(notice.takeLines().filter(u"数据库文件"_s).isEmpty()) << "told once";
    }
    EXPECT_EQ(callsIn(hotelDb + u".old"_s), QStringList{starttelOf(1)});
}

// ---------------------------------------------------------------------------------------
// Several importers at once: front-desk workstations and services started at the same
// moment on one file and one database, some reaching the file by another path.

class ConcurrentImportTest : public DbTest
{
};

TEST_P(ConcurrentImportTest, ImportersStartedTogetherStoreAndChargeEachCallOnce)
{
    ASSERT_TRUE(QFileInfo(hotelTelBinary()).isExecutable()) << "build the hotel-tel target first";
    setUpHotel(db->connection());
    WorkDir work;
    OtherPath other(work);
    constexpr int Importers = 4, Rounds = 4, CallsPerRound = 60;
    for (int round = 0; round < Rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round + 1));
        work.append(range(round * CallsPerRound + 1, (round + 1) * CallsPerRound));
        std::vector<std::unique_ptr<QProcess>> importers;
        for (int i = 0; i < Importers; ++i) {
            auto p = std::make_unique<QProcess>();
            p->setWorkingDirectory(i % 2 == 0 ? work.path() : other.path());
            importers.push_back(std::move(p));
        }
        for (auto& p : importers)
            p->start(hotelTelBinary(), {u"service"_s, u"--once"_s, u"--post"_s, u"--db"_s, db->url()});
        for (auto& p : importers) {
            ASSERT_TRUE(p->waitForFinished(120'000)) << p->errorString().toStdString();
            const QByteArray err = p->readAllStandardError();
            EXPECT_EQ(p->exitCode(), 0) << err.toStdString();
            EXPECT_EQ(err, QByteArray());
        }
        expectEachCallOnce(db->connection(), range(1, (round + 1) * CallsPerRound));
    }
}

HOTELTEL_INSTANTIATE_DB(ConcurrentImportTest);

// ---------------------------------------------------------------------------------------
// Where a read starts: after the last committed read when the file has only grown,
// from the first line when it was truncated, rotated or edited; a read that was not
// saved, or that left a line still being written, is done again at a later tick whether
// or not the file changes.

class ReadPointTest : public DbTest
{
  protected:
    void SetUp() override
    {
        DbTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        setUpHotel(db->connection());
        work = std::make_unique<WorkDir>();
        work->append(range(1, 3));
        sheet = startedSheet(db->connection(), notice);
        sheet->timer();
        expectEachCallOnce(db->connection(), range(1, 3));
    }
    void TearDown() override
    {
        sheet.reset();
        work.reset();
        DbTest::TearDown();
    }
    const ReadStats& lastRead() { return sheet->cycle().lastRead(); }
    qint64 fileSize() { return QFileInfo(work->calls()).size(); }

    RecordingNotice notice;
    std::unique_ptr<WorkDir> work;
    std::unique_ptr<TelSheet> sheet;
};

struct FileChange {
    const char* name;
    std::function<void(WorkDir&)> change;
    bool fromCommittedEnd; // the read starts where the last one ended, else at byte 0
    QList<int> stored;     // every call stored and charged once
};

TEST_P(ReadPointTest, ReadStartsAfterTheLastCommittedReadOnlyWhileTheFileOnlyGrew)
{
    const FileChange cases[] = {
        {"appended",
         [](WorkDir& w) {
             w.append({4, 5});
         },
         true, range(1, 5)},
        {"truncated and written again",
         [](WorkDir& w) {
             w.write(callLine(4) + callLine(5) + callLine(6) + callLine(7), QIODevice::Truncate);
             w.stamp();
         },
         false, range(1, 7)},
        {"rotated: a new file beginning with the old one's last call",
         [](WorkDir& w) {
             ASSERT_TRUE(QFile::rename(w.calls(), w.calls() + u".1"_s));
             w.write(callLine(1) + callLine(2) + callLine(3) + callLine(4), QIODevice::Truncate);
             w.stamp();
         },
         false, range(1, 4)},
        // The blank after the second line's starttel becomes a tab: other bytes, same call.
        {"edited in the middle, same length, then appended",
         [](WorkDir& w) {
             QFile f(w.calls());
             ASSERT_TRUE(f.open(QIODevice::ReadWrite));
             ASSERT_TRUE(f.seek(callLine(1).size() + 7));
             ASSERT_EQ(f.write("\t"), 1);
             f.close();
             w.append({4});
         },
         false, range(1, 4)},
    };
    for (const FileChange& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        const qint64 committedEnd = fileSize();
        c.change(*work);
        sheet->timer();
        EXPECT_EQ(lastRead().from, c.fromCommittedEnd ? committedEnd : 0);
        EXPECT_EQ(sheet->cycle().lastSaveResult(), 1);
        expectEachCallOnce(db->connection(), c.stored);

        // A restarted importer reads only what is new.
        sheet = startedSheet(db->connection(), notice);
        sheet->timer();
        EXPECT_EQ(lastRead().from, fileSize());
        EXPECT_EQ(lastRead().lines, 0);
        EXPECT_EQ(notice.takeLines(), QStringList{});
    }
}

// The save fails at the calls' ledger rows, or at the read point, its last statement.
TEST_P(ReadPointTest, AReadNotSavedIsDoneAgainAtALaterTickWithoutAChangeOfTheFile)
{
    int next = 4;
    for (const QString& table : {u"tel_posting"_s, u"tel_readpoint"_s}) {
        SCOPED_TRACE(table.toStdString());
        const qint64 committedEnd = fileSize();
        rejectInserts(db->connection(), table);
        work->append({next, next + 1});
        sheet->timer();
        EXPECT_EQ(sheet->cycle().lastSaveResult(), -1);
        EXPECT_EQ(sheet->state().liveCalls.rowCount(), next - 1)
            << "the unsaved calls left the real-time grid";
        expectEachCallOnce(db->connection(), range(1, next - 1));
        sheet->timer();
        EXPECT_EQ(lastRead().from, committedEnd) << "the read point stayed where the last saved read ended";
        EXPECT_EQ(sheet->cycle().lastSaveResult(), -1);
        acceptInserts(db->connection(), table);
        sheet->timer();
        EXPECT_EQ(lastRead().from, committedEnd);
        EXPECT_EQ(sheet->cycle().lastSaveResult(), 1);
        next += 2;
        expectEachCallOnce(db->connection(), range(1, next - 1));
        EXPECT_EQ(notice.takeLines(), QStringList{});
    }
}

// The switchboard ends its last line late; no other call follows for hours.
TEST_P(ReadPointTest, ALineHeldBackIsReadAtALaterTickWithoutAChangeOfTheFile)
{
    const QByteArray line = callLine(4);
    work->write(line.left(line.size() - 2)); // whole pieces, no line end yet
    WorkDir::setTime(work->calls(), QDateTime::currentDateTime());
    sheet->timer();
    EXPECT_TRUE(lastRead().heldBack);
    expectEachCallOnce(db->connection(), range(1, 3));
    // Quiet now, and older than the time the cycle recorded: no change to be seen.
    WorkDir::setTime(work->calls(), QDateTime::currentDateTime().addSecs(-3600));
    EXPECT_EQ(sheet->checkFileChanged(), -1);
    sheet->timer();
    EXPECT_FALSE(lastRead().heldBack);
    expectEachCallOnce(db->connection(), range(1, 4));
}

// The clerk is told of a line passed over once, by its number in the file, when the read
// that passed it is saved.
TEST_P(ReadPointTest, ALinePassedOverIsNamedInTheWindowsNoticeOnce)
{
    work->write(callLine(4).replace(" E\r\n", " E extra\r\n"));
    work->append({5});
    sheet->timer();
    expectEachCallOnce(db->connection(), range(1, 3) + QList<int>{5});
    const QStringList shown = notice.takeLines();
    ASSERT_EQ(shown.size(), 1) << shown.join(u'\n').toStdString();
    EXPECT_TRUE(shown[0].startsWith(u"警告"_s)) << shown[0].toStdString();
    EXPECT_TRUE(shown[0].contains(u"calls.txt 第 4 行（14 个字段，应为 13 个）"_s)) << shown[0].toStdString();
    work->append({6});
    sheet->timer();
    sheet = startedSheet(db->connection(), notice);
    sheet->timer();
    expectEachCallOnce(db->connection(), range(1, 3) + QList<int>{5, 6});
    EXPECT_EQ(notice.takeLines(), QStringList{});
}

// A service runs for months: the grids keep the newest calls; the older ones are stored,
// and those not charged yet are charged from the ledger.
TEST_P(ReadPointTest, TheGridsKeepTheNewestCallsAndTheOlderOnesAreStillCharged)
{
    QFile ini(work->path() + u"/tavro.ini"_s);
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ini.write(
        "[W_TEL]\r\nTELFILENAME=calls.txt\r\nTELmaxsize=0\r\nTELrealtimerows=4\r\nTELhistoryrows=5\r\n");
    ini.close();
    sheet->setAutoPost(false);
    work->append(range(4, 12));
    sheet->timer();
    const auto starttels = [](const DataStore& grid) {
        QStringList out;
        for (long row = 1; row <= grid.rowCount(); ++row)
            out << grid.getItem(row, 0).display();
        return out;
    };
    EXPECT_EQ(starttels(sheet->state().liveCalls),
              (QStringList{u"S000009"_s, u"S000010"_s, u"S000011"_s, u"S000012"_s}));
    EXPECT_EQ(starttels(sheet->state().callHistory).size(), 5);
    EXPECT_EQ(starttels(sheet->state().callHistory).last(), u"S000012"_s);
    EXPECT_EQ(sheet->of_inserttel(), 1);
    expectEachCallOnce(db->connection(), range(1, 12));
}

// A switchboard that was cut off delivers its backlog at once: read in several units of
// work within the tick, and the calls beyond the real-time grid charged from the ledger,
// a page at a time.
TEST_P(ReadPointTest, ABacklogOfManyCallsIsStoredAndChargedInOneTick)
{
    work->append(range(4, 2603));
    sheet->timer();
    EXPECT_EQ(lastRead().added, 2600);
    EXPECT_EQ(sheet->cycle().lastSaveResult(), 1);
    EXPECT_EQ(sheet->state().liveCalls.rowCount(), 1000);
    EXPECT_EQ(sheet->lastPosting().earlier, 1600);
    expectEachCallOnce(db->connection(), range(1, 2603));
}

HOTELTEL_INSTANTIATE_DB(ReadPointTest);

// ---------------------------------------------------------------------------------------
// The switchboard's file rotated through the real service, running or stopped, with file
// notification and without: the calls written just before the rotation, which no read has
// seen, are read from the file they were written to, then the new file from its start.

// Waits for the condition, with a generous bound; false when it never held.
bool waitUntil(const std::function<bool()>& done, int boundMs = 60'000)
{
    QElapsedTimer waited;
    waited.start();
    while (!done()) {
        if (waited.elapsed() > boundMs)
            return false;
        QThread::msleep(20);
    }
    return true;
}

QByteArray callLines(const QList<int>& seqs)
{
    QByteArray bytes;
    for (int seq : seqs)
        bytes += callLine(seq);
    return bytes;
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << f.errorString().toStdString();
    ASSERT_EQ(f.write(bytes), bytes.size());
}

struct Rotation {
    const char* name;
    // Rotates the file, holding `unread` at its end, so that the name leads to one holding
    // `next`, as fast as the test can: no read comes between.
    std::function<void(WorkDir&, const QList<int>& unread, const QList<int>& next)> rotate;
};

const Rotation rotations[] = {
    // The old file keeps its inode under another name; the new one is moved into place.
    {"renamed, a new file in its place",
     [](WorkDir& w, const QList<int>& unread, const QList<int>& next) {
         writeFile(w.calls() + u".new"_s, callLines(next));
         w.append(unread);
         ASSERT_EQ(::link(QFile::encodeName(w.calls()).constData(),
                          QFile::encodeName(w.calls() + u".1"_s).constData()),
                   0);
         ASSERT_EQ(::rename(QFile::encodeName(w.calls() + u".new"_s).constData(),
                            QFile::encodeName(w.calls()).constData()),
                   0);
         w.stamp();
     }},
    // A file the switchboard wrote elsewhere earlier, moved into place: its time is older
    // than the one the service recorded.
    {"replaced by an older file",
     [](WorkDir& w, const QList<int>& unread, const QList<int>& next) {
         writeFile(w.calls() + u".new"_s, callLines(next));
         WorkDir::setTime(w.calls() + u".new"_s, QDateTime(QDate(2020, 1, 1), QTime(0, 0)));
         w.append(unread);
         ASSERT_EQ(::link(QFile::encodeName(w.calls()).constData(),
                          QFile::encodeName(w.calls() + u".1"_s).constData()),
                   0);
         ASSERT_EQ(::rename(QFile::encodeName(w.calls() + u".new"_s).constData(),
                            QFile::encodeName(w.calls()).constData()),
                   0);
     }},
    // logrotate's copytruncate: the copy has another inode, the file keeps its own.
    {"copied and truncated right after a write",
     [](WorkDir& w, const QList<int>& unread, const QList<int>& next) {
         w.append(unread);
         ASSERT_TRUE(QFile::copy(w.calls(), w.calls() + u".1"_s));
         w.write({}, QIODevice::Truncate);
         w.append(next);
     }},
    // As many bytes as before, other lines: neither the inode nor the length tells.
    {"copied and written again to the same size with other lines",
     [](WorkDir& w, const QList<int>& unread, const QList<int>& next) {
         w.append(unread);
         const qint64 size = QFileInfo(w.calls()).size();
         ASSERT_TRUE(QFile::copy(w.calls(), w.calls() + u".1"_s));
         w.write(callLines(next), QIODevice::Truncate);
         ASSERT_EQ(QFileInfo(w.calls()).size(), size);
         w.stamp();
     }},
};

enum class ServiceMode { RunningNotified, RunningTicking, Stopped };

struct RotationRun {
    ServiceMode mode;
    const char* name;
    const char* settings;
};

const RotationRun rotationRuns[] = {
    {ServiceMode::RunningNotified, "running, with file notification", "TELwatchfile=1\r\n"},
    {ServiceMode::RunningTicking, "running, without file notification", "TELwatchfile=0\r\n"},
    {ServiceMode::Stopped, "stopped: service --once before and after", ""},
};

class RotationTest : public DbTest
{
  protected:
    QProcess* startService(const QString& folder)
    {
        m_service = std::make_unique<QProcess>();
        m_service->setWorkingDirectory(folder);
        m_service->start(hotelTelBinary(), {u"service"_s, u"--post"_s, u"--db"_s, db->url()});
        EXPECT_TRUE(m_service->waitForStarted(30'000)) << m_service->errorString().toStdString();
        return m_service.get();
    }
    // Stops the running service as systemd does; its output.
    QString stopService()
    {
        m_service->terminate();
        EXPECT_TRUE(m_service->waitForFinished(60'000));
        EXPECT_EQ(m_service->exitCode(), 0);
        const QString err = QString::fromUtf8(m_service->readAllStandardError());
        EXPECT_EQ(err, QString());
        const QString out = QString::fromUtf8(m_service->readAllStandardOutput());
        m_service.reset();
        return out;
    }
    QString runOnce(const QString& folder)
    {
        QProcess once;
        once.setWorkingDirectory(folder);
        once.start(hotelTelBinary(), {u"service"_s, u"--once"_s, u"--post"_s, u"--db"_s, db->url()});
        EXPECT_TRUE(once.waitForFinished(120'000));
        EXPECT_EQ(once.exitCode(), 0);
        EXPECT_EQ(QString::fromUtf8(once.readAllStandardError()), QString());
        return QString::fromUtf8(once.readAllStandardOutput());
    }
    bool postedCount(int calls)
    {
        return waitUntil(
            [&] { return db->count(u"SELECT count(*) FROM tel_posting WHERE state = 'posted'"_s) >= calls; });
    }
    void TearDown() override
    {
        if (m_service) {
            m_service->kill();
            m_service->waitForFinished();
        }
        DbTest::TearDown();
    }
    std::unique_ptr<QProcess> m_service;
};

// Each case in a folder of its own (a read point of its own), with calls numbered on from
// the cases before: every call of every case stored and charged once.
TEST_P(RotationTest, NoRotationLosesOrDoublesACall)
{
    ASSERT_TRUE(QFileInfo(hotelTelBinary()).isExecutable()) << "build the hotel-tel target first";
    setUpHotel(db->connection());
    QList<int> expected;
    int next = 1;
    const auto take = [&](int n) {
        QList<int> seqs = range(next, next + n - 1);
        next += n;
        expected += seqs;
        return seqs;
    };
    int finishedEarlier = 0;
    for (const RotationRun& run : rotationRuns) {
        for (const Rotation& rotation : rotations) {
            SCOPED_TRACE(std::string(run.name) + ": " + rotation.name);
            WorkDir work;
            writeFile(work.path() + u"/tavro.ini"_s,
                      QByteArray("[W_TEL]\r\nTELFILENAME=calls.txt\r\nTELreftime=1\r\nTELmaxsize=0\r\n") +
                          run.settings);
            work.append(take(3));
            const QList<int> unread = take(2);
            const QList<int> after = take(5);
            const QList<int> last = take(1);
            QString out;
            if (run.mode == ServiceMode::Stopped) {
                out += runOnce(work.path());
                rotation.rotate(work, unread, after);
                out += runOnce(work.path());
                work.append(last);
                out += runOnce(work.path());
            } else {
                startService(work.path());
                ASSERT_TRUE(postedCount(expected.size() - 8)) << "the first calls were not charged";
                rotation.rotate(work, unread, after);
                ASSERT_TRUE(postedCount(expected.size() - 1)) << "calls of the rotation were not charged";
                // Any read that was to store a call twice has been done by the time the call
                // after them is charged.
                work.append(last);
                ASSERT_TRUE(postedCount(expected.size()));
                out = stopService();
            }
            finishedEarlier += out.count(u"read the earlier file"_s);
            expectEachCallOnce(db->connection(), expected);
        }
    }
    std::cout << "[ rotation ] " << finishedEarlier << " of "
              << std::size(rotations) * std::size(rotationRuns)
              << " rotations found unread calls in the earlier file" << std::endl;
}

HOTELTEL_INSTANTIATE_DB(RotationTest);

// ---------------------------------------------------------------------------------------
// The settings as shipped (TELmaxsize 32,767): a running service charges every call of a
// file that grows past 64 KiB, as capture's file does day after day; a file that has to be
// read from its start over the limit is refused with a status that says so.

class SizeLimitTest : public DbTest
{
};

TEST_P(SizeLimitTest, AFileThatOnlyGrowsIsChargedInFullWithTheShippedLimit)
{
    ASSERT_TRUE(QFileInfo(hotelTelBinary()).isExecutable()) << "build the hotel-tel target first";
    setUpHotel(db->connection());
    WorkDir work;
    writeFile(work.path() + u"/tavro.ini"_s, "[W_TEL]\r\nTELFILENAME=calls.txt\r\nTELreftime=1\r\n");
    work.write({});
    QProcess service;
    service.setWorkingDirectory(work.path());
    service.start(hotelTelBinary(), {u"service"_s, u"--post"_s, u"--db"_s, db->url()});
    ASSERT_TRUE(service.waitForStarted(30'000));
    constexpr int Calls = 900;
    // Capture's writes: a few lines at a time, each write whole lines.
    for (int seq = 1; seq <= Calls; seq += 30) {
        work.append(range(seq, std::min(Calls, seq + 29)));
        QThread::msleep(15);
    }
    ASSERT_GT(QFileInfo(work.calls()).size(), 64 * 1024);
    EXPECT_TRUE(waitUntil(
        [&] { return db->count(u"SELECT count(*) FROM tel_posting WHERE state = 'posted'"_s) >= Calls; }));
    service.terminate();
    ASSERT_TRUE(service.waitForFinished(60'000));
    EXPECT_EQ(service.exitCode(), 0);
    EXPECT_EQ(QString::fromUtf8(service.readAllStandardError()), QString());
    expectEachCallOnce(db->connection(), range(1, Calls));

    // Another workstation, with no read point of its own, would have to read it all.
    OtherPath other(work);
    writeFile(other.path() + u"/tavro.ini"_s,
              u"[W_TEL]\r\nTELFILENAME=%1\r\n"_s.arg(other.path() + u"/share/calls.txt"_s).toUtf8());
    QProcess once;
    once.setWorkingDirectory(other.path());
    once.start(hotelTelBinary(), {u"service"_s, u"--once"_s, u"--db"_s, db->url()});
    ASSERT_TRUE(once.waitForFinished(60'000));
    EXPECT_EQ(once.exitCode(), 1);
    const QString out = QString::fromUtf8(once.readAllStandardOutput());
    EXPECT_TRUE(out.contains(
        u"NOT read: the file is %1 bytes, at or over TELmaxsize"_s.arg(QFileInfo(work.calls()).size())))
        << out.toStdString();
    EXPECT_FALSE(out.contains(u"nothing new"_s)) << out.toStdString();
    EXPECT_TRUE(QString::fromUtf8(once.readAllStandardError()).contains(u"达到上限 32767 字节"_s));
}

HOTELTEL_INSTANTIATE_DB(SizeLimitTest);

// ---------------------------------------------------------------------------------------
// Damage in the file: a tail zeroed by a power cut before a call, lines of another number of
// fields and an over-long one. The calls are stored; each other line is named by its number
// in the file, once, also when the read starts after a committed one.

class DamagedLinesTest : public DbTest
{
};

TEST_P(DamagedLinesTest, NulBytesAreDroppedAndEveryLinePassedOverIsNamedOnce)
{
    ASSERT_TRUE(QFileInfo(hotelTelBinary()).isExecutable()) << "build the hotel-tel target first";
    setUpHotel(db->connection());
    WorkDir work;
    const QByteArray twelve = callLine(90).replace(" E\r\n", "\r\n");
    const QByteArray fourteen = callLine(91).replace(" E\r\n", " E extra\r\n");
    work.write(callLine(1) + callLine(2) + twelve + QByteArray(4096, '\0') + callLine(3) + fourteen +
               QByteArray(1100, 'x') + "\r\n" + callLine(4) + "\r\n");
    const auto runOnce = [&] {
        QProcess once;
        once.setWorkingDirectory(work.path());
        once.start(hotelTelBinary(), {u"service"_s, u"--once"_s, u"--post"_s, u"--db"_s, db->url()});
        EXPECT_TRUE(once.waitForFinished(60'000));
        EXPECT_EQ(once.exitCode(), 0);
        return QString::fromUtf8(once.readAllStandardError());
    };
    QString err = runOnce();
    expectEachCallOnce(db->connection(), range(1, 4));
    EXPECT_EQ(err.count(u'\n'), 1) << "one notice for the read:\n" << err.toStdString();
    for (const QString& named : {u"第 3 行（12 个字段，应为 13 个）"_s, u"第 5 行（14 个字段，应为 13 个）"_s,
                                 u"第 6 行（1100 字节，超过 1024 字节）"_s, u"有 3 行不是通话记录"_s})
        EXPECT_EQ(err.count(named), 1) << named.toStdString() << " in\n" << err.toStdString();
    EXPECT_FALSE(err.contains(u"第 4 行"_s)) << "the call after the zeroed bytes: " << err.toStdString();
    EXPECT_FALSE(err.contains(u"第 8 行"_s)) << "an empty line is no damage: " << err.toStdString();

    work.append({5});
    work.write(twelve);
    work.append({6});
    err = runOnce();
    expectEachCallOnce(db->connection(), range(1, 6));
    EXPECT_TRUE(err.contains(u"有 1 行不是通话记录"_s) && err.contains(u"calls.txt 第 10 行（12 个字段"_s))
        << err.toStdString();
    EXPECT_EQ(err.count(u'\n'), 1) << err.toStdString();
    EXPECT_EQ(runOnce(), QString()) << "named again by a read that passes it no more";
}

HOTELTEL_INSTANTIATE_DB(DamagedLinesTest);

// ---------------------------------------------------------------------------------------
// A database set up before the interface's own tables existed: the import refuses to start
// and says what to run, rather than rolling back every save.

class NotReadyTest : public DbTest
{
};

TEST_P(NotReadyTest, StartOnADatabaseWithoutTheInterfaceTablesSaysToRunInitDb)
{
    setUpHotel(db->connection());
    run(db->connection(), u"DROP TABLE tel_readpoint"_s);
    WorkDir work;
    work.append(range(1, 2));
    RecordingNotice notice;
    TelSheet sheet(db->connection(), notice);
    sheet.constructControls();
    sheet.ue_start();
    EXPECT_FALSE(sheet.cycle().isRunning());
    const QStringList shown = notice.takeLines();
    ASSERT_EQ(shown.size(), 1);
    EXPECT_TRUE(shown[0].contains(u"hotel-tel init-db"_s) && shown[0].contains(u"tel_readpoint"_s))
        << shown[0].toStdString();

    QProcess service;
    service.setWorkingDirectory(work.path());
    service.start(hotelTelBinary(), {u"service"_s, u"--once"_s, u"--db"_s, db->url()});
    ASSERT_TRUE(service.waitForFinished(60'000));
    EXPECT_EQ(service.exitCode(), 1);
    EXPECT_TRUE(service.readAllStandardError().contains("hotel-tel init-db"));
    EXPECT_EQ(db->count(u"SELECT count(*) FROM h_frt_tel"_s), 0) << "nothing half-imported";
}

HOTELTEL_INSTANTIATE_DB(NotReadyTest);

} // namespace
