#include "Service.h"

#include "StopSignals.h"
#include "StreamNotice.h"
#include "SystemdNotifier.h"
#include "database/Connection.h"
#include "database/ConnectionUrl.h"
#include "sheet/TelSheet.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QStringList>
#include <QTimer>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <pwd.h>
#include <unistd.h>

namespace
{
void printLine(const QString& text)
{
    std::printf("%s\n", text.toUtf8().constData());
    std::fflush(stdout);
}

QString counted(qint64 n, const QString& singular, const QString& plural)
{
    return QStringLiteral("%1 %2").arg(n).arg(n == 1 ? singular : plural);
}

void reportRead(TelSheet& sheet)
{
    const ReadStats& r = sheet.cycle().lastRead();
    const int save = sheet.cycle().lastSaveResult();
    const QString file = sheet.state().text(SheetState::Field::FileName);
    if (r.busy) {
        printLine(QStringLiteral("read %1: another workstation is importing into this database; "
                                 "trying again at the next tick")
                      .arg(file));
        return;
    }
    QString outcome = save == -1 ? QStringLiteral("history NOT saved (read again at the next tick): ") +
                                       sheet.cycle().lastError()
                      : save == 1 && r.added > 0 ? QStringLiteral("history saved")
                                                 : QStringLiteral("nothing new to save");
    if (r.tooLarge)
        outcome =
            QStringLiteral("NOT read: the file is %1 bytes, at or over TELmaxsize, and had to be read from "
                           "its start; raise TELmaxsize in tavro.ini (0: no limit)")
                .arg(r.size);
    if (r.heldBack)
        outcome += QStringLiteral("; the last line is still being written, read at the next tick");
    if (!r.setAside.isEmpty())
        outcome += QStringLiteral("; %1 not stored, named above")
                       .arg(counted(r.setAside.size(), QStringLiteral("call"), QStringLiteral("calls")));
    if (r.earlierLost)
        outcome += QStringLiteral("; the file read before was replaced and is not in its folder any more: "
                                  "calls written to it after the last read may be missing");
    if (!r.earlierFile.isEmpty())
        printLine(QStringLiteral("read the earlier file %1 from byte %2 to its end first: it was rotated or "
                                 "replaced")
                      .arg(r.earlierFile)
                      .arg(r.earlierFrom));
    printLine(QStringLiteral("read %1 from byte %2: %3, %4, %5 new, %6 already stored; %7")
                  .arg(file)
                  .arg(r.from)
                  .arg(counted(r.lines, QStringLiteral("line"), QStringLiteral("lines")),
                       counted(r.calls, QStringLiteral("call"), QStringLiteral("calls")))
                  .arg(r.added)
                  .arg(r.skipped)
                  .arg(outcome));
}

QString userName()
{
    const passwd* entry = getpwuid(geteuid());
    return entry ? QString::fromLocal8Bit(entry->pw_name) : QString::number(geteuid());
}

QString unwritableText(const QFileInfo& info, const QString& what)
{
    return QStringLiteral("%1 %2 (owner %3) cannot be written by the user %4 that runs the service; "
                          "give it to that user, e.g. chown %4 %5")
        .arg(what, info.absoluteFilePath(), info.owner(), userName(), info.absoluteFilePath());
}

// The SQLite database's file; none for a database server, which says itself what it refuses.
std::optional<QFileInfo> sqliteFile(const Connection& connection)
{
    QString error;
    const std::optional<ConnectionUrl> url = ConnectionUrl::parse(connection.displayUrl(), &error);
    if (!url || url->engine != Engine::SQLite)
        return std::nullopt;
    return QFileInfo(url->path);
}

// Why the service cannot write its SQLite database, from the permissions alone (the file is
// not opened: only SQLite opens it): the file, and its folder, where SQLite writes its
// journal beside it. Empty when it can, and for a database server.
QString databaseUnwritableText(const Connection& connection)
{
    const std::optional<QFileInfo> sqlite = sqliteFile(connection);
    if (!sqlite)
        return {};
    const QFileInfo& file = *sqlite;
    if (file.exists() && !file.isWritable())
        return unwritableText(file, QStringLiteral("the database file"));
    const QFileInfo folder(file.absolutePath());
    if (!folder.isWritable())
        return unwritableText(folder, QStringLiteral("the database's folder"));
    return {};
}

// The settings are written back when the service stops; a file it cannot write loses them
// without a word at that point, so it is said at the start.
void warnIfSettingsUnwritable(Notice& notice)
{
    const QFileInfo settings(QStringLiteral("tavro.ini"));
    if (settings.exists() && !settings.isWritable())
        notice.show(warningTitle(), unwritableText(settings, QStringLiteral("the settings file")) +
                                        QStringLiteral("; the settings will not be written back"));
}

// The system itself refused SQLite's write to a file it holds open, where the permissions,
// checked only when a file is opened, still allow it: the file system turned read-only (as
// the kernel does on disk errors) or a file was made immutable. A full disk is not among
// these: space can come back.
QString writeRefusedText(const Connection& connection)
{
    const int error = connection.fileErrorSinceCommit();
    const std::optional<QFileInfo> file = sqliteFile(connection);
    if (!file || (error != EROFS && error != EPERM && error != EACCES))
        return {};
    return QStringLiteral("the database file %1 cannot be written by the user %2 that runs the service: %3")
        .arg(file->absoluteFilePath(), userName(), qt_error_string(error));
}

// Queued: the first read runs before the event loop, where an exit would go unheard.
void stopService(int exitCode)
{
    QTimer::singleShot(0, QCoreApplication::instance(), [exitCode] { QCoreApplication::exit(exitCode); });
}

// A read that could not be saved while the connection stands, and the database cannot be
// written at all: every further tick would read and throw away again.
void stopIfDatabaseUnwritable(TelSheet& sheet, Connection& connection, Notice& notice)
{
    if (sheet.cycle().lastSaveResult() != -1 || connection.isConnectionLost())
        return;
    QString unwritable = databaseUnwritableText(connection);
    if (unwritable.isEmpty())
        unwritable = writeRefusedText(connection);
    if (!unwritable.isEmpty()) {
        notice.show(warningTitle(), unwritable + QStringLiteral("; stopping"));
        stopService(Service::DatabaseFailure);
    }
}

// For hotel IT's log, beside the clerk's words the sheet gives.
bool reportIfDatabaseFileReplaced(const Connection& connection, Notice& notice)
{
    if (!connection.isFileReplaced())
        return false;
    notice.show(
        warningTitle(),
        QStringLiteral("the database file %1 was removed or replaced by another file (a backup restored, "
                       "the file renamed or deleted) while the service ran; stopping, so that nothing is "
                       "written into the file it had open. The calls not imported stay in the "
                       "call-record file: start the service again to import them into the file now at "
                       "that path")
            .arg(connection.databaseFile()));
    return true;
}

// --once has no later tick to try again at: it waits for the other importer, up to a bound.
void readOnce(TelSheet& sheet)
{
    constexpr qint64 MaxWaitMs = 120'000;
    QElapsedTimer waited;
    waited.start();
    do {
        sheet.state().firstReadPending = true;
        sheet.timer();
    } while (sheet.cycle().lastRead().busy && waited.elapsed() < MaxWaitMs);
}

void reportPosting(TelSheet& sheet)
{
    const PostingStats& p = sheet.lastPosting();
    QStringList reasons;
    for (auto it = p.notChargedReasons.cbegin(); it != p.notChargedReasons.cend(); ++it)
        reasons << QStringLiteral("%1 %2").arg(it.key()).arg(it.value());
    const QString notCharged =
        reasons.isEmpty()
            ? QString::number(p.notCharged)
            : QStringLiteral("%1 (%2)").arg(p.notCharged).arg(reasons.join(QStringLiteral(", ")));
    printLine(
        QStringLiteral("posting: posted %1, not charged %2, waiting %3 (%4 of them from earlier runs); %5")
            .arg(p.posted)
            .arg(notCharged)
            .arg(p.failed)
            .arg(p.earlier)
            .arg(sheet.pendingReport()));
}
} // namespace

int Service::run(const Options& options)
{
    StreamNotice notice;
    TelSheet sheet(m_connection, notice);
    sheet.setGridsShown(false);
    sheet.constructControls();
    if (options.post)
        sheet.setAutoPost(true);
    bool stopping = false;
    // The file may be found replaced by the read or by the posting after it.
    const auto stopIfDatabaseFileReplaced = [&] {
        if (stopping)
            return true;
        if (options.once || !reportIfDatabaseFileReplaced(m_connection, notice))
            return false;
        stopping = true;
        stopService(DatabaseFailure);
        return true;
    };
    QObject::connect(&sheet, &TelSheet::readFinished, &sheet, [&] {
        reportRead(sheet);
        if (!options.once && !stopIfDatabaseFileReplaced())
            stopIfDatabaseUnwritable(sheet, m_connection, notice);
    });
    QObject::connect(&sheet, &TelSheet::postingFinished, &sheet, [&] {
        reportPosting(sheet);
        stopIfDatabaseFileReplaced();
    });
    QObject::connect(&sheet, &TelSheet::silenceChanged, &sheet, [&](bool silent, const QString& text) {
        notice.show(silent ? warningTitle() : noticeTitle(), text);
    });

    const QString file = sheet.state().text(SheetState::Field::FileName);
    if (!QFileInfo(file).isFile()) {
        sheet.ue_start(); // reports the missing file as the window does
        return FileMissing;
    }
    if (const QString notReady = sheet.cycle().databaseNotReadyText(); !notReady.isEmpty()) {
        notice.show(warningTitle(), notReady);
        return DatabaseFailure;
    }
    if (const QString unwritable = databaseUnwritableText(m_connection); !unwritable.isEmpty()) {
        notice.show(warningTitle(), unwritable);
        return DatabaseFailure;
    }
    warnIfSettingsUnwritable(notice);
    if (options.once) {
        readOnce(sheet);
        sheet.destructControls();
        if (reportIfDatabaseFileReplaced(m_connection, notice))
            return DatabaseFailure;
        const ImportCycle& cycle = sheet.cycle();
        if (cycle.lastSaveResult() == -1 || cycle.lastRead().busy)
            return DatabaseFailure;
        if (cycle.lastRead().tooLarge)
            return FileNotRead;
        return options.post && sheet.lastPosting().failed > 0 ? PostingFailed : Ran;
    }

    sheet.ue_start();
    if (!sheet.cycle().isRunning())
        return SettingRefused; // the notice said why
    const QString watching =
        QStringLiteral("watching %1 every %2 s").arg(file).arg(sheet.state().refreshSeconds);
    printLine(SystemdNotifier::underServiceManager() ? watching
                                                     : watching + QStringLiteral(" (stop with Ctrl+C)"));
    const StopSignals stopSignals(0);
    SystemdNotifier notifier;
    notifier.ready(watching);
    QObject::connect(&sheet, &TelSheet::readFinished, &notifier, [&] {
        const ReadStats& r = sheet.cycle().lastRead();
        notifier.status(QStringLiteral("last read %1 from byte %2 at %3: %4 new")
                            .arg(file)
                            .arg(r.from)
                            .arg(QDateTime::currentDateTime().toString(Qt::ISODate))
                            .arg(r.added));
    });
    // The first read happens at once rather than after a whole interval.
    sheet.timer();
    const int exitCode = QCoreApplication::exec();
    notifier.stopping();
    sheet.cycle().importTimer.stop();
    sheet.destructControls();
    printLine(QStringLiteral("stopped"));
    return exitCode;
}
