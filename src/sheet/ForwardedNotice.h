#pragma once

#include "host/Notice.h"

#include <QObject>

// A notice raised off the window's thread: it is handed on by signal, queued to the
// thread that shows message boxes, and the sender goes on at once.
class ForwardedNotice : public QObject, public Notice
{
    Q_OBJECT
  public:
    using QObject::QObject;
    void show(const QString& title, const QString& text) override;
    void show(const QString& title, const QString& text, const QString& details) override;

  signals:
    void raised(const QString& title, const QString& text, const QString& details);
};
