/*
 * Keeps messages in call order in one list, which the take functions empty and lines() leaves
 * alone.
 */
#include "Recording.h"

#include <utility>

void PrintTo(const Shown& s, std::ostream* os)
{
    *os << '{' << s.title.toStdString() << " / " << s.text.toStdString() << '}';
}

void RecordingNotice::show(const QString& title, const QString& text)
{
    // Recorded before the callback runs, so that onShow already finds this message in the list.
    shown.append({title, text});
    if (onShow)
        onShow();
}

QList<Shown> RecordingNotice::take()
{
    return std::exchange(shown, {});
}

QStringList RecordingNotice::lines() const
{
    QStringList out;
    for (const Shown& s : shown)
        out << s.title + QStringLiteral(": ") + s.text;
    return out;
}

QStringList RecordingNotice::takeLines()
{
    QStringList out = lines();
    shown.clear();
    return out;
}
