#include "database/Connection.h"
#include "sheet/TelSheet.h"
#include "support/CallLines.h"
#include "support/CurrentDirGuard.h"
#include "support/Queries.h"
#include "support/Recording.h"
#include "support/TestDb.h"
#include "window/CallStatementDialog.h"
#include "window/MainFrame.h"
#include "window/TelephoneWindow.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

// The window and other real processes at one database: what the window's dialogs and
// messages may not do to the locks that keep the database whole and the importers apart.
namespace
{

const QString Binary = QStringLiteral(HOTELTEL_BINARY);

// One switchboard line of thirteen pieces; the minute keeps the calls apart.
void appendCalls(const QString& path, const QStringList& telnos, int firstMinute)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Append)) << path.toStdString();
    for (const QString& telno : telnos)
        f.write(callLine(telno, firstMinute++));
}

void writeIni(const QString& folder, const QString& lines)
{
    QFile ini(QDir(folder).filePath(u"tavro.ini"_s));
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    ini.write((u"[W_TEL]\r\n"_s + lines).toUtf8());
}

// The POSIX locks this process holds on the files, one "inode access start end" each;
// /proc/locks names a file by its inode.
QStringList ownLocksOnce(const QStringList& inodes)
{
    QFile locks(u"/proc/locks"_s);
    if (!locks.open(QIODevice::ReadOnly | QIODevice::Text))
        return {u"/proc/locks unreadable"_s};
    const QString pid = QString::number(::getpid());
    QStringList held;
    for (const QByteArray& raw : locks.readAll().split('\n')) {
        // "1: POSIX  ADVISORY  READ 4711 08:01:123456 128 128"; waiters have "->" after the number.
        const QStringList f = QString::fromLatin1(raw).simplified().split(u' ');
        if (f.size() < 8 || f[1] != u"POSIX"_s || f[4] != pid)
            continue;
        const QString inode = f[5].section(u':', 2);
        if (inodes.contains(inode))
            held << QStringList{inode, f[3], f[6], f[7]}.join(u' ');
    }
    held.sort();
    // The kernel merges one process's locks on a file, so a repeated line is the listing's.
    held.removeDuplicates();
    return held;
}

QStringList ownLocks(const QStringList& paths)
{
    QStringList inodes;
    for (const QString& path : paths) {
        struct stat st {
        };
        if (::stat(QFile::encodeName(path).constData(), &st) == 0)
            inodes << QString::number(st.st_ino);
    }
    // The kernel writes /proc/locks a page at a time, and the other tests' locks come and go
    // between pages, which can repeat or skip a line; three listings alike in a row are this
    // process's.
    QStringList previous = ownLocksOnce(inodes);
    int alike = 1;
    for (int attempt = 0; attempt < 100 && alike < 3; ++attempt) {
        QStringList current = ownLocksOnce(inodes);
        alike = current == previous ? alike + 1 : 1;
        previous = std::move(current);
    }
    return previous;
}

// Whether the process keeps a file open whose name is gone (SQLite's WAL removed by another
// connection under it).
bool holdsDeletedFile(const QString& name)
{
    const QDir fds(u"/proc/self/fd"_s);
    for (const QString& fd : fds.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        const QString target = QFileInfo(fds.filePath(fd)).symLinkTarget();
        if (target.contains(name) && target.endsWith(u" (deleted)"_s))
            return true;
    }
    return false;
}

// Lets the event loop run until done() or the generous bound (which only stops a hung test).
bool processUntil(const std::function<bool()>& done, int boundMs = 120'000)
{
    const QDeadlineTimer bound(boundMs);
    while (!done() && !bound.hasExpired())
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    return done();
}

void processFor(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
}

struct ProcessRun {
    bool finished = false;
    int exitCode = -1;
    QString err;
};

ProcessRun runBinary(const QString& folder, const QStringList& arguments, int boundMs)
{
    QProcess p;
    p.setWorkingDirectory(folder);
    p.start(Binary, arguments);
    ProcessRun r;
    r.finished = p.waitForFinished(boundMs) && p.exitStatus() == QProcess::NormalExit;
    if (!r.finished) {
        p.kill();
        p.waitForFinished();
    }
    r.exitCode = p.exitCode();
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

class WindowLocksTest : public DbTest
{
  protected:
    void SetUp() override
    {
        DbTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(QFileInfo(Binary).isExecutable()) << "build the hotel-tel target first";
        ASSERT_TRUE(m_other.isValid());
        db->addTelephoneItem();
    }
    void TearDown() override
    {
        m_cwd.reset();
        DbTest::TearDown();
    }

    // The window's folder: the database's own folder on SQLite, where tavro.ini and the
    // call-record file sit beside hotel.db as at a front desk.
    void enter(const QString& folder)
    {
        m_folder = folder;
        m_cwd.emplace(folder);
        ASSERT_TRUE(m_cwd->entered());
    }
    QString callsPath() const { return QDir(m_folder).filePath(u"calls.txt"_s); }

    // What another connection sees, through a connection opened for the question.
    QStringList committed(const QString& sql)
    {
        static int serial = 0;
        Connection other(u"locks_other_%1"_s.arg(++serial));
        if (!other.connect(db->url()))
            return {u"cannot connect: "_s + other.errorText()};
        return rows(other, sql);
    }

    QString m_folder;
    QTemporaryDir m_other;
    std::optional<CurrentDirGuard> m_cwd;
};

// ---------------------------------------------------------------------------------------
// A file dialog on the database's folder must not open hotel.db, its WAL or its shared
// memory: closing such a descriptor drops every lock SQLite holds on the file, the next
// connection then thinks itself alone and removes the WAL under the window.

using WindowDialogLocks = WindowLocksTest;

struct DialogCase {
    const char* name;
    // Starts the clerk's clicks that open the dialog; each runs modally.
    std::function<void(MainFrame&)> click;
    // The dialog that then lists the folder.
    const char* dialogClass;
};

QPushButton* statementButton(MainFrame& frame, const char* name)
{
    auto* statement = frame.findChild<CallStatementDialog*>();
    if (!statement) {
        frame.findChild<QAction*>(u"cb_statement"_s)->trigger();
        statement = frame.findChild<CallStatementDialog*>();
    }
    return statement ? statement->findChild<QPushButton*>(QLatin1String(name)) : nullptr;
}

// In Qt's print dialog the clerk picks "print to file" and browses for the file.
void browseForPrintFile()
{
    QWidget* print = QApplication::activeModalWidget();
    if (!print || !print->inherits("QPrintDialog")) {
        QTimer::singleShot(20, browseForPrintFile);
        return;
    }
    if (auto* browse = print->findChild<QAbstractButton*>(u"fileBrowser"_s); browse && browse->isEnabled())
        browse->click();
    qobject_cast<QDialog*>(print)->reject();
}

// Qt's print dialog lists the home folder for its file name field; here that is the
// database's folder, as for a clerk who keeps hotel.db at home.
class HomeFolder
{
  public:
    explicit HomeFolder(const QString& folder) : m_old(qgetenv("HOME"))
    {
        qputenv("HOME", QFile::encodeName(folder));
    }
    ~HomeFolder() { qputenv("HOME", m_old); }

  private:
    QByteArray m_old;
};

TEST_P(WindowDialogLocks, DialogsOnTheDatabaseFolderKeepItsLocksAndSavedWork)
{
    if (GetParam() != TestEngine::SQLite)
        GTEST_SKIP() << "the database's files belong to the PostgreSQL server, not to the window";
    const QString folder = QFileInfo(db->url().mid(u"sqlite:"_s.size())).absolutePath();
    const QString dbPath = QDir(folder).filePath(u"hotel.db"_s);
    const QStringList dbFiles{dbPath, dbPath + u"-wal"_s, dbPath + u"-shm"_s};
    enter(folder);
    const HomeFolder home(folder);
    writeIni(folder, u"TELFILENAME=%1\r\n"_s.arg(callsPath()));
    appendCalls(callsPath(), {u"8101"_s, u"8102"_s}, 0);

    RecordingNotice notice;
    MainFrame frame(db->connection(), notice);
    frame.sheet()->confirm = [](const QString&, const QString&) { return true; };
    frame.show();
    frame.sheet()->ue_start();
    frame.sheet()->sheet().timer();
    ASSERT_EQ(committed(u"SELECT count(*) FROM h_frt_tel"_s), QStringList{u"2"_s});
    ASSERT_TRUE(QFileInfo(dbFiles[1]).size() > 0) << "the saved calls wait in the WAL";
    const QStringList locks = ownLocks(dbFiles);
    ASSERT_FALSE(locks.isEmpty()) << "SQLite holds locks on its files while connected";

    const DialogCase cases[] = {
        {"选择", [](MainFrame& f) { f.sheet()->selectButton->click(); }, "QFileDialog"},
        {"导出 CSV", [](MainFrame& f) { statementButton(f, "cb_csv")->click(); }, "QFileDialog"},
        {"导出 PDF", [](MainFrame& f) { statementButton(f, "cb_pdf")->click(); }, "QFileDialog"},
        {"打印", [](MainFrame& f) { statementButton(f, "cb_print")->click(); }, "QPrintDialog"},
        {"打印到文件",
         [](MainFrame& f) {
             QTimer::singleShot(0, browseForPrintFile);
             statementButton(f, "cb_print")->click();
         },
         "QFileDialog"},
    };
    for (const DialogCase& c : cases) {
        SCOPED_TRACE(c.name);
        QStringList whileOpen;
        bool shown = false;
        bool listed = false;
        bool closed = false;
        QTimer::singleShot(0, &frame, [&] {
            c.click(frame);
            closed = true;
        });
        // Runs inside the dialog's own event loop: the clerk looks into the database's folder.
        QTimer watch;
        QObject::connect(&watch, &QTimer::timeout, &frame, [&] {
            auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            if (!dialog || !dialog->inherits(c.dialogClass))
                return;
            watch.stop();
            shown = true;
            auto* model = dialog->findChild<QFileSystemModel*>();
            if (auto* files = qobject_cast<QFileDialog*>(dialog)) {
                files->setViewMode(QFileDialog::Detail);
                files->setNameFilter(u"*"_s);
                files->setDirectory(folder);
            }
            listed =
                model && processUntil(
                             [&] {
                                 return std::all_of(dbFiles.cbegin(), dbFiles.cend(), [&](const QString& f) {
                                     const QModelIndex row = model->index(f);
                                     return row.isValid() && !model->type(row).isEmpty();
                                 });
                             },
                             30'000);
            // Icons, types and the details view are fetched by then; a little more for
            // anything that follows them.
            processFor(300);
            whileOpen = ownLocks(dbFiles);
            dialog->reject();
        });
        watch.start(20);
        // The statement's buttons read first and open their dialog when the read is shown.
        ASSERT_TRUE(processUntil([&] { return closed && shown && !QApplication::activeModalWidget(); }))
            << "the dialog did not close";
        EXPECT_TRUE(shown);
        EXPECT_TRUE(listed) << "the dialog did not list hotel.db with its type";
        EXPECT_EQ(whileOpen, locks);
        EXPECT_EQ(ownLocks(dbFiles), locks);
    }

    // Another program on the database finds the window connected and leaves its WAL alone.
    const ProcessRun other = runBinary(folder, {u"init-db"_s, u"--db"_s, db->url()}, 60'000);
    EXPECT_TRUE(other.finished && other.exitCode == 0) << other.err.toStdString();
    EXPECT_TRUE(QFile::exists(dbFiles[1]));
    EXPECT_FALSE(holdsDeletedFile(u"hotel.db-wal"_s));

    // The window's next read, then its close: every call it saved is in the database.
    appendCalls(callsPath(), {u"8103"_s}, 10);
    frame.sheet()->sheet().timer();
    EXPECT_EQ(committed(u"SELECT count(*) FROM h_frt_tel"_s), QStringList{u"3"_s});
    frame.close();
    db->connection().disconnect();
    EXPECT_EQ(committed(u"SELECT trim(telno) FROM h_frt_tel ORDER BY telno"_s),
              (QStringList{u"8101"_s, u"8102"_s, u"8103"_s}));
    EXPECT_EQ(committed(u"PRAGMA integrity_check"_s), QStringList{u"ok"_s});
}

HOTELTEL_INSTANTIATE_DB(WindowDialogLocks);

// ---------------------------------------------------------------------------------------
// A warning the clerk leaves unanswered holds nothing: the read that raised it has ended
// its unit of work before the box shows.

using WindowNoticeLocks = WindowLocksTest;

QList<QMessageBox*> shownBoxes(const QWidget& frame, const QString& part)
{
    QList<QMessageBox*> boxes;
    for (QMessageBox* box : frame.findChildren<QMessageBox*>())
        if (box->isVisible() && box->text().contains(part))
            boxes << box;
    return boxes;
}

TEST_P(WindowNoticeLocks, UnansweredWarningLetsAnotherImporterAndWriterWork)
{
    QTemporaryDir work;
    ASSERT_TRUE(work.isValid());
    enter(work.path());
    // The window's file is over its size limit: each read warns, from inside its unit.
    writeIni(work.path(), u"TELFILENAME=%1\r\nTELmaxsize=100\r\n"_s.arg(callsPath()));
    appendCalls(callsPath(), {u"8101"_s, u"8102"_s, u"8103"_s}, 0);
    // A second importer with its own file; a lock wait of a second fails it if it is kept out.
    const QString otherCalls = m_other.filePath(u"calls.txt"_s);
    writeIni(m_other.path(),
             u"TELFILENAME=%1\r\nTELimportwait=1\r\nTELdblockwait=1\r\nTELmaxsize=0\r\n"_s.arg(otherCalls));
    appendCalls(otherCalls, {u"8201"_s, u"8202"_s}, 30);

    MainFrame frame(db->connection());
    frame.sheet()->confirm = [](const QString&, const QString&) { return true; };
    frame.show();
    const QString limit = u"达到上限"_s;
    bool others = false;
    std::optional<ProcessRun> importer;
    int written = Connection::Error;
    QString writeError;
    bool unitOpenWithBox = true;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, &frame, [&] {
        if (shownBoxes(frame, limit).isEmpty())
            return;
        watch.stop();
        unitOpenWithBox = db->connection().inTransaction();
        importer = runBinary(m_other.path(), {u"service"_s, u"--once"_s, u"--db"_s, db->url()}, 60'000);
        Connection writer(u"plain_writer"_s);
        writer.setTimeouts({10, 10, 1});
        if (writer.connect(db->url())) {
            written = writer.execute(u"INSERT INTO fcount (acno, room, checkout) VALUES (?, ?, ?)"_s,
                                     {u"A9001"_s, u"8101"_s, u"0"_s});
            if (written == Connection::Ok)
                written = writer.commit();
        }
        writeError = writer.errorText();
        others = true;
        // A box shown under the lock (the fault this test is about) is answered so that the
        // read it stopped can return and the test end.
        if (db->connection().inTransaction())
            for (QMessageBox* box : shownBoxes(frame, limit))
                box->accept();
    });
    watch.start(20);
    QTimer::singleShot(0, &frame, [&] {
        frame.sheet()->ue_start();
        frame.sheet()->sheet().timer();
    });
    ASSERT_TRUE(processUntil([&] { return others; })) << "no warning was shown";

    ASSERT_TRUE(importer.has_value());
    EXPECT_TRUE(importer->finished) << "the second importer did not finish: " << importer->err.toStdString();
    EXPECT_EQ(importer->exitCode, 0) << importer->err.toStdString();
    EXPECT_EQ(committed(u"SELECT trim(telno) FROM h_frt_tel ORDER BY telno"_s),
              (QStringList{u"8201"_s, u"8202"_s}));
    EXPECT_EQ(written, Connection::Ok) << writeError.toStdString();
    EXPECT_EQ(committed(u"SELECT acno FROM fcount"_s), QStringList{u"A9001"_s});
    // A box that waits inside the read would wait for the clerk again below.
    ASSERT_FALSE(unitOpenWithBox) << "the warning was shown while the read held its unit of work";

    // Still unanswered, the same warning from the next read is not stacked on it.
    frame.sheet()->ue_start();
    frame.sheet()->ue_start();
    frame.sheet()->sheet().timer();
    processFor(300);
    EXPECT_EQ(shownBoxes(frame, limit).size(), 1);
    for (QMessageBox* box : shownBoxes(frame, limit))
        box->accept();
    frame.close();
}

// A posting that finds the expense code wrong for each of its calls says so once.
TEST_P(WindowNoticeLocks, PostingSaysAWrongExpenseCodeOnce)
{
    QTemporaryDir work;
    ASSERT_TRUE(work.isValid());
    enter(work.path());
    db->exec(u"UPDATE sys_parameter SET value = 'GONE' WHERE name = 'qtxf_telcode'"_s);
    for (const QString& room : {u"8101"_s, u"8102"_s, u"8103"_s}) {
        db->exec(u"INSERT INTO fcount (room, checkout, acno) VALUES ('%1', '0', 'A%1')"_s.arg(room));
        db->exec(u"INSERT INTO frt_roomtel (roomno, telno, lasttelno, acnotime)"
                 " VALUES ('%1', '%1', '', '2024-01-01 00:00:00')"_s.arg(room));
    }
    writeIni(work.path(), u"TELFILENAME=%1\r\n"_s.arg(callsPath()));
    appendCalls(callsPath(), {u"8101"_s, u"8102"_s, u"8103"_s}, 0);

    MainFrame frame(db->connection());
    frame.sheet()->confirm = [](const QString&, const QString&) { return true; };
    frame.show();
    frame.sheet()->ue_start();
    frame.sheet()->sheet().timer();
    // The read's own word on the code is up, unanswered, when the posting says it again.
    processFor(300);
    ASSERT_EQ(shownBoxes(frame, u"代码错误"_s).size(), 1);
    frame.sheet()->of_inserttel();
    processFor(300);
    const QList<QMessageBox*> boxes = shownBoxes(frame, u"代码错误"_s);
    EXPECT_EQ(boxes.size(), 1);
    for (QMessageBox* box : boxes)
        box->accept();
    frame.close();
}

HOTELTEL_INSTANTIATE_DB(WindowNoticeLocks);

} // namespace
