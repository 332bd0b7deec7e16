#include "database/DataObject.h"
#include "host/Settings.h"
#include "sheet/BackgroundCycle.h"
#include "sheet/TelSheet.h"
#include "support/CallLines.h"
#include "support/CurrentDirGuard.h"
#include "support/Queries.h"
#include "support/Recording.h"
#include "support/TestDb.h"
#include "window/CallStatementDialog.h"
#include "window/ChargeDetailsDialog.h"
#include "window/MainFrame.h"
#include "window/NightAuditDialog.h"
#include "window/TelephoneWindow.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QThread>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

using namespace Qt::StringLiterals;

namespace
{

// Spins the window's event loop until `done`, or until the deadline; whether it came.
bool spinUntil(const std::function<bool()>& done, int timeoutMs = 30'000)
{
    const QDeadlineTimer deadline(timeoutMs);
    QTimer wake;
    wake.start(10);
    while (!done() && !deadline.hasExpired())
        QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return done();
}

// How the window's event loop fared over a stretch: a 20 ms timer's ticks and the longest
// time between two of them.
struct LoopWatch {
    QTimer timer;
    QElapsedTimer clock;
    qint64 last = 0;
    qint64 longestGap = 0;
    int ticks = 0;
    LoopWatch()
    {
        QObject::connect(&timer, &QTimer::timeout, &timer, [this] {
            const qint64 now = clock.elapsed();
            longestGap = std::max(longestGap, now - last);
            last = now;
            ++ticks;
        });
        clock.start();
        timer.start(20);
    }
};

// A front desk whose window runs its import cycle in the background, with a second
// connection of the test's own that can keep the database busy.
class WindowThread : public DbTest
{
  protected:
    void SetUp() override
    {
        DbTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(m_work.isValid());
        m_cwd = std::make_unique<CurrentDirGuard>(m_work.path());
        ASSERT_TRUE(m_cwd->entered());
        db->addTelephoneItem();
        db->addGuestInRoom101();
        ASSERT_TRUE(Settings::CallFile.write(m_work.filePath(u"calls.txt"_s)));
        ASSERT_TRUE(Settings::RefreshSeconds.write(1));
    }
    void TearDown() override
    {
        window.reset();
        locker.reset();
        m_cwd.reset();
        DbTest::TearDown();
    }

    void appendCalls(const QList<QPair<QString, int>>& calls)
    {
        QFile f(m_work.filePath(u"calls.txt"_s));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Append));
        for (const auto& [telno, minute] : calls)
            f.write(callLine(telno, minute));
    }
    void openWindow()
    {
        window = std::make_unique<TelephoneWindow>(db->connection(), notice);
        window->open();
        window->show();
        window->runCycleInBackground();
        QApplication::processEvents();
    }
    // Takes the lock the next read must wait for: the call history on PostgreSQL, the
    // database's write lock on SQLite.
    void holdTheReadBack()
    {
        locker = std::make_unique<Connection>(u"locker"_s);
        ASSERT_TRUE(locker->connect(db->url())) << locker->errorText();
        if (GetParam() == TestEngine::PostgreSQL) {
            // LOCK cannot be prepared: it goes as it is, in a transaction of its own.
            ASSERT_EQ(locker->executeDirect(u"BEGIN"_s), Connection::Ok) << locker->errorText();
            ASSERT_EQ(locker->executeDirect(u"LOCK TABLE h_frt_tel IN ACCESS EXCLUSIVE MODE"_s),
                      Connection::Ok)
                << locker->errorText();
        } else {
            ASSERT_EQ(locker->execute(u"UPDATE frt_roomtel SET telno = telno WHERE roomno = '101'"_s, {}),
                      Connection::Ok)
                << locker->errorText();
        }
    }
    void releaseTheRead()
    {
        if (GetParam() == TestEngine::PostgreSQL)
            ASSERT_EQ(locker->executeDirect(u"ROLLBACK"_s), Connection::Ok) << locker->errorText();
        else
            ASSERT_EQ(locker->rollback(), Connection::Ok) << locker->errorText();
    }
    // On PostgreSQL the read is seen waiting for the lock; SQLite cannot tell, so there the
    // first tick is let pass (it comes after one second).
    bool readIsWaiting()
    {
        if (GetParam() != TestEngine::PostgreSQL)
            return false;
        return rows(*locker, u"SELECT count(*) FROM pg_locks WHERE NOT granted"_s).value(0).toInt() > 0;
    }
    DataStore& calls() { return window->sheet().state().liveCalls; }
    QStringList gridTelnos(DataStore& grid)
    {
        QStringList telnos;
        for (long row = 1; row <= grid.rowCount(); ++row)
            telnos << grid.getItem(row, u"telno"_s).toText().value_or(QString()).trimmed();
        return telnos;
    }

    RecordingNotice notice;
    std::unique_ptr<TelephoneWindow> window;
    std::unique_ptr<Connection> locker;
    QTemporaryDir m_work;

  private:
    std::unique_ptr<CurrentDirGuard> m_cwd;
};

TEST_P(WindowThread, ReadWaitingForTheDatabaseLeavesTheEventLoopFreeAndItsCallsThenShow)
{
    appendCalls({{u"8101"_s, 1}, {u"8101"_s, 2}, {u"8102"_s, 3}});
    openWindow();
    holdTheReadBack();
    window->ue_start();
    ASSERT_TRUE(window->backgroundCycle()->waitForCommands(30'000));
    ASSERT_TRUE(window->statusPicture->isVisibleTo(window.get()))
        << "the start is shown once the cycle took it";

    LoopWatch watch;
    if (GetParam() == TestEngine::PostgreSQL) {
        ASSERT_TRUE(spinUntil([this] { return readIsWaiting(); })) << "the read never reached the lock";
        const int before = watch.ticks;
        spinUntil([] { return false; }, 600);
        EXPECT_GE(watch.ticks - before, 10) << "the window's loop stood still while the read waited";
    } else {
        spinUntil([] { return false; }, 1'800);
        EXPECT_GE(watch.ticks, 30) << "the window's loop stood still while the read waited";
    }
    EXPECT_EQ(calls().rowCount(), 0) << "the read cannot have ended while the lock was held";

    releaseTheRead();
    ASSERT_TRUE(spinUntil([this] { return calls().rowCount() == 3; })) << calls().rowCount();
    EXPECT_EQ(gridTelnos(calls()), (QStringList{u"8101"_s, u"8101"_s, u"8102"_s}));
    EXPECT_EQ(gridTelnos(window->sheet().state().callHistory),
              (QStringList{u"8101"_s, u"8101"_s, u"8102"_s}));
    EXPECT_EQ(db->count(u"SELECT count(*) FROM h_frt_tel"_s), 3);
    EXPECT_TRUE(notice.lines().isEmpty()) << notice.lines().join(u" | "_s);
}

// Start, read, a posting the clerk asks for, more calls, and the close: each shows in the
// window as the worker reports it, and the settings keep what the worker last recorded.
TEST_P(WindowThread, StartReadPostMoreCallsAndCloseRunOnTheWorkerAndShowInTheWindow)
{
    // The file's own time is older than the one recorded: only the start's read reads it.
    const QDateTime changed = QDateTime::currentDateTime().addSecs(60);
    ASSERT_TRUE(Settings::ReadTime.write(changed.addSecs(-30).toString(u"yyyy-MM-dd hh:mm:ss"_s)));
    appendCalls({{u"8101"_s, 1}});
    openWindow();
    window->ue_start();
    ASSERT_TRUE(spinUntil([this] { return calls().rowCount() == 1; }));
    EXPECT_EQ(db->count(u"SELECT count(*) FROM mecount"_s), 0) << "nothing is charged until asked";

    EXPECT_EQ(window->of_inserttel(), 1);
    EXPECT_EQ(window->backgroundCycle()->commandsPending(), 1);
    ASSERT_TRUE(window->backgroundCycle()->waitForCommands(30'000));
    EXPECT_EQ(window->sheet().lastPosting().posted, 1);
    EXPECT_EQ(rows(db->connection(), u"SELECT acno FROM mecount"_s), QStringList{u"A101"_s});
    EXPECT_TRUE(window->sheet().state().isPosted(1));

    appendCalls({{u"8101"_s, 2}, {u"8101"_s, 3}});
    {
        QFile f(m_work.filePath(u"calls.txt"_s));
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.setFileTime(changed, QFileDevice::FileModificationTime));
    }
    ASSERT_TRUE(spinUntil([this] { return calls().rowCount() == 3; })) << calls().rowCount();
    EXPECT_EQ(window->readCountEdit->text(), u"2"_s) << "the change the worker counted shows";
    const QString recorded = window->recordedTimeEdit->text();
    EXPECT_TRUE(recorded.startsWith(changed.toString(u"yyyy-MM-dd hh:mm:ss"_s))) << recorded;
    EXPECT_EQ(db->count(u"SELECT count(*) FROM h_frt_tel"_s), 3);

    window.reset();
    EXPECT_EQ(Settings::ReadTime.read(), recorded);
    EXPECT_EQ(db->count(u"SELECT count(*) FROM h_frt_tel"_s), 3);
    EXPECT_EQ(db->count(u"SELECT count(*) FROM mecount"_s), 1);
    EXPECT_TRUE(notice.lines().isEmpty()) << notice.lines().join(u" | "_s);
}

// The clerk saves while the worker reports copies it took before: a saved row must not
// vanish from the grid, nor a deleted one come back.
TEST_P(WindowThread, MappingRowsTheClerkSavesStayAsSavedWhileTheWorkerReports)
{
    db->exec(u"INSERT INTO fcount (room, checkout, acno) VALUES ('102', '0', 'A102')"_s);
    appendCalls({{u"8101"_s, 1}});
    openWindow();
    window->ue_start();
    ASSERT_TRUE(spinUntil([this] { return calls().rowCount() == 1; }));
    DataStore& mapping = window->sheet().state().roomPhones;
    auto telnos = [&mapping] {
        QStringList all;
        for (long row = 1; row <= mapping.rowCount(); ++row)
            all << mapping.getItem(row, u"telno"_s).toText().value_or(QString()).trimmed();
        all.sort();
        return all;
    };
    int removed = 0;
    QObject::connect(&mapping, &QAbstractItemModel::rowsRemoved, window.get(), [&removed] { ++removed; });
    QObject::connect(&mapping, &QAbstractItemModel::modelReset, window.get(), [&removed] { ++removed; });

    window->cb_insert();
    const long row = mapping.getRow();
    mapping.setItem(row, u"roomno"_s, u"102"_s);
    mapping.setItem(row, u"telno"_s, u"8102"_s);
    // The window is busy while the worker ticks: the copy it reports predates the save.
    QThread::msleep(1'500);
    window->cb_save();
    ASSERT_TRUE(window->backgroundCycle()->waitForCommands(30'000));
    // The save's own reselect is not what is looked for.
    removed = 0;
    ASSERT_EQ(db->count(u"SELECT count(*) FROM frt_roomtel"_s), 2) << notice.lines().join(u" | "_s);
    ASSERT_TRUE(window->backgroundCycle()->waitForResults(3, 30'000));
    EXPECT_EQ(removed, 0) << "the saved row left the grid";
    EXPECT_EQ(telnos(), (QStringList{u"8101"_s, u"8102"_s}));

    for (long r = 1; r <= mapping.rowCount(); ++r)
        if (mapping.getItem(r, u"telno"_s).toText().value_or(QString()).trimmed() == u"8102"_s)
            mapping.setRow(r);
    window->confirm = [](const QString&, const QString&) { return true; };
    window->cb_delete();
    QThread::msleep(1'500);
    window->cb_save();
    ASSERT_TRUE(window->backgroundCycle()->waitForCommands(30'000));
    ASSERT_EQ(db->count(u"SELECT count(*) FROM frt_roomtel"_s), 1);
    ASSERT_TRUE(window->backgroundCycle()->waitForResults(3, 30'000));
    EXPECT_EQ(telnos(), QStringList{u"8101"_s}) << "the deleted row came back";
    const QString saved = u"提示: 房间电话配置表保存成功!"_s;
    EXPECT_EQ(notice.lines(), (QStringList{saved, saved}));
}

// The save goes to the worker: while the table is locked by another workstation the window
// keeps answering, the grid waits as the clerk left it, and the save lands once the lock goes.
TEST_P(WindowThread, MappingSaveQueuedWhileTheTableIsLockedLeavesTheEventLoopFreeAndLandsAfter)
{
    db->exec(u"INSERT INTO fcount (room, checkout, acno) VALUES ('102', '0', 'A102')"_s);
    openWindow();
    DataStore& mapping = window->sheet().state().roomPhones;
    ASSERT_TRUE(spinUntil([&mapping] { return mapping.rowCount() == 1; }));
    window->cb_insert();
    // The row takes the server's time, which the worker reads as it connects.
    ASSERT_TRUE(spinUntil([&mapping] { return mapping.rowCount() == 2; }));
    EXPECT_FALSE(mapping.getItem(2, u"lasttime"_s).isNull()) << "the new row has the server's time";
    const long row = mapping.getRow();
    mapping.setItem(row, u"roomno"_s, u"102"_s);
    mapping.setItem(row, u"telno"_s, u"8102"_s);

    locker = std::make_unique<Connection>(u"locker"_s);
    ASSERT_TRUE(locker->connect(db->url())) << locker->errorText();
    if (GetParam() == TestEngine::PostgreSQL) {
        ASSERT_EQ(locker->executeDirect(u"BEGIN"_s), Connection::Ok) << locker->errorText();
        ASSERT_EQ(locker->executeDirect(u"LOCK TABLE frt_roomtel IN ACCESS EXCLUSIVE MODE"_s), Connection::Ok)
            << locker->errorText();
    } else {
        ASSERT_EQ(locker->execute(u"UPDATE frt_roomtel SET telno = telno WHERE roomno = '101'"_s, {}),
                  Connection::Ok)
            << locker->errorText();
    }
    window->cb_save();
    EXPECT_TRUE(window->backgroundCycle()->mappingSavePending());
    EXPECT_EQ(window->backgroundCycle()->commandsPending(), 1);
    EXPECT_EQ(window->cursor().shape(), Qt::BusyCursor) << "the queued save shows busy";
    EXPECT_FALSE(mapping.flags(mapping.index(0, 0)) & Qt::ItemIsEditable) << "edits now would be lost";
    window->cb_insert();
    EXPECT_EQ(mapping.rowCount(), 2) << "no row is inserted while the save is on its way";

    LoopWatch watch;
    if (GetParam() == TestEngine::PostgreSQL) {
        ASSERT_TRUE(spinUntil([this] { return readIsWaiting(); })) << "the save never reached the lock";
        const int before = watch.ticks;
        spinUntil([] { return false; }, 600);
        EXPECT_GE(watch.ticks - before, 10) << "the window's loop stood still while the save waited";
    } else {
        spinUntil([] { return false; }, 1'200);
        EXPECT_GE(watch.ticks, 20) << "the window's loop stood still while the save waited";
    }
    EXPECT_TRUE(window->backgroundCycle()->mappingSavePending());
    EXPECT_EQ(rows(*locker, u"SELECT count(*) FROM frt_roomtel"_s), QStringList{u"1"_s});
    EXPECT_TRUE(mapping.isModified()) << "the clerk's row waits in the grid, unsaved";
    EXPECT_TRUE(notice.lines().isEmpty()) << notice.lines().join(u" | "_s);

    if (GetParam() == TestEngine::PostgreSQL)
        ASSERT_EQ(locker->executeDirect(u"ROLLBACK"_s), Connection::Ok) << locker->errorText();
    else
        ASSERT_EQ(locker->rollback(), Connection::Ok) << locker->errorText();
    ASSERT_TRUE(window->backgroundCycle()->waitForCommands(30'000));
    EXPECT_FALSE(window->backgroundCycle()->mappingSavePending());
    EXPECT_EQ(rows(db->connection(), u"SELECT roomno, telno FROM frt_roomtel ORDER BY roomno"_s),
              (QStringList{u"101|8101"_s, u"102|8102"_s}));
    EXPECT_FALSE(mapping.isModified()) << "the grid took the save's outcome";
    EXPECT_EQ(mapping.rowCount(), 2);
    EXPECT_TRUE(mapping.flags(mapping.index(0, 0)) & Qt::ItemIsEditable);
    EXPECT_NE(window->cursor().shape(), Qt::BusyCursor);
    EXPECT_EQ(notice.lines(), QStringList{u"提示: 房间电话配置表保存成功!"_s});
}

// A row the worker cannot save comes back to the window as the clerk left it, with its
// reason, while the rows that could be saved are.
TEST_P(WindowThread, MappingRowTheWorkerHoldsBackStaysInTheWindowWithItsReason)
{
    db->exec(u"INSERT INTO fcount (room, checkout, acno) VALUES ('102', '0', 'A102')"_s);
    appendCalls({{u"8101"_s, 1}});
    openWindow();
    window->ue_start();
    ASSERT_TRUE(spinUntil([this] { return calls().rowCount() == 1; }));
    DataStore& mapping = window->sheet().state().roomPhones;
    ASSERT_EQ(mapping.rowCount(), 1);
    window->cb_insert();
    long row = mapping.getRow();
    mapping.setItem(row, u"roomno"_s, u"102"_s);
    mapping.setItem(row, u"telno"_s, u"8102"_s);
    window->cb_insert();
    row = mapping.getRow();
    mapping.setItem(row, u"telno"_s, u"8103"_s);

    window->cb_save();
    ASSERT_TRUE(window->backgroundCycle()->waitForCommands(30'000));
    EXPECT_EQ(rows(db->connection(), u"SELECT roomno, telno FROM frt_roomtel ORDER BY roomno"_s),
              (QStringList{u"101|8101"_s, u"102|8102"_s}));
    ASSERT_EQ(mapping.rowCount(), 3);
    long held = 0;
    for (long r = 1; r <= mapping.rowCount(); ++r)
        if (mapping.getItem(r, u"telno"_s).toText().value_or(QString()).trimmed() == u"8103"_s)
            held = r;
    ASSERT_GT(held, 0) << "the row that could not be saved left the grid";
    EXPECT_TRUE(mapping.isNewRow(held));
    EXPECT_FALSE(mapping.holdReason(held).isEmpty());
    EXPECT_TRUE(mapping.isModified());
    ASSERT_EQ(notice.lines().size(), 1);
    EXPECT_TRUE(notice.lines().front().contains(u"以下各行未保存（其余各行已保存）"_s))
        << notice.lines().front();

    ASSERT_TRUE(window->backgroundCycle()->waitForResults(2, 30'000));
    EXPECT_EQ(mapping.rowCount(), 3) << "a later report took the unsaved row away";
    window->confirm = [](const QString&, const QString&) { return true; };
    mapping.setRow(held);
    window->cb_delete();
    window->cb_save();
    ASSERT_TRUE(window->backgroundCycle()->waitForCommands(30'000));
    EXPECT_FALSE(mapping.isModified());
    EXPECT_EQ(mapping.rowCount(), 2);
}

// The clerk's dialogs read on a connection of their own: while the call history is locked
// by another program their read waits, the window's loop goes on and the dialog says it is
// reading; once the lock goes, what was asked for shows.
TEST_P(WindowThread, DialogReadWaitingForTheDatabaseLeavesTheEventLoopFreeAndThenShows)
{
    if (GetParam() != TestEngine::PostgreSQL)
        GTEST_SKIP()
            << "SQLite lets a reader past a writer's lock; only PostgreSQL's table lock holds a read back";
    struct DialogCase {
        const char* name;
        std::function<QDialog*(Connection&)> open;
        const char* readingLabel;
        const char* readingText;
        std::function<QString(QDialog&)> shown;
        const char* shownStart;
    };
    const DialogCase cases[] = {
        {"通话账单", [](Connection& c) { return new CallStatementDialog(c, u"101"_s); }, "st_reading",
         "正在查询……", [](QDialog& d) { return d.findChild<QLabel*>(u"st_heading"_s)->text(); }, "房间 101"},
        {"夜审",
         [](Connection& c) {
             auto* audit = new NightAuditDialog(c);
             audit->runAudit();
             return audit;
         },
         "st_audit_verdict", "正在读取夜审……",
         [](QDialog& d) { return d.findChild<QLabel*>(u"st_audit_verdict"_s)->text(); }, "与账务核对："},
    };
    for (const DialogCase& c : cases) {
        SCOPED_TRACE(c.name);
        holdTheReadBack();
        std::unique_ptr<QDialog> dialog(c.open(db->connection()));
        dialog->show();
        LoopWatch watch;
        ASSERT_TRUE(spinUntil([this] { return readIsWaiting(); })) << "the read never reached the lock";
        const int before = watch.ticks;
        spinUntil([] { return false; }, 600);
        EXPECT_GE(watch.ticks - before, 10) << "the window's loop stood still while the dialog read";
        EXPECT_LE(watch.longestGap, 200);
        auto* reading = dialog->findChild<QLabel*>(QLatin1String(c.readingLabel));
        ASSERT_NE(reading, nullptr);
        EXPECT_TRUE(reading->isVisible());
        EXPECT_EQ(reading->text(), QString::fromUtf8(c.readingText));
        EXPECT_FALSE(c.shown(*dialog).startsWith(QString::fromUtf8(c.shownStart)));

        releaseTheRead();
        ASSERT_TRUE(spinUntil([&] { return c.shown(*dialog).startsWith(QString::fromUtf8(c.shownStart)); }))
            << c.shown(*dialog);
        EXPECT_FALSE(reading->text() == QString::fromUtf8(c.readingText) && reading->isVisible());
        EXPECT_FALSE(db->connection().inTransaction());
        locker.reset();
    }
}

// Opened with its cycle in the background from the start, the window retrieves nothing on
// its own thread: while another program holds the tables locked it opens at once, busy, and
// its grids and the waiting count fill once the worker could read them.
TEST_P(WindowThread, WindowOpensWithoutAStatementOnItsThreadAndItsGridsFillFromTheWorker)
{
    struct FromStart {
        FromStart() { TelephoneWindow::setCycleInBackgroundFromStart(true); }
        ~FromStart() { TelephoneWindow::setCycleInBackgroundFromStart(false); }
    } fromStart;
    const bool locked = GetParam() == TestEngine::PostgreSQL;
    if (locked) {
        locker = std::make_unique<Connection>(u"locker"_s);
        ASSERT_TRUE(locker->connect(db->url())) << locker->errorText();
        ASSERT_EQ(locker->executeDirect(u"BEGIN"_s), Connection::Ok) << locker->errorText();
        ASSERT_EQ(locker->executeDirect(
                      u"LOCK TABLE h_frt_tel, frt_roomtel, tel_posting IN ACCESS EXCLUSIVE MODE"_s),
                  Connection::Ok)
            << locker->errorText();
    }
    QElapsedTimer opening;
    opening.start();
    auto frame = std::make_unique<MainFrame>(db->connection(), notice);
    frame->show();
    QApplication::processEvents();
    EXPECT_LT(opening.elapsed(), 2'000) << "the window waited for the locked tables";
    TelephoneWindow& window = *frame->sheet();
    ASSERT_NE(window.backgroundCycle(), nullptr);
    DataStore& mapping = window.sheet().state().roomPhones;
    if (locked) {
        LoopWatch watch;
        spinUntil([] { return false; }, 600);
        EXPECT_GE(watch.ticks, 10) << "the window's loop stood still while the worker waited";
        EXPECT_EQ(mapping.rowCount(), 0) << "the mapping cannot have been read while it was locked";
        EXPECT_EQ(window.cursor().shape(), Qt::BusyCursor);
        releaseTheRead();
    }
    ASSERT_TRUE(spinUntil([&] { return window.backgroundCycle()->commandsPending() == 0; }));
    EXPECT_EQ(mapping.rowCount(), 1);
    EXPECT_EQ(mapping.getItem(1, u"telno"_s).display().trimmed(), u"8101"_s);
    EXPECT_EQ(window.sheet().state().roomPhoneCodes.rowCount(), 1);
    EXPECT_TRUE(frame->pendingStatus()->text().startsWith(u"待计费通话：0"_s))
        << frame->pendingStatus()->text();
    EXPECT_NE(window.cursor().shape(), Qt::BusyCursor);
    frame.reset();
    EXPECT_TRUE(notice.lines().isEmpty()) << notice.lines().join(u" | "_s);
}

// Once the window runs its cycle in the background from the start, its own connection
// runs no statement at all: not to open, nor for the clerk's insert, save and posting, nor
// for the statement, the night audit or the waiting list. The server names the last
// statement each connection ran, so the window's is seen to stay the one run before it.
TEST_P(WindowThread, WindowsOwnConnectionRunsNoStatementAfterStartUp)
{
    if (GetParam() != TestEngine::PostgreSQL)
        GTEST_SKIP() << "only PostgreSQL names the last statement of each connection";
    struct FromStart {
        FromStart() { TelephoneWindow::setCycleInBackgroundFromStart(true); }
        ~FromStart() { TelephoneWindow::setCycleInBackgroundFromStart(false); }
    } fromStart;
    db->exec(u"INSERT INTO fcount (room, checkout, acno) VALUES ('102', '0', 'A102')"_s);
    appendCalls({{u"8101"_s, 1}});
    const QString pid = rows(db->connection(), u"SELECT pg_backend_pid()"_s).value(0);
    ASSERT_FALSE(pid.isEmpty());
    locker = std::make_unique<Connection>(u"locker"_s);
    ASSERT_TRUE(locker->connect(db->url())) << locker->errorText();
    const QString lastStatement = u"SELECT query FROM pg_stat_activity WHERE pid = %1"_s.arg(pid);
    const QStringList before = rows(*locker, lastStatement);
    ASSERT_EQ(before.size(), 1);

    {
        MainFrame frame(db->connection(), notice);
        frame.show();
        TelephoneWindow& window = *frame.sheet();
        window.confirm = [](const QString&, const QString&) { return true; };
        BackgroundCycle& background = *window.backgroundCycle();
        ASSERT_TRUE(background.waitForCommands(30'000));
        window.ue_start();
        ASSERT_TRUE(spinUntil([&window] { return window.sheet().state().liveCalls.rowCount() == 1; }));
        DataStore& mapping = window.sheet().state().roomPhones;
        window.cb_insert();
        ASSERT_TRUE(background.waitForServerTime(30'000));
        ASSERT_EQ(mapping.rowCount(), 2);
        mapping.setItem(2, u"roomno"_s, u"102"_s);
        mapping.setItem(2, u"telno"_s, u"8102"_s);
        window.cb_save();
        window.of_inserttel();
        ASSERT_TRUE(background.waitForCommands(30'000));
        EXPECT_FALSE(mapping.isModified());

        CallStatementDialog* statement = CallStatementDialog::showFor(window.sheet(), &frame);
        ASSERT_TRUE(statement->waitForReads());
        EXPECT_TRUE(statement->heading()->text().startsWith(u"房间 10"_s)) << statement->heading()->text();
        NightAuditDialog* audit = NightAuditDialog::showFor(db->connection(), &frame);
        ASSERT_TRUE(audit->waitForReads());
        ChargeDetailsDialog waiting(window.sheet(), &frame, &background);
        ASSERT_TRUE(waiting.waitForReads());
        EXPECT_TRUE(waiting.summary()->text().startsWith(u"待计费 0 条"_s)) << waiting.summary()->text();
        window.ue_start();
        ASSERT_TRUE(background.waitForCommands(30'000));
        EXPECT_EQ(rows(*locker, lastStatement), before) << "the window's own connection ran a statement";
    }
    EXPECT_EQ(db->count(u"SELECT count(*) FROM mecount"_s), 1);
}

HOTELTEL_INSTANTIATE_DB(WindowThread);

} // namespace
