#pragma once

#include <QString>

// What a path names, found by stat: nothing is opened, as opening a FIFO waits for a writer
// and a device may act on it.
class PathKind
{
  public:
    enum Kind { Missing, RegularFile, Folder, Fifo, Device, Socket, Other };
    static Kind of(const QString& path);
};
