#pragma once

#include <QString>

// How long the window's event loop stands still while its import cycle works in the
// background: a 5 ms timer's longest gap during a backlog of calls posted after every
// read, a first read of a large file, and a full re-read of it after a restart. Runs in
// this process (it needs a QApplication), in a folder of its own, on a database it empties.
class WindowStall
{
  public:
    struct Result {
        double longestStallMs = 0;
        double stallEndMs = 0; // when the longest stall ended, from the start of the work
        double elapsedMs = 0;
    };
    // The target: no stall longer than this.
    static constexpr double TargetMs = 50;

    // Prints one line per scenario; the exit code. `url` "sqlite" is a new file in the folder.
    // A `linkDelayMs` above 0 (PostgreSQL only) puts the window and its worker behind a
    // relay that holds every burst back that long in each direction.
    static int run(const QString& url, int lines, int backlog, int linkDelayMs = 0);
};
