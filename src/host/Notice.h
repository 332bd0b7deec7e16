#pragma once

#include <QString>

// How the system tells the user of a failure: a modal message box in the window, one line
// on standard error in the service, a recording in tests. The core only knows this.
class Notice
{
  public:
    virtual ~Notice() = default;
    virtual void show(const QString& title, const QString& text) = 0;
    // The words for the clerk, and the technical text (a driver's message) for whoever
    // fixes it. Where there is no room for a second part, it follows the text.
    virtual void show(const QString& title, const QString& text, const QString& details)
    {
        show(title, details.isEmpty() ? text : text + QLatin1Char('\n') + details);
    }
};

// Titles of the message boxes.
inline QString noticeTitle()
{
    return QStringLiteral("提示");
}
inline QString warningTitle()
{
    return QStringLiteral("警告");
}
