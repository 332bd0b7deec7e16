/*
 * Exercises the telephone window at three levels: by itself, inside the main frame with its
 * toolbar and status bar, and as separate processes that compete for one working folder. The
 * window tests share a fixture that supplies an SQLite database, a recorder for messages and a
 * temporary working directory. Settings are read when a window opens and written when it is closed
 * or destroyed, so a test prepares tavro.ini before opening and looks at it after the window has
 * gone. The import is run twice through the same toolbar actions, once with ticks called directly
 * and once on a worker thread, where the test has to wait for reports. The process test depends on
 * its order: create the database, wait until the first program listens, then start the second.
 */
#include "host/Notice.h"
#include "host/TavroIni.h"
#include "sheet/BackgroundCycle.h"
#include "support/CurrentDirGuard.h"
#include "support/Recording.h"
#include "support/SheetLayout.h"
#include "support/TestDb.h"
#include "window/DataGrid.h"
#include "window/MainFrame.h"
#include "window/SingleWindow.h"
#include "window/TelephoneWindow.h"

#include <QAction>
#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocalSocket>
#include <QProcess>
#include <QPushButton>
#include <QSplitter>
#include <QStatusBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QToolBar>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <optional>

using namespace Qt::StringLiterals;

// Lets GoogleTest print a rectangle in a failed comparison. The printer finds the operator through
// the argument's namespace, so it sits beside QRect in the global one; inside the anonymous
// namespace below it would not be found.
std::ostream& operator<<(std::ostream& os, const QRect& r)
{
    return os << r.x() << ',' << r.y() << ' ' << r.width() << 'x' << r.height();
}

namespace
{

// Types as the user does, so that the line edit reports the text as edited, and ends the
// entry with Return.
void typeInto(QWidget* widget, const QString& text)
{
    // Qt's codes for letter keys are those of the capitals, so 'c' is sent with the code of 'C'
    // while the event's text keeps the small letter that ends up in the field. sendEvent delivers
    // at once and does not take ownership, which is why the event can live on the stack.
    for (QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, int(c.toUpper().unicode()), Qt::NoModifier, QString(c));
        QApplication::sendEvent(widget, &press);
    }
    // Return makes a QLineEdit emit editingFinished, so handlers that wait for the end of an entry
    // run before this function returns.
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(widget, &enter);
}

// A bare name: the program resolves it against the working directory, the tests through path(),
// and both meet in the fixture's temporary directory.
const QString Ini = QStringLiteral("tavro.ini");

// Every test runs in a working directory of its own, where the window keeps tavro.ini.
class WindowTest : public ::testing::Test
{
  protected:
    // A fatal failure here makes GoogleTest skip the test body, so no test runs without a database
    // or in the wrong directory. The directory is checked before it is entered.
    void SetUp() override
    {
        ASSERT_TRUE(db.ok()) << db.skipReason();
        ASSERT_TRUE(m_dir.isValid());
        m_cwd.emplace(m_dir.path());
        ASSERT_TRUE(m_cwd->entered());
    }
    // Leaves the temporary directory before m_dir deletes it. Windows held in a test's local
    // variables are gone by now, so the settings they write on destruction still land in that
    // directory.
    void TearDown() override { m_cwd.reset(); }

    // Events are processed after show() so that layout and visibility are settled when the caller
    // measures them. The caller owns the window, and resetting the pointer is how a test makes it
    // write its settings.
    std::unique_ptr<TelephoneWindow> openWindow()
    {
        auto w = std::make_unique<TelephoneWindow>(db.connection(), notice);
        w->open();
        w->show();
        QApplication::processEvents();
        return w;
    }
    // Builds the full path from the temporary directory itself, so it does not depend on the
    // current directory.
    QString path(const QString& name) const { return m_dir.filePath(name); }
    QString iniText(const QString& section, const QString& key)
    {
        // The fallback is a text that no test expects, so a missing key shows up in the failure as
        // "<missing>" and is not confused with an empty value.
        return TavroIni::readText(path(Ini), section, key, QStringLiteral("<missing>"));
    }
    // Writes the bytes as they are, without text mode, so "\r\n" reaches the program unchanged; an
    // existing file is truncated. The data is flushed when f goes out of scope, before the caller
    // goes on. A failed ASSERT leaves just this helper, and the calling test continues with the
    // failure recorded.
    void writeFile(const QString& name, const QByteArray& bytes)
    {
        QFile f(path(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    // Seeds two past calls and one room telephone, which give the row counts 2 and 1 after
    // opening. Call it before openWindow(), because the window fetches its rows while it opens.
    void addHistoryCalls()
    {
        db.exec(
            QStringLiteral("INSERT INTO h_frt_tel (starttel, telno, teldate, teltime, telthtime, teltotal)"
                           " VALUES ('1', '8001', '2024-03-01', '10:00:00', '00:01:00', 1.5)"));
        db.exec(
            QStringLiteral("INSERT INTO h_frt_tel (starttel, telno, teldate, teltime, telthtime, teltotal)"
                           " VALUES ('1', '8002', '2024-03-01', '11:00:00', '00:02:00', 3)"));
        db.exec(QStringLiteral("INSERT INTO frt_roomtel (roomno, telno) VALUES ('101', '8101')"));
    }

    // Declared in the fixture, the database and the recorder outlive the windows a test keeps in
    // local variables.
    TestDb db{TestEngine::SQLite};
    RecordingNotice notice;

  private:
    // Declared before m_cwd and therefore destroyed after it: the directory is removed once the
    // guard has gone.
    QTemporaryDir m_dir;
    std::optional<CurrentDirGuard> m_cwd;
};

// Expected state of one control, looked up by its object name.
struct ControlCase {
    const char* name;
    const char* className;
    // No value means the text is not compared. An empty QString is compared, as for em_2, which
    // must open empty.
    std::optional<QString> text;
    bool visible;
};

TEST_F(WindowTest, OpensWithItsControlsSettingsDefaultsAndFirstPages)
{
    addHistoryCalls();
    auto w = openWindow();

    // roomPhoneCodes and callHistory are the pagers' hidden pages.
    const std::vector<ControlCase> controls{
        {"em_3", "QLineEdit", QStringLiteral("1"), true},
        {"dw_roomtel", "DataGrid", std::nullopt, true},
        {"dw_tel_history", "DataGrid", std::nullopt, false},
        {"cx_button_select", "QPushButton", QStringLiteral("选择"), true},
        {"sle_filename", "QLineEdit", QStringLiteral("hoteltxt.txt"), true},
        {"st_3", "QLabel", QStringLiteral("接口文件名称"), true},
        {"st_spliter_we", "QSplitter", std::nullopt, true},
        {"uo_2", "QTabWidget", std::nullopt, true},
        {"uo_1", "QTabWidget", std::nullopt, true},
        {"p_1", "QLabel", std::nullopt, false},
        {"st_2", "QLabel", QStringLiteral("最后通话日期"), false},
        {"st_1", "QLabel", QStringLiteral("当前记录时间"), false},
        {"dw_roomtel_param", "DataGrid", std::nullopt, false},
        {"dw_tel", "DataGrid", std::nullopt, true},
        {"em_1", "QLineEdit", QStringLiteral("1900-01-01 00:00:00:0000"), true},
        {"em_2", "QLineEdit", QString(), true},
    };
    for (const ControlCase& c : controls) {
        // findChild returns one match even if several widgets share a name, so the count is
        // checked separately.
        EXPECT_EQ(w->findChildren<QWidget*>(QLatin1String(c.name)).size(), 1) << c.name;
        auto* widget = w->findChild<QWidget*>(QLatin1String(c.name));
        ASSERT_NE(widget, nullptr) << c.name;
        EXPECT_TRUE(widget->inherits(c.className)) << c.name;
        // isVisible() also depends on the parents, so a grid on a page that is not current counts
        // as hidden although nobody hid the grid itself.
        EXPECT_EQ(widget->isVisible(), c.visible) << c.name;
        if (c.text) {
            EXPECT_EQ(widget->property("text").toString(), *c.text) << c.name;
        }
    }
    // The window's pointer must lead to the very timer inside the cycle; with a timer of its own,
    // the checks on isActive() in the other tests would say nothing about the import.
    EXPECT_EQ(w->importTimer, &w->sheet().cycle().importTimer);
    EXPECT_FALSE(w->importTimer->isActive()) << "opening must not start the import";

    EXPECT_EQ(w->windowTitle(), QStringLiteral("电话接口程序"));
    EXPECT_EQ(w->wintools(), QStringLiteral("u_tel_tool"));
    EXPECT_EQ(w->size(), QSize(1257, 522));
    // The counter holds a five-digit count.
    EXPECT_GE(w->readCountEdit->width(),
              w->readCountEdit->fontMetrics().horizontalAdvance(QStringLiteral("10000")) + 8);
    EXPECT_EQ(w->fileNameLabel->font().family(), QStringLiteral("Arial"));
    EXPECT_EQ(w->fileNameLabel->font().pointSize(), 9);
    EXPECT_EQ(w->recordedTimeEdit->font().family(), QStringLiteral("Tahoma"));
    EXPECT_GT(w->callTabs->tabBar()->height(), 0);

    EXPECT_EQ(w->mappingTabs->tabBar()->count(), 2);
    EXPECT_EQ(w->mappingTabs->tabBar()->tabText(w->mappingTabs->currentIndex()),
              QStringLiteral("客房电话对应表"));
    EXPECT_EQ(w->callTabs->tabBar()->tabText(w->callTabs->currentIndex()),
              QStringLiteral("实时电话接口计费"));
    EXPECT_EQ(w->liveCalls->model()->rowCount(), 0);
    // The history is already filled although its page is not showing.
    EXPECT_EQ(w->callHistory->model()->rowCount(), 2);
    EXPECT_EQ(w->roomPhones->model()->rowCount(), 1);
    EXPECT_EQ(w->roomPhoneCodes->model()->rowCount(), 1);

    // The user switches the right pager to the history.
    w->callTabs->tabBar()->setCurrentIndex(1);
    EXPECT_TRUE(w->callHistory->isVisible());
    EXPECT_FALSE(w->liveCalls->isVisible());
    // The state drives the edit fields and the status picture.
    w->sheet().state().setText(SheetState::Field::CurrentFileTime,
                               QStringLiteral("2024-03-05 10:11:12:0000"));
    EXPECT_EQ(w->fileTimeEdit->text(), QStringLiteral("2024-03-05 10:11:12:0000"));
    // Only the state is set here and no import is started, which shows that the picture follows
    // the state and not the timer.
    w->sheet().state().setImporting(true);
    EXPECT_TRUE(w->statusPicture->isVisible());
    EXPECT_TRUE(notice.shown.isEmpty());
}

TEST_F(WindowTest, ResizeAndSplitterShareTheSheetBetweenThePanes)
{
    auto w = openWindow();
    // handle(1) is the bar between the two panes; QSplitter keeps handle(0) hidden.
    const std::vector<QWidget*> all{w->roomPhones, w->mappingTabs, w->liveCalls, w->callTabs,
                                    w->splitter->handle(1)};
    // The widgets have different parents, so their positions are mapped to the window's
    // coordinates to make them comparable. Each call takes a fresh snapshot.
    auto geometries = [&] {
        std::map<QWidget*, QRect> g;
        for (QWidget* c : all)
            g[c] = QRect(c->mapTo(w.get(), QPoint()), c->size());
        return g;
    };
    const std::map<QWidget*, QRect> before = geometries();

    // The window gets 200 pixels wider and 100 higher. The height goes in full to each widget in
    // the list, while the width is divided between the panes.
    w->resize(w->width() + 200, w->height() + 100);
    QApplication::processEvents();
    std::map<QWidget*, QRect> after = geometries();
    for (QWidget* c : all)
        EXPECT_EQ(after.at(c).height(), before.at(c).height() + 100) << c->objectName();
    // Both panes take their share of the width.
    const int leftGrowth = after.at(w->mappingTabs).width() - before.at(w->mappingTabs).width();
    const int rightGrowth = after.at(w->callTabs).width() - before.at(w->callTabs).width();
    // The right pane must gain more than the left and nothing may be lost: 80 and 120 would pass,
    // an even 100 and 100 would not.
    EXPECT_GT(leftGrowth, 0);
    EXPECT_GT(rightGrowth, leftGrowth);
    EXPECT_EQ(leftGrowth + rightGrowth, 200);
    EXPECT_EQ(after.at(w->roomPhones).width(), before.at(w->roomPhones).width() + leftGrowth);
    EXPECT_EQ(after.at(w->liveCalls).width(), before.at(w->liveCalls).width() + rightGrowth);

    // The helper returns the distance the bar really moved. The rectangles below are computed from
    // 40, so the test stops here if the bar went less far.
    ASSERT_EQ(dragSplitter(*w->splitter, 40), 40);
    const std::map<QWidget*, QRect> dragged = geometries();
    // adjusted(0, 0, 40, 0) shifts the right edge alone: a left pane at x 10 and 300 wide stays at
    // 10 and becomes 340 wide.
    for (QWidget* left : {static_cast<QWidget*>(w->roomPhones), static_cast<QWidget*>(w->mappingTabs)})
        EXPECT_EQ(dragged.at(left), after.at(left).adjusted(0, 0, 40, 0)) << left->objectName();
    // adjusted(40, 0, 0, 0) shifts the left edge and leaves the right one: a pane at x 320 and 600
    // wide moves to 360 and becomes 560 wide.
    for (QWidget* right : {static_cast<QWidget*>(w->liveCalls), static_cast<QWidget*>(w->callTabs)})
        EXPECT_EQ(dragged.at(right), after.at(right).adjusted(40, 0, 0, 0)) << right->objectName();
    EXPECT_EQ(dragged.at(w->splitter->handle(1)), after.at(w->splitter->handle(1)).translated(40, 0));

    // A window made smaller than its layout and enlarged again gets the same layout back.
    const QSize full = w->size();
    w->resize(100, 80);
    QApplication::processEvents();
    w->resize(full);
    QApplication::processEvents();
    EXPECT_EQ(geometries(), dragged);
    // Each pager's second page takes the place of its first.
    w->mappingTabs->setCurrentIndex(1);
    w->callTabs->setCurrentIndex(1);
    EXPECT_EQ(w->roomPhoneCodes->geometry(), w->roomPhones->geometry());
    EXPECT_EQ(w->callHistory->geometry(), w->liveCalls->geometry());

    // The bar stops before a pane loses its fields or tabs.
    EXPECT_LT(dragSplitter(*w->splitter, 5000), 5000);
    // The second call builds the failure message and is evaluated only when the check fails.
    EXPECT_TRUE(layoutFaults(*w, {w->recordedTimeEdit, w->fileTimeEdit, w->readCountEdit}).isEmpty())
        << layoutFaults(*w, {w->recordedTimeEdit, w->fileTimeEdit, w->readCountEdit}).join(u'\n');
    EXPECT_GT(dragSplitter(*w->splitter, -5000), -5000);
    EXPECT_TRUE(layoutFaults(*w, {w->recordedTimeEdit, w->fileTimeEdit, w->readCountEdit}).isEmpty())
        << layoutFaults(*w, {w->recordedTimeEdit, w->fileTimeEdit, w->readCountEdit}).join(u'\n');
}

// At the smallest size the frame allows, at the size it opens with and maximised on a
// large screen, every text reads whole and no control covers another.
TEST_F(WindowTest, EveryTextReadsWholeFromTheSmallestSizeUp)
{
    MainFrame frame(db.connection(), notice);
    frame.show();
    QApplication::processEvents();
    TelephoneWindow& w = *frame.sheet();
    w.sheet().state().setText(SheetState::Field::CurrentFileTime, QStringLiteral("2026-12-31 18:23:55:5039"));
    w.sheet().state().setText(SheetState::Field::ReadCount, QStringLiteral("10000"));
    // The fields whose contents must fit completely. They are filled with long values above, since
    // a short value would fit even a field that is too narrow.
    const QList<const QLineEdit*> whole{w.recordedTimeEdit, w.fileTimeEdit, w.readCountEdit};
    // What the status bar says after an ordinary read and posting.
    frame.readStatus()->setText(MainFrame::readText(120, 118, 3, 115, false));
    frame.postingStatus()->setText(MainFrame::postingText(3, 1, 0));
    // Carries the width of the left pane from one size to the next, so the sizes in the loop must
    // be in ascending order. Starting at 0 lets the first one pass.
    int leftWidth = 0;
    for (const QSize size : {QSize(1, 1), frame.sizeHint(), QSize(2400, 1400)}) {
        frame.resize(size);
        QApplication::processEvents();
        // Built from the size the frame really took, since a request for 1x1 ends at the frame's
        // minimum.
        const std::string where = std::to_string(frame.width()) + "x" + std::to_string(frame.height());
        for (QTabWidget* pager : {w.mappingTabs, w.callTabs}) {
            for (int page = 0; page < pager->count(); ++page) {
                // Both pages of a pager are brought to the front in turn, so the layout is checked
                // with each of them showing.
                pager->setCurrentIndex(page);
                const QStringList faults = layoutFaults(w, whole);
                EXPECT_TRUE(faults.isEmpty()) << where << ": " << faults.join(u'\n');
            }
            // Back to the first page, which holds roomPhones or liveCalls: their positions are
            // measured further down and must be current for this size.
            pager->setCurrentIndex(0);
        }
        const QStringList statusFaults = layoutFaults(*frame.statusBar());
        EXPECT_TRUE(statusFaults.isEmpty()) << where << ": " << statusFaults.join(u'\n');
        // Nothing is left empty between the grids and the status bar.
        for (QWidget* grid : {static_cast<QWidget*>(w.roomPhones), static_cast<QWidget*>(w.liveCalls)})
            EXPECT_GE(grid->mapTo(&frame, QPoint(0, grid->height())).y() + 8, frame.statusBar()->y())
                << where << " " << grid->objectName();
        // Compared strictly, so a left pane of fixed width fails at the second size.
        EXPECT_GT(w.mappingTabs->width(), leftWidth) << where << ": the left pane grows with the window";
        leftWidth = w.mappingTabs->width();
    }

    // The file times and the counter say what they are.
    for (QLineEdit* field : {w.recordedTimeEdit, w.fileTimeEdit, w.readCountEdit}) {
        // Adds the field's name to a failure in this round of the loop.
        SCOPED_TRACE(field->objectName().toStdString());
        QLabel* caption = nullptr;
        // A caption is tied to its field by QLabel's buddy, not by position. Hidden labels do not
        // count, as they would tell the user nothing.
        for (QLabel* label : w.findChildren<QLabel*>())
            if (label->buddy() == field && label->isVisible())
                caption = label;
        ASSERT_NE(caption, nullptr);
        EXPECT_FALSE(caption->text().isEmpty());
        EXPECT_FALSE(field->toolTip().isEmpty());
        EXPECT_EQ(caption->toolTip(), field->toolTip());
    }
}

TEST_F(WindowTest, GridsFollowTheirOwnRowSetsAndReportDatabaseErrors)
{
    addHistoryCalls();
    auto w = openWindow();
    ASSERT_EQ(w->roomPhones->model()->rowCount(), 1);

    w->cb_insert();
    EXPECT_EQ(w->roomPhones->model()->rowCount(), 2);
    EXPECT_EQ(w->roomPhoneCodes->model()->rowCount(), 1) << "the parameter grid has rows of its own";
    EXPECT_EQ(w->roomPhones->currentIndex().row(), 1) << "the new row is selected";
    // The row set counts from 1 and the grid's model from 0, so model row 1 is row 2 here.
    EXPECT_EQ(w->sheet().state().roomPhones.getRow(), 2);

    // The user picks the first row: the row set's current row follows.
    w->roomPhones->setCurrentIndex(w->roomPhones->model()->index(0, 1));
    EXPECT_EQ(w->sheet().state().roomPhones.getRow(), 1);
    // Answers yes in place of the user, so the deletion goes ahead without a dialog.
    w->confirm = [](const QString&, const QString&) { return true; };
    w->cb_delete();
    EXPECT_EQ(w->roomPhones->model()->rowCount(), 1);
    // Row 1 was retrieved and row 2 inserted. With row 1 deleted the inserted row moves up and is
    // still marked as new.
    EXPECT_TRUE(w->sheet().state().roomPhones.isNewRow(1)) << "the retrieved row was the one deleted";

    const QModelIndex cell = w->roomPhones->model()->index(0, 0);
    EXPECT_TRUE(w->roomPhones->model()->flags(cell) & Qt::ItemIsEditable);
    EXPECT_NE(w->roomPhones->editTriggers(), QAbstractItemView::NoEditTriggers);
    EXPECT_FALSE(w->roomPhoneCodes->model()->flags(cell) & Qt::ItemIsEditable);
    EXPECT_EQ(w->callHistory->editTriggers(), QAbstractItemView::NoEditTriggers);

    // Makes sure that the single message counted below comes from the failing retrieve.
    ASSERT_TRUE(notice.shown.isEmpty());
    // Without its table the history query must fail: retrieve() returns -1 and one message
    // appears.
    db.exec(QStringLiteral("DROP TABLE h_frt_tel"));
    EXPECT_EQ(w->sheet().state().callHistory.retrieve(), -1);
    ASSERT_EQ(notice.shown.size(), 1);
    EXPECT_EQ(notice.shown[0].title, QStringLiteral("提示"));
    EXPECT_TRUE(notice.shown[0].text.startsWith(QStringLiteral("数据库错误："))) << notice.shown[0].text;
    // Something has to follow the prefix, so that the user learns more than that there was an
    // error.
    EXPECT_GT(notice.shown[0].text.size(), QStringLiteral("数据库错误：").size());
}

TEST_F(WindowTest, FirstRunUsesDefaultsAndDestroyWritesTheFileNameAndTime)
{
    auto w = openWindow();
    EXPECT_EQ(w->fileNameEdit->text(), QStringLiteral("hoteltxt.txt"));
    EXPECT_EQ(w->recordedTimeEdit->text(), QStringLiteral("1900-01-01 00:00:00:0000"));
    // A start reads the refresh interval; with the file missing it only warns.
    w->ue_start();
    // Fatal, because the next line indexes the list.
    ASSERT_EQ(notice.shown.size(), 1);
    EXPECT_EQ(notice.shown[0].title, QStringLiteral("警告"));
    EXPECT_FALSE(w->importTimer->isActive());

    // With everything selected, the first typed character replaces the old name; otherwise the new
    // name would be added to it.
    w->fileNameEdit->selectAll();
    typeInto(w->fileNameEdit, QStringLiteral("calls.txt"));
    EXPECT_EQ(w->sheet().state().text(SheetState::Field::FileName), QStringLiteral("calls.txt"));
    EXPECT_FALSE(QFile::exists(path(Ini))) << "nothing is written before the window closes";

    // Destroying the window is what writes the file, so the settings are read after this line.
    w.reset();
    EXPECT_EQ(iniText(QStringLiteral("W_TEL"), QStringLiteral("TELFILENAME")), QStringLiteral("calls.txt"));
    // Section and key are spelled in small letters here and in capitals above, and both spellings
    // must find their value.
    EXPECT_EQ(iniText(QStringLiteral("w_tel"), QStringLiteral("teltime")),
              QStringLiteral("1900-01-01 00:00:00:0000"));
    QFile f(path(Ini));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The interval was read during the start but must not be written back. The text is lowered
    // first so that no spelling of the key slips through.
    EXPECT_FALSE(f.readAll().toLower().contains("telreftime"));
}

TEST_F(WindowTest, ReadsTheSettingsWhateverTheSectionsCase)
{
    // The file has to exist before the window opens. Its time lacks the last group, and the field
    // shows it completed: "10:11:12" becomes "10:11:12:0000".
    writeFile(Ini, "[w_TeL]\r\nTELFILENAME=D:\\pbx\\calls.txt\r\nteltime=2024-03-05 10:11:12\r\n");
    auto w = openWindow();
    EXPECT_EQ(w->fileNameEdit->text(), QStringLiteral("D:\\pbx\\calls.txt"));
    EXPECT_EQ(w->recordedTimeEdit->text(), QStringLiteral("2024-03-05 10:11:12:0000"));
}

// One answer of the file dialog and what must follow from it.
struct SelectionCase {
    const char* what;
    // A first member of 0 stands for a cancelled dialog. With one name the path is already the
    // complete file name; with several it is the folder they lie in.
    FileChoice choice;
    QString text;                 // fileNameEdit afterwards
    std::optional<QString> saved; // TELFILENAME right after the selection; none: no file yet
};

TEST_F(WindowTest, FileSelectionSetsOrAppendsTheFileNames)
{
    const QString Calls = QStringLiteral("C:\\calls");
    const QStringList Two{QStringLiteral("a.txt"), QStringLiteral("b.txt")};
    // Several files are appended to the present text without a separator: "hoteltxt.txt", then
    // folder, backslash, name and "\r\n" for a.txt, and the same again for b.txt.
    const QString appended = QStringLiteral("hoteltxt.txtC:\\calls\\a.txt\r\nC:\\calls\\b.txt\r\n");
    const std::vector<SelectionCase> cases{
        {"cancelled", {0, Calls, Two}, QStringLiteral("hoteltxt.txt"), std::nullopt},
        {"one file",
         {1, QStringLiteral("C:\\calls\\a.txt"), {QStringLiteral("a.txt")}},
         QStringLiteral("C:\\calls\\a.txt"),
         std::nullopt},
        {"several files", {1, Calls, Two}, appended, appended},
    };
    for (const SelectionCase& c : cases) {
        // The windows of the previous round wrote their settings on destruction. Without the
        // removal this round would start from that file name and not from the default.
        QFile::remove(path(Ini));
        auto w = openWindow();
        // Replaces the dialog by a fixed answer. The lambda refers to c, which lives as long as
        // this round's window.
        w->fileDialog = [&c] { return c.choice; };
        w->selectButton->click();
        EXPECT_EQ(w->fileNameEdit->text(), c.text) << c.what;
        EXPECT_EQ(w->sheet().state().text(SheetState::Field::FileName), c.text) << c.what;
        // Only the choice of several files is saved at once; the other two cases leave the file
        // absent until the window goes.
        if (c.saved) {
            EXPECT_EQ(iniText(QStringLiteral("W_TEL"), QStringLiteral("TELFILENAME")), *c.saved) << c.what;
        } else {
            EXPECT_FALSE(QFile::exists(path(Ini))) << c.what;
        }
        // Writes the settings, so the window opened next reads them back. With several files this
        // also shows that a value with line breaks survives the file.
        w.reset();
        // The temporary window lives until the end of the statement and then writes the file once
        // more.
        EXPECT_EQ(openWindow()->sheet().state().text(SheetState::Field::FileName), c.text)
            << c.what << ": read back by the next window";
    }
    EXPECT_TRUE(notice.shown.isEmpty());
}

TEST_F(WindowTest, FrameDrivesTheSheetAndShowsItsFigures)
{
    auto frame = std::make_unique<MainFrame>(db.connection(), notice);
    frame->show();
    QApplication::processEvents();
    TelephoneWindow* sheet = frame->sheet();
    EXPECT_EQ(frame->windowTitle(), QStringLiteral("电话接口程序 - hotel-tel"));
    EXPECT_EQ(frame->centralWidget(), sheet);
    EXPECT_EQ(sheet->size(), TelephoneWindow::designSize());

    auto* bar = frame->findChild<QToolBar*>(QStringLiteral("u_tel_tool"));
    ASSERT_NE(bar, nullptr);
    QStringList texts;
    // The order counts as well, since the collected texts are compared as a list.
    for (QAction* a : bar->actions()) {
        texts << a->text();
        EXPECT_TRUE(a->isEnabled()) << a->text();
    }
    EXPECT_EQ(texts, (QStringList{QStringLiteral("开始"), QStringLiteral("插入"), QStringLiteral("删除"),
                                  QStringLiteral("保存"), QStringLiteral("计费"), QStringLiteral("通话账单"),
                                  QStringLiteral("夜审")}));
    // Finds an action by its object name, which stays apart from the Chinese text on the button.
    auto action = [&](const char* name) { return bar->findChild<QAction*>(QLatin1String(name)); };
    ASSERT_NE(action("ue_start"), nullptr);

    // Without the call-record file the start fails and the button stays up.
    action("ue_start")->trigger();
    EXPECT_EQ(notice.shown.size(), 1);
    EXPECT_FALSE(action("ue_start")->isChecked());
    EXPECT_FALSE(sheet->importTimer->isActive());

    // One call record under the default file name, so that the same button now succeeds.
    writeFile(QStringLiteral("hoteltxt.txt"),
              "001 8001 - - 2024-03-01 10:00:00 00:01:00 T 1 0.5 1.5 - 002\r\n");
    action("ue_start")->trigger();
    EXPECT_TRUE(action("ue_start")->isChecked());
    EXPECT_TRUE(sheet->importTimer->isActive());
    EXPECT_TRUE(sheet->statusPicture->isVisible());

    // Calls the tick directly, so the result does not depend on the timer's interval. The figures
    // follow from the file: 1 line read, 1 call in it, 1 new, 0 already present.
    sheet->sheet().timer(); // the first tick reads
    EXPECT_EQ(frame->readStatus()->text(), QStringLiteral("读入 1 行，通话 1 条，新增 1 条，已有 0 条"));
    EXPECT_EQ(sheet->liveCalls->model()->rowCount(), 1);
    action("of_inserttel")->trigger();
    // Extension 8001 has no room: the call is not charged.
    EXPECT_EQ(frame->postingStatus()->text(), QStringLiteral("计费：已计费 0 条，未计费 1 条，待计费 0 条"));

    // The same action stops a running import: the button comes up and the timer rests.
    action("ue_start")->trigger();
    EXPECT_FALSE(action("ue_start")->isChecked());
    EXPECT_FALSE(sheet->importTimer->isActive());

    const QPixmap shot = frame->grab();
    EXPECT_FALSE(shot.isNull());
    // grab() counts device pixels, so the two sizes agree at a device pixel ratio of 1.
    EXPECT_EQ(shot.size(), frame->size());

    sheet->fileNameEdit->selectAll();
    typeInto(sheet->fileNameEdit, QStringLiteral("pbx.txt"));
    frame->close();
    EXPECT_EQ(iniText(QStringLiteral("W_TEL"), QStringLiteral("TELFILENAME")), QStringLiteral("pbx.txt"))
        << "closing the frame writes the settings";
    // The frame still exists here, so its actions can be examined; it is deleted below, after it
    // was closed.
    EXPECT_FALSE(action("cb_insert")->isEnabled()) << "a destroyed sheet takes no more toolbar events";
    frame.reset();
}

// The same clicks as the program makes them, with the cycle on its worker thread: each
// click is queued and its outcome shows in the frame once the worker reports it.
TEST_F(WindowTest, FrameDrivesTheCycleInTheBackgroundAndShowsItsFigures)
{
    auto frame = std::make_unique<MainFrame>(db.connection(), notice);
    frame->show();
    QApplication::processEvents();
    TelephoneWindow* sheet = frame->sheet();
    // Has to come before backgroundCycle() is dereferenced and before the first click, so that the
    // clicks go to the worker.
    sheet->runCycleInBackground();
    BackgroundCycle& cycle = *sheet->backgroundCycle();
    auto* bar = frame->findChild<QToolBar*>(QStringLiteral("u_tel_tool"));
    ASSERT_NE(bar, nullptr);
    auto action = [&](const char* name) { return bar->findChild<QAction*>(QLatin1String(name)); };
    // Runs the event loop until the condition holds or 30 seconds are over. WaitForMoreEvents
    // would sleep on an idle loop, so a timer wakes it every 10 ms to have condition and deadline
    // looked at again. The final done() decides, so a condition met at the last moment still
    // counts.
    const auto spinUntil = [](const std::function<bool()>& done) {
        const QDeadlineTimer deadline(30'000);
        QTimer wake;
        wake.start(10);
        while (!done() && !deadline.hasExpired())
            QApplication::processEvents(QEventLoop::WaitForMoreEvents);
        return done();
    };

    action("ue_start")->trigger();
    // The click has only been queued, so its outcome can be checked after this wait and not
    // before.
    ASSERT_TRUE(cycle.waitForCommands(30'000));
    EXPECT_EQ(notice.shown.size(), 1) << "without the call-record file the start fails";
    EXPECT_FALSE(action("ue_start")->isChecked());
    EXPECT_FALSE(sheet->sheet().state().isImporting());

    writeFile(QStringLiteral("hoteltxt.txt"),
              "001 8001 - - 2024-03-01 10:00:00 00:01:00 T 1 0.5 1.5 - 002\r\n");
    action("ue_start")->trigger();
    ASSERT_TRUE(cycle.waitForCommands(30'000));
    EXPECT_TRUE(action("ue_start")->isChecked());
    EXPECT_TRUE(sheet->sheet().state().isImporting());
    EXPECT_TRUE(sheet->statusPicture->isVisible());
    EXPECT_FALSE(sheet->importTimer->isActive()) << "the worker's timer ticks, not the window's";

    // The row comes from a tick of the worker and not from a click, so waiting for commands would
    // not cover it; the grid itself is watched.
    ASSERT_TRUE(spinUntil([&] { return sheet->liveCalls->model()->rowCount() == 1; }));
    EXPECT_EQ(frame->readStatus()->text(), QStringLiteral("读入 1 行，通话 1 条，新增 1 条，已有 0 条"));
    action("of_inserttel")->trigger();
    // Checked before the test waits for the worker: the posting is still outstanding, and the
    // cursor shows it.
    EXPECT_EQ(cycle.commandsPending(), 1);
    EXPECT_EQ(sheet->cursor().shape(), Qt::BusyCursor);
    ASSERT_TRUE(cycle.waitForCommands(30'000));
    EXPECT_EQ(frame->postingStatus()->text(), QStringLiteral("计费：已计费 0 条，未计费 1 条，待计费 0 条"));

    action("ue_start")->trigger();
    ASSERT_TRUE(cycle.waitForCommands(30'000));
    EXPECT_FALSE(action("ue_start")->isChecked());
    EXPECT_FALSE(sheet->sheet().state().isImporting());

    sheet->fileNameEdit->selectAll();
    typeInto(sheet->fileNameEdit, QStringLiteral("pbx.txt"));
    frame->close();
    // The worker must have ended with the close, before the settings and the database are
    // examined.
    EXPECT_TRUE(cycle.isStopped());
    EXPECT_EQ(iniText(QStringLiteral("W_TEL"), QStringLiteral("TELFILENAME")), QStringLiteral("pbx.txt"))
        << "closing the frame writes the settings";
    EXPECT_EQ(db.count(QStringLiteral("SELECT count(*) FROM h_frt_tel")), 1);
    // The bare database has no expense code for calls: the posting says so.
    EXPECT_EQ(notice.lines().mid(1),
              (QStringList{QStringLiteral("提示: 请在系统参数中设置电话接口qtxf_telcode 为指定的消费代码"),
                           QStringLiteral("提示: 代码错误，请重新输入!    ")}))
        << notice.lines().join(QStringLiteral(" | ")).toStdString();
    frame.reset();
}

TEST_F(WindowTest, DestroyingTheFrameWritesTheSettings)
{
    {
        // This frame is neither shown nor closed; leaving the block destroys it, and that alone
        // must save the name set in the state.
        MainFrame frame(db.connection(), notice);
        frame.sheet()->sheet().state().setText(SheetState::Field::FileName, QStringLiteral("x.txt"));
    }
    EXPECT_EQ(iniText(QStringLiteral("W_TEL"), QStringLiteral("TELFILENAME")), QStringLiteral("x.txt"));
}

} // namespace

namespace
{

// ---------------------------------------------------------------------------------------
// One window per working folder, between real processes.

struct ProcessRun {
    // Stays -1 when the process did not finish, so such a run cannot pass for exit code 0.
    int exitCode = -1;
    QString err;
};

// Waits up to 60 seconds for the process and collects its error output. If it hangs or could not
// be started, it is killed and the result keeps -1 and an empty text. The second wait reaps the
// process, since a QProcess should not be destroyed while its program runs.
ProcessRun runToEnd(QProcess& p)
{
    ProcessRun r;
    if (!p.waitForFinished(60'000)) {
        p.kill();
        p.waitForFinished();
        return r;
    }
    r.exitCode = p.exitCode();
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

TEST(SingleWindowTest, SecondStartOnAFolderRaisesTheFirstWindowAndImportsNothing)
{
    // HOTELTEL_BINARY must expand to a string literal, because QStringLiteral accepts nothing
    // else.
    const QString binary = QStringLiteral(HOTELTEL_BINARY);
    QTemporaryDir folder;
    // The database lies outside the working folder, so what the two programs compete for is the
    // folder they were started in.
    QTemporaryDir data;
    ASSERT_TRUE(folder.isValid() && data.isValid());
    const QString db = u"sqlite:"_s + data.filePath(u"hotel.db"_s);
    QProcess init;
    init.start(binary, {u"init-db"_s, u"--db"_s, db});
    // The database must be complete before the first window opens it.
    ASSERT_EQ(runToEnd(init).exitCode, 0);

    QProcess first;
    first.setWorkingDirectory(folder.path());
    first.start(binary, {u"--db"_s, db});
    ASSERT_TRUE(first.waitForStarted());
    const QString lock = QDir(folder.path()).filePath(SingleWindow::lockFileName());
    // The window is up once it listens; until then a second start would find nobody to raise.
    for (int i = 0; i < 1200 && first.state() == QProcess::Running; ++i) {
        QLocalSocket probe;
        probe.connectToServer(SingleWindow::serverName(folder.path()));
        if (probe.waitForConnected(100))
            break;
        QThread::msleep(50);
    }
    ASSERT_EQ(first.state(), QProcess::Running) << first.readAllStandardError().toStdString();
    EXPECT_TRUE(QFileInfo::exists(lock));

    // Started from another spelling of the same folder.
    QProcess second;
    // The added "/." makes the path text differ while the folder stays the same; the message below
    // must name the canonical path.
    second.setWorkingDirectory(folder.path() + u"/."_s);
    second.start(binary, {u"--db"_s, db});
    const ProcessRun secondRun = runToEnd(second);
    EXPECT_EQ(secondRun.exitCode, 0) << secondRun.err;
    EXPECT_TRUE(
        secondRun.err.contains(u"a window already runs on "_s + QFileInfo(folder.path()).canonicalFilePath()))
        << secondRun.err;
    EXPECT_TRUE(secondRun.err.contains(u"brought it to the front"_s)) << secondRun.err;
    // The message names the process that holds the folder, which must be the first one.
    EXPECT_TRUE(secondRun.err.contains(u"进程 %1"_s.arg(first.processId()))) << secondRun.err;
    EXPECT_EQ(first.state(), QProcess::Running);

    // A window killed leaves its lock file behind; the next start takes the folder all the same.
    first.kill();
    // Once the process has ended, its error output is complete and must show that it received the
    // request to come forward.
    first.waitForFinished();
    EXPECT_TRUE(
        QString::fromUtf8(first.readAllStandardError()).contains(u"brought the window to the front"_s));
    SingleWindow next(folder.path());
    // The claim is made in the test's own process and must succeed although the killed program had
    // no chance to clean up.
    EXPECT_TRUE(next.claim());
    // next is still alive and holds the folder, so a second claim is refused even within one
    // process.
    SingleWindow another(folder.path());
    EXPECT_FALSE(another.claim()) << "one process holds the folder";
}

} // namespace
