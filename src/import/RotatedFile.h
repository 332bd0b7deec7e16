#pragma once

#include "database/HotelDb.h"

#include <QFile>
#include <QStringList>
#include <memory>

// Finds the file a read point was taken of once the call-record file's name points at
// another file, or at one that no longer holds the bytes read: in the same folder, the same
// device and inode under any name (a rename keeps them), else a copy of those bytes (a copy
// made before the file was truncated) whose name begins as the call-record file's does.
class RotatedFile
{
  public:
    // The file, other than the one whose identity is `currentKey`, that holds the point's
    // bytes; null when there is none. Files whose paths begin with one of `avoid` are never
    // opened.
    static std::unique_ptr<QFile> find(const QString& path, const QString& currentKey, const ReadPoint& point,
                                       const QStringList& avoid);
    // Opens a regular file for reading; null for anything else (a FIFO would block).
    static std::unique_ptr<QFile> openRegular(const QString& path);
    // The path an open file has now, after renames ("… (deleted)" once it is removed).
    static QString nameOf(const QFile& file);
};
