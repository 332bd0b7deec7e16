#pragma once

#include "database/Connection.h"

#include <QObject>
#include <functional>
#include <memory>

class QThread;
class BackgroundReaderWorker;

// Runs a dialog's reads on a thread and a connection of their own, one after another in the
// order asked, and hands each result back to the thread that asked: the window goes on
// while the database answers. A read ends its own unit of work, if it opened one.
class BackgroundReader : public QObject
{
    Q_OBJECT
  public:
    // What a read gives back: it runs on the asking thread, with the read's results.
    using Shown = std::function<void()>;
    using Read = std::function<Shown(Connection& connection)>;

    // Connects at the first read to the database `connection` is on, with its bounds.
    explicit BackgroundReader(const Connection& connection, QObject* parent = nullptr);
    // A read still under way is left to end on its own; its result is not shown.
    ~BackgroundReader() override;

    void read(Read read);
    bool isReading() const { return m_pending > 0; }
    // Spins the event loop until every read asked for is shown, or the time is up; false
    // then. For callers that need a read's outcome before they go on.
    bool waitUntilShown(int timeoutMs = 60'000);

  signals:
    void busyChanged(bool busy);

  private:
    void readEnded();

    QThread* m_thread = nullptr;
    BackgroundReaderWorker* m_worker = nullptr;
    int m_pending = 0;
};
