#pragma once

#include "CaptureSource.h"

#include <QSocketNotifier>
#include <memory>

// Reads standard input until its end: a pipe from another program, or a file.
class CaptureStdin : public CaptureSource
{
    Q_OBJECT
  public:
    explicit CaptureStdin(QObject* parent = nullptr);
    void start() override;
    void stop() override;
    QString name() const override { return QStringLiteral("standard input"); }

  private:
    void readSome();

    std::unique_ptr<QSocketNotifier> m_notifier;
    bool m_stopped = true;
};
