#include "CaptureStdin.h"

#include <QTimer>
#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace
{
constexpr qsizetype ChunkBytes = 64 * 1024;
}

CaptureStdin::CaptureStdin(QObject* parent) : CaptureSource(parent) {}

void CaptureStdin::start()
{
    m_stopped = false;
    m_notifier = std::make_unique<QSocketNotifier>(STDIN_FILENO, QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &CaptureStdin::readSome);
    // Told once the event loop runs, so that whoever listens is connected by then.
    QTimer::singleShot(0, this, [this] {
        if (!m_stopped)
            emit up(name());
    });
}

void CaptureStdin::stop()
{
    m_stopped = true;
    m_notifier.reset();
}

// One read per wake-up: the notifier says a read will not block, a second one might.
void CaptureStdin::readSome()
{
    QByteArray buffer(ChunkBytes, Qt::Uninitialized);
    ssize_t n;
    do
        n = ::read(STDIN_FILENO, buffer.data(), size_t(buffer.size()));
    while (n < 0 && errno == EINTR);
    if (n > 0) {
        buffer.truncate(n);
        emit received(buffer);
        return;
    }
    if (n < 0 && errno == EAGAIN)
        return;
    m_notifier->setEnabled(false);
    if (n < 0)
        emit down(QStringLiteral("cannot read standard input: %1")
                      .arg(QString::fromLocal8Bit(std::strerror(errno))),
                  std::chrono::milliseconds(0));
    emit ended();
}
