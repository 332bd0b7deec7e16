#pragma once

#include "database/HotelDb.h"

#include <QFile>
#include <optional>

// Tells whether a call-record file has only grown since a committed read ended: the same
// file (device and inode), at least as long, and the same bytes at its start and just
// before the point. Only those two windows are read, so the check costs the same for a
// file of any length.
class ResumePoint
{
  public:
    static constexpr qint64 WindowBytes = 64 * 1024;

    // The point `offset` bytes into the open file; null when the file cannot be read.
    static std::optional<ReadPoint> at(QFile& file, qint64 offset);
    // Whether the open file still holds, before point.readTo, the bytes the point was taken of.
    static bool stillHolds(QFile& file, const ReadPoint& point);
    // As stillHolds(), whatever file it is: a copy of the file the point was taken of holds
    // it too.
    static bool holdsBytes(QFile& file, const ReadPoint& point);
    // Device and inode of the open file; empty when it cannot be told.
    static QString fileKey(const QFile& file);
    // Device and inode of the file at the path, without opening it.
    static QString pathKey(const QString& path);
    // The open file's length now, also while another program writes it.
    static qint64 sizeOf(const QFile& file);

    // What the file system says of the file at a path without reading it: its identity, its
    // length and the times of its last write and of its last change of any kind.
    struct FileLook {
        QString fileKey;
        qint64 size = -1;
        qint64 writtenNs = 0;
        qint64 changedNs = 0;
        bool operator==(const FileLook&) const = default;
    };
    // Null when the path cannot be looked at.
    static std::optional<FileLook> look(const QString& path);

  private:
    static QString checksum(QFile& file, qint64 from, qint64 to);
};
