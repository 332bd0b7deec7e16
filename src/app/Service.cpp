#include "Service.h"

#include "StopSignals.h"
#include "StreamNotice.h"
#include "database/Sqlca.h"
#include "sheet/TelSheet.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <cstdio>

namespace
{
void printLine(const QString& text)
{
    std::printf("%s\n", text.toUtf8().constData());
    std::fflush(stdout);
}

void reportRead(TelSheet& sheet)
{
    const ReadStats& r = sheet.cycle().lastRead();
    const int save = sheet.cycle().lastSaveResult();
    const QString file = sheet.state().text(SheetState::Field::sle_filename);
    if (r.busy) {
        printLine(QStringLiteral("read %1: another workstation is importing into this database; "
                                 "trying again at the next tick")
                      .arg(file));
        return;
    }
    QString outcome =
        save == 1   ? QStringLiteral("saved")
        : save == 0 ? QStringLiteral("not read")
                    : QStringLiteral("NOT saved (read again at the next tick): ") + sheet.cycle().lastError();
    if (r.heldBack)
        outcome += QStringLiteral("; the last line is still being written, read at the next tick");
    printLine(
        QStringLiteral("read %1 from byte %2: %3 lines, %4 calls, %5 new, %6 already stored; history %7")
            .arg(file)
            .arg(r.from)
            .arg(r.lines)
            .arg(r.calls)
            .arg(r.added)
            .arg(r.skipped)
            .arg(outcome));
}

// --once has no later tick to try again at: it waits for the other importer, up to a bound.
void readOnce(TelSheet& sheet)
{
    constexpr qint64 MaxWaitMs = 120'000;
    QElapsedTimer waited;
    waited.start();
    do {
        sheet.state().lb_isfirstread = true;
        sheet.timer();
    } while (sheet.cycle().lastRead().busy && waited.elapsed() < MaxWaitMs);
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
    if (const QString notReady = sheet.cycle().databaseNotReadyText(); !notReady.isEmpty()) {
        notice.show(warningTitle(), notReady);
        return DatabaseFailure;
    }
    if (options.once) {
        readOnce(sheet);
        sheet.destructControls();
        const ImportCycle& cycle = sheet.cycle();
        return cycle.lastSaveResult() == -1 || cycle.lastRead().busy ? DatabaseFailure : Ran;
    }

    sheet.ue_start();
    printLine(
        QStringLiteral("watching %1 every %2 s (stop with Ctrl+C)").arg(file).arg(sheet.state().li_reftime));
    const StopSignals stopSignals(0);
    // The first read happens at once rather than after a whole interval.
    sheet.timer();
    QCoreApplication::exec();
    sheet.cycle().timing_1.stop();
    sheet.destructControls();
    printLine(QStringLiteral("stopped"));
    return Ran;
}
