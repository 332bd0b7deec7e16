/*
 * Classifies a path by the mode bits of one stat call, which follows symbolic links: a link counts
 * as its target, a dangling one as Missing.
 */
#include "PathKind.h"

#include <QFile>
#include <sys/stat.h>

PathKind::Kind PathKind::of(const QString& path)
{
    struct stat st = {};
    if (path.isEmpty() || ::stat(QFile::encodeName(path).constData(), &st) != 0)
        return Missing;
    if (S_ISREG(st.st_mode))
        return RegularFile;
    if (S_ISDIR(st.st_mode))
        return Folder;
    if (S_ISFIFO(st.st_mode))
        return Fifo;
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode))
        return Device;
    if (S_ISSOCK(st.st_mode))
        return Socket;
    return Other;
}
