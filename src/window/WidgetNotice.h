#pragma once

#include "host/Notice.h"

#include <QPointer>
#include <QWidget>

// The window's way to tell the user: a modal message box over the window; technical
// details stay behind the box's details button.
class WidgetNotice : public Notice
{
  public:
    explicit WidgetNotice(QWidget* parent = nullptr) : m_parent(parent) {}
    void show(const QString& title, const QString& text) override;
    void show(const QString& title, const QString& text, const QString& details) override;

  private:
    QPointer<QWidget> m_parent;
};
