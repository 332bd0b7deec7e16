#pragma once

#include <QSocketNotifier>
#include <memory>

// While it lives, SIGINT and SIGTERM end the event loop with `exitCode` instead of the
// process, so that what is in hand is written before the program stops. One at a time.
class StopSignals
{
  public:
    explicit StopSignals(int exitCode);
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

  private:
    std::unique_ptr<QSocketNotifier> m_notifier;
    void (*m_int)(int) = nullptr;
    void (*m_term)(int) = nullptr;
};
