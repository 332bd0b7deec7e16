#pragma once

#include "host/Notice.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <ostream>

// One message the user would have been shown.
struct Shown {
    QString title;
    QString text;
    friend bool operator==(const Shown&, const Shown&) = default;
};

void PrintTo(const Shown& s, std::ostream* os);

// Records what the user would have been told instead of showing it. onShow, when set, runs
// inside show(): it stands in for the nested event loop of a message box, in which a timer
// tick may arrive.
class RecordingNotice : public Notice
{
  public:
    using Notice::show;
    void show(const QString& title, const QString& text) override;

    // The messages so far, emptying the record.
    QList<Shown> take();
    // The messages as "title: text" lines.
    QStringList lines() const;
    QStringList takeLines();

    QList<Shown> shown;
    std::function<void()> onShow;
};
