#pragma once

#include "records/Value.h"

// A file's last-write time in local time, to the microsecond (QFileInfo stops at
// milliseconds). Null when the file cannot be examined.
namespace FileTime
{
DateTimeV lastWrite(const QString& path);
}
