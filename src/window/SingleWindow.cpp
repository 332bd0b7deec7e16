/*
 * Settles which process owns a folder by a lock file, and lets a later process reach the owner
 * over a local socket. claim() takes the lock first and listens only once it has it. When it
 * fails, the caller can send a request with askHolderToRaise(), which waits for one line in reply,
 * or name the owner through holder(). On the owner's side answer() serves such requests from the
 * event loop and emits a signal for each one it recognises.
 */
#include "SingleWindow.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>

namespace
{
const QByteArray RaiseRequest = QByteArrayLiteral("raise\n");
constexpr int ReachMs = 3000;

QString canonicalFolder(const QString& folder)
{
    // A folder that does not exist has no canonical path, so its absolute one stands in.
    const QFileInfo info(folder);
    const QString canonical = info.canonicalFilePath();
    return canonical.isEmpty() ? info.absoluteFilePath() : canonical;
}
} // namespace

SingleWindow::SingleWindow(const QString& folder, QObject* parent)
    : QObject(parent), m_folder(canonicalFolder(folder)), m_lock(QDir(m_folder).filePath(lockFileName()))
{
    // Stale only when its process is gone, never by age: a window runs for months.
    m_lock.setStaleLockTime(0);
}

SingleWindow::~SingleWindow() = default;

QString SingleWindow::lockFileName()
{
    return QStringLiteral("hotel-tel-window.lock");
}

QString SingleWindow::serverName(const QString& folder)
{
    const QByteArray hash =
        QCryptographicHash::hash(canonicalFolder(folder).toUtf8(), QCryptographicHash::Sha256).toHex();
    // 24 hex digits keep the name short and of one length however long the path is: socket names
    // are limited in length.
    return QStringLiteral("hotel-tel-window-") + QString::fromLatin1(hash.left(24));
}

bool SingleWindow::claim()
{
    // No waiting: a folder already held is reported at once.
    if (!m_lock.tryLock(0))
        return false;
    m_server = new QLocalServer(this);
    connect(m_server, &QLocalServer::newConnection, this, &SingleWindow::answer);
    const QString name = serverName(m_folder);
    // A socket left by a window that was killed: the lock says no window holds it now.
    if (!m_server->listen(name)) {
        QLocalServer::removeServer(name);
        m_server->listen(name);
    }
    return true;
}

void SingleWindow::answer()
{
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            // Nothing is read until a whole line has come; the next readyRead looks again.
            if (socket->canReadLine() && socket->readLine() == RaiseRequest) {
                socket->write(QByteArrayLiteral("ok\n"));
                socket->flush();
                emit raiseRequested();
            }
        });
    }
}

bool SingleWindow::askHolderToRaise()
{
    QLocalSocket socket;
    // ReachMs bounds each wait by itself, not the whole exchange.
    socket.connectToServer(serverName(m_folder));
    if (!socket.waitForConnected(ReachMs))
        return false;
    socket.write(RaiseRequest);
    if (!socket.waitForBytesWritten(ReachMs))
        return false;
    // The answer says the window took the request, not just that a socket was there.
    while (!socket.canReadLine())
        if (!socket.waitForReadyRead(ReachMs))
            return false;
    return socket.readLine() == "ok\n";
}

QString SingleWindow::holder() const
{
    qint64 pid = 0;
    QString host;
    QString app;
    if (!m_lock.getLockInfo(&pid, &host, &app))
        return {};
    return QStringLiteral("进程 %1，主机 %2").arg(pid).arg(host);
}
