/*
 * Drives the telephone sheet, its window and the main frame as a clerk would, and compares the
 * grid, the messages and the database afterwards. A test writes call files with chosen times,
 * points the settings at one of them, and calls timer() to make the import run a read when the
 * test wants it. Messages go to a recording notice and questions to a replaced confirm function,
 * so no box waits for an answer. The fixture gives each test a database with one guest in room 101
 * and a working directory of its own, where the settings are kept.
 */
#include "database/DataObject.h"
#include "host/Settings.h"
#include "host/TavroIni.h"
#include "sheet/BackgroundCycle.h"
#include "sheet/TelSheet.h"
#include "support/CallLines.h"
#include "support/CurrentDirGuard.h"
#include "support/Queries.h"
#include "support/Recording.h"
#include "support/SheetLayout.h"
#include "support/TestDb.h"
#include "window/DataGrid.h"
#include "window/MainFrame.h"
#include "window/QtTranslations.h"
#include "window/TelephoneWindow.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMimeDatabase>
#include <QPushButton>
#include <QScreen>
#include <QSplitter>
#include <QStatusBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QToolBar>
#include <gtest/gtest.h>
#include <map>
#include <optional>

using namespace Qt::StringLiterals;
using Field = SheetState::Field;

namespace
{

// Last-write times of the call files, in whole seconds from a fixed moment.
QDateTime at(int seconds)
{
    // Negative values reach back before that moment: at(-100) is 09:58:20.
    return QDateTime(QDate(2024, 3, 5), QTime(10, 0)).addSecs(seconds);
}

// A front desk: the hotel's tables, a working directory with tavro.ini and call files.
class FrontDesk : public DbTest
{
  protected:
    // The base class prepares db, so it goes first; if it skipped or failed, nothing below may use
    // db.
    void SetUp() override
    {
        DbTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(m_work.isValid());
        // Entered before any settings are written, so that tavro.ini lands in the temporary folder
        // and not where the tests were started.
        m_cwd = std::make_unique<CurrentDirGuard>(m_work.path());
        ASSERT_TRUE(m_cwd->entered());
        db->addTelephoneItem();
        db->addGuestInRoom101();
    }
    // The sheet holds a reference to the connection, so it goes before the base class takes the
    // database down. The working directory is left before m_work deletes it.
    void TearDown() override
    {
        m_sheet.reset();
        m_cwd.reset();
        DbTest::TearDown();
    }

    QString file(const QString& name) const { return m_work.filePath(name); }
    // Replaces the file, or adds to it with append, and then gives it the stated modification
    // time. The tests choose that time themselves, because writes in quick succession could
    // otherwise carry times too close to tell apart.
    void writeCalls(const QString& name, const QList<QPair<QString, int>>& calls, const QDateTime& time,
                    bool append = false)
    {
        QFile f(file(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | (append ? QIODevice::Append : QIODevice::Truncate)));
        for (const auto& [telno, minute] : calls)
            f.write(callLine(telno, minute));
        // Closed before the time is set: data flushed later would put the current time back.
        // Opening for reading and writing keeps the contents, and setFileTime needs an open file.
        f.close();
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.setFileTime(time, QFileDevice::FileModificationTime));
    }
    void writeIni(const QString& callFile) { ASSERT_TRUE(Settings::CallFile.write(callFile)); }
    // Replaces the sheet of an earlier call along with its unsaved rows, so references into that
    // one are no longer valid.
    TelSheet& openSheet()
    {
        m_sheet = std::make_unique<TelSheet>(db->connection(), notice);
        m_sheet->constructControls();
        return *m_sheet;
    }
    QStringList stored(const QString& sql) { return rows(db->connection(), sql); }
    // Sorted by extension and then time, with repeated extensions kept, so the list shows how many
    // calls each extension has.
    QStringList storedCalls() { return stored(u"SELECT telno FROM h_frt_tel ORDER BY telno, teltime"_s); }

    // Declared before m_sheet, which refers to it, and so destroyed after it.
    RecordingNotice notice;
    std::unique_ptr<TelSheet> m_sheet;

  private:
    QTemporaryDir m_work;
    // Declared after m_work, so that the directory is left before it is removed, even when
    // TearDown did not get that far.
    std::unique_ptr<CurrentDirGuard> m_cwd;
};

// ---------------------------------------------------------------------------------------
// The mapping: rows that would break the posting never reach the table.

struct RefusedCase {
    const char* what;
    // Applied after cb_insert() has added a blank row 2 below the stored row of room 101.
    std::function<void(DataStore&)> edit;
    QStringList named; // what the message must name
};

// Runs each faulty edit on a fresh sheet and expects one message, an unchanged table and the rows
// still in the grid. As nothing is stored, the cases can share one database.
TEST_P(FrontDesk, SaveRefusesRowsWithoutRoomOrExtensionAndSecondRowsForAnExtension)
{
    // insertRow(0) adds at the end and returns the new row's number; the last case counts on it
    // being row 3.
    const auto add = [](DataStore& g, const QString& room, const QString& tel) {
        const long row = g.insertRow(0);
        g.setItem(row, u"roomno"_s, room);
        g.setItem(row, u"telno"_s, tel);
    };
    const std::vector<RefusedCase> cases{
        {"blank row from insert", [](DataStore&) {}, {u"第 2 行：没有房间号和分机号"_s}},
        {"no room",
         [&](DataStore& g) { g.setItem(2, u"telno"_s, u"8102"_s); },
         {u"第 2 行（分机 8102）：没有房间号"_s}},
        {"no extension",
         [&](DataStore& g) { g.setItem(2, u"roomno"_s, u"102"_s); },
         {u"第 2 行（房间 102）：没有分机号"_s}},
        {"second row for a stored extension",
         [&](DataStore& g) {
             g.setItem(2, u"roomno"_s, u"102"_s);
             // The leading blank is deliberate: extensions are compared without surrounding
             // blanks, and the message shows the number without it.
             g.setItem(2, u"telno"_s, u" 8101"_s);
         },
         {u"第 2 行（房间 102，分机 8101）：分机 8101 已有 第 1 行（房间 101，分机 8101）"_s}},
        {"two new rows for one extension",
         [&](DataStore& g) {
             // Neither row is stored yet, so neither takes precedence: both are refused, and each
             // message names the other row.
             g.setItem(2, u"roomno"_s, u"102"_s);
             g.setItem(2, u"telno"_s, u"8102"_s);
             add(g, u"103"_s, u"8102"_s);
         },
         {u"第 2 行（房间 102，分机 8102）：分机 8102 已有 第 3 行（房间 103，分机 8102）"_s,
          u"第 3 行（房间 103，分机 8102）：分机 8102 已有 第 2 行（房间 102，分机 8102）"_s}},
    };
    // Taken once before the loop; a case that stored something would also show up in the cases
    // after it.
    const QStringList before = stored(u"SELECT roomno, telno FROM frt_roomtel"_s);
    for (const RefusedCase& c : cases) {
        SCOPED_TRACE(c.what);
        TelSheet& sheet = openSheet();
        DataStore& grid = sheet.state().roomPhones;
        sheet.cb_insert();
        c.edit(grid);
        // Counted after the edit, since one case adds a third row.
        const long rows = grid.rowCount();
        sheet.cb_save();
        const QList<Shown> shown = notice.take();
        // Has to stop the test on failure, because shown[0] is read next.
        ASSERT_EQ(shown.size(), 1);
        EXPECT_TRUE(shown[0].text.startsWith(u"房间电话配置表保存失败！"_s)) << shown[0].text;
        for (const QString& line : c.named)
            EXPECT_TRUE(shown[0].text.contains(line)) << shown[0].text;
        EXPECT_EQ(stored(u"SELECT roomno, telno FROM frt_roomtel"_s), before);
        EXPECT_EQ(grid.rowCount(), rows) << "the rows stay for the clerk to correct";
        EXPECT_TRUE(grid.isModified());
    }

    // An extension moved from one row to another in one save is no second row.
    TelSheet& sheet = openSheet();
    DataStore& grid = sheet.state().roomPhones;
    // Extension 8101 is free only if row 1's new value counts. Checking the new row against the
    // stored table would wrongly report it as taken.
    grid.setItem(1, u"telno"_s, u"8109"_s);
    add(grid, u"102"_s, u"8101"_s);
    sheet.cb_save();
    EXPECT_EQ(notice.take(), (QList<Shown>{{u"提示"_s, u"房间电话配置表保存成功!"_s}}));
    EXPECT_EQ(stored(u"SELECT roomno, telno FROM frt_roomtel ORDER BY roomno"_s),
              (QStringList{u"101|8109"_s, u"102|8101"_s}));
    EXPECT_EQ(sheet.state().roomPhoneCodes.rowCount(), 2) << "the second view shows the saved rows";
}

// Rows the table must not get wait in the grid, marked with their reason, through read
// after read: no read shows anything, the complete rows are saved, and the calls are
// imported and charged all the same, to the account the room has now.
TEST_P(FrontDesk, ReadsHoldBadMappingRowsMarkedWithoutABoxAndStillImportAndCharge)
{
    writeCalls(u"calls.txt"_s, {{u"8101"_s, 1}}, at(0));
    writeIni(file(u"calls.txt"_s));
    // A whole window is needed here, because the marks are read through the model of its grid.
    TelephoneWindow w(db->connection(), notice);
    w.open();
    w.show();
    TelSheet& sheet = w.sheet();
    // With this on, a read also charges the calls, which is what the mecount rows below show.
    sheet.setAutoPost(true);
    DataStore& grid = sheet.state().roomPhones;
    const QAbstractItemModel& shownGrid = *w.roomPhones->model();
    // Rows of the data store count from 1 and those of the model from 0, so row 3 is read at index
    // 2.
    const auto mark = [&](long row, int role) { return shownGrid.index(int(row - 1), 0).data(role); };
    sheet.cb_insert(); // row 2: left blank, as a clerk leaves it who was interrupted
    sheet.cb_insert(); // row 3: a second row for extension 8101
    grid.setItem(3, u"roomno"_s, u"102"_s);
    grid.setItem(3, u"telno"_s, u"8101"_s);
    sheet.cb_insert(); // row 4: complete
    grid.setItem(4, u"roomno"_s, u"104"_s);
    grid.setItem(4, u"telno"_s, u"8104"_s);
    // The account column is included to show that the refresh ran: room 101 has a guest and gets
    // A101, room 104 has none and stays empty.
    const QString mapping = u"SELECT roomno, telno, acno FROM frt_roomtel ORDER BY roomno"_s;

    sheet.ue_start();
    ASSERT_TRUE(sheet.cycle().isRunning());
    // Repeated because a single read could leave the held rows alone and a later one still drop
    // them, save them or report them again.
    for (int read = 0; read < 3; ++read) {
        SCOPED_TRACE(read);
        // The first pass reads the line written at the start. The next two append calls for
        // minutes 2 and 3 with file times 10 and 20 seconds later, so that the file counts as
        // changed.
        if (read > 0)
            writeCalls(u"calls.txt"_s, {{u"8101"_s, 1 + read}}, at(10 * read), true);
        sheet.timer();
        EXPECT_EQ(notice.take(), QList<Shown>{}) << "a read shows nothing";
        EXPECT_EQ(storedCalls().size(), read + 1);
        EXPECT_EQ(stored(u"SELECT count(*) FROM mecount WHERE acno = 'A101' AND room = '101'"_s),
                  QStringList{QString::number(read + 1)});
        EXPECT_EQ(stored(mapping), (QStringList{u"101|8101|A101"_s, u"104|8104|"_s}));
        EXPECT_EQ(grid.rowCount(), 4);
        EXPECT_EQ(grid.holdReason(2), u"没有房间号和分机号"_s);
        EXPECT_EQ(grid.holdReason(3), u"分机 8101 已有 第 1 行（房间 101，分机 8101）"_s);
        EXPECT_EQ(grid.holdReason(4), QString());
        // Row 4 is no longer new because it was saved, although the rows above it were held.
        EXPECT_TRUE(grid.isNewRow(2) && grid.isNewRow(3) && !grid.isNewRow(4));
        // The tooltip is the hold reason with a prefix that says the row is not saved.
        EXPECT_EQ(mark(3, Qt::ToolTipRole).toString(),
                  u"未保存：分机 8101 已有 第 1 行（房间 101，分机 8101）"_s);
        EXPECT_TRUE(mark(2, Qt::BackgroundRole).isValid());
        EXPECT_FALSE(mark(4, Qt::BackgroundRole).isValid());
    }
    // A transaction left open by a held row would keep locks between reads.
    EXPECT_FALSE(db->connection().inTransaction());

    // One click, one message naming both rows; the complete rows are already saved.
    sheet.cb_save();
    // The same rows that the reads passed over in silence are reported now, because the clerk
    // asked for the save.
    const QList<Shown> shown = notice.take();
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown[0].title, u"提示"_s);
    EXPECT_TRUE(shown[0].text.startsWith(u"房间电话配置表保存失败！"_s)) << shown[0].text;
    EXPECT_TRUE(shown[0].text.contains(u"第 2 行：没有房间号和分机号"_s)) << shown[0].text;
    EXPECT_TRUE(shown[0].text.contains(u"第 3 行（房间 102，分机 8101）：分机 8101 已有"_s)) << shown[0].text;

    // Corrected, the rows are saved by the next read and lose their marks.
    grid.setItem(2, u"roomno"_s, u"103"_s);
    grid.setItem(2, u"telno"_s, u"8103"_s);
    grid.setItem(3, u"telno"_s, u"8102"_s);
    writeCalls(u"calls.txt"_s, {{u"8101"_s, 9}}, at(100), true);
    sheet.timer();
    EXPECT_EQ(notice.take(), QList<Shown>{});
    EXPECT_EQ(stored(mapping),
              (QStringList{u"101|8101|A101"_s, u"102|8102|"_s, u"103|8103|"_s, u"104|8104|"_s}));
    EXPECT_FALSE(grid.isModified());
    EXPECT_FALSE(mark(2, Qt::BackgroundRole).isValid());
    // Three calls from the loop and this one, each charged once despite the held rows.
    EXPECT_EQ(stored(u"SELECT count(*) FROM mecount"_s), QStringList{u"4"_s});
}

// A clerk types a new room and its extension while the import reads calls and refreshes
// the mapping: every keystroke stays in the cell it was typed into, and the row is saved
// as typed.
TEST_P(FrontDesk, TypingIntoTheMappingWhileCallsArriveKeepsEveryKeystroke)
{
    writeCalls(u"calls.txt"_s, {{u"8101"_s, 1}}, at(0));
    writeIni(file(u"calls.txt"_s));
    TelephoneWindow w(db->connection(), notice);
    w.open();
    w.show();
    QApplication::processEvents();
    TelSheet& sheet = w.sheet();
    sheet.ue_start();
    ASSERT_TRUE(sheet.cycle().isRunning());
    int minute = 1;
    // Adds one call and runs a read, as if the switchboard had written in that moment. The time
    // grows with the minute, so each file time is later than the last: minute 2 is at(20), minute
    // 3 at(30).
    const auto callsArrive = [&] {
        writeCalls(u"calls.txt"_s, {{u"8101"_s, ++minute}}, at(10 * minute), true);
        sheet.timer();
    };
    const auto typeKeys = [&](const QString& keys) {
        for (QChar c : keys) {
            // Looked up again for each character: the first key opens a cell editor, which takes
            // the focus and must get the rest. Without a focused widget the keys go to the grid.
            QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : w.roomPhones;
            QKeyEvent press(QEvent::KeyPress, int(c.unicode()), Qt::NoModifier, QString(c));
            QApplication::sendEvent(target, &press);
            QApplication::processEvents();
        }
    };
    // For keys that produce no text of their own here, such as Tab and Return.
    const auto key = [&](int k) {
        QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : w.roomPhones;
        QKeyEvent press(QEvent::KeyPress, k, Qt::NoModifier);
        QApplication::sendEvent(target, &press);
        QApplication::processEvents();
    };
    w.activateWindow();
    w.cb_insert();
    QApplication::processEvents();
    DataStore& grid = sheet.state().roomPhones;
    // The inserted row is the last one, so the count is also its number; the model index below is
    // one less.
    const long row = grid.rowCount();
    QAbstractItemModel* shown = w.roomPhones->model();
    w.roomPhones->setCurrentIndex(shown->index(int(row - 1), grid.definition().indexOf(u"roomno"_s)));
    w.roomPhones->setFocus();
    // The read falls between 5 and 13, while the editor is open. If the refresh closed the editor
    // or reset the cell, the room would not come out as 513.
    typeKeys(u"5"_s);
    callsArrive();
    typeKeys(u"13"_s);
    // Moves on to the extension, so the next read finds a row with a room and no extension yet.
    key(Qt::Key_Tab);
    callsArrive();
    typeKeys(u"85"_s);
    callsArrive();
    typeKeys(u"13"_s);
    // The extension is typed in full but not yet confirmed; this read must not disturb the open
    // editor.
    callsArrive();
    key(Qt::Key_Return);
    EXPECT_EQ(grid.getItem(row, u"roomno"_s).display(), u"513"_s);
    EXPECT_EQ(grid.getItem(row, u"telno"_s).display(), u"8513"_s);
    // Both values are in the grid now, so this read can save the row.
    callsArrive();
    EXPECT_EQ(stored(u"SELECT trim(roomno), trim(telno) FROM frt_roomtel ORDER BY roomno"_s),
              (QStringList{u"101|8101"_s, u"513|8513"_s}));
    // minute started at 1 and rose with each of the five reads, so six calls are expected, one for
    // each line of the file.
    EXPECT_EQ(storedCalls().size(), minute);
}

// Closing the window with mapping rows not saved asks first, holding nothing while it asks;
// without such rows it closes without a question.
TEST_P(FrontDesk, ClosingWithUnsavedMappingRowsAsksFirst)
{
    struct CloseCase {
        const char* what;
        bool edit;
        std::optional<bool> answer; // none: no question is expected
        bool closes;
    };
    const CloseCase cases[] = {
        {"nothing changed", false, std::nullopt, true},
        {"changed, clerk keeps the window", true, false, false},
        {"changed, clerk closes", true, true, true},
    };
    for (const CloseCase& c : cases) {
        SCOPED_TRACE(c.what);
        MainFrame frame(db->connection(), notice);
        frame.show();
        QApplication::processEvents();
        QStringList asked;
        bool heldAnything = false;
        // Notes whether a transaction is open at the moment of asking, since a clerk may leave the
        // question unanswered for a long time. Where no question is expected the answer is yes,
        // and the comparison of asked reports it.
        frame.sheet()->confirm = [&](const QString&, const QString& question) {
            asked << question;
            heldAnything = db->connection().inTransaction();
            return c.answer.value_or(true);
        };
        if (c.edit) {
            frame.sheet()->cb_insert();
            // Only the room is filled in; an incomplete row is enough to count as unsaved.
            frame.sheet()->sheet().state().roomPhones.setItem(2, u"roomno"_s, u"102"_s);
        }
        EXPECT_EQ(frame.close(), c.closes);
        EXPECT_EQ(asked, c.answer ? QStringList{MainFrame::unsavedMappingQuestion()} : QStringList{});
        EXPECT_FALSE(heldAnything);
        EXPECT_EQ(frame.sheet()->isDestroyed(), c.closes);
    }
    // The clerk who closed gave up the row: closing saves nothing, so only the original row of
    // room 101 is left.
    EXPECT_EQ(stored(u"SELECT count(*) FROM frt_roomtel"_s), QStringList{u"1"_s});
}

// With the cycle on its worker, as the program runs it: rows queued for saving and not yet
// saved are still asked for, rows the worker saved are not, and nothing is lost.
TEST_P(FrontDesk, ClosingWithTheCycleInTheBackgroundAsksOnlyWhileRowsAreNotSaved)
{
    db->exec(u"INSERT INTO fcount (room, checkout, acno) VALUES ('102', '0', 'A102')"_s);
    MainFrame frame(db->connection(), notice);
    frame.show();
    QApplication::processEvents();
    TelephoneWindow& window = *frame.sheet();
    window.runCycleInBackground();
    QStringList asked;
    bool answer = false;
    // answer is captured by reference and stays false to the end, so any question would also keep
    // the frame open.
    window.confirm = [&](const QString&, const QString& question) {
        asked << question;
        return answer;
    };
    window.cb_insert();
    // The new row takes the server's time, which the worker reads as it connects.
    ASSERT_TRUE(window.backgroundCycle()->waitForServerTime(30'000));
    DataStore& grid = window.sheet().state().roomPhones;
    ASSERT_EQ(grid.rowCount(), 2);
    grid.setItem(2, u"roomno"_s, u"102"_s);
    grid.setItem(2, u"telno"_s, u"8102"_s);
    // Refused by the clerk, so the window and its worker stay in use for the save that follows.
    EXPECT_FALSE(frame.close());
    EXPECT_EQ(asked, QStringList{MainFrame::unsavedMappingQuestion()});

    auto* save = frame.findChild<QAction*>(u"cb_save"_s);
    ASSERT_NE(save, nullptr);
    save->trigger();
    // The save runs on the worker, so the message and the grid can be checked only after its queue
    // is done.
    ASSERT_TRUE(window.backgroundCycle()->waitForCommands(30'000));
    EXPECT_EQ(notice.take(), (QList<Shown>{{u"提示"_s, u"房间电话配置表保存成功!"_s}}));
    EXPECT_FALSE(grid.isModified());
    EXPECT_EQ(window.sheet().state().roomPhoneCodes.rowCount(), 2) << "the second view shows the saved rows";
    // Cleared so that the check after the second close sees only what that close asked.
    asked.clear();
    // Closing succeeds although answer is still false, which is possible only if no question was
    // asked.
    EXPECT_TRUE(frame.close());
    EXPECT_EQ(asked, QStringList{}) << "saved rows are not asked for";
    EXPECT_TRUE(window.backgroundCycle()->isStopped());
    EXPECT_EQ(stored(u"SELECT roomno, telno FROM frt_roomtel ORDER BY roomno"_s),
              (QStringList{u"101|8101"_s, u"102|8102"_s}));
}

// The mapping page in the clerk's words: Chinese headers over the table's columns, amounts
// with two decimals, times to the second, columns as wide as their content.
TEST_P(FrontDesk, MappingPageSpeaksTheClerksWords)
{
    // Both values differ from how they should appear: 14.4 has to be shown as 14.40, and the
    // milliseconds .345 have to be left out.
    db->exec(u"UPDATE frt_roomtel SET lastTotal = 14.4, lasttime = '2024-03-05 10:11:12.345'"_s);
    TelephoneWindow w(db->connection(), notice);
    w.open();
    w.show();
    const QAbstractItemModel& page = *w.roomPhones->model();
    const DataObjectDef& def = DataObjects::roomPhones();
    const std::map<QString, QString> headers{
        {u"roomno"_s, u"房间"_s},           {u"telno"_s, u"分机"_s},
        {u"lasttime"_s, u"最后计费时间"_s}, {u"lasttelno"_s, u"最后被叫号码"_s},
        {u"lastteltotal"_s, u"最后金额"_s}, {u"acno"_s, u"账号"_s},
        {u"acnotime"_s, u"开账时间"_s}};
    for (const auto& [column, header] : headers) {
        // The model has the columns in the order of the definition, so the index found by name
        // fits both.
        const int c = def.indexOf(column);
        EXPECT_EQ(page.headerData(c, Qt::Horizontal, Qt::DisplayRole).toString(), header);
        const QString tip = page.headerData(c, Qt::Horizontal, Qt::ToolTipRole).toString();
        EXPECT_TRUE(inClerksWords(tip)) << column << ": " << tip;
        const QString shown = page.index(0, c).data().toString();
        // The text is measured in the grid's own font, so the check holds whatever font the
        // platform supplies.
        EXPECT_GE(w.roomPhones->columnWidth(c), w.roomPhones->fontMetrics().horizontalAdvance(shown))
            << column;
    }
    EXPECT_EQ(page.headerData(def.indexOf(u"acnotime"_s), Qt::Horizontal, Qt::ToolTipRole).toString(),
              u"账户的开账时间；晚于它的通话才计入这个账户"_s);
    EXPECT_EQ(page.index(0, def.indexOf(u"lastteltotal"_s)).data().toString(), u"14.40"_s);
    EXPECT_EQ(page.index(0, def.indexOf(u"lasttime"_s)).data().toString(), u"2024-03-05 10:11:12"_s);
    EXPECT_EQ(w.focusWidget(), w.roomPhones) << "the keyboard starts in the mapping";
}

// A row held for a missing room keeps its former extension in the table: a new row for
// that extension would be its second row, and is held too, while the held row's guest
// keeps getting the account of the room the table holds.
TEST_P(FrontDesk, RowHeldForAMissingRoomKeepsItsExtensionAndItsGuestsAccount)
{
    TelSheet& sheet = openSheet();
    DataStore& grid = sheet.state().roomPhones;
    // Empties the room in the grid only; the table still has 101 with extension 8101.
    grid.setItem(1, u"roomno"_s, QString());
    sheet.cb_insert();
    grid.setItem(2, u"roomno"_s, u"102"_s);
    grid.setItem(2, u"telno"_s, u"8101"_s);
    // The new account makes the refresh visible: if the held row were left out, the table would
    // still say A101.
    db->exec(u"UPDATE fcount SET acno = 'A101-2'"_s);
    sheet.refreshRoomAccounts();
    EXPECT_EQ(notice.take(), QList<Shown>{});
    EXPECT_EQ(grid.holdReason(1), u"没有房间号"_s);
    // The message names row 1 by its extension alone, as its room is empty in the grid.
    EXPECT_EQ(grid.holdReason(2), u"分机 8101 已有 第 1 行（分机 8101）"_s);
    EXPECT_EQ(stored(u"SELECT roomno, telno, acno FROM frt_roomtel"_s), QStringList{u"101|8101|A101-2"_s});
}

// ---------------------------------------------------------------------------------------
// The call-record file: a newly chosen one is read at the next tick; a missing one is told
// once.

TEST_P(FrontDesk, ChosenOrTypedFileIsReadAtTheNextTickWhateverItsTime)
{
    // The file read first gets the latest time. The other two are older, so comparing them with
    // its recorded time would leave them unread.
    writeCalls(u"old.txt"_s, {{u"8101"_s, 1}}, at(100));
    writeCalls(u"new.txt"_s, {{u"8102"_s, 2}}, at(0));
    writeCalls(u"typed.txt"_s, {{u"8103"_s, 3}}, at(0));
    writeIni(file(u"old.txt"_s));
    TelephoneWindow w(db->connection(), notice);
    w.open();
    w.show();
    TelSheet& sheet = w.sheet();
    sheet.ue_start();
    sheet.timer();
    writeCalls(u"old.txt"_s, {{u"8101"_s, 4}}, at(200), true);
    sheet.timer();
    // The call of minute 1 and the one added for minute 4, both from the first file; the read
    // counter shows 2 accordingly.
    ASSERT_EQ(storedCalls(), (QStringList{u"8101"_s, u"8101"_s}));
    ASSERT_EQ(w.readCountEdit->text(), u"2"_s);

    // Stands in for the file dialog, so the click returns at once with new.txt. Its time is at(0),
    // while the former file was last read at at(200).
    w.fileDialog = [this] { return FileChoice{1, file(u"new.txt"_s), {u"new.txt"_s}}; };
    w.selectButton->click();
    sheet.timer();
    EXPECT_EQ(storedCalls(), (QStringList{u"8101"_s, u"8101"_s, u"8102"_s}));
    // Its later changes count against its own time, not the former file's later one.
    writeCalls(u"new.txt"_s, {{u"8102"_s, 5}}, at(10), true);
    sheet.timer();
    EXPECT_EQ(storedCalls(), (QStringList{u"8101"_s, u"8101"_s, u"8102"_s, u"8102"_s}));

    w.fileNameEdit->setFocus();
    w.fileNameEdit->setText(file(u"typed.txt"_s));
    // The name is in the field but not confirmed, so this tick must neither read the file nor go
    // over to it.
    sheet.timer();
    EXPECT_EQ(storedCalls().size(), 4) << "a name being typed is not read yet";
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(w.fileNameEdit, &enter);
    sheet.timer();
    // Sorted by extension, a call from 8103 comes last.
    EXPECT_EQ(storedCalls().last(), u"8103"_s);
    // Ticks during the typing must not report a name as missing either.
    EXPECT_TRUE(notice.lines().filter(u"不存在"_s).isEmpty()) << notice.lines().join(u'\n');

    // The counter goes on past four digits.
    sheet.state().setText(Field::ReadCount, u"9999"_s);
    writeCalls(u"typed.txt"_s, {{u"8103"_s, 6}}, at(30), true);
    sheet.timer();
    EXPECT_EQ(w.readCountEdit->text(), u"10000"_s);
}

TEST_P(FrontDesk, MissingFileIsToldOnceAndAgainAfterItCameBack)
{
    const QString calls = file(u"calls.txt"_s);
    writeCalls(u"calls.txt"_s, {{u"8101"_s, 1}}, at(0));
    writeIni(calls);
    TelSheet& sheet = openSheet();
    QList<bool> changes;
    // Collects each change of state, to show that ticks without a change emit nothing.
    QObject::connect(&sheet.cycle(), &ImportCycle::fileMissingChanged, &sheet,
                     [&](bool missing) { changes << missing; });
    sheet.ue_start();
    sheet.timer();
    // Empties the record, so that what follows holds only messages about the missing file.
    notice.take();
    const Shown missing{u"警告"_s, calls + u"电话接口文件不存在! 请重选择文件"_s};

    ASSERT_TRUE(QFile::remove(calls));
    // The file stays away for three ticks, but only the first of them may report it.
    for (int tick = 0; tick < 3; ++tick)
        sheet.timer();
    EXPECT_EQ(notice.take(), QList<Shown>{missing});
    EXPECT_TRUE(sheet.cycle().isFileMissing());

    // Back with an older time than the one recorded: read at once all the same.
    writeCalls(u"calls.txt"_s, {{u"8101"_s, 1}, {u"8102"_s, 2}}, at(-100));
    sheet.timer();
    EXPECT_FALSE(sheet.cycle().isFileMissing());
    // The new file repeats the 8101 call already stored and adds 8102. The repeated line must not
    // be stored a second time.
    EXPECT_EQ(storedCalls(), (QStringList{u"8101"_s, u"8102"_s}));
    EXPECT_TRUE(notice.take().isEmpty());

    ASSERT_TRUE(QFile::remove(calls));
    sheet.timer();
    sheet.timer();
    // The return of the file has reset the state, so a second loss is reported again, and again
    // only once.
    EXPECT_EQ(notice.take(), QList<Shown>{missing});
    EXPECT_EQ(changes, (QList<bool>{true, false, true}));
}

// ---------------------------------------------------------------------------------------
// The window at the front desk.

// Child widgets that show and must not cover one another, with the rectangles they
// take in the sheet; the pagers count by their tabs.
std::vector<std::pair<QString, QRect>> shownControls(TelephoneWindow& w)
{
    std::vector<std::pair<QString, QRect>> controls;
    // handle(1) is the bar between the two panes. Controls on a page that is not in front are
    // invisible and left out, so the grids of one pager don't count as overlapping.
    for (QWidget* c : std::initializer_list<QWidget*>{
             w.roomPhones, w.roomPhoneCodes, w.liveCalls, w.callHistory, w.selectButton, w.fileNameEdit,
             w.readCountEdit, w.fileNameLabel, w.splitter->handle(1), w.recordedTimeEdit, w.fileTimeEdit})
        if (c->isVisible())
            controls.emplace_back(c->objectName(), QRect(c->mapTo(&w, QPoint()), c->size()));
    // A pager's full rectangle covers the grid on its page and would always overlap it, so only
    // the tabs are measured.
    for (QTabWidget* pager : {w.mappingTabs, w.callTabs}) {
        QTabBar* bar = pager->tabBar();
        QRect tabs;
        for (int i = 0; i < bar->count(); ++i)
            tabs |= bar->tabRect(i);
        // Tabs that don't fit extend past the bar and are cut off there, so only the part inside
        // it counts.
        tabs = tabs.intersected(bar->rect());
        controls.emplace_back(pager->objectName() + u" tabs"_s, tabs.translated(bar->mapTo(&w, QPoint())));
    }
    return controls;
}

// Checks the window as it stands; the caller resizes it and processes events first, or the old
// geometry would be measured. The text passed in tells which size and bar position failed.
void expectHoldsTogether(MainFrame& frame, const std::string& where)
{
    SCOPED_TRACE(where);
    TelephoneWindow& w = *frame.sheet();
    const auto controls = shownControls(w);
    for (size_t i = 0; i < controls.size(); ++i) {
        const auto& [name, rect] = controls[i];
        EXPECT_TRUE(w.rect().contains(rect))
            << name << " " << rect.x() << "," << rect.y() << " " << rect.width() << "x" << rect.height();
        // Starts after i, so each pair is compared once and no control with itself.
        for (size_t j = i + 1; j < controls.size(); ++j)
            EXPECT_FALSE(rect.intersects(controls[j].second)) << name << " and " << controls[j].first;
    }
    // Each pane keeps its side of the bar.
    const QRect bar(w.splitter->handle(1)->mapTo(&w, QPoint()), w.splitter->handle(1)->size());
    auto inSheet = [&w](QWidget* c) { return QRect(c->mapTo(&w, QPoint()), c->size()); };
    for (QWidget* left : {w.mappingTabs->currentWidget(), static_cast<QWidget*>(w.selectButton),
                          static_cast<QWidget*>(w.readCountEdit)})
        EXPECT_LT(inSheet(left).right(), bar.left()) << left->objectName();
    for (QWidget* right : {w.callTabs->currentWidget(), static_cast<QWidget*>(w.recordedTimeEdit)})
        EXPECT_GT(inSheet(right).left(), bar.right()) << right->objectName();
    const QStringList faults = layoutFaults(w, {w.recordedTimeEdit, w.fileTimeEdit, w.readCountEdit});
    EXPECT_TRUE(faults.isEmpty()) << faults.join(u'\n');
    // The lowest pixel row of a grid must lie above the status bar: a grid 200 high that starts at
    // 100 ends at 299, so the bar may start at 300.
    const int statusTop = frame.statusBar()->geometry().top();
    for (QWidget* grid : {w.mappingTabs->currentWidget(), w.callTabs->currentWidget()})
        EXPECT_LT(grid->mapTo(&frame, QPoint(0, grid->height() - 1)).y(), statusTop) << grid->objectName();
}

TEST_P(FrontDesk, WindowHoldsTogetherAtItsMinimumAnd800x450WhereverTheSplitterIs)
{
    // The fixture runs once for each engine; one run is enough for a test of the layout.
    if (GetParam() != TestEngine::SQLite)
        GTEST_SKIP() << "the layout does not depend on the engine";
    MainFrame frame(db->connection(), notice);
    frame.show();
    QApplication::processEvents();
    const QSize least = frame.minimumSizeHint();
    EXPECT_LE(least.width(), 800);
    EXPECT_LE(least.height(), 450);
    // Qt enlarges a 1x1 request to the minimum size, so the first entry tests the smallest window
    // possible.
    for (const QSize size : {QSize(1, 1), QSize(800, 450), frame.sizeHint()}) {
        frame.resize(size);
        QApplication::processEvents();
        // 5000 pixels is more than the window is wide, so the bar goes as far to either side as
        // the splitter allows.
        for (const int drag : {0, -5000, 5000}) {
            dragSplitter(*frame.sheet()->splitter, drag);
            QApplication::processEvents();
            expectHoldsTogether(frame, std::to_string(frame.width()) + "x" + std::to_string(frame.height()) +
                                           " bar moved by " + std::to_string(drag));
        }
    }
    // The right pane's second page and the left pane's second page hold together too.
    frame.sheet()->mappingTabs->tabBar()->setCurrentIndex(1);
    frame.sheet()->callTabs->tabBar()->setCurrentIndex(1);
    frame.resize(1, 1);
    QApplication::processEvents();
    expectHoldsTogether(frame, "minimum, second pages");
}

TEST_P(FrontDesk, WindowPlaceSizeAndSplitterAreKeptAndRestored)
{
    if (GetParam() != TestEngine::SQLite)
        GTEST_SKIP() << "the window does not depend on the engine";
    QRect first;
    int offset = 0;
    int leftWidth = 0;
    {
        MainFrame frame(db->connection(), notice);
        frame.show();
        QApplication::processEvents();
        // Centred on the first run, as far as the screen allows.
        const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
        // On a screen smaller than the frame the centred corner would lie outside: a width of 900
        // on 800 pixels gives x = -50, which is raised to the screen's left edge.
        QRect centred(QPoint(), frame.size());
        centred.moveCenter(area.center());
        EXPECT_EQ(frame.pos(), QPoint(std::max(centred.x(), area.x()), std::max(centred.y(), area.y())));
        EXPECT_FALSE(frame.windowIcon().isNull());

        // Wholly on the 800-pixel offscreen screen: a place partly off it is moved onto it.
        frame.resize(790, 470);
        frame.move(8, 34);
        QApplication::processEvents();
        // The full 30 pixels must be covered; a bar stopped by a minimum width would leave a
        // different offset.
        EXPECT_EQ(dragSplitter(*frame.sheet()->splitter, 30), 30);
        // Noted before the close, which writes the settings the second frame starts from.
        first = QRect(frame.pos(), frame.size());
        offset = frame.sheet()->splitterOffset();
        leftWidth = frame.sheet()->mappingTabs->width();
        frame.close();
    }
    EXPECT_EQ(Settings::WindowWidth.read(), 790);
    MainFrame again(db->connection(), notice);
    again.show();
    QApplication::processEvents();
    EXPECT_EQ(QRect(again.pos(), again.size()), first);
    EXPECT_EQ(again.sheet()->splitterOffset(), offset);
    // If the offset were 0, a frame that ignores the setting would pass the comparison above.
    EXPECT_NE(offset, 0);
    EXPECT_EQ(again.sheet()->mappingTabs->width(), leftWidth);
}

TEST_P(FrontDesk, RunningStateShowsAndClosingWhileRunningAsksFirst)
{
    if (GetParam() != TestEngine::SQLite)
        GTEST_SKIP() << "the window does not depend on the engine";
    writeCalls(u"calls.txt"_s, {{u"8101"_s, 1}}, at(0));
    writeIni(file(u"calls.txt"_s));
    // Set before the frame is built. The start itself comes with the event loop, so the frame
    // still shows the stopped state right after show().
    ASSERT_TRUE(Settings::AutoStart.write(true));
    MainFrame frame(db->connection(), notice);
    frame.show();
    QStringList asked;
    bool answer = false;
    frame.sheet()->confirm = [&](const QString&, const QString& question) {
        asked << question;
        return answer;
    };
    QAction* start = frame.startAction();
    EXPECT_EQ(start->text(), u"开始"_s);
    EXPECT_EQ(frame.runStatus()->text(), u"已停止"_s);
    QApplication::processEvents(); // the start the setting asks for
    ASSERT_TRUE(frame.sheet()->importTimer->isActive());
    EXPECT_TRUE(start->isChecked());
    EXPECT_EQ(start->text(), u"停止"_s);
    EXPECT_EQ(frame.runStatus()->text(), u"正在导入"_s);

    frame.sheet()->sheet().timer();
    // The status text has to follow the file in both directions: gone at this tick, back at the
    // one after the rewrite.
    ASSERT_TRUE(QFile::remove(file(u"calls.txt"_s)));
    frame.sheet()->sheet().timer();
    EXPECT_EQ(frame.runStatus()->text(), u"正在导入（接口文件不存在）"_s);
    writeCalls(u"calls.txt"_s, {{u"8101"_s, 1}}, at(0));
    frame.sheet()->sheet().timer();
    EXPECT_EQ(frame.runStatus()->text(), u"正在导入"_s);

    // A refusal must leave the import running, or calls would go uncharged in a window that looks
    // unchanged.
    EXPECT_FALSE(frame.close()) << "the clerk said no";
    ASSERT_EQ(asked.size(), 1);
    EXPECT_TRUE(asked[0].contains(u"关闭后将停止计费"_s)) << asked[0];
    EXPECT_TRUE(frame.sheet()->importTimer->isActive());
    EXPECT_FALSE(frame.sheet()->isDestroyed());

    answer = true;
    EXPECT_TRUE(frame.close());
    EXPECT_FALSE(frame.sheet()->importTimer->isActive());
    EXPECT_EQ(Settings::CallFile.read(), file(u"calls.txt"_s)) << "the settings are written";

    start->trigger();
    // Two questions came from the two attempts to close; triggering the action on the closed
    // window must not add a third.
    EXPECT_EQ(asked.size(), 2) << "nothing more is asked once closed";
}

TEST_P(FrontDesk, DeleteAsksAndInsertShowsTheMappingPage)
{
    if (GetParam() != TestEngine::SQLite)
        GTEST_SKIP() << "the window does not depend on the engine";
    TelephoneWindow w(db->connection(), notice);
    w.open();
    w.show();
    QStringList asked;
    bool answer = false;
    w.confirm = [&](const QString&, const QString& question) {
        asked << question;
        return answer;
    };
    // Brings the other page to the front, so the mapping grid is hidden when the delete is
    // requested.
    w.mappingTabs->tabBar()->setCurrentIndex(1);
    ASSERT_FALSE(w.roomPhones->isVisible());
    w.cb_delete();
    EXPECT_TRUE(w.roomPhones->isVisible()) << "the row to delete is shown while the question is asked";
    EXPECT_EQ(asked, QStringList{u"确定删除第 1 行（房间 101，分机 8101）吗？"_s});
    // The answer was no, so the row stays; the second attempt answers yes and removes it.
    EXPECT_EQ(w.sheet().state().roomPhones.rowCount(), 1);
    answer = true;
    w.cb_delete();
    EXPECT_EQ(w.sheet().state().roomPhones.rowCount(), 0);
    w.cb_delete();
    EXPECT_EQ(asked.size(), 2) << "no row, no question";

    w.mappingTabs->tabBar()->setCurrentIndex(1);
    w.cb_insert();
    EXPECT_TRUE(w.roomPhones->isVisible());
    // The deletion left the grid empty, so the inserted row is at model index 0, and it has to be
    // the current one.
    EXPECT_EQ(w.roomPhones->currentIndex().row(), 0);
}

// The clerk reads Chinese; the driver's English is kept for whoever fixes the fault.
class DetailNotice : public Notice
{
  public:
    // Forwards with empty details, so messages from either overload are recorded in the same
    // three-part form.
    void show(const QString& title, const QString& text) override { show(title, text, {}); }
    void show(const QString& title, const QString& text, const QString& details) override
    {
        // Read back by position: 0 is the title, 1 the text, 2 the details.
        shown << QStringList{title, text, details};
    }
    QList<QStringList> shown;
};

TEST_P(FrontDesk, DatabaseErrorsAndQtDialogsSpeakChinese)
{
    if (GetParam() != TestEngine::SQLite)
        GTEST_SKIP() << "the words do not depend on the engine";
    EXPECT_TRUE(installQtTranslations(*QCoreApplication::instance()));
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), u"取消"_s);
    // The file dialog's types and dates come from the locale.
    EXPECT_EQ(QMimeDatabase().mimeTypeForName(u"text/plain"_s).comment(), u"纯文本文档"_s);
    EXPECT_EQ(QLocale().monthName(12), u"十二月"_s);

    DetailNotice details;
    TelephoneWindow w(db->connection(), details);
    w.open();
    // Dropped after the window has opened, so the failure comes from the retrieve below and not
    // from opening.
    db->exec(u"DROP TABLE h_frt_tel"_s);
    EXPECT_EQ(w.sheet().state().callHistory.retrieve(), -1);
    ASSERT_EQ(details.shown.size(), 1);
    // The text is the general Chinese sentence; the driver's own words must be present in the
    // details and absent from the text.
    EXPECT_EQ(details.shown[0][1], DataGrid::dbErrorText());
    EXPECT_FALSE(details.shown[0][2].isEmpty());
    EXPECT_FALSE(details.shown[0][1].contains(details.shown[0][2]));
}

// A place saved on a larger screen, or on one no longer there, is brought wholly onto a
// screen the clerk sees.
TEST_P(FrontDesk, SavedWindowPlaceIsKeptOnAVisibleScreen)
{
    if (GetParam() != TestEngine::SQLite)
        GTEST_SKIP() << "the place does not depend on the engine";
    // The cases are placed relative to the real screen, so they stay off it whatever its size.
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    const struct {
        const char* what;
        QRect saved;
    } cases[] = {
        {"past the right edge", QRect(area.right() - 100, area.top(), 500, 400)},
        {"above and left of the screen", QRect(area.left() - 300, area.top() - 200, 500, 400)},
        {"wider than the screen", QRect(area.left() + 10, area.top() + 10, area.width() + 500, 400)},
        {"on no screen", QRect(area.right() + 5000, area.bottom() + 5000, 500, 400)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Written before the frame exists, because the place is read while it is built; the check
        // below needs no show().
        ASSERT_TRUE(Settings::WindowX.write(c.saved.x()) && Settings::WindowY.write(c.saved.y()));
        ASSERT_TRUE(Settings::WindowWidth.write(c.saved.width()) &&
                    Settings::WindowHeight.write(c.saved.height()));
        MainFrame frame(db->connection(), notice);
        const QRect placed(frame.pos(), frame.size());
        // Containing the whole frame also means that the case wider than the screen must be made
        // narrower, not just moved.
        EXPECT_TRUE(area.contains(placed))
            << placed.x() << ',' << placed.y() << ' ' << placed.width() << 'x' << placed.height() << " on "
            << area.width() << 'x' << area.height();
    }
}

// Supplies the engines as test parameters; without it the TEST_P bodies above would not run.
HOTELTEL_INSTANTIATE_DB(FrontDesk);

} // namespace
