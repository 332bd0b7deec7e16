#include "StatementWatchdog.h"

#include <sys/socket.h>
#include <utility>

StatementWatchdog::~StatementWatchdog()
{
    {
        const std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_one();
    if (m_thread.joinable())
        m_thread.join();
}

void StatementWatchdog::arm(int socket, std::chrono::milliseconds bound)
{
    const std::lock_guard lock(m_mutex);
    m_socket = socket;
    m_deadline = std::chrono::steady_clock::now() + bound;
    m_armed = true;
    if (!m_thread.joinable())
        m_thread = std::thread([this] { watch(); });
    else if (m_deadline < m_sleepsUntil)
        m_wake.notify_one();
    // Otherwise the thread wakes at the earlier time and waits on for this deadline.
}

void StatementWatchdog::disarm()
{
    // Under the lock: once this returns, the socket is not touched any more, so the
    // connection may be closed and its descriptor reused.
    const std::lock_guard lock(m_mutex);
    m_armed = false;
}

bool StatementWatchdog::takeFired()
{
    const std::lock_guard lock(m_mutex);
    return std::exchange(m_fired, false);
}

void StatementWatchdog::watch()
{
    std::unique_lock lock(m_mutex);
    while (!m_stop) {
        if (!m_armed) {
            m_sleepsUntil = std::chrono::steady_clock::time_point::max();
            m_wake.wait(lock);
            continue;
        }
        if (std::chrono::steady_clock::now() < m_deadline) {
            m_sleepsUntil = m_deadline;
            m_wake.wait_until(lock, m_sleepsUntil);
            continue;
        }
        // Both directions: the blocked read sees the end of the stream at once.
        ::shutdown(m_socket, SHUT_RDWR);
        m_fired = true;
        m_armed = false;
    }
}
