#pragma once

#include "CaptureSource.h"

#include <QTcpSocket>
#include <QTimer>

// Connects to the switchboard's data port (or a terminal server in front of its serial
// port) and reconnects whenever the connection drops or cannot be made.
class CaptureTcpClient : public CaptureSource
{
    Q_OBJECT
  public:
    CaptureTcpClient(QString host, quint16 port, QObject* parent = nullptr);
    void start() override;
    void stop() override;
    QString name() const override;

  private:
    void connectNow();
    void onConnected();
    void onFailure();

    QString m_host;
    quint16 m_port;
    QTcpSocket m_socket;
    QTimer m_retry;
    CaptureBackoff m_backoff;
    bool m_stopped = true;
};
