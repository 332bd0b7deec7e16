#include "database/Connection.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <csignal>
#include <gtest/gtest.h>
#include <optional>
#include <sys/stat.h>

using namespace Qt::StringLiterals;

namespace
{

struct Finished {
    int exitCode = -1;
    QString out;
    QString err;
};

// The environment of a server: no display.
QProcessEnvironment withoutDisplay()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
        env.remove(QString::fromLatin1(name));
    return env;
}

// The program as a server runs it: no display, in an empty folder.
Finished run(const QStringList& arguments)
{
    QTemporaryDir work;
    QProcess p;
    p.setProcessEnvironment(withoutDisplay());
    p.setWorkingDirectory(work.path());
    p.start(QStringLiteral(HOTELTEL_BINARY), arguments);
    p.closeWriteChannel();
    if (!p.waitForFinished(60'000) || p.exitStatus() != QProcess::NormalExit)
        return {};
    return {p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()),
            QString::fromUtf8(p.readAllStandardError())};
}

struct HelpCase {
    QStringList arguments;
    QString usage;      // the help's first line
    QStringList has;    // options and words of this command's help
    QStringList hasNot; // options of other commands
};

class HelpTest : public ::testing::TestWithParam<HelpCase>
{
};

TEST_P(HelpTest, EachCommandPrintsItsOwnHelp)
{
    const HelpCase& c = GetParam();
    const Finished r = run(c.arguments);
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(r.out.section(u'\n', 0, 0), c.usage);
    for (const QString& word : c.has)
        EXPECT_TRUE(r.out.contains(word)) << word.toStdString() << " missing from:\n" << r.out.toStdString();
    for (const QString& word : c.hasNot)
        EXPECT_FALSE(r.out.contains(word)) << word.toStdString() << " in:\n" << r.out.toStdString();
}

const QStringList windowOnly{u"--once"_s, u"--rate"_s, u"--dir"_s, u"--listen"_s};

INSTANTIATE_TEST_SUITE_P(
    Commands, HelpTest,
    ::testing::Values(
        HelpCase{{u"--help"_s},
                 u"Usage: hotel-tel [--db URL] | COMMAND [options]"_s,
                 {u"--db"_s, u"init-db"_s, u"service"_s, u"simulate"_s, u"demo"_s, u"capture"_s, u"convert"_s,
                  u"tariff"_s, u"clerk"_s, u"Exit status"_s},
                 {u"--rate"_s, u"--dir"_s}},
        HelpCase{{u"init-db"_s, u"--help"_s},
                 u"Usage: hotel-tel init-db [--db URL] [--yes]"_s,
                 {u"--db"_s, u"--yes"_s},
                 windowOnly},
        HelpCase{{u"service"_s, u"-h"_s},
                 u"Usage: hotel-tel service [--db URL] [--once] [--post]"_s,
                 {u"--once"_s, u"--post"_s},
                 {u"--rate"_s, u"--dir"_s}},
        HelpCase{{u"simulate"_s, u"--help"_s},
                 u"Usage: hotel-tel simulate [--file PATH] [--rate N] [--count N] [--seed N]"_s,
                 {u"--rate"_s, u"--seed"_s},
                 {u"--once"_s, u"--db"_s}},
        HelpCase{
            {u"demo"_s, u"--help"_s}, u"Usage: hotel-tel demo [--dir FOLDER]"_s, {u"--dir"_s}, {u"--once"_s}},
        HelpCase{{u"capture"_s, u"--help"_s},
                 u"Usage: hotel-tel capture (--connect HOST:PORT | --listen [ADDR:]PORT | --serial DEVICE | "
                 "--stdin) [options]"_s,
                 {u"--raw-log"_s},
                 {u"Arguments:"_s}},
        HelpCase{{u"convert"_s, u"--help"_s},
                 u"Usage: hotel-tel convert --format NAME [options] < records > calls"_s,
                 {u"--profiles"_s},
                 {u"Arguments:"_s}},
        HelpCase{{u"clerk"_s, u"--help"_s},
                 u"Usage: hotel-tel clerk (list [--all] [--limit N] [--after ID] | post ID...) [--db URL]"_s,
                 {u"--all"_s, u"--db"_s, u"post ID..."_s},
                 {u"--once"_s}},
        HelpCase{{u"tariff"_s, u"--help"_s},
                 u"Usage: hotel-tel tariff (load FILE | show | check FILE) [--db URL]"_s,
                 {u"load FILE"_s},
                 {u"tariff  tariff"_s}}));

struct UsageCase {
    QStringList arguments;
    QString named; // what the message names
};

class UsageTest : public ::testing::TestWithParam<UsageCase>
{
};

TEST_P(UsageTest, UsageErrorsExit64AndNameWhatIsWrong)
{
    const UsageCase& c = GetParam();
    const Finished r = run(c.arguments);
    EXPECT_EQ(r.exitCode, 64) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(c.named)) << r.err.toStdString();
    EXPECT_TRUE(r.out.isEmpty()) << r.out.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Commands, UsageTest,
    ::testing::Values(UsageCase{{u"--frob"_s}, u"'frob'"_s},
                      UsageCase{{u"frob"_s}, u"unknown command frob"_s},
                      UsageCase{{u"init-db"_s, u"extra"_s}, u"unexpected argument extra"_s},
                      UsageCase{{u"service"_s, u"--frob"_s}, u"'frob'"_s},
                      UsageCase{{u"service"_s, u"--dir"_s, u"x"_s}, u"'dir'"_s},
                      UsageCase{{u"service"_s, u"--once"_s, u"now"_s}, u"unexpected argument now"_s},
                      UsageCase{{u"demo"_s, u"--once"_s}, u"'once'"_s},
                      UsageCase{{u"simulate"_s, u"--rate"_s, u"fast"_s}, u"--rate"_s},
                      UsageCase{{u"simulate"_s, u"--db"_s, u"sqlite:x.db"_s}, u"'db'"_s},
                      UsageCase{{u"capture"_s, u"--frob"_s}, u"'frob'"_s},
                      UsageCase{{u"convert"_s, u"--frob"_s}, u"'frob'"_s},
                      UsageCase{{u"tariff"_s, u"frob"_s}, u"tariff load FILE"_s},
                      UsageCase{{u"clerk"_s, u"post"_s}, u"clerk (list"_s},
                      UsageCase{{u"clerk"_s, u"list"_s, u"extra"_s}, u"clerk (list"_s}));

TEST(VersionTest, VersionIsOneLineWithoutADisplay)
{
    const Finished r = run({u"--version"_s});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.startsWith(u"hotel-tel "_s)) << r.out.toStdString();
    EXPECT_EQ(r.out.count(u'\n'), 1) << r.out.toStdString();
}

class EveryCommandTest : public ::testing::TestWithParam<const char*>
{
};

// The manual page promises -v and --version for every command, and the help of every
// command lists --help-all.
TEST_P(EveryCommandTest, TakesVersionAndHelpAll)
{
    const QStringList command = *GetParam() ? QStringList{QString::fromLatin1(GetParam())} : QStringList{};
    for (const QString& option : {u"--version"_s, u"-v"_s}) {
        const Finished r = run(command + QStringList{option});
        EXPECT_EQ(r.exitCode, 0) << option.toStdString() << r.err.toStdString();
        EXPECT_TRUE(r.out.startsWith(u"hotel-tel "_s) && r.out.count(u'\n') == 1) << r.out.toStdString();
    }
    const Finished help = run(command + QStringList{u"--help-all"_s});
    EXPECT_EQ(help.exitCode, 0) << help.err.toStdString();
    EXPECT_TRUE(help.out.startsWith(u"Usage: hotel-tel"_s)) << help.out.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Commands, EveryCommandTest,
                         ::testing::Values("", "init-db", "service", "simulate", "demo", "capture", "convert",
                                           "tariff", "clerk", "status"),
                         [](const auto& info) {
                             std::string name = *info.param ? info.param : "window";
                             std::erase(name, '-');
                             return name;
                         });

struct RefusedUrlCase {
    QString url;
    QString shown; // the URL as the message gives it
};

class RefusedUrlTest : public ::testing::TestWithParam<RefusedUrlCase>
{
};

TEST_P(RefusedUrlTest, RefusedUrlIsNamedAsWrittenWithoutItsPassword)
{
    const RefusedUrlCase& c = GetParam();
    const Finished r = run({u"init-db"_s, u"--db"_s, c.url});
    EXPECT_EQ(r.exitCode, 1) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(u"database "_s + c.shown + u":"_s)) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(u"\"frob\""_s)) << r.err.toStdString();
    EXPECT_FALSE(r.err.contains(u"secret"_s)) << r.err.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Urls, RefusedUrlTest,
    ::testing::Values(
        RefusedUrlCase{u"postgresql://clerk@dbhost/hotel?frob=1"_s,
                       u"postgresql://clerk@dbhost/hotel?frob=1"_s},
        RefusedUrlCase{u"postgresql://clerk:secret@dbhost:5433/hotel?sslmode=require&frob=1"_s,
                       u"postgresql://clerk@dbhost:5433/hotel?sslmode=require&frob=1"_s},
        RefusedUrlCase{
            u"postgresql://clerk:secret@db1:5432,db2:5433/hotel?target_session_attrs=read-write&frob=1"_s,
            u"postgresql://clerk@db1:5432,db2:5433/hotel?target_session_attrs=read-write&frob=1"_s}));

// ---- Ctrl+C ends the demo ----

// An X server of the test's own: the demo shows its window only where people could see it,
// and takes the offscreen platform for no display.
class VirtualDisplay
{
  public:
    VirtualDisplay()
    {
        const QString xvfb = QStandardPaths::findExecutable(u"Xvfb"_s);
        if (xvfb.isEmpty())
            return;
        // Xvfb takes a free display number and writes it to the descriptor named.
        m_server.start(xvfb, {u"-displayfd"_s, u"1"_s, u"-nolisten"_s, u"tcp"_s});
        const QDeadlineTimer deadline(30'000);
        while (!m_server.canReadLine() && m_server.state() != QProcess::NotRunning && !deadline.hasExpired())
            m_server.waitForReadyRead(200);
        if (m_server.canReadLine())
            m_name = u":"_s + QString::fromLatin1(m_server.readLine()).trimmed();
    }
    ~VirtualDisplay()
    {
        m_server.terminate();
        m_server.waitForFinished();
    }
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;

    // Empty when there is none.
    QString name() const { return m_name; }

  private:
    QProcess m_server;
    QString m_name;
};

// The calls stored in the demo's database, read beside the running demo; -1 while it
// cannot be read.
qint64 storedCalls(const QString& database)
{
    Connection connection(u"test-demo-calls"_s);
    if (!connection.connect(u"sqlite:"_s + database))
        return -1;
    QSqlQuery q(connection.database());
    return q.exec(u"SELECT count(*) FROM h_frt_tel"_s) && q.next() ? q.value(0).toLongLong() : -1;
}

// The processes working in a folder; the demo's switchboard simulator would be one of them.
QStringList processesIn(const QString& folder)
{
    const QString canonical = QFileInfo(folder).canonicalFilePath();
    QStringList found;
    for (const QString& pid : QDir(u"/proc"_s).entryList(QDir::Dirs))
        if (pid.front().isDigit() && QFileInfo(u"/proc/%1/cwd"_s.arg(pid)).canonicalFilePath() == canonical)
            found << pid;
    return found;
}

struct DemoStopCase {
    const char* name;
    bool window;
};

class DemoStopTest : public ::testing::TestWithParam<DemoStopCase>
{
};

TEST_P(DemoStopTest, CtrlCEndsItWithTheCallsStored)
{
    const DemoStopCase& c = GetParam();
    QProcessEnvironment env = withoutDisplay();
    std::optional<VirtualDisplay> display;
    if (c.window) {
        display.emplace();
        if (display->name().isEmpty()) {
            const char* why = "Xvfb did not start: the window demo needs a display (scripts/install-deps.sh "
                              "installs the xvfb package)";
            if (qEnvironmentVariable("CI") == u"true"_s)
                FAIL() << why;
            GTEST_SKIP() << why;
        }
        env.insert(u"DISPLAY"_s, display->name());
    }
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QString folder = tmp.filePath(u"demo"_s);
    const QString database = QDir(folder).filePath(u"hotel.db"_s);
    QProcess demo;
    demo.setProcessEnvironment(env);
    demo.setWorkingDirectory(tmp.path());
    demo.start(QStringLiteral(HOTELTEL_BINARY), {u"demo"_s, u"--dir"_s, folder});

    // It runs once its first call is stored; the database is there once the demo names its folder.
    QString out;
    qint64 stored = 0;
    const QDeadlineTimer deadline(120'000);
    while (stored < 1 && demo.state() != QProcess::NotRunning && !deadline.hasExpired()) {
        demo.waitForReadyRead(200);
        out += QString::fromUtf8(demo.readAllStandardOutput());
        if (out.contains(u"demo hotel in "_s))
            stored = storedCalls(database);
    }
    ASSERT_EQ(demo.state(), QProcess::Running) << demo.readAllStandardError().toStdString();
    ASSERT_GE(stored, 1) << out.toStdString();
    EXPECT_EQ(out.contains(u"no display for the window"_s), !c.window) << out.toStdString();

    ::kill(pid_t(demo.processId()), SIGINT);
    // A bound, not a measure: Ctrl+C that is ignored must fail the test rather than hang it.
    if (!demo.waitForFinished(30'000)) {
        demo.kill();
        demo.waitForFinished();
        FAIL() << "still running 30 s after Ctrl+C";
    }
    EXPECT_EQ(demo.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(demo.exitCode(), 0) << demo.readAllStandardError().toStdString();
    EXPECT_TRUE(processesIn(folder).isEmpty()) << processesIn(folder).join(u' ').toStdString();
    // SQLite removes the write-ahead log when the last connection closes it.
    EXPECT_FALSE(QFileInfo::exists(database + u"-wal"_s)) << "the demo did not close its database";
    EXPECT_GE(storedCalls(database), stored);
}

INSTANTIATE_TEST_SUITE_P(Displays, DemoStopTest,
                         ::testing::Values(DemoStopCase{"Window", true}, DemoStopCase{"Headless", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Settings and files a hotel can trust ----

// A hotel's folder: the database made by init-db, the call-record file, and the program run
// there as a server runs it, under the umask given.
class HotelFolder
{
  public:
    explicit HotelFolder(mode_t umaskForRuns = 022) : m_umask(umaskForRuns) { EXPECT_TRUE(m_dir.isValid()); }
    QString path(const QString& name = {}) const
    {
        return name.isEmpty() ? m_dir.path() : m_dir.filePath(name);
    }
    void write(const QString& name, const QByteArray& bytes)
    {
        QFile f(path(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    void writeIni(const QByteArray& wTelLines) { write(u"tavro.ini"_s, "[W_TEL]\r\n" + wTelLines); }
    void start(QProcess& p, const QStringList& arguments) const
    {
        p.setProcessEnvironment(withoutDisplay());
        p.setWorkingDirectory(path());
        const mode_t mask = m_umask;
        p.setChildProcessModifier([mask] { ::umask(mask); });
        p.start(QStringLiteral(HOTELTEL_BINARY), arguments);
    }
    Finished run(const QStringList& arguments, const QByteArray& input = {}) const
    {
        QProcess p;
        start(p, arguments);
        p.write(input);
        p.closeWriteChannel();
        if (!p.waitForFinished(60'000) || p.exitStatus() != QProcess::NormalExit)
            return {};
        return {p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()),
                QString::fromUtf8(p.readAllStandardError())};
    }

  private:
    QTemporaryDir m_dir;
    mode_t m_umask;
};

const QByteArray CallLine =
    "S000001 8101 guest T01 2024-03-05 08:00:01 00:01:30 LOCAL 62345678 0.30 0.01 - E\r\n";

// Waits for the running service's first line naming its interval, or for its end.
QString serviceStart(QProcess& service)
{
    QString out;
    const QDeadlineTimer deadline(30'000);
    while (!out.contains(u"every"_s) && service.state() != QProcess::NotRunning && !deadline.hasExpired()) {
        service.waitForReadyRead(200);
        out += QString::fromUtf8(service.readAllStandardOutput());
    }
    return out;
}

void stopService(QProcess& service)
{
    service.terminate();
    if (!service.waitForFinished(30'000)) {
        service.kill();
        service.waitForFinished();
        ADD_FAILURE() << "still running 30 s after SIGTERM";
    }
}

struct RefreshCase {
    const char* line; // of [W_TEL]; empty: no TELreftime
    int everySeconds; // 0: refused
};

class RefreshSecondsTest : public ::testing::TestWithParam<RefreshCase>
{
};

// An interval the timer cannot keep, or that is not a number, is refused at the start with
// the value and the range; one within them runs.
TEST_P(RefreshSecondsTest, AnIntervalOutsideOneSecondToADayIsRefusedWithItsValue)
{
    const RefreshCase& c = GetParam();
    HotelFolder hotel;
    ASSERT_EQ(hotel.run({u"init-db"_s}).exitCode, 0);
    hotel.write(u"hoteltxt.txt"_s, CallLine);
    hotel.writeIni(QByteArray(c.line) + "\r\n");
    QProcess service;
    hotel.start(service, {u"service"_s});
    const QString out = serviceStart(service);
    if (c.everySeconds > 0) {
        EXPECT_TRUE(out.contains(u"every %1 s"_s.arg(c.everySeconds))) << out.toStdString();
        stopService(service);
        return;
    }
    ASSERT_TRUE(service.state() == QProcess::NotRunning || service.waitForFinished(30'000));
    const QString err = QString::fromUtf8(service.readAllStandardError());
    const QString value = QString::fromLatin1(c.line).section(u'=', 1);
    EXPECT_EQ(service.exitCode(), 1) << err.toStdString();
    EXPECT_TRUE(err.contains(u"TELreftime=%1 无效：刷新间隔应为 1 到 86400 之间的整数（秒）"_s.arg(value)))
        << err.toStdString();
    EXPECT_FALSE(out.contains(u"watching"_s)) << out.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Values, RefreshSecondsTest,
                         ::testing::Values(RefreshCase{"TELreftime=2147484", 0},
                                           RefreshCase{"TELreftime=0", 0}, RefreshCase{"TELreftime=-5", 0},
                                           RefreshCase{"TELreftime=abc", 0}, RefreshCase{"TELreftime=2.5", 0},
                                           RefreshCase{"TELreftime=86401", 0},
                                           RefreshCase{"TELreftime=86400", 86400},
                                           RefreshCase{"TELreftime=1", 1}, RefreshCase{"TELreftime=", 3},
                                           RefreshCase{"", 3}));

// A call-record path that names something other than a file is named for what it is.
TEST(CallFileKindTest, AFolderAFifoOrADeviceIsNamedAsSuch)
{
    const struct {
        const char* what;
        QString path; // relative to the hotel's folder unless absolute
        QString says;
    } cases[] = {
        {"a folder", u"calls"_s, u"calls是文件夹，不是电话接口文件! 请重选择文件"_s},
        {"a FIFO", u"calls.fifo"_s, u"calls.fifo是管道（FIFO），不是电话接口文件! 请重选择文件"_s},
        {"a device", u"/dev/null"_s, u"/dev/null是设备，不是电话接口文件! 请重选择文件"_s},
        {"nothing", u"none.txt"_s, u"none.txt电话接口文件不存在! 请重选择文件"_s},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        HotelFolder hotel;
        ASSERT_EQ(hotel.run({u"init-db"_s}).exitCode, 0);
        ASSERT_TRUE(QDir().mkpath(hotel.path(u"calls"_s)));
        ASSERT_EQ(::mkfifo(QFile::encodeName(hotel.path(u"calls.fifo"_s)).constData(), 0600), 0);
        hotel.writeIni(u"TELFILENAME=%1\r\n"_s.arg(k.path).toUtf8());
        const Finished r = hotel.run({u"service"_s});
        EXPECT_EQ(r.exitCode, 2) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(k.says)) << r.err.toStdString();
    }
}

// A file that holds no database is named as such, not taken for a database without tables.
TEST(NotADatabaseTest, AFileThatIsNotADatabaseIsNamedAsSuch)
{
    HotelFolder hotel;
    hotel.write(u"hotel.db"_s, QByteArray("guest list, not a database\n").repeated(200));
    hotel.write(u"hoteltxt.txt"_s, CallLine);
    for (const QStringList& command : {QStringList{u"service"_s}, QStringList{u"init-db"_s}}) {
        const Finished r = hotel.run(command);
        EXPECT_EQ(r.exitCode, 1) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(
            u"%1 is not an SQLite database, or it is damaged"_s.arg(hotel.path(u"hotel.db"_s))))
            << r.err.toStdString();
        EXPECT_FALSE(r.err.contains(u"init-db 建立"_s)) << "not reported as missing tables";
    }
}

class CreatedFileModesTest : public ::testing::TestWithParam<mode_t>
{
};

mode_t modeOf(const QString& path)
{
    struct stat st = {};
    EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0) << path.toStdString();
    return st.st_mode & 07777;
}

// Every file and folder the program makes is its owner's and group's only, whatever the
// umask: the database with its log and index, the call-record file and the raw log capture
// write, the settings the service writes back.
TEST_P(CreatedFileModesTest, CreatedFilesAreForOwnerAndGroupOnly)
{
    HotelFolder hotel(GetParam());
    ASSERT_EQ(hotel.run({u"init-db"_s}).exitCode, 0);
    const Finished capture = hotel.run(
        {u"capture"_s, u"--stdin"_s, u"--file"_s, u"hoteltxt.txt"_s, u"--raw-log"_s, u"raw/capture"_s},
        CallLine);
    ASSERT_EQ(capture.exitCode, 0) << capture.err.toStdString();

    QProcess service;
    hotel.start(service, {u"service"_s});
    const QString out = serviceStart(service);
    ASSERT_TRUE(out.contains(u"every"_s))
        << out.toStdString() << service.readAllStandardError().toStdString();
    const QDeadlineTimer deadline(30'000);
    QString read = out;
    while (!read.contains(u"history saved"_s) && !deadline.hasExpired() && service.waitForReadyRead(200))
        read += QString::fromUtf8(service.readAllStandardOutput());
    ASSERT_TRUE(read.contains(u"history saved"_s)) << read.toStdString();
    const QStringList whileRunning{u"hotel.db-wal"_s, u"hotel.db-shm"_s};
    for (const QString& name : whileRunning)
        EXPECT_EQ(modeOf(hotel.path(name)), 0640u) << name.toStdString();
    stopService(service);

    const QDir raw(hotel.path(u"raw/capture"_s));
    const QStringList logs = raw.entryList({u"*.log"_s}, QDir::Files);
    ASSERT_EQ(logs.size(), 1);
    for (const QString& name :
         {u"hotel.db"_s, u"hoteltxt.txt"_s, u"tavro.ini"_s, u"raw/capture/"_s + logs[0]})
        EXPECT_EQ(modeOf(hotel.path(name)), 0640u) << name.toStdString();
    for (const QString& name : {u"raw"_s, u"raw/capture"_s})
        EXPECT_EQ(modeOf(hotel.path(name)), 0750u) << name.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Umasks, CreatedFileModesTest, ::testing::Values(mode_t(022), mode_t(0)),
                         [](const auto& info) { return "umask" + std::to_string(info.param); });

} // namespace
