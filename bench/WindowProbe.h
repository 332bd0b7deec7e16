#pragma once

#include <QString>

// Opening the window over a database, each time in a child process of its own (this
// program again, with the "window-open" command), so that the peak resident memory is
// the window's alone and every open pays what a clerk's first open pays.
class WindowProbe
{
  public:
    struct Result {
        double openMs = 0; // MainFrame created (TelephoneWindow created and opened), shown and painted
        double peakMb = 0; // VmHWM of the child at that point
        long gridRows = 0; // rows the history grid retrieved
    };

    // The parent's side: `runs` children; the median time and the largest peak.
    static bool measure(const QString& url, int runs, Result& out, QString* error);
    // The child's side (needs a QApplication): prints one line for the parent; the exit code.
    static int runChild(const QString& url);

  private:
    static long peakResidentKb();
};
