/*
 * Runs the call-record import without a window, either for one read or until SIGINT or SIGTERM. A
 * TelSheet does the work on its SheetState, and its readFinished and postingFinished signals lead
 * to the two report functions, which print a line each on standard output. Both signals are
 * connected before timer() is first called, so that the first read is reported too.
 */
#include "Service.h"

#include "StreamNotice.h"
#include "TelSheet.h"
#include "database/Sqlca.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QSocketNotifier>
#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

namespace
{
int signalPipe[2] = {-1, -1};

// A signal handler may call only async-signal-safe functions, and write() is one. The byte wakes
// the notifier in run(), which quits the event loop from ordinary code.
void onSignal(int)
{
    const char c = 1;
    [[maybe_unused]] const auto n = ::write(signalPipe[1], &c, 1);
}

void printLine(const QString& text)
{
    std::printf("%s\n", text.toUtf8().constData());
    // Standard output is buffered in blocks when it goes to a pipe or a file; without the flush
    // the lines would show up late.
    std::fflush(stdout);
}

void reportRead(TelSheet& sheet)
{
    const ReadStats& r = sheet.cycle().lastRead();
    const int save = sheet.cycle().lastSaveResult();
    printLine(QStringLiteral("read %1: %2 lines, %3 calls, %4 new, %5 already stored; history %6")
                  .arg(sheet.state().text(SheetState::Field::sle_filename))
                  .arg(r.lines)
                  .arg(r.calls)
                  .arg(r.added)
                  .arg(r.skipped)
                  .arg(save == 1   ? QStringLiteral("saved")
                       : save == 0 ? QStringLiteral("not read")
                                   : QStringLiteral("NOT saved: ") + sheet.sqlca().sqlerrtext()));
}

void reportPosting(TelSheet& sheet)
{
    const PostingStats& p = sheet.lastPosting();
    printLine(QStringLiteral("posting: %1 posted, %2 skipped, %3 failed (%4 from earlier runs); %5")
                  .arg(p.posted)
                  .arg(p.skipped)
                  .arg(p.failed)
                  .arg(p.earlier)
                  .arg(sheet.pendingReport()));
}
} // namespace

int Service::run(const Options& options)
{
    StreamNotice notice;
    TelSheet sheet(m_sqlca, notice);
    sheet.constructControls();
    if (options.post)
        sheet.setAutoPost(true);
    QObject::connect(&sheet, &TelSheet::readFinished, &sheet, [&sheet] { reportRead(sheet); });
    QObject::connect(&sheet, &TelSheet::postingFinished, &sheet, [&sheet] { reportPosting(sheet); });

    const QString file = sheet.state().text(SheetState::Field::sle_filename);
    if (!QFileInfo(file).isFile()) {
        sheet.ue_start(); // reports the missing file as the window does
        return FileMissing;
    }
    if (options.once) {
        sheet.state().lb_isfirstread = true;
        sheet.timer();
        sheet.destructControls();
        // Only a save result of -1 becomes DatabaseFailure; 0, reported as "not read", still ends
        // as Ran.
        return sheet.cycle().lastSaveResult() == -1 ? DatabaseFailure : Ran;
    }

    sheet.ue_start();
    printLine(
        QStringLiteral("watching %1 every %2 s (stop with Ctrl+C)").arg(file).arg(sheet.state().li_reftime));
    ::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe);
    QSocketNotifier stop(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&stop, &QSocketNotifier::activated, &sheet, [] { QCoreApplication::quit(); });
    // The handlers go in after the socket pair is made, because onSignal writes to its second end.
    // A signal during the first read leaves its byte waiting there until the event loop looks at
    // the notifier.
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    // The first read happens at once rather than after a whole interval.
    sheet.timer();
    QCoreApplication::exec();
    sheet.cycle().timing_1.stop();
    sheet.destructControls();
    printLine(QStringLiteral("stopped"));
    return Ran;
}
