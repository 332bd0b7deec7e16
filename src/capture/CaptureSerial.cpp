/*
 * Keeps a serial port open for reading and passes on the bytes as they come, without looking for
 * line ends. A failure to open, to set up or to keep the port leads to the same steps: the
 * single-shot timer gets the next backoff wait, then down() tells of it. The timer runs openNow()
 * again, and only a port that took all its settings resets the wait and emits up().
 */
#include "CaptureSerial.h"

CaptureSerial::CaptureSerial(Settings settings, QObject* parent)
    : CaptureSource(parent), m_settings(std::move(settings))
{
    m_retry.setSingleShot(true);
    connect(&m_retry, &QTimer::timeout, this, &CaptureSerial::openNow);
    connect(&m_port, &QSerialPort::readyRead, this, [this] { emit received(m_port.readAll()); });
    connect(&m_port, &QSerialPort::errorOccurred, this, &CaptureSerial::onError);
}

void CaptureSerial::start()
{
    m_stopped = false;
    openNow();
}

void CaptureSerial::stop()
{
    // Set before the port is closed, so that onError() ignores an error raised by closing and
    // starts no new retry.
    m_stopped = true;
    m_retry.stop();
    if (m_port.isOpen())
        m_port.close();
}

void CaptureSerial::openNow()
{
    m_port.setPortName(m_settings.device);
    if (!m_port.open(QIODevice::ReadOnly)) {
        const auto wait = m_backoff.next();
        m_retry.start(wait);
        emit down(QStringLiteral("cannot open %1: %2").arg(m_settings.device, m_port.errorString()), wait);
        return;
    }
    const bool set = m_port.setBaudRate(m_settings.baud) && m_port.setDataBits(m_settings.dataBits) &&
                     m_port.setParity(m_settings.parity) && m_port.setStopBits(m_settings.stopBits) &&
                     m_port.setFlowControl(m_settings.flow);
    if (!set) {
        // Taken before close(), which resets the error string.
        const QString why = m_port.errorString();
        m_port.close();
        const auto wait = m_backoff.next();
        m_retry.start(wait);
        emit down(QStringLiteral("cannot set up %1: %2").arg(m_settings.device, why), wait);
        return;
    }
    // The switchboard's printer port may need a terminal that is ready before it sends.
    m_port.setDataTerminalReady(true);
    m_backoff.reset();
    emit up(QStringLiteral("%1 at %2 baud").arg(m_settings.device).arg(m_settings.baud));
}

void CaptureSerial::onError(QSerialPort::SerialPortError error)
{
    // Errors of an open attempt are handled where it fails; a resource error on an open port
    // is the device gone (adapter unplugged, terminal server closed).
    if (m_stopped || error == QSerialPort::NoError || !m_port.isOpen())
        return;
    if (error != QSerialPort::ResourceError && error != QSerialPort::ReadError)
        return;
    // Bytes that came in before the loss go out ahead of down(), because CaptureSession drops an
    // unfinished record on down() and these bytes may complete it.
    if (m_port.bytesAvailable() > 0)
        emit received(m_port.readAll());
    const QString why = m_port.errorString();
    m_port.close();
    const auto wait = m_backoff.next();
    m_retry.start(wait);
    emit down(QStringLiteral("lost %1: %2").arg(m_settings.device, why), wait);
}
