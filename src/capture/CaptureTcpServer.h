#pragma once

#include "CaptureSource.h"
#include "PeerAllowList.h"

#include <QHostAddress>
#include <QPointer>
#include <QTcpServer>
#include <QTimer>

// Waits for the switchboard to connect to us, one peer at a time. A new connection replaces
// the one before: a switchboard that reconnects after a power cut or a cable pull leaves
// its old connection half-open, and waiting for that to time out would lose its calls.
// Only peers on the allow list connect at all, so no other host can cut that link.
class CaptureTcpServer : public CaptureSource
{
    Q_OBJECT
  public:
    CaptureTcpServer(const QHostAddress& address, quint16 port, PeerAllowList allowed,
                     QObject* parent = nullptr);
    void start() override;
    void stop() override;
    QString name() const override;

  private:
    void listenNow();
    void onNewConnection();
    void onPeerGone(QTcpSocket* peer);

    QHostAddress m_address;
    quint16 m_port;
    PeerAllowList m_allowed;
    QTcpServer m_server;
    QPointer<QTcpSocket> m_peer;
    QTimer m_retry;
    CaptureBackoff m_backoff;
    bool m_stopped = true;
};
