#pragma once

#include "CaptureSource.h"

#include <QSerialPort>
#include <QTimer>

// Reads the switchboard's record output on a serial port (or a USB adapter, which vanishes
// when unplugged and is opened again when it is back).
class CaptureSerial : public CaptureSource
{
    Q_OBJECT
  public:
    struct Settings {
        QString device;
        qint32 baud = 9600;
        QSerialPort::DataBits dataBits = QSerialPort::Data8;
        QSerialPort::Parity parity = QSerialPort::NoParity;
        QSerialPort::StopBits stopBits = QSerialPort::OneStop;
        QSerialPort::FlowControl flow = QSerialPort::NoFlowControl;
    };

    explicit CaptureSerial(Settings settings, QObject* parent = nullptr);
    void start() override;
    void stop() override;
    QString name() const override { return m_settings.device; }

  private:
    void openNow();
    void onError(QSerialPort::SerialPortError error);

    Settings m_settings;
    QSerialPort m_port;
    QTimer m_retry;
    CaptureBackoff m_backoff;
    bool m_stopped = true;
};
