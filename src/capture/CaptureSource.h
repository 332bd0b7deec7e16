#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <chrono>

// Where the switchboard's bytes come from: a TCP connection, a serial port or standard
// input. A source keeps itself connected: after a drop or a failed attempt it tries again
// on its own, waiting longer each time, and tells what happened through its signals.
class CaptureSource : public QObject
{
    Q_OBJECT
  public:
    using QObject::QObject;
    // Starts connecting (or listening, or reading).
    virtual void start() = 0;
    // Hands over what was already received, closes the connection and stops trying; no
    // signal is sent after it returns.
    virtual void stop() = 0;
    // Where the bytes come from, for messages: "192.0.2.7:2300", "/dev/ttyS0".
    virtual QString name() const = 0;

  signals:
    void received(const QByteArray& bytes);
    // The link works (again); `peer` names the other end.
    void up(const QString& peer);
    // The link is down or could not be made; the source tries again after `retryIn`.
    void down(const QString& reason, std::chrono::milliseconds retryIn);
    // The input has ended for good (standard input at its end).
    void ended();
    // A peer that may not send was turned away before anything was read from it.
    void refused(const QString& peer, const QString& why);
};

// Waits before the next attempt: 1 s after the first failure, doubling to a minute, back to
// 1 s once the link works. The switchboard may be rebooting for minutes; hammering it does
// not help, and a minute is as long as calls should wait.
class CaptureBackoff
{
  public:
    std::chrono::milliseconds next()
    {
        const auto wait = m_wait;
        m_wait = std::min(m_wait * 2, Longest);
        return wait;
    }
    void reset() { m_wait = Shortest; }

    static constexpr std::chrono::milliseconds Shortest{1000};
    static constexpr std::chrono::milliseconds Longest{60000};

  private:
    std::chrono::milliseconds m_wait = Shortest;
};
