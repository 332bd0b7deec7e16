#pragma once

#include <QString>

// Puts the process's working directory back when it goes out of scope, also when an
// assertion ends the test early. The window and the sheet read tavro.ini from the working
// directory, so tests that touch it run in a folder of their own.
class CurrentDirGuard
{
  public:
    // Remembers the working directory; the test may then change it freely.
    CurrentDirGuard();
    // Remembers the working directory, then enters dir; entered() tells whether that worked.
    explicit CurrentDirGuard(const QString& dir);
    ~CurrentDirGuard();
    CurrentDirGuard(const CurrentDirGuard&) = delete;
    CurrentDirGuard& operator=(const CurrentDirGuard&) = delete;

    bool entered() const { return m_entered; }

  private:
    QString m_old;
    bool m_entered = false;
};
