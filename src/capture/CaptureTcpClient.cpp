#include "CaptureTcpClient.h"

CaptureTcpClient::CaptureTcpClient(QString host, quint16 port, QObject* parent)
    : CaptureSource(parent), m_host(std::move(host)), m_port(port)
{
    m_retry.setSingleShot(true);
    connect(&m_retry, &QTimer::timeout, this, &CaptureTcpClient::connectNow);
    connect(&m_socket, &QTcpSocket::connected, this, &CaptureTcpClient::onConnected);
    connect(&m_socket, &QTcpSocket::readyRead, this, [this] { emit received(m_socket.readAll()); });
    // A refused or timed-out attempt reports an error without a disconnect; a drop reports
    // both. Either way one failure is handled, once the socket is back to unconnected.
    connect(&m_socket, &QTcpSocket::stateChanged, this, [this](QAbstractSocket::SocketState state) {
        if (state == QAbstractSocket::UnconnectedState && !m_stopped)
            onFailure();
    });
}

QString CaptureTcpClient::name() const
{
    return m_host.contains(u':') ? QStringLiteral("[%1]:%2").arg(m_host).arg(m_port)
                                 : QStringLiteral("%1:%2").arg(m_host).arg(m_port);
}

void CaptureTcpClient::start()
{
    m_stopped = false;
    connectNow();
}

void CaptureTcpClient::stop()
{
    m_stopped = true;
    m_retry.stop();
    m_socket.abort();
}

void CaptureTcpClient::connectNow()
{
    m_socket.connectToHost(m_host, m_port);
}

void CaptureTcpClient::onConnected()
{
    m_backoff.reset();
    // Without traffic for hours a dead switchboard or a cut cable would go unnoticed.
    m_socket.setSocketOption(QAbstractSocket::KeepAliveOption, 1);
    emit up(QStringLiteral("%1:%2").arg(m_socket.peerAddress().toString()).arg(m_socket.peerPort()));
}

void CaptureTcpClient::onFailure()
{
    // Bytes that arrived just before the close are still in the socket's buffer.
    if (m_socket.bytesAvailable() > 0)
        emit received(m_socket.readAll());
    const QString reason = m_socket.error() == QAbstractSocket::RemoteHostClosedError ||
                                   m_socket.error() == QAbstractSocket::UnknownSocketError
                               ? QStringLiteral("the switchboard closed the connection")
                               : m_socket.errorString();
    const auto wait = m_backoff.next();
    m_retry.start(wait);
    emit down(reason, wait);
}
