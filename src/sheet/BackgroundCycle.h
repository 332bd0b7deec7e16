#pragma once

#include "CycleSnapshot.h"

#include <QObject>
#include <QThread>
#include <QTimer>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class CycleWorker;
class Notice;
class Connection;
class TelSheet;

// Runs the import cycle and the postings of a sheet on a thread and a connection of their
// own, and shows their results on the sheet, which is the window's: the window's thread
// never waits for the database while a read or a posting runs. Commands are queued to the
// worker in the order given; their results come back as they end.
class BackgroundCycle : public QObject
{
    Q_OBJECT
  public:
    // The worker connects to the database of the sheet's connection, with its bounds. With
    // `loadsGrids` the sheet's grids are shown as the worker retrieved them, once it has
    // connected (the sheet did not retrieve them itself).
    BackgroundCycle(TelSheet& shown, Notice& notice, bool loadsGrids = false, QObject* parent = nullptr);
    ~BackgroundCycle() override;

    void ue_start();
    void of_inserttel();
    // `whenEnded` runs on this thread once the posting's results are shown.
    void repost(const QStringList& ids, std::function<void()> whenEnded = {});
    // Saves the mapping's rows and changes as the sheet holds them now; the grid takes the
    // outcome when it comes back. Another save is refused until then.
    void saveMapping();
    bool mappingSavePending() const { return m_mappingSaves > 0; }
    // The window saved the mapping itself: copies the worker took before it followed the
    // save would bring back deleted rows and take away new ones, so they are not shown.
    void mappingSaved();
    // Lets the current unit of work end, then stops the cycle and closes its connection.
    void stop();
    bool isStopped() const { return !m_thread.isRunning(); }
    // Commands queued and not ended yet.
    int commandsPending() const { return m_pending; }
    // Spins the event loop until every queued command has ended, or the time is up; false
    // then. For callers that need a command's outcome before they go on.
    bool waitForCommands(int timeoutMs);
    // The server's clock now, from the worker's reading of it and this computer's clock:
    // `use` runs at once when it is known, else once the worker has read it (with none
    // when it could not).
    void withServerTime(std::function<void(const DateTimeV& serverNow)> use);
    // Spins the event loop until the worker has read the server's clock (or could not).
    bool waitForServerTime(int timeoutMs);
    // Spins the event loop until the worker has reported `count` more results.
    bool waitForResults(int count, int timeoutMs);

  signals:
    void busyChanged(bool busy);
    // A mapping save was queued (true) or its outcome is shown (false).
    void mappingSaveChanged(bool pending);

  private:
    static bool spinUntil(const std::function<bool()>& done, int timeoutMs);
    void queue(std::function<void(CycleWorker&)> command);
    // A command that reports its end; `whenEnded` runs then.
    void queueCommand(std::function<void(CycleWorker&)> command, std::function<void()> whenEnded = {});
    void commandEnded();
    void show(const std::shared_ptr<const CycleSnapshot>& results);

    TelSheet& m_shown;
    Notice& m_notice;
    QThread m_thread;
    CycleWorker* m_worker = nullptr;
    int m_pending = 0;
    // One per command queued and not ended, in the order the worker runs them.
    std::deque<std::function<void()>> m_whenEnded;
    int m_mappingSaves = 0;
    int m_results = 0;
    int m_mappingGeneration = 0;
    // How far the server's clock is ahead of this computer's, once the worker read it.
    std::optional<qint64> m_serverAheadMs;
    bool m_serverTimeRead = false;
    std::vector<std::function<void(const DateTimeV&)>> m_waitingForServerTime;
};
