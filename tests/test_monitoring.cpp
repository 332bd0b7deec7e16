/*
 * Runs the real program as a child process and checks what outside monitoring sees of it: the
 * notify messages a service manager receives, and the exit code, text and JSON of its status
 * command. Each test works in a temporary folder of its own, where the database, the call file and
 * the notify socket lie side by side. For the notify tests the listening socket is bound first,
 * its path goes to the child in the environment, and the datagrams are then read in the order they
 * were sent. The status tests are one body driven by a table: it builds the folder's state step by
 * step, then asks for the status twice, as text and as JSON.
 */
#include "database/Connection.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace
{

// One complete record with its line end, so that joining two copies gives two whole lines. The
// JSON check in the status test expects its 8101 as the last call's extension.
const QByteArray CallLine =
    "S000001 8101 guest T01 2024-03-05 08:00:01 00:01:30 LOCAL 62345678 0.30 0.01 - E\r\n";

// A hotel's folder on the embedded database, the program run there as a server runs it.
class Hotel
{
  public:
    Hotel() { EXPECT_TRUE(m_dir.isValid()); }
    QString path(const QString& name) const { return m_dir.filePath(name); }
    // Returns void because the ASSERT macros need it; a failed one leaves only this helper, and
    // the calling test runs on with the failure recorded. The default mode replaces the file,
    // while Append adds to it.
    void write(const QString& name, const QByteArray& bytes, QIODevice::OpenMode mode = QIODevice::WriteOnly)
    {
        QFile f(path(name));
        ASSERT_TRUE(f.open(mode));
        f.write(bytes);
    }
    // Returns without waiting, so the caller keeps the process object and decides when to wait or
    // terminate. The working directory is the hotel's folder, which lets the program find its
    // files by bare name.
    void start(QProcess& p, const QStringList& arguments, const QProcessEnvironment& extra = {}) const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The test's own session must not leak into the child: with an inherited NOTIFY_SOCKET,
        // for example, it could report to the service manager that runs the tests.
        for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY", "NOTIFY_SOCKET",
                                 "WATCHDOG_USEC", "WATCHDOG_PID", "INVOCATION_ID"})
            env.remove(QString::fromLatin1(name));
        // Goes in after the removals, so a test can set NOTIFY_SOCKET and WATCHDOG_USEC to values
        // of its own.
        env.insert(extra);
        p.setProcessEnvironment(env);
        p.setWorkingDirectory(m_dir.path());
        p.start(QStringLiteral(HOTELTEL_BINARY), arguments);
    }
    // Gives the program's exit code, or -1 if it crashed, did not start or was still running after
    // 60 seconds; in those cases the output string is left untouched.
    int run(const QStringList& arguments, QString* out = nullptr) const
    {
        QProcess p;
        start(p, arguments);
        // A program that reads standard input meets its end at once instead of waiting for the
        // test.
        p.closeWriteChannel();
        if (!p.waitForFinished(60'000) || p.exitStatus() != QProcess::NormalExit)
            return -1;
        if (out)
            *out = QString::fromUtf8(p.readAllStandardOutput());
        return p.exitCode();
    }
    // Uses a connection that lives for this one statement, so none of the test's own stays open
    // when the program runs next.
    void sql(const QString& statement)
    {
        Connection connection;
        ASSERT_TRUE(connection.connect(u"sqlite:"_s + path(u"hotel.db"_s)))
            << connection.errorText().toStdString();
        ASSERT_EQ(connection.executeDirect(statement), Connection::Ok)
            << connection.errorText().toStdString();
    }

  private:
    QTemporaryDir m_dir;
};

// The service manager's end of the notify protocol: a datagram socket of the test's own.
class NotifyListener
{
  public:
    explicit NotifyListener(const QString& path) : m_path(path.toLocal8Bit())
    {
        // Datagrams keep message borders, so one receive gives exactly one notify message.
        m_socket = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, m_path.constData(), size_t(m_path.size()));
        EXPECT_EQ(::bind(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    }
    ~NotifyListener() { ::close(m_socket); }
    QString path() const { return QString::fromLocal8Bit(m_path); }

    // The next message within `ms`, or empty.
    QByteArray next(int ms)
    {
        pollfd p{m_socket, POLLIN, 0};
        if (::poll(&p, 1, ms) != 1)
            return {};
        char buffer[4096];
        const ssize_t n = ::recv(m_socket, buffer, sizeof buffer, 0);
        return n > 0 ? QByteArray(buffer, n) : QByteArray();
    }
    // Waits up to `ms` for a message holding `text`.
    bool waitFor(const QByteArray& text, int ms)
    {
        const QDeadlineTimer deadline(ms);
        while (!deadline.hasExpired())
            if (next(int(std::max<qint64>(1, deadline.remainingTime()))).contains(text))
                return true;
        return false;
    }
    // The longest time without a keep-alive seen within `ms`.
    qint64 longestSilence(int ms)
    {
        QElapsedTimer since;
        since.start();
        qint64 longest = 0;
        const QDeadlineTimer deadline(ms);
        while (!deadline.hasExpired()) {
            const QByteArray message = next(int(std::max<qint64>(1, deadline.remainingTime())));
            // An empty message means the wait ran out, so the silence still open at the end counts
            // too; without this a wholly silent window would yield 0. It does not restart the
            // clock, and other messages are passed over.
            if (message.contains("WATCHDOG=1") || message.isEmpty()) {
                longest = std::max(longest, since.elapsed());
                if (!message.isEmpty())
                    since.restart();
            }
        }
        return longest;
    }

  private:
    QByteArray m_path;
    int m_socket = -1;
};

// The unit's command under a fake service manager: ready once it watches the file,
// keep-alives from the event loop, none while the loop is held in a statement that waits
// on another process's lock, keep-alives again after, and stopping said at SIGTERM.
TEST(WatchedServiceTest, ReadyKeepAliveSilentWhileBlockedAndStopping)
{
    Hotel hotel;
    ASSERT_EQ(hotel.run({u"init-db"_s}), 0);
    hotel.write(u"tavro.ini"_s, "[W_TEL]\r\nTELreftime=1\r\nTELimportwait=60\r\nTELdblockwait=60\r\n");
    hotel.write(u"hoteltxt.txt"_s, CallLine);
    NotifyListener listener(hotel.path(u"notify"_s));
    QProcessEnvironment env;
    env.insert(u"NOTIFY_SOCKET"_s, listener.path());
    // In microseconds, so 400 ms; the program is expected to report at half of that, every 200 ms,
    // and the limit of 1000 ms below leaves room for a slow machine.
    env.insert(u"WATCHDOG_USEC"_s, u"400000"_s);
    QProcess service;
    hotel.start(service, {u"service"_s, u"--post"_s}, env);
    ASSERT_TRUE(listener.waitFor("READY=1", 60'000)) << service.readAllStandardError().toStdString();
    EXPECT_LE(listener.longestSilence(3'000), 1'000) << "keep-alives come every 200 ms while the loop runs";

    {
        Connection holder;
        ASSERT_TRUE(holder.connect(u"sqlite:"_s + hotel.path(u"hotel.db"_s)));
        // The lock must be held before the new call is appended, or the service could import it at
        // once and never have to wait.
        ASSERT_EQ(holder.executeDirect(u"BEGIN EXCLUSIVE"_s), Connection::Ok)
            << holder.errorText().toStdString();
        hotel.write(u"hoteltxt.txt"_s, QByteArray(CallLine).replace("08:00:01", "09:00:01"),
                    QIODevice::Append);
        // Asks for 3 of the 8 seconds only, as keep-alives may still arrive until the service
        // notices the new line and runs into the lock. Reading the whole window also empties the
        // socket, so the wait after the rollback is not met by an old keep-alive.
        EXPECT_GE(listener.longestSilence(8'000), 3'000) << "no keep-alive while the read waits on the lock";
        ASSERT_EQ(holder.executeDirect(u"ROLLBACK"_s), Connection::Ok);
    }
    EXPECT_TRUE(listener.waitFor("WATCHDOG=1", 60'000)) << "keep-alives again once the read went through";

    service.terminate();
    EXPECT_TRUE(listener.waitFor("STOPPING=1", 30'000));
    ASSERT_TRUE(service.waitForFinished(30'000));
    EXPECT_EQ(service.exitCode(), 0);
    Connection check;
    ASSERT_TRUE(check.connect(u"sqlite:"_s + hotel.path(u"hotel.db"_s)));
    QList<Value> row;
    ASSERT_EQ(check.selectInto(u"SELECT count(*) FROM h_frt_tel"_s, {}, {ColumnType::Text}, row),
              Connection::Ok);
    // One row from the first line and one from the line appended with 09:00:01.
    EXPECT_EQ(row[0].display(), u"2"_s) << "the call read while the lock was held is stored";
    EXPECT_FALSE(QString::fromUtf8(service.readAllStandardOutput()).contains(u"Ctrl+C"_s))
        << "a service under a service manager has no terminal to be stopped from";
}

// Capture under the same fake service manager: ready once it reads its source (here a
// switchboard that does not answer yet), keep-alives while it retries, stopping at SIGTERM.
TEST(WatchedServiceTest, CaptureIsReadyKeepsAliveAndSaysItStops)
{
    Hotel hotel;
    NotifyListener listener(hotel.path(u"notify"_s));
    QProcessEnvironment env;
    env.insert(u"NOTIFY_SOCKET"_s, listener.path());
    env.insert(u"WATCHDOG_USEC"_s, u"400000"_s);
    QProcess capture;
    hotel.start(capture, {u"capture"_s, u"--connect"_s, u"127.0.0.1:1"_s}, env);
    ASSERT_TRUE(listener.waitFor("READY=1", 60'000)) << capture.readAllStandardError().toStdString();
    EXPECT_LE(listener.longestSilence(3'000), 1'000);
    capture.terminate();
    EXPECT_TRUE(listener.waitFor("STOPPING=1", 30'000));
    ASSERT_TRUE(capture.waitForFinished(30'000));
}

struct StatusCase {
    const char* name;
    bool initDb;
    // Null and empty differ here: a null array leaves the file out, an empty one would still
    // create it.
    QByteArray callFile;  // none: no file
    int fileAgeSeconds;   // how long ago the file was written
    // Has an effect only when there is a call file.
    bool importFirst;     // run the service once before
    // Run after the import and before the status; an empty string runs nothing, and null is not
    // allowed because the first character is read.
    const char* extraSql; // state the front office or clerk left
    QStringList extraArguments;
    int exitCode;
    // An empty string is contained in every text, so such a case checks only the first line and
    // the exit code.
    const char* problem; // in the summary; empty: none
};

class StatusTest : public ::testing::TestWithParam<StatusCase>
{
};

// Each state of the interface gives the monitoring plugin's exit code, the same in the
// text's first line and in the JSON form.
TEST_P(StatusTest, ExitCodeAndJsonTellTheState)
{
    const StatusCase& c = GetParam();
    Hotel hotel;
    if (c.initDb) {
        ASSERT_EQ(hotel.run({u"init-db"_s}), 0);
    }
    if (!c.callFile.isNull()) {
        hotel.write(u"hoteltxt.txt"_s, c.callFile);
        if (c.importFirst) {
            ASSERT_EQ(hotel.run({u"service"_s, u"--once"_s}), 0);
        }
        // Set last, since writing the file stamps it with the present time. ReadWrite keeps the
        // contents, which WriteOnly would cut to nothing.
        const QDateTime written = QDateTime::currentDateTime().addSecs(-c.fileAgeSeconds);
        QFile file(hotel.path(u"hoteltxt.txt"_s));
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(written, QFileDevice::FileModificationTime));
    }
    if (*c.extraSql)
        hotel.sql(QString::fromUtf8(c.extraSql));

    QString text;
    EXPECT_EQ(hotel.run(QStringList{u"status"_s} + c.extraArguments, &text), c.exitCode)
        << text.toStdString();
    // The order is the exit code's: 0 gives OK, 1 WARNING, 2 CRITICAL and 3 UNKNOWN.
    const QStringList levels{u"OK"_s, u"WARNING"_s, u"CRITICAL"_s, u"UNKNOWN"_s};
    EXPECT_TRUE(text.startsWith(u"HOTEL-TEL %1 - "_s.arg(levels.value(c.exitCode)))) << text.toStdString();
    EXPECT_TRUE(text.contains(QString::fromUtf8(c.problem))) << text.toStdString();

    QString json;
    EXPECT_EQ(hotel.run(QStringList{u"status"_s, u"--json"_s} + c.extraArguments, &json), c.exitCode);
    const QJsonObject object = QJsonDocument::fromJson(json.toUtf8()).object();
    EXPECT_EQ(object.value(u"status"_s).toString(), levels.value(c.exitCode)) << json.toStdString();
    // The default of -1 makes a missing key fail, even where 0 is expected.
    EXPECT_EQ(object.value(u"exitCode"_s).toInt(-1), c.exitCode) << json.toStdString();
    // The details are checked only after an import, when the whole file has been read and a last
    // call exists.
    if (c.importFirst && c.exitCode < 3) {
        EXPECT_EQ(object.value(u"callFile"_s).toObject().value(u"unreadBytes"_s).toInteger(-1), 0)
            << json.toStdString();
        EXPECT_EQ(object.value(u"lastCall"_s).toObject().value(u"extension"_s).toString(), u"8101"_s);
        EXPECT_TRUE(object.value(u"database"_s).toObject().value(u"answers"_s).toBool());
    }
}

const QByteArray LateCall =
    "INSERT INTO tel_posting (id, telno, teldate, teltime, teltotal, state, imported_at) VALUES "
    "('x1', '8102', '2024-03-05', '10:00:00', 1.5, 'late', '2024-03-05 10:00:05')";

// The ages work in pairs: 5 seconds unread is still OK and 3600 is critical, while 60 becomes
// critical once --late lowers the limit to 30. The last argument names each test after its case,
// so names must be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    States, StatusTest,
    ::testing::Values(
        StatusCase{"NoDatabaseFile", false, {}, 0, false, "", {}, 2, "the database file hotel.db is missing"},
        StatusCase{"NoTables", false, CallLine, 0, false, "CREATE TABLE front_office (x)", {}, 2, "init-db"},
        StatusCase{"DatabaseServerDown",
                   true,
                   CallLine,
                   0,
                   false,
                   "",
                   {u"--db"_s, u"postgresql://nobody@127.0.0.1:1/hotel"_s},
                   2,
                   "cannot connect"},
        StatusCase{"NoCallFile", true, {}, 0, false, "", {}, 2, "hoteltxt.txt is missing"},
        StatusCase{"Imported", true, CallLine, 0, true, "", {}, 0, "imports and charges"},
        StatusCase{"FreshCallsNotReadYet", true, CallLine + CallLine, 5, false, "", {}, 0, ""},
        StatusCase{"CallsNotReadForLong", true, CallLine, 3600, false, "", {}, 2, "are not imported"},
        StatusCase{"LateSecondsOption",
                   true,
                   CallLine,
                   60,
                   false,
                   "",
                   {u"--late"_s, u"30"_s},
                   2,
                   "are not imported"},
        StatusCase{"CallForTheClerk", true, CallLine, 0, true, LateCall.constData(), {}, 1, "clerk"},
        StatusCase{"UnknownOption", true, CallLine, 0, false, "", {u"--bogus"_s}, 3, "bogus"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
