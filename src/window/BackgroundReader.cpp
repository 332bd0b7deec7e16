#include "BackgroundReader.h"

#include "BackgroundReaderWorker.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>
#include <QTimer>
#include <atomic>

namespace
{
QString readerConnectionName()
{
    static std::atomic<int> next{0};
    return QStringLiteral("sqlca-reads-%1").arg(++next);
}
} // namespace

BackgroundReader::BackgroundReader(const Connection& connection, QObject* parent)
    : QObject(parent), m_thread(new QThread),
      m_worker(new BackgroundReaderWorker(connection.url(), connection.timeouts(), readerConnectionName()))
{
    qRegisterMetaType<BackgroundReader::Shown>();
    m_thread->setObjectName(QStringLiteral("dialog reads"));
    m_worker->moveToThread(m_thread);
    // The thread outlives this object when a read is still under way; it cleans up after itself.
    connect(m_thread, &QThread::finished, m_worker, &QObject::deleteLater);
    connect(m_thread, &QThread::finished, m_thread, &QObject::deleteLater);
    // Counted as ended before its result shows: what it shows may ask for the next read,
    // or open a message box.
    connect(m_worker, &BackgroundReaderWorker::readEnded, this, [this](const Shown& shown) {
        readEnded();
        if (shown)
            shown();
    });
    m_thread->start();
}

BackgroundReader::~BackgroundReader()
{
    disconnect(m_worker, nullptr, this, nullptr);
    BackgroundReaderWorker* worker = m_worker;
    QMetaObject::invokeMethod(
        worker, [worker] { worker->close(); }, Qt::QueuedConnection);
    m_thread->quit();
    // Idle, the thread ends at once; a read under way may wait on the database, and the
    // window must not wait with it.
    if (m_pending == 0)
        m_thread->wait();
}

void BackgroundReader::read(Read read)
{
    if (m_pending++ == 0)
        emit busyChanged(true);
    BackgroundReaderWorker* worker = m_worker;
    QMetaObject::invokeMethod(
        worker, [worker, read = std::move(read)] { worker->run(read); }, Qt::QueuedConnection);
}

void BackgroundReader::readEnded()
{
    if (m_pending > 0 && --m_pending == 0)
        emit busyChanged(false);
}

bool BackgroundReader::waitUntilShown(int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    // Wakes the wait for events now and then, so that the deadline is looked at.
    QTimer wake;
    wake.start(20);
    while (m_pending > 0 && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return m_pending == 0;
}
