#include "CaptureTcpServer.h"

#include <QTcpSocket>

namespace
{
QString peerName(const QTcpSocket* socket)
{
    const QHostAddress address = PeerAllowList::ipv4IfMapped(socket->peerAddress());
    const QString host = address.protocol() == QAbstractSocket::IPv6Protocol
                             ? QStringLiteral("[%1]").arg(address.toString())
                             : address.toString();
    return QStringLiteral("%1:%2").arg(host).arg(socket->peerPort());
}

// Everything the system has already received on the socket, without waiting for more: Qt's
// buffer holds only what an earlier notification read. The caller has disconnected the
// socket's signals, so a close found here reports nothing.
QByteArray receivedSoFar(QTcpSocket* socket)
{
    QByteArray bytes = socket->readAll();
    while (socket->state() == QAbstractSocket::ConnectedState && socket->waitForReadyRead(0))
        bytes += socket->readAll();
    return bytes + socket->readAll();
}
} // namespace

CaptureTcpServer::CaptureTcpServer(const QHostAddress& address, quint16 port, PeerAllowList allowed,
                                   QObject* parent)
    : CaptureSource(parent), m_address(address), m_port(port), m_allowed(std::move(allowed))
{
    m_retry.setSingleShot(true);
    connect(&m_retry, &QTimer::timeout, this, &CaptureTcpServer::listenNow);
    connect(&m_server, &QTcpServer::newConnection, this, &CaptureTcpServer::onNewConnection);
}

QString CaptureTcpServer::name() const
{
    const QString host = m_address.protocol() == QAbstractSocket::IPv6Protocol
                             ? QStringLiteral("[%1]").arg(m_address.toString())
                             : m_address.toString();
    return QStringLiteral("%1:%2").arg(host).arg(m_port);
}

void CaptureTcpServer::start()
{
    m_stopped = false;
    listenNow();
}

void CaptureTcpServer::stop()
{
    m_stopped = true;
    m_retry.stop();
    m_server.close();
    if (m_peer) {
        m_peer->disconnect(this);
        if (const QByteArray rest = receivedSoFar(m_peer); !rest.isEmpty())
            emit received(rest);
        m_peer->abort();
        m_peer->deleteLater();
    }
}

// A port still held by a previous run, or an address not configured yet at boot, is tried
// again like a failed connection.
void CaptureTcpServer::listenNow()
{
    if (m_server.listen(m_address, m_port)) {
        // The wait is zero because no retry is scheduled: the next step is the switchboard's.
        emit down(QStringLiteral("listening on %1, waiting for the switchboard to connect from %2")
                      .arg(name(), m_allowed.text()),
                  std::chrono::milliseconds(0));
        return;
    }
    const auto wait = m_backoff.next();
    m_retry.start(wait);
    emit down(QStringLiteral("cannot listen on %1: %2").arg(name(), m_server.errorString()), wait);
}

void CaptureTcpServer::onNewConnection()
{
    while (QTcpSocket* socket = m_server.nextPendingConnection()) {
        if (!m_allowed.allows(socket->peerAddress())) {
            const QString peer = peerName(socket);
            socket->abort();
            socket->deleteLater();
            emit refused(peer, QStringLiteral("not an allowed address (%1)").arg(m_allowed.text()));
            continue;
        }
        if (m_peer) {
            // Its last bytes first: they are older than anything the new peer sends. A
            // switchboard that opens a connection per record has often sent its record and
            // closed before this connection was seen.
            m_peer->disconnect(this);
            if (const QByteArray rest = receivedSoFar(m_peer); !rest.isEmpty())
                emit received(rest);
            m_peer->abort();
            m_peer->deleteLater();
        }
        m_peer = socket;
        socket->setSocketOption(QAbstractSocket::KeepAliveOption, 1);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { emit received(socket->readAll()); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] { onPeerGone(socket); });
        m_backoff.reset();
        emit up(peerName(socket));
    }
}

void CaptureTcpServer::onPeerGone(QTcpSocket* peer)
{
    if (peer->bytesAvailable() > 0)
        emit received(peer->readAll());
    // This runs inside the socket's own disconnected signal, so its deletion has to wait for the
    // event loop.
    peer->deleteLater();
    // Only the current peer's end means the link is down; a replaced one must not clear m_peer.
    if (peer != m_peer || m_stopped)
        return;
    m_peer = nullptr;
    emit down(QStringLiteral("the switchboard closed the connection; waiting for it to connect again"),
              std::chrono::milliseconds(0));
}
