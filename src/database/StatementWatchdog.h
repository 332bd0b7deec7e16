#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

// Cuts a connection whose server stopped answering: a stopped backend or a dead network
// path, where the server's own statement_timeout can never fire. Armed around each
// blocking call; past the deadline it shuts the socket down, and the blocked call returns
// with an error. One thread per watchdog, started on the first arm and kept: arming costs a
// lock, not a thread.
class StatementWatchdog
{
  public:
    StatementWatchdog() = default;
    ~StatementWatchdog();
    StatementWatchdog(const StatementWatchdog&) = delete;
    StatementWatchdog& operator=(const StatementWatchdog&) = delete;

    // A fresh deadline from now; replaces any earlier one.
    void arm(int socket, std::chrono::milliseconds bound);
    void disarm();
    // Whether the socket was cut since the last take: the error that follows is a timeout.
    bool takeFired();

  private:
    void watch();

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::thread m_thread;
    int m_socket = -1;
    std::chrono::steady_clock::time_point m_deadline;
    // What the thread sleeps until; an arm wakes it only for an earlier deadline.
    std::chrono::steady_clock::time_point m_sleepsUntil = std::chrono::steady_clock::time_point::max();
    bool m_armed = false;
    bool m_fired = false;
    bool m_stop = false;
};
