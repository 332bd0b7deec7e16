/*
 * Hands work to a CycleWorker on a thread of its own as queued calls, and applies the signals it
 * sends back to the window's sheet. The constructor starts the thread and queues the worker's open
 * before other work. A command sent through queueCommand() leaves one entry in m_whenEnded, and
 * each commandFinished of the worker takes the front one off, so the two sides must stay one to
 * one. stop() closes the worker, ends the thread and then ends whatever is still pending.
 */
#include "BackgroundCycle.h"

#include "CycleWorker.h"
#include "TelSheet.h"
#include "host/Notice.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <atomic>
#include <utility>

namespace
{
// Milliseconds of wall-clock time from a fixed day, whatever the time zones' rules.
qint64 wallClockMs(const QDate& date, qint64 msOfDay)
{
    // Crossing midnight needs no special case: from 23:59:59 to 00:00:01 the time of day falls by
    // 86'398'000 while the day adds 86'400'000, which leaves 2000.
    return date.toJulianDay() * 86'400'000LL + msOfDay;
}

qint64 wallClockMs(const DateTime& t)
{
    return wallClockMs(t.date(), t.time().micros() / 1000);
}

qint64 localWallClockMs(qint64 msecsSinceEpoch)
{
    // Both clocks are taken as the digits they show, so a server in another time zone gives an
    // offset that includes the zones' difference.
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(msecsSinceEpoch);
    return wallClockMs(local.date(), local.time().msecsSinceStartOfDay());
}

DateTimeV fromWallClockMs(qint64 ms)
{
    const qint64 msOfDay = ms % 86'400'000LL;
    const std::optional<TimeOfDay> time =
        TimeOfDay::fromHms(int(msOfDay / 3'600'000), int(msOfDay / 60'000 % 60), int(msOfDay / 1000 % 60),
                           int(msOfDay % 1000) * 1000);
    if (!time)
        return std::nullopt;
    return DateTime(QDate::fromJulianDay(ms / 86'400'000LL), *time);
}

QString workerConnectionName()
{
    static std::atomic<int> next{0};
    return QStringLiteral("sqlca-cycle-%1").arg(++next);
}
} // namespace

BackgroundCycle::BackgroundCycle(TelSheet& shown, Notice& notice, bool loadsGrids, QObject* parent)
    : QObject(parent), m_shown(shown), m_notice(notice)
{
    // A queued signal carries copies of its arguments to the other thread, which needs their types
    // registered.
    qRegisterMetaType<SheetState::Field>();
    qRegisterMetaType<std::shared_ptr<const CycleSnapshot>>();
    m_worker =
        new CycleWorker(shown.connection().url(), shown.connection().timeouts(), workerConnectionName());
    // The worker was given no parent, because Qt does not move an object that has one to another
    // thread.
    m_worker->moveToThread(&m_thread);
    connect(&m_thread, &QThread::finished, m_worker, &QObject::deleteLater);
    SheetState& state = shown.state();
    connect(m_worker, &CycleWorker::textChanged, this,
            [&state](SheetState::Field field, const QString& text) { state.setText(field, text); });
    connect(m_worker, &CycleWorker::runningChanged, this,
            [&state](bool running) { state.setImporting(running); });
    connect(m_worker, &CycleWorker::fileMissingChanged, this,
            [&shown](bool missing) { shown.cycle().showFileMissing(missing); });
    connect(m_worker, &CycleWorker::silenceChanged, &shown, &TelSheet::silenceChanged);
    connect(m_worker, &CycleWorker::noticeRaised, this,
            [this](const QString& title, const QString& text, const QString& details) {
                m_notice.show(title, text, details);
            });
    connect(m_worker, &CycleWorker::resultsReady, this, &BackgroundCycle::show);
    connect(m_worker, &CycleWorker::serverTimeRead, this, [this](const QString& server, qint64 localMs) {
        if (const std::optional<DateTime> serverNow = DateTime::parse(server))
            m_serverAheadMs = wallClockMs(*serverNow) - localWallClockMs(localMs);
        // Set even when the reading was empty, and before the waiting calls run, or
        // withServerTime() would put them back in the list.
        m_serverTimeRead = true;
        for (const auto& use : std::exchange(m_waitingForServerTime, {}))
            withServerTime(use);
    });
    connect(m_worker, &CycleWorker::commandFinished, this, &BackgroundCycle::commandEnded);
    connect(&shown, &TelSheet::mappingSaved, this, &BackgroundCycle::mappingSaved);
    connect(&state, &SheetState::textChanged, this, [this](SheetState::Field field, const QString& text) {
        if (field == SheetState::Field::FileName)
            queue([text](CycleWorker& worker) { worker.setFileName(text); });
    });
    m_thread.setObjectName(QStringLiteral("import cycle"));
    m_thread.start();
    const QString file = state.text(SheetState::Field::FileName);
    const QString readTime = state.text(SheetState::Field::RecordedFileTime);
    const QString counter = state.text(SheetState::Field::ReadCount);
    // Only an open that reports its grids sends commandFinished, so only that one may be counted
    // as a command.
    if (loadsGrids)
        queueCommand(
            [file, readTime, counter](CycleWorker& worker) { worker.open(file, readTime, counter, true); });
    else
        queue([file, readTime, counter](CycleWorker& worker) { worker.open(file, readTime, counter); });
}

BackgroundCycle::~BackgroundCycle()
{
    stop();
}

void BackgroundCycle::queue(std::function<void(CycleWorker&)> command)
{
    if (!m_thread.isRunning())
        return;
    CycleWorker* worker = m_worker;
    QMetaObject::invokeMethod(
        worker, [worker, command = std::move(command)] { command(*worker); }, Qt::QueuedConnection);
}

void BackgroundCycle::queueCommand(std::function<void(CycleWorker&)> command, std::function<void()> whenEnded)
{
    if (!m_thread.isRunning())
        return;
    // Counted before it is posted. Three commands queued together give one busyChanged(true) and,
    // after the third ends, one busyChanged(false).
    m_whenEnded.push_back(std::move(whenEnded));
    if (m_pending++ == 0)
        emit busyChanged(true);
    queue(std::move(command));
}

void BackgroundCycle::ue_start()
{
    queueCommand([](CycleWorker& worker) { worker.ue_start(); });
}

void BackgroundCycle::of_inserttel()
{
    queueCommand([](CycleWorker& worker) { worker.of_inserttel(); });
}

void BackgroundCycle::repost(const QStringList& ids, std::function<void()> whenEnded)
{
    queueCommand([ids](CycleWorker& worker) { worker.repost(ids); }, std::move(whenEnded));
}

void BackgroundCycle::saveMapping()
{
    // The thread is checked here too: queueCommand() would drop the callback, and m_mappingSaves
    // would stay at 1 and refuse every later save.
    if (!m_thread.isRunning() || m_mappingSaves > 0)
        return;
    ++m_mappingSaves;
    emit mappingSaveChanged(true);
    queueCommand(
        [edits = m_shown.state().roomPhones.edits()](CycleWorker& worker) { worker.saveMapping(edits); },
        [this] {
            --m_mappingSaves;
            emit mappingSaveChanged(false);
        });
}

void BackgroundCycle::mappingSaved()
{
    const int generation = ++m_mappingGeneration;
    queue([generation](CycleWorker& worker) { worker.followMapping(generation); });
}

void BackgroundCycle::commandEnded()
{
    if (m_pending == 0)
        return;
    // Taken off the queue before it runs, since the callback may itself queue a command.
    std::function<void()> whenEnded = std::move(m_whenEnded.front());
    m_whenEnded.pop_front();
    if (--m_pending == 0)
        emit busyChanged(false);
    if (whenEnded)
        whenEnded();
}

void BackgroundCycle::show(const std::shared_ptr<const CycleSnapshot>& results)
{
    ++m_results;
    // With m_mappingGeneration at 2, a copy marked 1 was taken before the worker followed the last
    // save, so its plain mapping rows are left out.
    m_shown.showResults(*results, results->mappingGeneration >= m_mappingGeneration);
}

void BackgroundCycle::stop()
{
    if (!m_thread.isRunning())
        return;
    CycleWorker* worker = m_worker;
    // The close runs on the worker's own thread, after the commands posted before it, while this
    // thread waits; called from the worker's thread it would deadlock.
    QMetaObject::invokeMethod(
        worker, [worker] { worker->close(); }, Qt::BlockingQueuedConnection);
    m_thread.quit();
    // From here queueCommand() refuses new work, so the callbacks run below cannot make the list
    // longer.
    m_thread.wait();
    // What the worker said before it closed (the last file times, results) is shown still.
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    // Commands the worker never took (it could not connect) end here.
    while (m_pending > 0)
        commandEnded();
}

void BackgroundCycle::withServerTime(std::function<void(const DateTimeV&)> use)
{
    if (!m_serverTimeRead && m_thread.isRunning()) {
        m_waitingForServerTime.push_back(std::move(use));
        return;
    }
    // Reached without a reading when the thread was stopped first; the caller then gets none
    // instead of waiting for ever.
    if (!m_serverAheadMs) {
        use(std::nullopt);
        return;
    }
    // With the server 5000 ms ahead, 14:00:00 on this computer gives 14:00:05.
    use(fromWallClockMs(localWallClockMs(QDateTime::currentMSecsSinceEpoch()) + *m_serverAheadMs));
}

bool BackgroundCycle::spinUntil(const std::function<bool()>& done, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    // Wakes the wait for events now and then, so that the deadline is looked at.
    QTimer wake;
    wake.start(20);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return done();
}

bool BackgroundCycle::waitForCommands(int timeoutMs)
{
    return spinUntil([this] { return m_pending == 0; }, timeoutMs);
}

bool BackgroundCycle::waitForServerTime(int timeoutMs)
{
    // A stopped thread ends the wait as well, so true does not mean that the clock is known.
    return spinUntil([this] { return m_serverTimeRead || !m_thread.isRunning(); }, timeoutMs);
}

bool BackgroundCycle::waitForResults(int count, int timeoutMs)
{
    // Results shown before the call do not count: with 3 so far and `count` 2 the wait is for the
    // fifth.
    const int target = m_results + count;
    return spinUntil([this, target] { return m_results >= target; }, timeoutMs);
}
