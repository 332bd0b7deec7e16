/*
 * Turns stat's modification time into a local date and time.
 */
#include "FileTime.h"

#include <QDateTime>
#include <QFile>
#include <sys/stat.h>

namespace FileTime
{

DateTimeV lastWrite(const QString& path)
{
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return std::nullopt;
    const QDateTime local = QDateTime::fromSecsSinceEpoch(st.st_mtim.tv_sec);
    const QTime t = local.time();
    // The QDateTime holds whole seconds, so the fraction comes from tv_nsec, cut to microseconds:
    // 123456789 gives 123456.
    const auto time = TimeOfDay::fromHms(t.hour(), t.minute(), t.second(), int(st.st_mtim.tv_nsec / 1000));
    if (!time)
        return std::nullopt;
    return DateTime(local.date(), *time);
}

} // namespace FileTime
