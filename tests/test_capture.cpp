// The capture command driven as it runs beside the switchboard: a fake switchboard sends
// records over TCP (both directions of connecting), a pseudo-terminal or a pipe, in uneven
// pieces, drops the link and comes back; the call-record file that capture writes is then
// read and charged by the real import.

#include "support/Queries.h"
#include "support/TestDb.h"

#include <QCoreApplication>
#include <QDate>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace
{

QString binary()
{
    return QStringLiteral(HOTELTEL_BINARY);
}

// A switchboard's station message detail output: fixed columns, a US date without the
// century, a 12-hour time, minutes'seconds durations, header lines between pages, no price.
const char* const Profiles = "[testpbx]\n"
                             "layout = fixed\n"
                             "date = MM/DD/YY\n"
                             "field.date = 1-8\n"
                             "field.time = 10-16\n"
                             "field.duration = 18-25\n"
                             "field.extension = 27-30\n"
                             "field.trunk = 32-34\n"
                             "field.number = 36-51\n"
                             "ignore.header = line ~ ^(DATE|-)\n"
                             "pricing = tariff\n";
const char* const TariffText = "[type LOCAL]\nprice = 0.30\nunit = 60\n[prefixes]\n* = LOCAL\n";
const QByteArray Header = "DATE     TIME    DURATION EXT  TRK NUMBER";

constexpr int Rooms = 4;

// Call `seq`: from room 101..104, yesterday, one minute apart, dialled number 6230000+seq,
// lasting seq*7 seconds, so that each call is told apart and has its own charge.
QString extensionOf(int seq)
{
    return u"810%1"_s.arg(seq % Rooms + 1);
}

QString numberOf(int seq)
{
    return QString::number(62300000 + seq);
}

int secondsOf(int seq)
{
    return seq * 7;
}

QByteArray record(int seq)
{
    const QDate day = QDate::currentDate().addDays(-1);
    const QTime at = QTime(8, 0).addSecs(seq * 60);
    const int s = secondsOf(seq);
    const QString duration = u"%1:%2'%3"_s.arg(s / 3600, 2, 10, QChar(u'0'))
                                 .arg(s / 60 % 60, 2, 10, QChar(u'0'))
                                 .arg(s % 60, 2, 10, QChar(u'0'));
    return u"%1 %2 %3 %4 T%5 %6"_s
        .arg(day.toString(u"MM/dd/yy"_s), at.toString(u"hh:mmAP"_s), duration, extensionOf(seq))
        .arg(seq % 9 + 1, 2, 10, QChar(u'0'))
        .arg(numberOf(seq), -16)
        .toLatin1();
}

// Started minutes at 0.30.
int centsOf(int seq)
{
    return (secondsOf(seq) + 59) / 60 * 30;
}

// Line ends as switchboards and their printer ports send them.
const QList<QByteArray> lineEnds{"\r\n", "\n", "\r", "\r\n\f", QByteArray("\n\0", 2)};

// Records first..last with varied line ends, a header before every tenth.
QByteArray records(int first, int last)
{
    QByteArray bytes;
    for (int seq = first; seq <= last; ++seq) {
        if (seq % 10 == 0)
            bytes += Header + "\r\n";
        bytes += record(seq) + lineEnds[seq % lineEnds.size()];
    }
    return bytes;
}

// The bytes cut into pieces of 1..97 bytes: records split anywhere, several in one piece.
QList<QByteArray> unevenChunks(const QByteArray& bytes)
{
    QList<QByteArray> chunks;
    for (qsizetype at = 0, i = 0; at < bytes.size(); ++i) {
        const qsizetype n = 1 + (i * 37) % 97;
        chunks << bytes.mid(at, n);
        at += n;
    }
    return chunks;
}

void sendUneven(QTcpSocket& socket, const QByteArray& bytes)
{
    for (const QByteArray& chunk : unevenChunks(bytes)) {
        socket.write(chunk);
        ASSERT_TRUE(socket.waitForBytesWritten(5000));
        // Separate segments, not one coalesced write.
        QThread::usleep(300);
    }
}

bool waitFor(const std::function<bool()>& done, int ms = 15000)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms)
            return false;
        QCoreApplication::processEvents();
        QThread::msleep(20);
    }
    return true;
}

QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The dialled numbers of the call file's lines, in file order; fails on a line that is not
// a whole 13-field CR LF line.
QStringList numbersInFile(const QString& path)
{
    QStringList numbers;
    const QByteArray bytes = readAll(path);
    if (!bytes.isEmpty() && !bytes.endsWith("\r\n"))
        ADD_FAILURE() << "the call file ends in the middle of a line";
    for (const QByteArray& line : bytes.split('\n')) {
        if (line.isEmpty())
            continue;
        const QStringList fields = QString::fromUtf8(line.trimmed()).split(u' ');
        EXPECT_EQ(fields.size(), 13) << line.toStdString();
        numbers << fields.value(8);
    }
    return numbers;
}

QStringList numbers(int first, int last)
{
    QStringList out;
    for (int seq = first; seq <= last; ++seq)
        out << numberOf(seq);
    return out;
}

// A working folder: tavro.ini naming calls.txt, the switchboard profile and the tariff.
class CaptureDir
{
  public:
    CaptureDir()
    {
        write(u"tavro.ini"_s,
              "[W_TEL]\r\nTELFILENAME=calls.txt\r\nTELreftime=1\r\nTELmaxsize=0\r\nTELautopost=1\r\n");
        write(u"switchboard.ini"_s, Profiles);
        write(u"tariff.ini"_s, TariffText);
    }
    QString path(const QString& name = {}) const
    {
        return name.isEmpty() ? m_dir.path() : m_dir.filePath(name);
    }
    QString calls() const { return path(u"calls.txt"_s); }
    QString rawLog() const { return path(u"raw"_s); }
    // Every raw log file's bytes, the days in order.
    QByteArray rawBytes() const
    {
        QByteArray all;
        for (const QString& f : QDir(rawLog()).entryList({u"*.log"_s}, QDir::Files, QDir::Name))
            all += readAll(QDir(rawLog()).filePath(f));
        return all;
    }
    void write(const QString& name, const QByteArray& bytes)
    {
        QFile f(path(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }

  private:
    QTemporaryDir m_dir;
};

// `hotel-tel capture` with the test profile and tariff, run in the working folder.
class CaptureProcess
{
  public:
    CaptureProcess(const CaptureDir& dir, const QStringList& source, const QStringList& extra = {})
    {
        m_process.setWorkingDirectory(dir.path());
        // Priced with the tariff file, unless told to use the one stored in a database.
        const QStringList tariff =
            extra.contains(u"--db"_s) ? QStringList() : QStringList{u"--tariff"_s, u"tariff.ini"_s};
        m_process.start(binary(), QStringList{u"capture"_s} + source +
                                      QStringList{u"--format"_s, u"testpbx"_s, u"--raw-log"_s, dir.rawLog()} +
                                      tariff + extra);
        EXPECT_TRUE(m_process.waitForStarted(10000)) << m_process.errorString().toStdString();
    }
    ~CaptureProcess()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
    // Stops it as systemd does; its exit code.
    int terminate()
    {
        m_process.terminate();
        EXPECT_TRUE(m_process.waitForFinished(10000));
        EXPECT_EQ(m_process.exitStatus(), QProcess::NormalExit);
        return m_process.exitCode();
    }
    QString messages()
    {
        m_messages += QString::fromUtf8(m_process.readAllStandardError());
        return m_messages;
    }
    int count(const QString& pattern) { return int(messages().count(QRegularExpression(pattern))); }
    QProcess& process() { return m_process; }

  private:
    QProcess m_process;
    QString m_messages;
};

// The final progress line's counts: received, calls, ignored, rejected, written.
QList<int> finalCounts(const QString& messages)
{
    static const QRegularExpression rx(
        u"(\\d+) records received \\(\\d+ bytes\\): (\\d+) calls, (\\d+) ignored, (\\d+) rejected; (\\d+) calls written"_s);
    QList<int> counts;
    for (auto it = rx.globalMatch(messages); it.hasNext();) {
        const auto m = it.next();
        counts = {m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt(), m.captured(4).toInt(),
                  m.captured(5).toInt()};
    }
    return counts;
}

// Rooms 101..104 on extensions 8101..8104, each with an account open long before the calls.
void setUpHotel(Connection& connection)
{
    for (int r = 1; r <= Rooms; ++r) {
        run(connection,
            u"INSERT INTO frt_roomtel (roomno, telno, lasttime, lasttelno, lastTotal, acno, acnotime)"
            " VALUES ('10%1', '810%1', '2020-01-01 00:00:00', '', 0, NULL, '2020-01-01 00:00:00')"_s.arg(r));
        run(connection, u"INSERT INTO fcount (acno, room, checkout) VALUES ('A10%1', '10%1', '0')"_s.arg(r));
    }
    run(connection, u"INSERT INTO sys_parameter (name, value) VALUES ('qtxf_telcode', 'TEL')"_s);
    run(connection, u"INSERT INTO pay_currency_class (code, name, register_class, expense_class, prc)"
                    " VALUES ('TEL', '电话费', '1', '电话', 0)"_s);
}

// The real import reads the capture's file once and posts; each call is then stored once and
// charged once, to its room's account, with the tariff's amount.
void expectImportedAndChargedOnce(TestDb& db, const CaptureDir& dir, int first, int last)
{
    QProcess service;
    service.setWorkingDirectory(dir.path());
    service.start(binary(), {u"service"_s, u"--once"_s, u"--post"_s, u"--db"_s, db.url()});
    ASSERT_TRUE(service.waitForFinished(120000));
    EXPECT_EQ(service.exitCode(), 0) << service.readAllStandardError().toStdString();

    QStringList stored = rows(db.connection(), u"SELECT trim(telsno) FROM h_frt_tel"_s);
    stored.sort();
    QStringList want = numbers(first, last);
    want.sort();
    EXPECT_EQ(stored, want) << "h_frt_tel";

    QStringList charged, expected;
    for (const QString& row : rows(
             db.connection(), u"SELECT acno || '|' || CAST(CAST(round(expenditure * 100) AS INTEGER) AS TEXT)"
                              " FROM mecount"_s))
        charged << row;
    for (int seq = first; seq <= last; ++seq)
        expected << u"A%1|%2"_s.arg(extensionOf(seq).mid(1)).arg(centsOf(seq));
    charged.sort();
    expected.sort();
    EXPECT_EQ(charged, expected) << "mecount";
}

} // namespace

class CaptureOverTcp : public DbTest
{
};

// The program connects to the switchboard's port and prices calls with the stored tariff.
// The switchboard drops the connection, then is away for a few seconds (several failed
// attempts), then comes back; capture is stopped with half a record received. Every call reaches the file
// once and in order, the import charges each once, and the raw log holds every byte.
TEST_P(CaptureOverTcp, ConnectsReconnectsAndLosesNothing)
{
    setUpHotel(db->connection());
    CaptureDir dir;
    // The tariff the hotel keeps in its database.
    QProcess load;
    load.start(binary(), {u"tariff"_s, u"load"_s, dir.path(u"tariff.ini"_s), u"--db"_s, db->url()});
    ASSERT_TRUE(load.waitForFinished(30000));
    ASSERT_EQ(load.exitCode(), 0) << load.readAllStandardError().toStdString();
    QTcpServer switchboard;
    ASSERT_TRUE(switchboard.listen(QHostAddress::LocalHost));
    const quint16 port = switchboard.serverPort();
    CaptureProcess capture(dir, {u"--connect"_s, u"127.0.0.1:%1"_s.arg(port)}, {u"--db"_s, db->url()});

    QByteArray sent;
    auto session = [&](int first, int last, const QByteArray& extra = {}) {
        ASSERT_TRUE(switchboard.waitForNewConnection(15000)) << capture.messages().toStdString();
        std::unique_ptr<QTcpSocket> peer(switchboard.nextPendingConnection());
        const QByteArray bytes = records(first, last) + extra;
        sendUneven(*peer, bytes);
        sent += bytes;
        ASSERT_TRUE(waitFor([&] { return numbersInFile(dir.calls()).size() >= last; }))
            << capture.messages().toStdString();
        peer->disconnectFromHost();
    };

    // A noisy line and an over-long one among the calls: each rejected, the next converted.
    session(1, 30, "garbage on the line\r\n" + QByteArray(5000, 'x') + "\n");
    session(31, 60);
    switchboard.close();
    QThread::msleep(2500);
    ASSERT_TRUE(switchboard.listen(QHostAddress::LocalHost, port));
    session(61, 90);
    ASSERT_TRUE(switchboard.waitForNewConnection(15000));
    std::unique_ptr<QTcpSocket> last(switchboard.nextPendingConnection());
    const QByteArray half = record(91).left(20);
    last->write(half);
    ASSERT_TRUE(last->waitForBytesWritten(5000));
    sent += half;
    ASSERT_TRUE(waitFor([&] { return dir.rawBytes().size() == sent.size(); }));

    EXPECT_EQ(capture.terminate(), 0);
    const QString messages = capture.messages();
    SCOPED_TRACE(messages.toStdString());
    EXPECT_EQ(numbersInFile(dir.calls()), numbers(1, 90));
    EXPECT_EQ(dir.rawBytes(), sent + "\n") << "every byte, the unfinished record too, ended at the stop";
    // Three outages, each told once however many attempts failed, and each end told.
    EXPECT_EQ(capture.count(u"connection lost"_s), 3);
    EXPECT_EQ(capture.count(u"trying again"_s), 3);
    EXPECT_EQ(capture.count(u"back: connected again"_s), 3);
    EXPECT_EQ(capture.count(u"rejected: the line is cut short"_s), 1);
    EXPECT_EQ(capture.count(u"rejected: 5000 bytes before a line end"_s), 1);
    EXPECT_EQ(capture.count(u"unfinished record of 20 bytes at the stop"_s), 1);
    // 90 calls, 9 headers, 2 rejected records.
    EXPECT_EQ(finalCounts(messages), (QList<int>{101, 90, 9, 2, 90}));

    expectImportedAndChargedOnce(*db, dir, 1, 90);
}

HOTELTEL_INSTANTIATE_DB(CaptureOverTcp);

// The switchboard connects to us. While the call file's folder is missing, calls wait and
// are written, in order, once it is there; a switchboard that reconnects while its old
// connection still looks open takes its place.
TEST(CaptureListening, AcceptsTheSwitchboardAndWritesCallsThatHadToWait)
{
    CaptureDir dir;
    quint16 port = 0;
    {
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
        port = probe.serverPort();
    }
    const QString calls = dir.path(u"later/calls.txt"_s);
    CaptureProcess capture(dir, {u"--listen"_s, u"127.0.0.1:%1"_s.arg(port)}, {u"--file"_s, calls});
    auto connectSwitchboard = [&](QTcpSocket& socket) {
        return waitFor([&] {
            socket.abort();
            socket.connectToHost(QHostAddress::LocalHost, port);
            return socket.waitForConnected(500);
        });
    };

    QTcpSocket first;
    ASSERT_TRUE(connectSwitchboard(first)) << capture.messages().toStdString();
    sendUneven(first, records(1, 20));
    ASSERT_TRUE(waitFor([&] { return capture.count(u"cannot open .*later/calls.txt"_s) == 1; }));

    // The old connection stays open, half a record sent on it.
    first.write(record(21).left(15));
    ASSERT_TRUE(first.waitForBytesWritten(5000));
    QThread::msleep(300);
    QTcpSocket second;
    ASSERT_TRUE(connectSwitchboard(second));
    ASSERT_TRUE(waitFor([&] { return capture.count(u"replaces the one before"_s) == 1; }));
    sendUneven(second, records(21, 40));
    second.disconnectFromHost();

    QThread::msleep(1500);
    EXPECT_TRUE(numbersInFile(calls).isEmpty());
    ASSERT_TRUE(QDir().mkpath(dir.path(u"later"_s)));
    ASSERT_TRUE(waitFor([&] { return numbersInFile(calls).size() >= 40; }))
        << capture.messages().toStdString();

    QTcpSocket third;
    ASSERT_TRUE(connectSwitchboard(third));
    sendUneven(third, records(41, 50));
    ASSERT_TRUE(waitFor([&] { return numbersInFile(calls).size() >= 50; }));
    EXPECT_EQ(capture.terminate(), 0);
    SCOPED_TRACE(capture.messages().toStdString());
    EXPECT_EQ(numbersInFile(calls), numbers(1, 50));
    EXPECT_EQ(capture.count(u"written again"_s), 1);
    EXPECT_EQ(capture.count(u"rejected: the connection was replaced before its line end"_s), 1);

    // The raw log converted again gives the same calls.
    CaptureProcess again(dir, {u"--stdin"_s},
                         {u"--file"_s, dir.path(u"again.txt"_s), u"--raw-log"_s, dir.path(u"raw2"_s)});
    again.process().write(dir.rawBytes());
    again.process().closeWriteChannel();
    ASSERT_TRUE(again.process().waitForFinished(15000));
    EXPECT_EQ(numbersInFile(dir.path(u"again.txt"_s)), numbers(1, 50));
}

namespace
{
quint16 freePort()
{
    QTcpServer probe;
    EXPECT_TRUE(probe.listen(QHostAddress::LocalHost));
    return probe.serverPort();
}

// Connects from a loopback address of our choice (all of 127/8 is this host on Linux), so
// that one machine plays the switchboard and a stranger; waits for capture to listen.
bool connectFrom(QTcpSocket& socket, const QString& from, quint16 port)
{
    return waitFor([&] {
        socket.abort();
        if (!socket.bind(QHostAddress(from)))
            return false;
        socket.connectToHost(QHostAddress::LocalHost, port);
        return socket.waitForConnected(500);
    });
}
} // namespace

// Only the allowed addresses speak to a listening capture: any other peer is closed before
// anything is read from it, logged with its address, and does not replace the switchboard's
// connection, whose next records are written as before.
TEST(CaptureListening, TakesConnectionsOnlyFromAllowedAddresses)
{
    const struct {
        const char* what;
        QStringList allowOptions;
        const char* profileAllow; // nullptr: the profile names none
        QString switchboard;
        QStringList strangers;
    } cases[] = {
        {"nothing named: this host only", {}, nullptr, u"127.0.0.1"_s, {u"127.0.0.2"_s}},
        {"--allow names the switchboard",
         {u"--allow"_s, u"127.0.0.2"_s},
         nullptr,
         u"127.0.0.2"_s,
         {u"127.0.0.1"_s}},
        {"--allow repeated, with a subnet",
         {u"--allow"_s, u"192.0.2.7"_s, u"--allow"_s, u"127.0.0.2/31"_s},
         nullptr,
         u"127.0.0.3"_s,
         {u"127.0.0.4"_s, u"127.0.0.1"_s}},
        {"the profile's allow", {}, "allow = 127.0.0.3, 10.0.0.0/8\n", u"127.0.0.3"_s, {u"127.0.0.1"_s}},
        {"--allow instead of the profile's",
         {u"--allow"_s, u"127.0.0.2"_s},
         "allow = 127.0.0.3\n",
         u"127.0.0.2"_s,
         {u"127.0.0.3"_s}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        CaptureDir dir;
        if (k.profileAllow)
            dir.write(u"switchboard.ini"_s, QByteArray(Profiles) + k.profileAllow);
        const quint16 port = freePort();
        // Every address: IPv4 peers arrive as ::ffff:127.0.0.x on the dual-stack socket.
        CaptureProcess capture(dir, QStringList{u"--listen"_s, QString::number(port)} + k.allowOptions);
        QTcpSocket switchboard;
        ASSERT_TRUE(connectFrom(switchboard, k.switchboard, port)) << capture.messages().toStdString();
        switchboard.write(record(1) + "\r\n");
        ASSERT_TRUE(waitFor([&] { return numbersInFile(dir.calls()).size() == 1; }))
            << capture.messages().toStdString();

        QByteArray fakes;
        for (qsizetype i = 0; i < k.strangers.size(); ++i) {
            QTcpSocket stranger;
            ASSERT_TRUE(connectFrom(stranger, k.strangers[i], port));
            const quint16 strangerPort = stranger.localPort();
            const QByteArray fake = record(900 + int(i)) + "\r\n";
            fakes += fake;
            stranger.write(fake);
            stranger.waitForBytesWritten(1000);
            const QString refused = u"refused a connection from %1:%2: not an allowed address"_s.arg(
                QRegularExpression::escape(k.strangers[i]), QString::number(strangerPort));
            ASSERT_TRUE(waitFor([&] { return capture.count(refused) == 1; }))
                << capture.messages().toStdString();
            ASSERT_TRUE(waitFor([&] {
                stranger.waitForReadyRead(50);
                return stranger.state() == QAbstractSocket::UnconnectedState;
            })) << "closed at once";
        }
        switchboard.write(record(2) + "\r\n");
        ASSERT_TRUE(waitFor([&] { return numbersInFile(dir.calls()).size() == 2; }))
            << capture.messages().toStdString();
        EXPECT_EQ(capture.terminate(), 0);
        SCOPED_TRACE(capture.messages().toStdString());
        EXPECT_EQ(numbersInFile(dir.calls()), numbers(1, 2));
        EXPECT_EQ(dir.rawBytes(), record(1) + "\r\n" + record(2) + "\r\n")
            << "nothing of the strangers' bytes";
        EXPECT_EQ(capture.count(u"refused a connection"_s), k.strangers.size());
        EXPECT_EQ(capture.count(u"replaces the one before"_s), 0);
        EXPECT_EQ(capture.count(u"connection lost"_s), 0);
    }
}

// A terminal server that opens a connection per record: each connection sends one record
// and closes, the next one follows at once, before capture has read the one before. Every
// record reaches the call file, in order, and the raw log holds every byte.
TEST(CaptureListening, TakesEveryRecordOfBackToBackConnections)
{
    constexpr int Records = 100;
    CaptureDir dir;
    const quint16 port = freePort();
    CaptureProcess capture(dir, {u"--listen"_s, u"127.0.0.1:%1"_s.arg(port)});
    QTcpSocket probe;
    ASSERT_TRUE(connectFrom(probe, u"127.0.0.1"_s, port)) << capture.messages().toStdString();
    probe.disconnectFromHost();

    QByteArray sent;
    for (int seq = 1; seq <= Records; ++seq) {
        QTcpSocket peer;
        peer.connectToHost(QHostAddress::LocalHost, port);
        ASSERT_TRUE(peer.waitForConnected(5000)) << seq;
        const QByteArray bytes = record(seq) + "\r\n";
        peer.write(bytes);
        ASSERT_TRUE(peer.waitForBytesWritten(5000));
        peer.disconnectFromHost();
        sent += bytes;
    }
    ASSERT_TRUE(waitFor([&] { return numbersInFile(dir.calls()).size() >= Records; }))
        << numbersInFile(dir.calls()).size() << " written\n"
        << capture.messages().toStdString();
    ASSERT_TRUE(waitFor([&] { return dir.rawBytes().size() >= sent.size(); }));
    EXPECT_EQ(capture.terminate(), 0);
    SCOPED_TRACE(capture.messages().toStdString());
    EXPECT_EQ(numbersInFile(dir.calls()), numbers(1, Records));
    EXPECT_EQ(dir.rawBytes(), sent);
    EXPECT_EQ(capture.count(u"rejected:"_s), 0);
}

// The raw log's folder removed while capture runs is made again, and said so; the records
// received after it are in the new folder's file.
TEST(CaptureListening, MakesTheRawLogFolderAgainWhenItIsRemoved)
{
    CaptureDir dir;
    const quint16 port = freePort();
    CaptureProcess capture(dir, {u"--listen"_s, u"127.0.0.1:%1"_s.arg(port)});
    QTcpSocket switchboard;
    ASSERT_TRUE(connectFrom(switchboard, u"127.0.0.1"_s, port)) << capture.messages().toStdString();
    switchboard.write(records(1, 5));
    ASSERT_TRUE(waitFor([&] { return numbersInFile(dir.calls()).size() == 5; }))
        << capture.messages().toStdString();
    ASSERT_TRUE(QDir(dir.rawLog()).removeRecursively());

    switchboard.write(records(6, 8));
    ASSERT_TRUE(waitFor([&] { return numbersInFile(dir.calls()).size() == 8; }))
        << capture.messages().toStdString();
    ASSERT_TRUE(waitFor([&] { return dir.rawBytes() == records(6, 8); }))
        << dir.rawBytes().toStdString() << capture.messages().toStdString();
    EXPECT_EQ(capture.terminate(), 0);
    EXPECT_EQ(capture.count(u"raw log folder .*raw was removed; made it again"_s), 1)
        << capture.messages().toStdString();
}

TEST(CaptureListening, RefusesToStartWithAnAllowListItCannotRead)
{
    const struct {
        QStringList options;
        const char* profileAllow;
        const char* message;
    } cases[] = {
        {{u"--allow"_s, u"10.1"_s}, nullptr, "--allow: \"10.1\" is not an IP address or ADDRESS/PREFIX"},
        {{u"--allow"_s, u"192.0.2.0/33"_s}, nullptr, "\"192.0.2.0/33\" is not an IP address"},
        {{}, "allow = pbx.hotel.lan\n", "line 12 ([testpbx] allow): \"pbx.hotel.lan\" is not an IP address"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.message);
        CaptureDir dir;
        if (k.profileAllow)
            dir.write(u"switchboard.ini"_s, QByteArray(Profiles) + k.profileAllow);
        CaptureProcess capture(dir, QStringList{u"--listen"_s, QString::number(freePort())} + k.options);
        ASSERT_TRUE(capture.process().waitForFinished(15000));
        EXPECT_EQ(capture.process().exitCode(), 64);
        EXPECT_TRUE(capture.messages().contains(QString::fromUtf8(k.message)))
            << capture.messages().toStdString();
    }
}

// A serial line, here a pseudo-terminal: its records arrive byte by byte in uneven pieces.
TEST(CaptureSerialPort, ReadsRecordsFromATerminalLine)
{
    CaptureDir dir;
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    const QString device = QString::fromLocal8Bit(::ptsname(master));
    CaptureProcess capture(dir, {u"--serial"_s, device, u"--baud"_s, u"9600"_s, u"--data-bits"_s, u"8"_s,
                                 u"--parity"_s, u"none"_s, u"--stop-bits"_s, u"1"_s, u"--flow"_s, u"none"_s});
    ASSERT_TRUE(waitFor([&] {
        return capture.count(u"connected to "_s + QRegularExpression::escape(device)) == 1;
    })) << capture.messages().toStdString();
    const QByteArray bytes = records(1, 40);
    for (const QByteArray& chunk : unevenChunks(bytes)) {
        ASSERT_EQ(::write(master, chunk.constData(), size_t(chunk.size())), chunk.size());
        QThread::usleep(300);
    }
    ASSERT_TRUE(waitFor([&] { return numbersInFile(dir.calls()).size() >= 40; }))
        << capture.messages().toStdString();
    EXPECT_EQ(capture.terminate(), 0);
    ::close(master);
    EXPECT_EQ(numbersInFile(dir.calls()), numbers(1, 40));
    EXPECT_EQ(dir.rawBytes(), bytes);
}

// Standard input, as a day's raw log is fed again: the last record counts without a line end.
TEST(CaptureStandardInput, ConvertsToTheEndAndExits)
{
    CaptureDir dir;
    QByteArray bytes = records(1, 25) + record(26);
    CaptureProcess capture(dir, {u"--stdin"_s});
    capture.process().write(bytes);
    capture.process().closeWriteChannel();
    ASSERT_TRUE(capture.process().waitForFinished(15000));
    EXPECT_EQ(capture.process().exitCode(), 0);
    EXPECT_EQ(numbersInFile(dir.calls()), numbers(1, 26));
    EXPECT_EQ(dir.rawBytes(), bytes);
    EXPECT_EQ(finalCounts(capture.messages()), (QList<int>{28, 26, 2, 0, 26}));
}

// A profile that prices with the tariff lets no call out without an amount: without a tariff
// capture does not start (and writes nothing); a record the tariff cannot price is rejected
// with its number and stays in the raw log, the calls around it are written priced.
TEST(CaptureStandardInput, WritesNoCallWithoutAnAmount)
{
    const struct {
        const char* what;
        const char* tariff; // nullptr: none given, and the working folder holds no database
        int exitCode;
        int lastWritten;
        QList<const char*> messages;
    } cases[] = {
        {"no tariff", nullptr, 1, 0, {"(pricing = tariff)", "hotel-tel tariff load FILE"}},
        // Numbers 62300001..09 have the prefix, 62300010.. (records 11..13 after a header) not.
        {"a tariff without the number's prefix",
         "[type LOCAL]\nprice = 0.30\n[prefixes]\n6230000 = LOCAL\n",
         0,
         9,
         {"record 11 rejected: the tariff has no prefix for the number 62300010",
          "record 13 rejected: the tariff has no prefix for the number 62300012"}},
        {"a tariff for every number", TariffText, 0, 12, {}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        CaptureDir dir;
        QStringList extra;
        if (k.tariff)
            dir.write(u"tariff.ini"_s, k.tariff);
        else
            extra << u"--db"_s << u"sqlite:none.db"_s;
        const QByteArray bytes = records(1, 12);
        CaptureProcess capture(dir, {u"--stdin"_s}, extra);
        capture.process().write(bytes);
        capture.process().closeWriteChannel();
        ASSERT_TRUE(capture.process().waitForFinished(15000));
        EXPECT_EQ(capture.process().exitCode(), k.exitCode) << capture.messages().toStdString();
        for (const char* message : k.messages)
            EXPECT_TRUE(capture.messages().contains(QString::fromUtf8(message)))
                << capture.messages().toStdString();
        EXPECT_EQ(QFileInfo::exists(dir.calls()), k.lastWritten > 0);
        EXPECT_EQ(numbersInFile(dir.calls()), numbers(1, k.lastWritten));
        // Every written call carries the tariff's amount.
        for (const QByteArray& line : readAll(dir.calls()).split('\n'))
            if (!line.trimmed().isEmpty()) {
                const QStringList fields = QString::fromUtf8(line.trimmed()).split(u' ');
                const int seq = fields.value(8).toInt() - 62300000;
                EXPECT_EQ(fields.value(10),
                          u"%1.%2"_s.arg(centsOf(seq) / 100).arg(centsOf(seq) % 100, 2, 10, QChar(u'0')))
                    << line.toStdString();
            }
        if (k.exitCode == 0) {
            EXPECT_EQ(dir.rawBytes(), bytes);
        }
    }
}

namespace
{
// `hotel-tel status` in the capture's folder; its exit code and text.
std::pair<int, QString> statusIn(const CaptureDir& dir)
{
    QProcess p;
    p.setWorkingDirectory(dir.path());
    p.start(binary(), {u"status"_s, u"--late"_s, u"0"_s});
    EXPECT_TRUE(p.waitForFinished(60'000));
    return {p.exitCode(), QString::fromUtf8(p.readAllStandardOutput())};
}
} // namespace

// The status command run in capture's folder tells its link: down (a warning once it has
// been down longer than --late), up with its peer, and a capture killed without a word; a
// capture stopped as systemd stops it leaves nothing behind.
TEST(CaptureLinkStatusTest, StatusTellsTheLinkDownUpAndACaptureThatDied)
{
    CaptureDir dir;
    QProcess initDb;
    initDb.setWorkingDirectory(dir.path());
    initDb.start(binary(), {u"init-db"_s});
    ASSERT_TRUE(initDb.waitForFinished(60'000));
    dir.write(u"calls.txt"_s, {});
    const quint16 port = freePort();
    const auto linkIs = [&](const QString& text) {
        return waitFor([&] { return statusIn(dir).second.contains(text); }, 30'000);
    };
    {
        CaptureProcess capture(dir, {u"--connect"_s, u"127.0.0.1:%1"_s.arg(port)});
        EXPECT_TRUE(linkIs(u"capture: 127.0.0.1:%1 down"_s.arg(port))) << statusIn(dir).second.toStdString();
        QThread::msleep(1100);
        auto [code, text] = statusIn(dir);
        EXPECT_EQ(code, 1) << text.toStdString();
        EXPECT_TRUE(text.contains(u"capture's link to 127.0.0.1:%1 is down"_s.arg(port)))
            << text.toStdString();

        QTcpServer pbx;
        ASSERT_TRUE(pbx.listen(QHostAddress::LocalHost, port));
        EXPECT_TRUE(linkIs(u"capture: 127.0.0.1:%1 up"_s.arg(port))) << statusIn(dir).second.toStdString();
        std::tie(code, text) = statusIn(dir);
        EXPECT_FALSE(text.contains(u"capture's link"_s)) << text.toStdString();

        capture.process().kill();
        capture.process().waitForFinished(10'000);
        std::tie(code, text) = statusIn(dir);
        EXPECT_EQ(code, 1) << text.toStdString();
        EXPECT_TRUE(text.contains(u"ended without stopping"_s)) << text.toStdString();
    }
    CaptureProcess again(dir, {u"--connect"_s, u"127.0.0.1:%1"_s.arg(port)});
    // The killed capture's link is still there until this one writes its own: stopping it
    // before then would stop it before it could say so.
    EXPECT_TRUE(waitFor(
        [&] {
            const QString text = statusIn(dir).second;
            return text.contains(u"capture: 127.0.0.1:%1 down"_s.arg(port)) &&
                   !text.contains(u"ended without stopping"_s);
        },
        30'000))
        << statusIn(dir).second.toStdString();
    EXPECT_EQ(again.terminate(), 0);
    EXPECT_FALSE(statusIn(dir).second.contains(u"capture:"_s))
        << "a capture stopped cleanly leaves no link behind";
}
