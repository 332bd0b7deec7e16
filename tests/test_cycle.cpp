#include "database/Connection.h"
#include "host/Notice.h"
#include "host/SheetState.h"
#include "import/ImportCycle.h"
#include "sheet/TelSheet.h"
#include "support/CurrentDirGuard.h"
#include "support/Queries.h"
#include "support/Recording.h"
#include "support/TestDb.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <ostream>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

using namespace Qt::StringLiterals;

namespace
{

using Field = SheetState::Field;

// The notice texts are compared exactly, so the four trailing blanks belong to the expected
// message.
const Shown codeError{u"提示"_s, u"代码错误，请重新输入!    "_s};
const Shown parameterMissing{u"提示"_s, u"请在系统参数中设置电话接口qtxf_telcode 为指定的消费代码"_s};

// The reference time of the call file, local time, with a fraction the edit mask shows in
// full (four digits), so that 50 µs more is the same time as shown.
QDateTime baseSecond()
{
    return QDateTime(QDate(2024, 3, 5), QTime(10, 20, 30));
}
constexpr qint64 BaseMicros = 123400;
constexpr qint64 Second = 1'000'000;

// Offsets may be negative: -Second gives 10:20:29 with the same fraction, which serves as the
// earlier file time.
qint64 epochMicros(qint64 offset)
{
    return baseSecond().toSecsSinceEpoch() * Second + BaseMicros + offset;
}

// "yyyy-mm-dd hh:mm:ss:ffff" of the reference time plus offset µs.
QString maskAt(qint64 offset)
{
    const qint64 total = epochMicros(offset);
    // Integer division cuts the fraction to four digits: offset 50 gives 123450 / 100 = 1234, the
    // same text as offset 0. The padding keeps leading zeros, so 5000 µs would show as 0050.
    return QDateTime::fromSecsSinceEpoch(total / Second).toString(u"yyyy-MM-dd hh:mm:ss"_s) + u':' +
           QString::number(total % Second / 100).rightJustified(4, u'0');
}

// A failed ASSERT returns from this helper alone; the calling test goes on with the failure
// recorded.
void setFileTime(const QString& path, qint64 offset)
{
    const qint64 total = epochMicros(offset);
    // timespec wants whole seconds and nanoseconds, hence the factor 1000: at offset 0 the rest of
    // 123400 µs becomes 123,400,000 ns.
    const timespec t{time_t(total / Second), long(total % Second * 1000)};
    // utimensat takes the access time first and the modification time second; both get the same
    // value.
    const timespec times[2] = {t, t};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0) << path.toStdString();
}

// One switchboard line: thirteen pieces separated by blanks.
QByteArray callLine(const QString& telno)
{
    // The last two digits of the extension become the minute, so 8103 calls at 09:03:00 and each
    // extension used here has a call time of its own. They have to stay below 60 to form a valid
    // time.
    return u"S01 %1 guest LOCAL 2024-03-05 09:%2:00 00:01:30 IDD 007 0.5000 1.5000 - E\n"_s
        .arg(telno, telno.right(2))
        .toUtf8();
}

class CycleTest : public DbTest
{
  protected:
    void SetUp() override
    {
        DbTest::SetUp();
        // A skip or fatal failure in DbTest::SetUp returns from that function alone, so it has to
        // be checked before the set-up goes on.
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(m_work.isValid());
        m_cwd.emplace(m_work.path());
        ASSERT_TRUE(m_cwd->entered());
    }

    void TearDown() override
    {
        // The sheet was built on the database's Sqlca, so it goes before DbTest::TearDown. The
        // current directory is restored while m_work still exists.
        m_sheet.reset();
        m_cwd.reset();
        DbTest::TearDown();
    }

    bool lite() const { return GetParam() == TestEngine::SQLite; }
    QString callsPath() const { return m_work.filePath(u"calls.txt"_s); }

    // Opening with WriteOnly truncates, so a second call replaces the settings. The recorded time
    // stands in a section whose name differs from the first in case alone, and the tests expect
    // values from both to be found.
    void writeIni(const QString& fileName, const QString& teltime = maskAt(0))
    {
        QFile ini(m_work.filePath(u"tavro.ini"_s));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write(
            u"[W_TEL]\r\nTELFILENAME=%1\r\nTELreftime=5\r\n[w_tel]\r\nteltime=%2\r\n"_s.arg(fileName, teltime)
                .toUtf8());
    }

    // Appends the calls and gives the file the reference time plus offset µs.
    void appendCalls(const QStringList& telnos, qint64 offset)
    {
        {
            // The inner scope closes the file before its time is set; otherwise buffered data
            // written at close would give the file the current time again.
            QFile f(callsPath());
            // Append mode creates a missing file, so the same helper makes the first call file and
            // extends it later.
            ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Append));
            for (const QString& telno : telnos)
                f.write(callLine(telno));
        }
        setFileTime(callsPath(), offset);
    }

    // The telephone expense item the cycle looks up after every read.
    void setUpExpenseItem() { db->addTelephoneItem(); }

    TelSheet& openSheet()
    {
        m_sheet = std::make_unique<TelSheet>(db->connection(), m_notice);
        m_sheet->constructControls();
        QObject::connect(m_sheet.get(), &TelSheet::readFinished, m_sheet.get(), [this] { ++m_reads; });
        return *m_sheet;
    }

    // Rows as another connection sees them: only what was committed. Cells joined by '|'.
    QStringList committedRows(const QString& sql)
    {
        static int serial = 0;
        Connection other(u"other_%1"_s.arg(++serial));
        if (!other.connect(db->url())) {
            ADD_FAILURE() << other.errorText().toStdString();
            return {};
        }
        return rows(other, sql);
    }

    // Trimming makes the comparison independent of blank padding in the column, and the order
    // makes the list comparable as a whole.
    QStringList storedCalls() { return committedRows(u"SELECT trim(telno) FROM h_frt_tel ORDER BY telno"_s); }

    // Members are destroyed in reverse order, so the directory outlives the guard that entered it,
    // and m_notice outlives the sheet that refers to it.
    QTemporaryDir m_work;
    std::optional<CurrentDirGuard> m_cwd;
    RecordingNotice m_notice;
    std::unique_ptr<TelSheet> m_sheet;
    int m_reads = 0;
};

// ---------------------------------------------------------------------------------------
// The switch, the tick and the change detection, step by step on one sheet.

enum class Change { None, Touch, Append, Hide };
// Start calls ue_start, which is a switch: it starts a stopped cycle and stops a running one. Tick
// calls timer directly instead of waiting for the interval.
enum class Act { Start, Tick };

struct Step {
    const char* name;
    Change change;     // made to the call file before the act
    qint64 fileOffset; // Touch/Append: the file's new time, µs after the reference time
    Act act;
    bool running;
    bool firstRead;
    int reads;
    qint64 recordedTimeUs;            // µs after the reference time
    std::optional<qint64> fileTimeUs; // none: still empty
    QString readCount;
    int stored; // calls in h_frt_tel
    bool missingFileNotice = false;
};

// Field::RecordedFileTime starts at the reference time (tavro.ini teltime); the file holds 8101 and 8102 at
// that time. Append adds the next call (8103).
const Step steps[] = {
    {"start", Change::None, 0, Act::Start, true, true, 0, 0, {}, u"1"_s, 0},
    {"stop", Change::None, 0, Act::Start, false, false, 0, 0, {}, u"1"_s, 0},
    {"start with the file missing", Change::Hide, 0, Act::Start, false, false, 0, 0, {}, u"1"_s, 0, true},
    {"start again", Change::None, 0, Act::Start, true, true, 0, 0, {}, u"1"_s, 0},
    {"first tick reads uncounted", Change::None, 0, Act::Tick, true, false, 1, 0, {}, u"1"_s, 2},
    {"equal time reads nothing", Change::None, 0, Act::Tick, true, false, 0, 0, 0, u"1"_s, 2},
    {"equal as shown reads nothing", Change::Touch, 50, Act::Tick, true, false, 0, 0, 50, u"1"_s, 2},
    {"earlier time reads nothing", Change::Touch, -Second, Act::Tick, true, false, 0, 0, -Second, u"1"_s, 2},
    {"change counted and read", Change::Append, 2 * Second, Act::Tick, true, false, 1, 2 * Second, 2 * Second,
     u"2"_s, 3},
    {"no further change", Change::None, 0, Act::Tick, true, false, 0, 2 * Second, 2 * Second, u"2"_s, 3},
    {"file gone reads nothing and is told", Change::Hide, 0, Act::Tick, true, false, 0, 2 * Second,
     2 * Second, u"2"_s, 3, true},
    {"stop again", Change::None, 0, Act::Start, false, false, 0, 2 * Second, 2 * Second, u"2"_s, 3},
    {"restart", Change::None, 0, Act::Start, true, true, 0, 2 * Second, 2 * Second, u"2"_s, 3},
    {"restart reads again uncounted", Change::None, 0, Act::Tick, true, false, 1, 2 * Second, 2 * Second,
     u"2"_s, 3},
};

TEST_P(CycleTest, StartStopAndTicksFollowTheFileTime)
{
    setUpExpenseItem();
    writeIni(callsPath());
    appendCalls({u"8101"_s, u"8102"_s}, 0);
    TelSheet& sheet = openSheet();
    SheetState& state = sheet.state();
    ASSERT_EQ(state.text(Field::RecordedFileTime), maskAt(0));

    // Field::RecordedFileTime as the read finds it: a detected change must be recorded before the calls are.
    std::optional<QString> recordedTimeAtFirstCall;
    QObject::connect(&state.callHistory, &QAbstractItemModel::rowsInserted, &state.callHistory, [&] {
        if (!recordedTimeAtFirstCall)
            recordedTimeAtFirstCall = state.text(Field::RecordedFileTime);
    });
    int nextCall = 3;
    const QString away = callsPath() + u".away"_s;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        recordedTimeAtFirstCall.reset();
        const int readsBefore = m_reads;
        switch (s.change) {
        case Change::None:
            break;
        case Change::Touch:
            setFileTime(callsPath(), s.fileOffset);
            break;
        case Change::Append:
            appendCalls({u"81%1"_s.arg(nextCall++, 2, 10, QChar(u'0'))}, s.fileOffset);
            break;
        case Change::Hide:
            ASSERT_TRUE(QFile::rename(callsPath(), away));
            break;
        }
        if (s.act == Act::Start)
            sheet.ue_start();
        else
            sheet.timer();
        if (s.change == Change::Hide) {
            ASSERT_TRUE(QFile::rename(away, callsPath())); // a rename keeps the file's time
        }

        EXPECT_EQ(state.refreshSeconds, 5);
        EXPECT_EQ(state.isImporting(), s.running);
        EXPECT_EQ(sheet.cycle().importTimer.isActive(), s.running);
        if (s.running) {
            EXPECT_EQ(sheet.cycle().importTimer.interval(), 5000);
        }
        EXPECT_EQ(state.firstReadPending, s.firstRead);
        EXPECT_EQ(m_reads - readsBefore, s.reads);
        EXPECT_EQ(state.text(Field::RecordedFileTime), maskAt(s.recordedTimeUs));
        EXPECT_EQ(state.text(Field::CurrentFileTime), s.fileTimeUs ? maskAt(*s.fileTimeUs) : QString());
        EXPECT_EQ(state.text(Field::ReadCount), s.readCount);
        if (recordedTimeAtFirstCall) {
            EXPECT_EQ(*recordedTimeAtFirstCall, maskAt(s.recordedTimeUs));
        }
        EXPECT_EQ(storedCalls().size(), s.stored);
        const QList<Shown> expected =
            s.missingFileNotice
                ? QList<Shown>{{u"警告"_s, callsPath() + u"电话接口文件不存在! 请重选择文件"_s}}
                : QList<Shown>{};
        EXPECT_EQ(m_notice.take(), expected);
    }
    EXPECT_EQ(storedCalls(), (QStringList{u"8101"_s, u"8102"_s, u"8103"_s}));
}

// With a tick an hour apart, only the file system's notification explains a read: an
// appended call, a rotated file and a file created again are each read as they happen.
TEST_P(CycleTest, ChangesAreReadAsTheFileSystemTellsOfThem)
{
    setUpExpenseItem();
    {
        QFile ini(m_work.filePath(u"tavro.ini"_s));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write(u"[W_TEL]\r\nTELFILENAME=%1\r\nTELreftime=3600\r\n"_s.arg(callsPath()).toUtf8());
    }
    // Unlike appendCalls this sets no file time, so the file carries the real time of writing, as
    // it would from a live switchboard.
    const auto append = [&](const QString& telno) {
        QFile f(callsPath());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Append));
        f.write(callLine(telno));
    };
    const auto storedSoon = [&](int calls) {
        // Waits for at most 400 rounds of up to 25 ms, about ten seconds of event handling, and
        // stops as soon as the calls are committed.
        for (int i = 0; i < 400 && storedCalls().size() < calls; ++i)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 25);
        return storedCalls().size();
    };
    append(u"8101"_s);
    TelSheet& sheet = openSheet();
    sheet.ue_start();
    sheet.timer(); // the first read after a start
    ASSERT_EQ(storedCalls().size(), 1);

    append(u"8102"_s);
    EXPECT_EQ(storedSoon(2), 2) << "an appended call";
    // From here the path names a new file, so reading 8103 shows that the sheet follows the path
    // and not the file it first opened.
    ASSERT_TRUE(QFile::rename(callsPath(), callsPath() + u".1"_s));
    append(u"8103"_s);
    EXPECT_EQ(storedSoon(3), 3) << "a rotated file";
    ASSERT_TRUE(QFile::remove(callsPath()));
    // Events are handled between removal and creation, so the sheet meets the missing file before
    // the new one appears.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
    append(u"8104"_s);
    EXPECT_EQ(storedSoon(4), 4) << "a file created again";

    sheet.ue_start(); // stopped: no more notifications
    append(u"8105"_s);
    // Nothing is expected to happen here, so the test gives a notification up to 300 ms to arrive
    // and then checks that the count stayed at four.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 300);
    EXPECT_EQ(storedCalls().size(), 4);

    // TELwatchfile=0: only the tick reads.
    {
        QFile ini(m_work.filePath(u"tavro.ini"_s));
        // The file has one section, so a line appended at the end lands in it. The next start is
        // expected to pick it up on the same sheet.
        ASSERT_TRUE(ini.open(QIODevice::Append));
        ini.write("TELwatchfile=0\r\n");
    }
    sheet.ue_start();
    sheet.timer();
    // The fifth call is 8105, written while the cycle was stopped and caught up by the first read
    // after the start.
    ASSERT_EQ(storedCalls().size(), 5);
    append(u"8106"_s);
    QCoreApplication::processEvents(QEventLoop::AllEvents, 300);
    EXPECT_EQ(storedCalls().size(), 5);
}

TEST_P(CycleTest, StartReadsTheDefaultIntervalWithoutSettings)
{
    appendCalls({u"8101"_s}, 0);
    TelSheet& sheet = openSheet();
    sheet.state().setText(Field::FileName, callsPath());
    sheet.ue_start();
    EXPECT_EQ(sheet.state().refreshSeconds, 3);
    EXPECT_EQ(sheet.cycle().importTimer.interval(), 3000);
    EXPECT_TRUE(sheet.state().isImporting());
}

// Field::RecordedFileTime comes from tavro.ini, which people edit by hand: a recorded time that is no time
// must not stop every later change from being read.
TEST_P(CycleTest, RecordedTimeThatIsNoTimeCountsAsEarliest)
{
    setUpExpenseItem();
    writeIni(callsPath(), u"not a time"_s);
    appendCalls({u"8101"_s}, 0);
    TelSheet& sheet = openSheet();
    sheet.timer();
    appendCalls({u"8102"_s}, Second);
    sheet.timer();
    EXPECT_EQ(m_reads, 2);
    EXPECT_EQ(sheet.state().text(Field::RecordedFileTime), maskAt(Second));
    EXPECT_EQ(sheet.state().text(Field::ReadCount), u"2"_s);
    EXPECT_EQ(storedCalls(), (QStringList{u"8101"_s, u"8102"_s}));
}

// ---------------------------------------------------------------------------------------
// Reading into the history: a failed save leaves nothing behind and loses nothing.

TEST_P(CycleTest, FailedHistorySaveIsRolledBackAndStoredOnceLater)
{
    setUpExpenseItem();
    writeIni(callsPath());
    TelSheet& sheet = openSheet();
    int gridErrors = 0;
    QObject::connect(&sheet.state().callHistory, &DataStore::dbError, &sheet, [&] { ++gridErrors; });

    sheet.importCalls();
    EXPECT_EQ(m_notice.take(),
              (QList<Shown>{{u"警告"_s, callsPath() + u"电话接口文件不存在! 请重选择文件"_s}}));
    EXPECT_EQ(sheet.state().callHistory.rowCount(), 0);
    EXPECT_EQ(sheet.cycle().lastSaveResult(), 0);

    appendCalls({u"8101"_s, u"8102"_s, u"8103"_s}, 0);
    // The third call's insert fails after the first two were written.
    rejectInserts(db->connection(), u"h_frt_tel"_s, u"trim(NEW.telno) = '8103'"_s);
    sheet.timer();
    EXPECT_EQ(m_reads, 1);
    EXPECT_EQ(sheet.cycle().lastSaveResult(), -1);
    EXPECT_FALSE(db->connection().inTransaction());
    EXPECT_EQ(storedCalls(), QStringList{});
    EXPECT_EQ(gridErrors, 1);
    EXPECT_EQ(m_notice.take(), QList<Shown>{});

    acceptInserts(db->connection(), u"h_frt_tel"_s);
    appendCalls({u"8104"_s}, Second);
    sheet.timer();
    EXPECT_EQ(m_reads, 2);
    EXPECT_EQ(sheet.cycle().lastSaveResult(), 1) << db->connection().errorText().toStdString();
    EXPECT_EQ(storedCalls(), (QStringList{u"8101"_s, u"8102"_s, u"8103"_s, u"8104"_s}));
    // The unsaved calls were kept, not read a second time: each is in the grids once.
    EXPECT_EQ(sheet.state().callHistory.rowCount(), 4);
    EXPECT_EQ(sheet.state().liveCalls.rowCount(), 4);
    // Reading the whole file once more stores nothing twice.
    sheet.importCalls();
    EXPECT_EQ(sheet.cycle().lastSaveResult(), 1);
    EXPECT_EQ(storedCalls(), (QStringList{u"8101"_s, u"8102"_s, u"8103"_s, u"8104"_s}));
    EXPECT_EQ(m_notice.take(), QList<Shown>{});
}

// The ledger's write failing after the history's went through (on PostgreSQL at the COMMIT
// both travel with) fails the read as a whole, without a word of the grid's: nothing of it
// is kept, the unit ends, and the next read stores every call once.
TEST_P(CycleTest, FailedLedgerWriteFailsTheReadAndIsNotTheGridsError)
{
    setUpExpenseItem();
    writeIni(callsPath());
    TelSheet& sheet = openSheet();
    int gridErrors = 0;
    QObject::connect(&sheet.state().callHistory, &DataStore::dbError, &sheet, [&] { ++gridErrors; });
    const auto ledgerCalls = [&] {
        return committedRows(u"SELECT trim(telno) FROM tel_posting ORDER BY telno"_s);
    };

    appendCalls({u"8101"_s, u"8102"_s, u"8103"_s}, 0);
    rejectInserts(db->connection(), u"tel_posting"_s, u"trim(NEW.telno) = '8103'"_s);
    sheet.timer();
    EXPECT_EQ(sheet.cycle().lastSaveResult(), -1);
    EXPECT_FALSE(sheet.cycle().lastError().isEmpty());
    EXPECT_FALSE(db->connection().inTransaction());
    EXPECT_EQ(storedCalls(), QStringList{});
    EXPECT_EQ(ledgerCalls(), QStringList{});
    EXPECT_EQ(gridErrors, 0);

    acceptInserts(db->connection(), u"tel_posting"_s);
    appendCalls({u"8104"_s}, Second);
    sheet.timer();
    EXPECT_EQ(sheet.cycle().lastSaveResult(), 1) << db->connection().errorText().toStdString();
    const QStringList all{u"8101"_s, u"8102"_s, u"8103"_s, u"8104"_s};
    EXPECT_EQ(storedCalls(), all);
    EXPECT_EQ(ledgerCalls(), all);
    EXPECT_EQ(gridErrors, 0);
}

// A message box of the cycle runs a nested event loop; the tick arriving in it must not
// start a second cycle, and the change it would have seen is read by the next tick.
TEST_P(CycleTest, TickDuringAMessageBoxIsHeldBackAndLosesNothing)
{
    setUpExpenseItem();
    writeIni(callsPath());
    appendCalls({u"8101"_s}, 0);
    TelSheet& sheet = openSheet();
    sheet.timer();
    ASSERT_EQ(storedCalls(), QStringList{u"8101"_s});
    ASSERT_EQ(m_reads, 1);

    // Without the parameter the cycle shows message boxes after saving the history.
    db->exec(u"DELETE FROM sys_parameter"_s);
    appendCalls({u"8102"_s}, Second);
    bool nested = false;
    m_notice.onShow = [&] {
        if (nested)
            return;
        nested = true;
        appendCalls({u"8103"_s}, 2 * Second);
        sheet.timer();
    };
    sheet.timer();
    EXPECT_TRUE(nested);
    EXPECT_EQ(m_reads, 2);
    EXPECT_EQ(sheet.state().text(Field::ReadCount), u"2"_s);
    EXPECT_EQ(storedCalls(), (QStringList{u"8101"_s, u"8102"_s}));
    // telephoneCode keeps the code of the earlier cycle, whose item is still found.
    EXPECT_EQ(m_notice.take(), QList<Shown>{parameterMissing});

    m_notice.onShow = nullptr;
    db->exec(u"INSERT INTO sys_parameter (name, value) VALUES ('qtxf_telcode', 'TEL')"_s);
    sheet.timer();
    EXPECT_EQ(m_reads, 3);
    EXPECT_EQ(sheet.state().text(Field::ReadCount), u"3"_s);
    EXPECT_EQ(sheet.state().text(Field::RecordedFileTime), maskAt(2 * Second));
    EXPECT_EQ(storedCalls(), (QStringList{u"8101"_s, u"8102"_s, u"8103"_s}));
    EXPECT_EQ(m_notice.take(), QList<Shown>{});
}

// ---------------------------------------------------------------------------------------
// The room-telephone mapping.

TEST_P(CycleTest, EveryRoomGetsItsOpenAccountAndAnInsertedRowIsSavedByTheCycle)
{
    setUpExpenseItem();
    db->exec(u"INSERT INTO frt_roomtel (roomno, telno, acno) VALUES ('101 ', '8101', NULL), ('102', '8102', "
             u"'OLD'),"
             " ('103', '8103', NULL), (' 104', '8104', 'STALE')"_s);
    db->exec(
        u"INSERT INTO fcount (acno, room, checkout) VALUES ('A101', ' 101', '0'), ('A102', '102', '1'),"
        " ('A103-9', '103', '0'), ('A103-2', '103 ', '0'), ('A103-1', '103', '1'), ('A105', '105 ', '0')"_s);
    TelSheet& sheet = openSheet();
    DataStore& grid = sheet.state().roomPhones;
    ASSERT_EQ(grid.rowCount(), 4);

    sheet.cb_insert();
    grid.setItem(grid.getRow(), u"roomno"_s, u"105"_s);
    grid.setItem(grid.getRow(), u"telno"_s, u"8105"_s);
    sheet.refreshRoomAccounts();

    EXPECT_EQ(
        committedRows(u"SELECT roomno, telno, COALESCE(acno, '<null>') FROM frt_roomtel ORDER BY telno"_s),
        (QStringList{u"101 |8101|A101"_s, u"102|8102|"_s, u"103|8103|A103-2"_s, u" 104|8104|"_s,
                     u"105|8105|A105"_s}));
    EXPECT_EQ(committedRows(u"SELECT count(*) FROM frt_roomtel WHERE telno = '8105' AND lasttelno = ''"
                            " AND lastTotal = 0 AND lasttime IS NOT NULL"_s),
              QStringList{u"1"_s});
    EXPECT_FALSE(db->connection().inTransaction());
    EXPECT_EQ(m_notice.take(), QList<Shown>{});

    // Saved rows are not written again: the next cycle leaves five rows.
    db->exec(u"UPDATE fcount SET checkout = '1' WHERE acno = 'A105'"_s);
    sheet.refreshRoomAccounts();
    EXPECT_EQ(committedRows(u"SELECT telno, acno FROM frt_roomtel WHERE trim(roomno) = '105'"_s),
              QStringList{u"8105|"_s});
    EXPECT_EQ(committedRows(u"SELECT count(*) FROM frt_roomtel"_s), QStringList{u"5"_s});
}

// A database error is no answer: the rooms keep the accounts they have, and the next
// cycle that gets an answer refreshes them.
TEST_P(CycleTest, AccountLookupThatFailsKeepsTheRoomsAccounts)
{
    setUpExpenseItem();
    db->exec(u"INSERT INTO frt_roomtel (roomno, telno, acno) VALUES ('101', '8101', 'A101')"_s);
    db->exec(u"INSERT INTO fcount (acno, room, checkout) VALUES ('A101', '101', '0')"_s);
    TelSheet& sheet = openSheet();
    db->exec(u"ALTER TABLE fcount RENAME TO fcount_away"_s);
    sheet.refreshRoomAccounts();
    EXPECT_EQ(sheet.state().roomPhones.getItem(1, u"acno"_s).display(), u"A101"_s);
    EXPECT_EQ(committedRows(u"SELECT acno FROM frt_roomtel"_s), QStringList{u"A101"_s});

    db->exec(u"ALTER TABLE fcount_away RENAME TO fcount"_s);
    db->exec(u"UPDATE fcount SET checkout = '1'"_s);
    sheet.refreshRoomAccounts();
    EXPECT_EQ(committedRows(u"SELECT COALESCE(acno, '<null>') FROM frt_roomtel"_s), QStringList{u""_s});
}

TEST_P(CycleTest, InsertDeleteAndSaveOfTheMapping)
{
    db->exec(u"INSERT INTO frt_roomtel (roomno, telno) VALUES ('101', '8101'), ('102', '8102')"_s);
    TelSheet& sheet = openSheet();
    DataStore& grid = sheet.state().roomPhones;
    long scrolledTo = 0;
    int focused = 0;
    QObject::connect(&grid, &DataStore::rowScrolled, &grid, [&](long row) { scrolledTo = row; });
    QObject::connect(&grid, &DataStore::focusRequested, &grid, [&] { ++focused; });
    const QStringList before{u"101|8101"_s, u"102|8102"_s};
    const QString mapping = u"SELECT roomno, telno FROM frt_roomtel ORDER BY telno"_s;

    const DateTimeV serverBefore = db->connection().serverTime();
    sheet.cb_insert();
    const DateTimeV serverAfter = db->connection().serverTime();
    ASSERT_EQ(grid.rowCount(), 3);
    EXPECT_EQ(grid.getRow(), 3);
    EXPECT_EQ(scrolledTo, 3);
    EXPECT_EQ(focused, 1);
    EXPECT_EQ(grid.getItem(3, u"lasttelno"_s).toText(), Text(QString()));
    EXPECT_EQ(grid.getItem(3, u"lastteltotal"_s).toDecimal(), Dec(Decimal::fromInt(0)));
    const DateTimeV lasttime = grid.getItem(3, u"lasttime"_s).toDateTime();
    ASSERT_TRUE(lasttime && serverBefore && serverAfter);
    EXPECT_TRUE(*serverBefore <= *lasttime && *lasttime <= *serverAfter)
        << lasttime->toString().toStdString();
    EXPECT_FALSE(db->connection().inTransaction());
    EXPECT_EQ(committedRows(mapping), before);
    grid.setItem(3, u"roomno"_s, u"103"_s);
    grid.setItem(3, u"telno"_s, u"8103"_s);

    grid.setRow(1);
    sheet.cb_delete();
    EXPECT_EQ(grid.rowCount(), 2);
    EXPECT_EQ(grid.getItem(1, u"roomno"_s).toText(), Text(u"102"_s));
    EXPECT_EQ(committedRows(mapping), before);
    EXPECT_EQ(m_notice.take(), QList<Shown>{});

    sheet.cb_save();
    EXPECT_EQ(m_notice.take(), (QList<Shown>{{u"提示"_s, u"房间电话配置表保存成功!"_s}}));
    EXPECT_FALSE(db->connection().inTransaction());
    (void)db->connection().rollback(); // reported saved: nothing later may take it back
    EXPECT_EQ(committedRows(mapping), (QStringList{u"102|8102"_s, u"103|8103"_s}));

    // A failing insert after a delete: the delete is undone with it and both stay pending.
    rejectInserts(db->connection(), u"frt_roomtel"_s, u"NEW.telno = '8104'"_s);
    grid.setRow(1);
    sheet.cb_delete();
    sheet.cb_insert();
    grid.setItem(grid.getRow(), u"roomno"_s, u"104"_s);
    grid.setItem(grid.getRow(), u"telno"_s, u"8104"_s);
    sheet.cb_save();
    EXPECT_EQ(m_notice.take(), (QList<Shown>{{u"提示"_s, u"房间电话配置表保存失败！"_s}}));
    EXPECT_FALSE(db->connection().inTransaction());
    EXPECT_EQ(committedRows(mapping), (QStringList{u"102|8102"_s, u"103|8103"_s}));

    acceptInserts(db->connection(), u"frt_roomtel"_s);
    sheet.cb_save();
    EXPECT_EQ(m_notice.take(), (QList<Shown>{{u"提示"_s, u"房间电话配置表保存成功!"_s}}));
    EXPECT_EQ(committedRows(mapping), (QStringList{u"103|8103"_s, u"104|8104"_s}));

    // Nothing to delete once the grid is empty.
    grid.setRow(1);
    sheet.cb_delete();
    grid.setRow(1);
    sheet.cb_delete();
    ASSERT_EQ(grid.rowCount(), 0);
    ASSERT_EQ(grid.getRow(), 0);
    sheet.cb_delete();
    EXPECT_EQ(grid.rowCount(), 0);
}

// ---------------------------------------------------------------------------------------
// The telephone expense item.

struct LookupCase {
    const char* name;
    QString code;
    // 1 when exactly one item matches, -1 otherwise.
    int rc;
    QString expenseName; // when found
    QString expenseClass;
};

TEST_P(CycleTest, ExpenseItemLookupComparesStoredCodesTrimmed)
{
    db->exec(
        u"INSERT INTO pay_currency_class (code, name, register_class, expense_class, prc) VALUES"
        " (' TEL ', '电话费', 'R1', 'C1', 1.5), ('DUP', '甲', 'R2', 'C2', 1), (' DUP', '乙', 'R3', 'C3', 1),"
        " ('IDD', '长途', 'R4', 'C4', 2)"_s);
    TelSheet& sheet = openSheet();
    const LookupCase cases[] = {
        {"stored with blanks", u"TEL"_s, 1, u"电话费"_s, u"C1"_s},
        {"plain", u"IDD"_s, 1, u"长途"_s, u"C4"_s},
        {"argument with a trailing blank", u"TEL "_s, -1, {}, {}},
        {"argument with a leading blank", u" TEL"_s, -1, {}, {}},
        {"two items with the code", u"DUP"_s, -1, {}, {}},
        {"unknown", u"NONE"_s, -1, {}, {}},
        {"empty", QString(), -1, {}, {}},
    };
    for (const LookupCase& c : cases) {
        SCOPED_TRACE(c.name);
        QString name = u"旧名称"_s, expenseClass = u"旧类别"_s;
        EXPECT_EQ(sheet.lookUpExpenseItem(c.code, name, expenseClass), c.rc);
        EXPECT_EQ(name, c.rc == 1 ? c.expenseName : u"旧名称"_s);
        EXPECT_EQ(expenseClass, c.rc == 1 ? c.expenseClass : u"旧类别"_s);
        EXPECT_EQ(m_notice.take(), c.rc == 1 ? QList<Shown>{} : QList<Shown>{codeError});
    }
}

TEST_P(CycleTest, ExpenseItemFollowsTheSystemParameter)
{
    db->exec(u"INSERT INTO pay_currency_class (code, name, register_class, expense_class, prc) VALUES"
             " ('TEL', '电话费', 'R1', 'C1', 1.5)"_s);
    TelSheet& sheet = openSheet();
    SheetState& state = sheet.state();

    sheet.refreshRoomAccounts();
    EXPECT_EQ(m_notice.take(), (QList<Shown>{parameterMissing, codeError}));
    EXPECT_EQ(state.telephoneItemName, QString());

    db->exec(u"INSERT INTO sys_parameter (name, value) VALUES ('qtxf_telcode', 'TEL')"_s);
    sheet.refreshRoomAccounts();
    EXPECT_EQ(m_notice.take(), QList<Shown>{});
    EXPECT_EQ(state.telephoneCode, u"TEL"_s);
    EXPECT_EQ(state.telephoneItemName, u"电话费"_s);
    EXPECT_EQ(state.telephoneItemClass, u"C1"_s);

    db->exec(u"UPDATE sys_parameter SET value = 'GONE' WHERE name = 'qtxf_telcode'"_s);
    sheet.refreshRoomAccounts();
    EXPECT_EQ(m_notice.take(), QList<Shown>{codeError});
    EXPECT_EQ(state.telephoneCode, u"GONE"_s);
    EXPECT_EQ(state.telephoneItemName, u"电话费"_s);
    EXPECT_EQ(state.telephoneItemClass, u"C1"_s);
}

// ---------------------------------------------------------------------------------------
// A read that has nothing to find, and the check that travels with the import lock.

// Another importer holds the import lock throughout, so a read that asks the database is
// seen busy. A file unchanged since this importer's saved read reached its end is not
// asked about; any change, or a start, is.
TEST_P(CycleTest, ReadOfAFileUnchangedSinceTheSavedReadAsksNothingOfTheDatabase)
{
    setUpExpenseItem();
    writeIni(callsPath());
    {
        QFile ini(m_work.filePath(u"tavro.ini"_s));
        ASSERT_TRUE(ini.open(QIODevice::Append));
        ini.write("[W_TEL]\r\nTELimportwait=0\r\n");
    }
    appendCalls({u"8101"_s, u"8102"_s}, 0);
    TelSheet& sheet = openSheet();
    sheet.importCalls();
    ASSERT_EQ(sheet.cycle().lastSaveResult(), 1) << sheet.cycle().lastError().toStdString();
    // As the tick does after its read.
    sheet.state().firstReadPending = false;
    const qint64 size = QFileInfo(callsPath()).size();

    struct Case {
        const char* name;
        std::function<void()> change;
        bool asks;
        QStringList stored; // once the lock is free again
    };
    const QString copy = callsPath() + u".copy"_s;
    const QStringList two{u"8101"_s, u"8102"_s};
    const Case cases[] = {
        {"unchanged", [] {}, false, two},
        {"touched", [&] { setFileTime(callsPath(), 3 * Second); }, true, two},
        {"unchanged after the touched file's read", [] {}, false, two},
        {"replaced by a copy of itself",
         [&] {
             ASSERT_TRUE(QFile::copy(callsPath(), copy));
             setFileTime(copy, 3 * Second);
             ASSERT_TRUE(QFile::remove(callsPath()));
             ASSERT_TRUE(QFile::rename(copy, callsPath()));
         },
         true, two},
        {"a call appended",
         [&] { appendCalls({u"8103"_s}, 4 * Second); },
         true,
         {u"8101"_s, u"8102"_s, u"8103"_s}},
        {"a start", [&] { sheet.ue_start(); }, true, {u"8101"_s, u"8102"_s, u"8103"_s}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.change();
        Connection holder(u"lock-holder"_s);
        ASSERT_TRUE(holder.connect(db->url())) << holder.errorText().toStdString();
        ASSERT_EQ(holder.beginImportUnit(0), Connection::Lock::Taken) << holder.errorText().toStdString();
        sheet.importCalls();
        EXPECT_EQ(sheet.cycle().lastRead().busy, c.asks);
        EXPECT_EQ(sheet.cycle().lastSaveResult(), c.asks ? 0 : 1);
        if (!c.asks) {
            EXPECT_EQ(sheet.cycle().lastRead().from, size);
            EXPECT_EQ(sheet.cycle().lastRead().added, 0);
        }
        ASSERT_EQ(holder.rollback(), Connection::Ok);
        sheet.importCalls();
        EXPECT_EQ(sheet.cycle().lastSaveResult(), 1) << sheet.cycle().lastError().toStdString();
        EXPECT_EQ(storedCalls(), c.stored);
        if (sheet.state().isImporting())
            sheet.ue_start();
    }
    EXPECT_EQ(m_notice.take(), QList<Shown>{});
}

// Another importer of the same file under another name (a second workstation's path to it)
// stores the appended call first: the check that travelled with the lock must see it.
// Then the point this importer saved is taken away: the lock finds another point than the
// one assumed, and the file is read from its start, each call still stored once.
TEST_P(CycleTest, CheckSentWithTheLockSeesWhatAnotherImporterStored)
{
    const QString binary = QStringLiteral(HOTELTEL_BINARY);
    ASSERT_TRUE(QFileInfo(binary).isExecutable()) << binary.toStdString();
    setUpExpenseItem();
    writeIni(callsPath());
    appendCalls({u"8101"_s, u"8102"_s}, 0);
    TelSheet& sheet = openSheet();
    sheet.importCalls();
    ASSERT_EQ(sheet.cycle().lastSaveResult(), 1) << sheet.cycle().lastError().toStdString();
    sheet.state().firstReadPending = false;

    QDir(m_work.path()).mkdir(u"other"_s);
    const QString otherPath = m_work.filePath(u"other/calls.txt"_s);
    ASSERT_EQ(::link(QFile::encodeName(callsPath()).constData(), QFile::encodeName(otherPath).constData()),
              0);
    {
        QFile ini(m_work.filePath(u"other/tavro.ini"_s));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write(u"[W_TEL]\r\nTELFILENAME=%1\r\n"_s.arg(otherPath).toUtf8());
    }
    appendCalls({u"8103"_s}, Second);
    QProcess other;
    other.setWorkingDirectory(m_work.filePath(u"other"_s));
    other.start(binary, {u"service"_s, u"--once"_s, u"--db"_s, db->url()});
    ASSERT_TRUE(other.waitForFinished(120'000)) << other.errorString().toStdString();
    ASSERT_EQ(other.exitCode(), 0) << other.readAllStandardError().toStdString();
    ASSERT_EQ(storedCalls(), (QStringList{u"8101"_s, u"8102"_s, u"8103"_s}));

    sheet.importCalls();
    EXPECT_EQ(sheet.cycle().lastSaveResult(), 1) << sheet.cycle().lastError().toStdString();
    EXPECT_EQ(sheet.cycle().lastRead().added, 0);
    EXPECT_EQ(sheet.cycle().lastRead().skipped, 1);
    EXPECT_EQ(storedCalls(), (QStringList{u"8101"_s, u"8102"_s, u"8103"_s}));

    ASSERT_EQ(db->connection().execute(u"DELETE FROM tel_readpoint WHERE importer = ?"_s,
                                       {ImportCycle::importerKey(callsPath())}),
              Connection::Ok);
    ASSERT_EQ(db->connection().commit(), Connection::Ok);
    appendCalls({u"8104"_s}, 2 * Second);
    sheet.importCalls();
    EXPECT_EQ(sheet.cycle().lastSaveResult(), 1) << sheet.cycle().lastError().toStdString();
    EXPECT_EQ(sheet.cycle().lastRead().from, 0);
    EXPECT_EQ(sheet.cycle().lastRead().added, 1);
    EXPECT_EQ(sheet.cycle().lastRead().skipped, 3);
    EXPECT_EQ(storedCalls(), (QStringList{u"8101"_s, u"8102"_s, u"8103"_s, u"8104"_s}));
}

// ---------------------------------------------------------------------------------------
// The unattended service, run as the built program.

struct ServiceCase {
    const char* name;
    bool callFile;
    bool reachable;
    // The outcomes expected here are 0 for an import, 1 for an unreachable database, 2 for a
    // missing call file and 3 for a posting that left a call waiting.
    int exitCode;
    QStringList stored;
    QString onStderr;
    bool post = false;
    QString before; // SQL run before the case
};

TEST_P(CycleTest, ServiceOnceImportsTheFileAndExitsWithItsOutcome)
{
    const QString binary = QStringLiteral(HOTELTEL_BINARY);
    ASSERT_TRUE(QFileInfo(binary).isExecutable())
        << "build the hotel-tel target first: " << binary.toStdString();
    setUpExpenseItem();
    // The relative name has to be resolved against the process's working directory, which is set
    // to m_work below.
    writeIni(u"calls.txt"_s);
    // Neither address can be opened: the SQLite path lies in a folder that does not exist, and a
    // PostgreSQL host beginning with a slash names a socket directory, here one without a server.
    const QString unreachable = lite() ? u"sqlite:"_s + m_work.filePath(u"no/such/folder/hotel.db"_s)
                                       : u"postgresql://postgres@localhost/hotel?host="_s + m_work.path();
    const QStringList both{u"8101"_s, u"8102"_s};
    // An extension on two mapping rows has no one room: its call waits for the mapping.
    const QString ambiguous =
        u"INSERT INTO frt_roomtel (roomno, telno) VALUES ('101', '8101'), ('102', '8101')"_s;
    // The order matters: the missing-file case runs before the call file is created, and later
    // cases find the file and rows left by earlier ones. That is what the second run checks.
    const ServiceCase cases[] = {
        {"call file missing", false, true, 2, {}, u"电话接口文件不存在"_s, false, {}},
        {"database unreachable", true, false, 1, {}, u"cannot connect"_s, false, {}},
        {"imports the file", true, true, 0, both, {}, false, {}},
        {"second run stores nothing twice", true, true, 0, both, {}, false, {}},
        {"a posting left a call waiting", true, true, 3, both, {}, true, ambiguous},
    };
    for (const ServiceCase& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.before.isEmpty())
            db->exec(c.before);
        if (c.callFile && !QFile::exists(callsPath()))
            appendCalls(both, 0);
        QProcess p;
        p.setWorkingDirectory(m_work.path());
        QStringList arguments{u"service"_s, u"--once"_s, u"--db"_s, c.reachable ? db->url() : unreachable};
        if (c.post)
            arguments << u"--post"_s;
        p.start(binary, arguments);
        // Allows two minutes, and also fails when the program could not be started at all.
        ASSERT_TRUE(p.waitForFinished(120'000)) << p.errorString().toStdString();
        const QString err = QString::fromUtf8(p.readAllStandardError());
        // An exit code has meaning only after a normal exit, so a crash is told apart first.
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(p.exitCode(), c.exitCode) << err.toStdString();
        EXPECT_TRUE(err.contains(c.onStderr)) << err.toStdString();
        EXPECT_EQ(storedCalls(), c.stored);
    }
}

// The TEST_P bodies above are patterns; they run once the suite is instantiated with its database
// engines.
HOTELTEL_INSTANTIATE_DB(CycleTest);

} // namespace
