#pragma once

#include <QByteArray>
#include <QObject>
#include <QTimer>

// Tells the service manager (systemd, through $NOTIFY_SOCKET) that the service is ready,
// what it is doing, and, from the event loop, that it is alive: a loop blocked by a hung
// statement or disk stops the keep-alives, and systemd restarts the service after
// WatchdogSec=. Without $NOTIFY_SOCKET every call does nothing.
class SystemdNotifier : public QObject
{
  public:
    explicit SystemdNotifier(QObject* parent = nullptr);
    ~SystemdNotifier() override;
    SystemdNotifier(const SystemdNotifier&) = delete;
    SystemdNotifier& operator=(const SystemdNotifier&) = delete;

    bool isNotifying() const { return m_socket >= 0; }
    // Zero when systemd watches no keep-alive of this process.
    qint64 keepAliveIntervalMs() const { return m_keepAlive.interval(); }

    void ready(const QString& status);
    void status(const QString& status);
    void stopping();

    // Whether the process was started by systemd as a unit, where nobody reads a terminal.
    static bool underServiceManager();

  private:
    void send(const QByteArray& message);

    int m_socket = -1;
    QByteArray m_address;
    QTimer m_keepAlive;
};
