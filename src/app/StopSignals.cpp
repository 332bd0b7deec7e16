/*
 * Turns SIGINT and SIGTERM into an orderly exit of the Qt event loop: the handler writes one byte
 * to a socket pair, and the notifier at its other end leaves the loop with the exit code.
 */
#include "StopSignals.h"

#include <QCoreApplication>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace
{
// A signal handler may only write to a descriptor; the notifier takes it from there.
int stopPipe[2] = {-1, -1};

void onStopSignal(int)
{
    const char c = 1;
    [[maybe_unused]] const auto n = ::write(stopPipe[1], &c, 1);
}
} // namespace

StopSignals::StopSignals(int exitCode)
{
    ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, stopPipe);
    m_notifier = std::make_unique<QSocketNotifier>(stopPipe[0], QSocketNotifier::Read);
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated, QCoreApplication::instance(),
                     [exitCode] { QCoreApplication::exit(exitCode); });
    m_int = std::signal(SIGINT, onStopSignal);
    m_term = std::signal(SIGTERM, onStopSignal);
}

StopSignals::~StopSignals()
{
    // Restored before the descriptors close, so no later signal writes to a closed one.
    std::signal(SIGINT, m_int);
    std::signal(SIGTERM, m_term);
    m_notifier.reset();
    ::close(stopPipe[0]);
    ::close(stopPipe[1]);
}
