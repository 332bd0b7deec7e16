#include "SystemdNotifier.h"

#include <QtGlobal>
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace
{
// WATCHDOG_USEC, when it is meant for this process (WATCHDOG_PID unset or ours).
qint64 watchdogMicroseconds()
{
    bool ok = false;
    const qint64 usec = qEnvironmentVariable("WATCHDOG_USEC").toLongLong(&ok);
    if (!ok || usec <= 0)
        return 0;
    const QString pid = qEnvironmentVariable("WATCHDOG_PID");
    if (!pid.isEmpty() && pid.toLongLong() != qint64(::getpid()))
        return 0;
    return usec;
}
} // namespace

SystemdNotifier::SystemdNotifier(QObject* parent) : QObject(parent)
{
    m_address = qgetenv("NOTIFY_SOCKET");
    // A path or, with a leading '@', a name in the abstract namespace.
    if (m_address.isEmpty() || (m_address[0] != '/' && m_address[0] != '@') ||
        size_t(m_address.size()) >= sizeof(sockaddr_un::sun_path))
        return;
    m_socket = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (m_socket < 0)
        return;
    if (const qint64 usec = watchdogMicroseconds(); usec > 0) {
        // Twice per period, as systemd advises, so that one late tick is no restart.
        m_keepAlive.setInterval(int(std::max<qint64>(1, usec / 2000)));
        connect(&m_keepAlive, &QTimer::timeout, this, [this] { send("WATCHDOG=1"); });
        m_keepAlive.start();
    }
}

SystemdNotifier::~SystemdNotifier()
{
    if (m_socket >= 0)
        ::close(m_socket);
}

void SystemdNotifier::ready(const QString& text)
{
    send("READY=1\nSTATUS=" + text.toUtf8());
}

void SystemdNotifier::status(const QString& text)
{
    send("STATUS=" + text.toUtf8());
}

void SystemdNotifier::stopping()
{
    m_keepAlive.stop();
    send("STOPPING=1");
}

bool SystemdNotifier::underServiceManager()
{
    return qEnvironmentVariableIsSet("INVOCATION_ID") || qEnvironmentVariableIsSet("NOTIFY_SOCKET");
}

void SystemdNotifier::send(const QByteArray& message)
{
    if (m_socket < 0)
        return;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, m_address.constData(), size_t(m_address.size()));
    if (address.sun_path[0] == '@')
        address.sun_path[0] = '\0';
    const auto length = socklen_t(offsetof(sockaddr_un, sun_path) + size_t(m_address.size()));
    // A manager that is not listening costs nothing: the service runs on.
    (void)::sendto(m_socket, message.constData(), size_t(message.size()), MSG_NOSIGNAL,
                   reinterpret_cast<const sockaddr*>(&address), length);
}
