#include "support/TestDb.h"

#include <QElapsedTimer>
#include <QThread>
#include <QUrl>
#include <QUrlQuery>
#include <arpa/inet.h>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <mutex>
#include <netinet/in.h>
#include <ostream>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace
{

// Only "it came back at all": the bounds themselves are the server's and libpq's business.
constexpr qint64 GenerousMs = 30'000;

std::string text(const QString& s)
{
    return s.toStdString();
}

// A second connection with bounds of the test's choosing, to the fixture's database.
std::unique_ptr<Connection> connectWith(const QString& url, const Connection::Timeouts& timeouts,
                                        const QString& name = u"bounded"_s)
{
    auto connection = std::make_unique<Connection>(name);
    connection->setTimeouts(timeouts);
    if (!connection->connect(url)) {
        ADD_FAILURE() << "connect " << text(url) << ": " << text(connection->errorText());
        return nullptr;
    }
    return connection;
}

qint64 backendPid(Connection& connection)
{
    QList<Value> out;
    if (connection.selectInto(u"SELECT pg_backend_pid()"_s, {}, {ColumnType::Long}, out) != Connection::Ok)
        return 0;
    return *out[0].toLongLong();
}

// Undoes a test's fault after GenerousMs unless dismissed first: without the bound under
// test the test fails instead of hanging.
class Fallback
{
  public:
    explicit Fallback(std::function<void()> undo)
        : m_thread([this, undo = std::move(undo)] {
              std::unique_lock lock(m_mutex);
              if (!m_wake.wait_for(lock, std::chrono::milliseconds(GenerousMs),
                                   [this] { return m_dismissed; }))
                  undo();
          })
    {
    }
    ~Fallback()
    {
        {
            const std::lock_guard lock(m_mutex);
            m_dismissed = true;
        }
        m_wake.notify_one();
        m_thread.join();
    }
    Fallback(const Fallback&) = delete;
    Fallback& operator=(const Fallback&) = delete;

  private:
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_dismissed = false;
    std::thread m_thread;
};

// Stops a server process and lets it go on however the test ends.
class StoppedProcess
{
  public:
    explicit StoppedProcess(qint64 pid)
        : m_pid(static_cast<pid_t>(pid)), m_stopped(::kill(m_pid, SIGSTOP) == 0)
    {
    }
    ~StoppedProcess()
    {
        if (m_stopped)
            ::kill(m_pid, SIGCONT);
    }
    StoppedProcess(const StoppedProcess&) = delete;
    StoppedProcess& operator=(const StoppedProcess&) = delete;
    bool stopped() const { return m_stopped; }

  private:
    pid_t m_pid;
    bool m_stopped;
    Fallback m_fallback{[pid = m_pid] { ::kill(pid, SIGCONT); }};
};

// A server that takes connections and never says a word: a hung server or a half-open
// path. The kernel accepts for it; nobody reads.
class SilentServer
{
  public:
    SilentServer()
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(m_fd, 8) != 0 ||
            ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        m_port = ntohs(address.sin_port);
    }
    ~SilentServer()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    SilentServer(const SilentServer&) = delete;
    SilentServer& operator=(const SilentServer&) = delete;
    int port() const { return m_port; }
    // Resets the connections it holds: a connect that waits without bound ends then.
    void hangUp() const { ::shutdown(m_fd, SHUT_RDWR); }

  private:
    int m_fd = -1;
    int m_port = 0;
};

TEST(ConnectBound, AServerThatNeverAnswersFailsTheConnect)
{
    const SilentServer silent;
    ASSERT_NE(silent.port(), 0) << std::strerror(errno);
    const QString url = u"postgresql://nobody@127.0.0.1:%1/hotel"_s.arg(silent.port());
    const struct {
        const char* name;
        int connectS;
        QString url;
    } cases[] = {
        {"bound set by the hotel", 2, url},
        {"bound given in the URL", 0, url + u"?connect_timeout=2"_s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Connection connection(u"silent"_s);
        connection.setTimeouts({.connectS = c.connectS});
        QElapsedTimer timer;
        timer.start();
        {
            const Fallback fallback([&silent] { silent.hangUp(); });
            EXPECT_FALSE(connection.connect(c.url));
        }
        EXPECT_LT(timer.elapsed(), 3 * 2000) << "the connect waited past three times its bound";
        EXPECT_TRUE(connection.errorText().contains(u"timeout"_s, Qt::CaseInsensitive))
            << text(connection.errorText());
        EXPECT_EQ(connection.resultCode(), Connection::Error);
    }
}

class BoundsTest : public DbTest
{
};

class PgBoundsTest : public DbTest
{
};

// Another program holds the row (PostgreSQL) or the database's write lock (SQLite): the
// update gives up after the lock bound, and once the unit is rolled back and the lock is
// gone the same update goes through.
TEST_P(BoundsTest, AnUpdateOfALockedRowFailsAfterTheLockBound)
{
    db->exec(u"CREATE TABLE bound_rows (id INTEGER PRIMARY KEY, n INTEGER)"_s);
    db->exec(u"INSERT INTO bound_rows (id, n) VALUES (1, 0)"_s);
    const auto connection = connectWith(db->url(), {.statementS = 60, .lockWaitS = 1});
    const auto holder = connectWith(db->url(), {}, u"holder"_s);
    ASSERT_TRUE(connection && holder);
    const QString hold = GetParam() == TestEngine::PostgreSQL
                             ? u"SELECT id FROM bound_rows WHERE id = ? FOR UPDATE"_s
                             : u"UPDATE bound_rows SET n = n WHERE id = ?"_s;
    ASSERT_EQ(holder->execute(hold, {1}), Connection::Ok) << text(holder->errorText());

    const QString update = u"UPDATE bound_rows SET n = ? WHERE id = ?"_s;
    QElapsedTimer timer;
    timer.start();
    EXPECT_EQ(connection->execute(update, {7, 1}), Connection::Error);
    EXPECT_LT(timer.elapsed(), GenerousMs);
    EXPECT_TRUE(connection->errorText().contains(u"lock"_s, Qt::CaseInsensitive))
        << text(connection->errorText());
    EXPECT_FALSE(connection->isConnectionLost());

    EXPECT_EQ(connection->rollback(), Connection::Ok);
    EXPECT_EQ(holder->rollback(), Connection::Ok);
    EXPECT_EQ(connection->execute(update, {7, 1}), Connection::Ok) << text(connection->errorText());
    EXPECT_EQ(connection->commit(), Connection::Ok);
    EXPECT_EQ(db->scalar(u"SELECT n FROM bound_rows WHERE id = 1"_s), u"7"_s);
}

// The server itself cancels a statement past its bound; the session stays and goes on.
TEST_P(PgBoundsTest, ASlowStatementIsCancelledByTheServerAndTheConnectionStays)
{
    const auto connection = connectWith(db->url(), {.statementS = 1});
    ASSERT_TRUE(connection);
    const qint64 pid = backendPid(*connection);
    QList<Value> out;
    QElapsedTimer timer;
    timer.start();
    EXPECT_EQ(connection->selectInto(u"SELECT CAST(pg_sleep(20) AS TEXT)"_s, {}, {ColumnType::Text}, out),
              Connection::Error);
    EXPECT_LT(timer.elapsed(), GenerousMs);
    EXPECT_TRUE(connection->errorText().contains(u"statement timeout"_s)) << text(connection->errorText());
    EXPECT_FALSE(connection->isConnectionLost());
    EXPECT_EQ(backendPid(*connection), pid) << text(connection->errorText());
}

// A backend that stops answering (stopped, as a dead network path would leave it): the
// statement fails instead of waiting for ever, the connection counts as lost, and a later
// statement runs on a new one. Both a statement the server still has to prepare and one
// it has prepared already.
TEST_P(PgBoundsTest, AStatementToAStoppedBackendFailsAndALaterOneRunsAfterTheReconnect)
{
    const auto connection = connectWith(db->url(), {.statementS = 1});
    ASSERT_TRUE(connection);
    for (const QString& sql : {u"SELECT pg_backend_pid()"_s, u"SELECT 2 + pg_backend_pid()"_s}) {
        SCOPED_TRACE(text(sql));
        const qint64 pid = backendPid(*connection);
        ASSERT_NE(pid, 0) << text(connection->errorText());
        {
            const StoppedProcess stopped(pid);
            ASSERT_TRUE(stopped.stopped()) << "SIGSTOP " << pid << ": " << std::strerror(errno);
            QList<Value> out;
            QElapsedTimer timer;
            timer.start();
            EXPECT_EQ(connection->selectInto(sql, {}, {ColumnType::Long}, out), Connection::Error);
            EXPECT_LT(timer.elapsed(), GenerousMs);
            EXPECT_TRUE(connection->errorText().contains(u"timed out"_s)) << text(connection->errorText());
            EXPECT_TRUE(connection->isConnectionLost());
        }
        // Reconnects are spaced a few seconds apart.
        qint64 newPid = 0;
        for (int i = 0; i < 100 && newPid == 0; ++i) {
            newPid = backendPid(*connection);
            if (newPid == 0)
                QThread::msleep(100);
        }
        EXPECT_NE(newPid, 0) << text(connection->errorText());
        EXPECT_NE(newPid, pid);
        EXPECT_EQ(connection->takeConnectionNews().kind, Connection::ConnectionNews::Kind::Restored);
    }
}

// libpq's parameters in the URL reach the server, quoted safely; what libpq would not
// know is refused by name; no password of the URL is ever shown.
TEST_P(PgBoundsTest, UrlParametersArePassedOnOrRefusedByName)
{
    const struct {
        QList<std::pair<QString, QString>> items;
        QString setting;
        QString value;
        QString refusedName;
    } cases[] = {
        {{{u"application_name"_s, u"desk 'A' \\ 1"_s}}, u"application_name"_s, u"desk 'A' \\ 1"_s, {}},
        {{{u"options"_s, u"-c work_mem=7MB"_s}, {u"sslmode"_s, u"prefer"_s}}, u"work_mem"_s, u"7MB"_s, {}},
        {{{u"password"_s, u"pw-query"_s}, {u"sslpassword"_s, u"pw-ssl"_s}}, u"application_name"_s, {}, {}},
        {{{u"no_such_parameter"_s, u"1"_s}}, {}, {}, u"no_such_parameter"_s},
        {{{u"application_name"_s, u"a;b"_s}}, {}, {}, u"application_name"_s},
    };
    for (const auto& c : cases) {
        QUrl url(db->url());
        url.setPassword(u"pw-user"_s);
        QUrlQuery query(url);
        for (const auto& [key, value] : c.items)
            query.addQueryItem(key, QString::fromLatin1(QUrl::toPercentEncoding(value)));
        url.setQuery(query);
        SCOPED_TRACE(text(url.toString()));
        Connection connection(u"url"_s);
        const bool connected = connection.connect(url.toString());
        EXPECT_FALSE(connection.displayUrl().contains(u"pw-"_s)) << text(connection.displayUrl());
        EXPECT_FALSE(connection.errorText().contains(u"pw-"_s)) << text(connection.errorText());
        if (!c.refusedName.isEmpty()) {
            EXPECT_FALSE(connected);
            EXPECT_TRUE(connection.errorText().contains(c.refusedName)) << text(connection.errorText());
            continue;
        }
        ASSERT_TRUE(connected) << text(connection.errorText());
        QList<Value> out;
        ASSERT_EQ(connection.selectInto(u"SELECT current_setting(?)"_s, {c.setting}, {ColumnType::Text}, out),
                  Connection::Ok)
            << text(connection.errorText());
        EXPECT_EQ(out[0].display(), c.value);
    }
}

// The connection opens without a statement of its own: what the session needs (UTF-8 texts,
// ISO dates, the bounds, no JIT) comes with the start-up packet. Options given in the URL
// leave JIT to the server, and the rest is set as the session opens.
TEST_P(PgBoundsTest, SessionIsSetUpWithoutStatementsOfItsOwn)
{
    const struct {
        QString parameters;
        QString jit;
        bool silentOpen;
    } cases[] = {
        {{}, u"off"_s, true},
        {u"client_encoding=LATIN1"_s, u"off"_s, true},
        {u"options=-c%20work_mem%3D7MB"_s, u"on"_s, false},
    };
    Connection observer(u"observer"_s);
    ASSERT_TRUE(observer.connect(db->url())) << text(observer.errorText());
    for (const auto& c : cases) {
        SCOPED_TRACE(text(c.parameters));
        QUrl url(db->url());
        QUrlQuery query(url);
        if (!c.parameters.isEmpty())
            query.addQueryItem(c.parameters.section(u'=', 0, 0), c.parameters.section(u'=', 1));
        url.setQuery(query);
        Connection connection(u"session"_s);
        ASSERT_TRUE(connection.connect(url.toString(QUrl::FullyEncoded))) << text(connection.errorText());
        ASSERT_NE(connection.serverProcessId(), 0);
        QList<Value> last;
        ASSERT_EQ(observer.selectInto(u"SELECT query FROM pg_stat_activity WHERE pid = ?"_s,
                                      {Value(qint64(connection.serverProcessId()))}, {ColumnType::Text},
                                      last),
                  Connection::Ok)
            << text(observer.errorText());
        if (c.silentOpen) {
            EXPECT_TRUE(last[0].display().isEmpty()) << text(last[0].display());
        }
        QList<QStringList> settings;
        ASSERT_EQ(connection.selectDirect(
                      u"SELECT current_setting('client_encoding'), current_setting('DateStyle'),"
                      " current_setting('bytea_output'), current_setting('jit'),"
                      " current_setting('statement_timeout'), current_setting('lock_timeout'),"
                      " current_setting('client_min_messages')"_s,
                      settings),
                  Connection::Ok)
            << text(connection.errorText());
        ASSERT_EQ(settings.size(), 1);
        const QStringList expected = {u"UTF8"_s, u"ISO, MDY"_s, u"escape"_s, c.jit,
                                      u"30s"_s,  u"10s"_s,      u"warning"_s};
        EXPECT_EQ(settings[0], expected);
        const QString guest = u"客人 Müller"_s;
        QList<Value> echoed;
        ASSERT_EQ(connection.selectInto(u"SELECT CAST(? AS text) || ''"_s, {Value(guest)}, {ColumnType::Text},
                                        echoed),
                  Connection::Ok);
        EXPECT_EQ(echoed[0].display(), guest);
    }
}

HOTELTEL_INSTANTIATE_DB(BoundsTest);
INSTANTIATE_TEST_SUITE_P(Engines, PgBoundsTest, ::testing::Values(TestEngine::PostgreSQL), engineName);

} // namespace
