#pragma once

#include <QString>

namespace FileWatch
{
// Whether the file system's change notification can be trusted for files in this folder:
// not on a network share, where another machine's writes raise no event here.
bool isReliableFor(const QString& folder);
} // namespace FileWatch
