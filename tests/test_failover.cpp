/*
 * Runs the real service program against a PostgreSQL primary and its standby, swaps the two
 * halfway through a run of calls, and counts what ended up in the database. The pair object finds
 * the server programs, builds the primary, copies the standby from it and hands out the URLs. The
 * test fills the primary, lets streaming carry the tables over, and then writes call lines to the
 * file the service reads. Order matters: the standby can only be copied from a running primary,
 * and is promoted only after the primary has stopped. The final counts are read from the promoted
 * standby.
 */
#include "database/Connection.h"
#include "database/Schema.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>
#include <memory>
#include <pwd.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace
{

// Only the exact text "true" counts; an unset variable or a value such as 1 means the run is not
// under CI.
bool underCi()
{
    return qEnvironmentVariable("CI") == u"true"_s;
}

// A PostgreSQL primary and its streaming standby on loopback ports of their own,
// run as the postgres user where the test runs as root; both stopped when it ends.
class StreamingPair
{
  public:
    // The body runs before m_dir removes the folder, so no server is left writing into deleted
    // files. A server stopped in the normal way has removed its postmaster.pid, so the primary the
    // test stopped is passed over. Immediate mode skips the shutdown checkpoint, which data about
    // to be deleted doesn't need.
    ~StreamingPair()
    {
        for (const QString& data : {dataOf(u"primary"_s), dataOf(u"standby"_s)})
            if (QFileInfo::exists(data + u"/postmaster.pid"_s))
                tool(u"pg_ctl"_s, {u"-D"_s, data, u"-m"_s, u"immediate"_s, u"-w"_s, u"stop"_s});
    }

    // Empty when both run and the standby streams from the primary; else why not.
    QString start()
    {
        // A later match replaces an earlier one, so with several versions installed the last name
        // in the listing is used.
        for (const QString& v : QDir(u"/usr/lib/postgresql"_s).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
            if (QFileInfo(u"/usr/lib/postgresql/%1/bin/initdb"_s.arg(v)).isExecutable())
                m_bin = u"/usr/lib/postgresql/%1/bin"_s.arg(v);
        if (m_bin.isEmpty())
            return u"no PostgreSQL server under /usr/lib/postgresql/*/bin"_s;
        if (!m_dir.isValid())
            return u"no temporary folder"_s;
        // PostgreSQL refuses to run as root, so its programs run as postgres. The temporary folder
        // belongs to root at this point and has to change owner first, or initdb could not create
        // the data folder in it.
        if (::geteuid() == 0) {
            const passwd* pw = ::getpwnam("postgres");
            if (!pw || ::chown(QFile::encodeName(m_dir.path()).constData(), pw->pw_uid, pw->pw_gid) != 0)
                return u"running as root without a postgres user to run the servers"_s;
        }
        // Folders made by root need the new owner as well. The chown has to run as root itself,
        // hence the last argument.
        for (const QString& name : {u"primary"_s, u"standby"_s})
            if (!QDir().mkpath(socketOf(name)) ||
                (::geteuid() == 0 && !tool(u"/bin/chown"_s, {u"postgres"_s, socketOf(name)}, true)))
                return u"cannot make the socket folders"_s;
        // Listening without a port number makes the system pick a free one. The probe closes at
        // the end of each turn, which frees the port for the server started later.
        for (int& port : m_ports) {
            QTcpServer probe;
            if (!probe.listen(QHostAddress::LocalHost))
                return u"no free port on loopback"_s;
            port = probe.serverPort();
        }
        // Trust authentication is why the URLs carry a user but no password.
        if (!tool(u"initdb"_s, {u"-D"_s, dataOf(u"primary"_s), u"-A"_s, u"trust"_s, u"-U"_s, u"postgres"_s,
                                u"-E"_s, u"UTF8"_s, u"--locale=C"_s}))
            return u"initdb failed: "_s + m_output;
        if (!startServer(u"primary"_s))
            return u"the primary did not start: "_s + m_output;
        // -R writes the standby settings and the connection to the primary into the copy, so it
        // starts as a standby. -X stream brings along the log written during the copy.
        if (!tool(u"pg_basebackup"_s,
                  {u"-D"_s, dataOf(u"standby"_s), u"-R"_s, u"-X"_s, u"stream"_s, u"-h"_s,
                   socketOf(u"primary"_s), u"-p"_s, QString::number(m_ports[0]), u"-U"_s, u"postgres"_s}))
            return u"pg_basebackup failed: "_s + m_output + log(u"primary"_s);
        if (!startServer(u"standby"_s))
            return u"the standby did not start: "_s + m_output;
        return {};
    }

    // Fast mode ends client sessions instead of waiting for them, and the primary hands its
    // remaining log to the connected standby before it exits. With -w the call returns when the
    // server is down.
    bool stopPrimary()
    {
        return tool(u"pg_ctl"_s, {u"-D"_s, dataOf(u"primary"_s), u"-m"_s, u"fast"_s, u"-w"_s, u"stop"_s});
    }
    // Waits until the standby accepts writes.
    bool promoteStandby()
    {
        return tool(u"pg_ctl"_s, {u"-D"_s, dataOf(u"standby"_s), u"-w"_s, u"promote"_s});
    }

    QString primaryUrl() const { return u"postgresql://postgres@127.0.0.1:%1/postgres"_s.arg(m_ports[0]); }
    QString standbyUrl() const { return u"postgresql://postgres@127.0.0.1:%1/postgres"_s.arg(m_ports[1]); }
    // Both, as a hotel names its primary and standby: libpq tries them in turn for the one
    // that takes writes.
    QString bothUrl() const
    {
        return u"postgresql://postgres@127.0.0.1:%1,127.0.0.1:%2/postgres?target_session_attrs=read-write"_s
            .arg(m_ports[0])
            .arg(m_ports[1]);
    }
    QString output() const { return m_output; }
    // The last 2000 bytes of the server's log, or an empty string when it can't be opened.
    QString log(const QString& name) const
    {
        QFile f(m_dir.filePath(name + u".log"_s));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll().right(2000)) : QString();
    }

  private:
    QString dataOf(const QString& name) const { return m_dir.filePath(name); }
    // The prefix keeps the socket folder apart from the data folder of the same server. With a
    // five-digit port, /tmp/hotel-tel-pair-XXXXXX/s-standby/.s.PGSQL.40002 is 51 bytes long.
    QString socketOf(const QString& name) const { return m_dir.filePath(u"s-"_s + name); }

    bool startServer(const QString& name)
    {
        // The -o text goes to the server itself. Turning fsync off saves time, and the data need
        // not outlive a crash of the machine.
        return tool(u"pg_ctl"_s,
                    {u"-D"_s, dataOf(name), u"-l"_s, m_dir.filePath(name + u".log"_s), u"-w"_s, u"-o"_s,
                     u"-k %1 -p %2 -c listen_addresses=127.0.0.1 -c fsync=off"_s.arg(socketOf(name))
                         .arg(m_ports[name == u"primary"_s ? 0 : 1]),
                     u"start"_s});
    }

    // True only if the program ended by itself within two minutes with exit code 0. A name with a
    // leading slash is taken as a path, others are looked up in m_bin. Each call overwrites
    // m_output, so a caller must use it before the next one.
    bool tool(const QString& name, const QStringList& args, bool asItself = false)
    {
        QProcess p;
        p.setWorkingDirectory(m_dir.path());
        p.setProcessChannelMode(QProcess::MergedChannels);
        const QString program = name.startsWith(u'/') ? name : m_bin + u'/' + name;
        if (::geteuid() == 0 && !asItself)
            p.start(u"runuser"_s, QStringList{u"-u"_s, u"postgres"_s, u"--"_s, program} + args);
        else
            p.start(program, args);
        const bool finished = p.waitForFinished(120'000);
        // A program that could not be started prints nothing, so the process's own error text is
        // added.
        m_output = QString::fromUtf8(p.readAll()) + p.errorString();
        return finished && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    }

    // Short: a socket's path has a limit of about 100 bytes.
    QTemporaryDir m_dir{u"/tmp/hotel-tel-pair-XXXXXX"_s};
    QString m_bin;
    QString m_output;
    // Index 0 is the primary, 1 the standby; both stay 0 until start() has picked them.
    int m_ports[2] = {};
};

// A failed ASSERT leaves this function only; the calling test goes on.
void run(Connection& connection, const QString& sql)
{
    ASSERT_EQ(connection.executeDirect(sql), Connection::Ok)
        << sql.toStdString() << ": " << connection.errorText().toStdString();
}

// EXPECT is used because ASSERT can't return from a function with a result. Without a row,
// value(0) yields a default Value instead of reading past the end.
QString scalar(Connection& connection, const QString& sql)
{
    QList<Value> row;
    EXPECT_EQ(connection.selectInto(sql, {}, {ColumnType::Text}, row), Connection::Ok)
        << connection.errorText().toStdString();
    return row.value(0).display().trimmed();
}

// The number also sets the time of day, so no two calls of a run start in the same second: 7 gives
// S000007 at 08:00:07, and 65 would give 08:01:05.
QByteArray callLine(int seq)
{
    return u"S%1 8101 guest T01 2024-03-05 08:%2:%3 00:01:30 LOCAL 62345678 0.30 1.20 - E\r\n"_s
        .arg(seq, 6, 10, QChar(u'0'))
        .arg(seq / 60, 2, 10, QChar(u'0'))
        .arg(seq % 60, 2, 10, QChar(u'0'))
        .toUtf8();
}

// The service runs on a URL that names the primary and the standby while the switchboard
// writes; the primary stops and the standby is promoted mid-stream. The service finds the
// new primary by itself, and every call is stored and charged once.
TEST(FailoverTest, TheServiceMovesToThePromotedStandbyAndEveryCallIsChargedOnce)
{
    // Declared first and so destroyed last, after the connections and the service that use its
    // servers.
    StreamingPair pair;
    if (const QString why = pair.start(); !why.isEmpty()) {
        // On a developer's machine a missing server skips the test; under CI that would hide the
        // loss of the test, so it fails.
        if (underCi())
            FAIL() << why.toStdString();
        GTEST_SKIP() << "a primary and standby of the test's own could not be started: " << why.toStdString();
    }
    {
        Connection primary{u"failover_setup"_s};
        ASSERT_TRUE(primary.connect(pair.primaryUrl())) << primary.errorText().toStdString();
        ASSERT_TRUE(Schema::create(primary)) << primary.errorText().toStdString();
        // The account opens in 2020, before the calls of 2024, so they fall into its time.
        run(primary,
            u"INSERT INTO frt_roomtel (roomno, telno, acnotime) VALUES ('101', '8101', '2020-01-01 00:00:00')"_s);
        run(primary, u"INSERT INTO fcount (acno, room, checkout) VALUES ('A101', '101', '0')"_s);
        run(primary, u"INSERT INTO sys_parameter (name, value) VALUES ('qtxf_telcode', 'TEL')"_s);
        run(primary, u"INSERT INTO pay_currency_class (code, name, register_class, expense_class, prc)"
                     " VALUES ('TEL', '电话费', '1', '电话', 0)"_s);
    }
    QTemporaryDir work;
    {
        QProcess initDb;
        initDb.setWorkingDirectory(work.path());
        // The tables were created above, so this checks a second init-db over an existing schema.
        initDb.start(QStringLiteral(HOTELTEL_BINARY), {u"init-db"_s, u"--db"_s, pair.bothUrl()});
        ASSERT_TRUE(initDb.waitForFinished(60'000));
        const QString err = QString::fromUtf8(initDb.readAllStandardError());
        EXPECT_EQ(initDb.exitCode(), 0) << err.toStdString();
        EXPECT_FALSE(err.contains(u"NOTICE"_s))
            << "init-db on tables that exist says nothing of them: " << err.toStdString();
    }
    QFile ini(work.filePath(u"tavro.ini"_s));
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    // The service's command line carries no URL; it starts in this folder and gets both servers
    // from this file.
    ini.write(
        u"[W_TEL]\r\nTELreftime=1\r\nTELmaxsize=0\r\nTELdbconnecttimeout=2\r\n[database]\r\nurl=%1\r\n"_s
            .arg(pair.bothUrl())
            .toUtf8());
    ini.close();
    QFile calls(work.filePath(u"hoteltxt.txt"_s));
    // Unbuffered, so that each line is in the file as soon as it is written, where the other
    // process can read it.
    ASSERT_TRUE(calls.open(QIODevice::WriteOnly | QIODevice::Unbuffered));

    QProcess service;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // PGPORT is libpq's default port and QT_QPA_PLATFORM selects Qt's display plugin; neither
    // setting of the caller should reach the service.
    env.remove(u"QT_QPA_PLATFORM"_s);
    env.remove(u"PGPORT"_s);
    service.setProcessEnvironment(env);
    service.setWorkingDirectory(work.path());
    service.setProcessChannelMode(QProcess::MergedChannels);
    service.start(QStringLiteral(HOTELTEL_BINARY), {u"service"_s, u"--post"_s});
    ASSERT_TRUE(service.waitForStarted());

    constexpr int Calls = 40;
    constexpr int FailoverAt = 15;
    for (int seq = 1; seq <= Calls; ++seq) {
        calls.write(callLine(seq));
        if (seq == FailoverAt) {
            ASSERT_TRUE(pair.stopPrimary()) << pair.output().toStdString();
            ASSERT_TRUE(pair.promoteStandby()) << pair.output().toStdString();
        }
        QThread::msleep(150);
    }

    Connection promoted{u"failover_check"_s};
    ASSERT_TRUE(promoted.connect(pair.standbyUrl())) << promoted.errorText().toStdString();
    const QDeadlineTimer deadline(120'000);
    // A failed query reads as 0 and the wait goes on. More than forty rows end it too, and the
    // exact counts below then report the surplus.
    while (!deadline.hasExpired() && scalar(promoted, u"SELECT count(*) FROM mecount"_s).toInt() < Calls &&
           service.state() == QProcess::Running)
        QThread::msleep(500);
    service.terminate();
    service.waitForFinished(30'000);
    const QString output = QString::fromUtf8(service.readAll());
    const std::string log = output.right(4000).toStdString();
    EXPECT_TRUE(output.contains(u"数据库连接已恢复"_s)) << "the service went through the failover: " << log;

    // The total and the distinct count belong together: one call lost and another stored twice
    // would still add up to forty.
    EXPECT_EQ(scalar(promoted, u"SELECT count(*) FROM h_frt_tel"_s), QString::number(Calls)) << log;
    EXPECT_EQ(scalar(promoted, u"SELECT count(DISTINCT trim(starttel)) FROM h_frt_tel"_s),
              QString::number(Calls));
    EXPECT_EQ(scalar(promoted, u"SELECT count(*) FROM mecount WHERE trim(acno) = 'A101'"_s),
              QString::number(Calls))
        << log;
    EXPECT_EQ(scalar(promoted, u"SELECT count(*) FROM tel_posting WHERE state = 'posted'"_s),
              QString::number(Calls));
}

} // namespace
