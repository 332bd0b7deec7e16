/*
 * Searches the call-record file's folder for the file that holds a read point's bytes. find()
 * rules entries out by identity, size and name first, then opens the rest through openRegular()
 * and has ResumePoint compare their bytes. The file with the point's own identity is returned at
 * once, while a copy is kept until the listing ends.
 */
#include "RotatedFile.h"

#include "ResumePoint.h"

#include <QDirIterator>
#include <QFileInfo>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

std::unique_ptr<QFile> RotatedFile::openRegular(const QString& path)
{
    // O_NONBLOCK lets the open of a FIFO return at once. The type is then checked on the
    // descriptor, so it is that of the file actually opened.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    struct stat st {
    };
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return nullptr;
    }
    auto file = std::make_unique<QFile>(path);
    // Once this succeeds the QFile owns the descriptor and closes it.
    if (!file->open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return nullptr;
    }
    return file;
}

QString RotatedFile::nameOf(const QFile& file)
{
    const QString now = QFile::symLinkTarget(QStringLiteral("/proc/self/fd/%1").arg(file.handle()));
    return now.isEmpty() ? file.fileName() : now;
}

// Only names are listed and files examined with stat; a file is opened only when it may be
// the one sought, never one of `avoid` (the database's own files, whose locks closing any
// descriptor of them would drop).
std::unique_ptr<QFile> RotatedFile::find(const QString& path, const QString& currentKey,
                                         const ReadPoint& point, const QStringList& avoid)
{
    if (point.readTo <= 0)
        return nullptr;
    const QFileInfo named(path);
    const QString prefix = named.completeBaseName();
    std::unique_ptr<QFile> copy;
    // A copy must be longer than the point, and then longer than the best copy so far. With readTo
    // 1000 and matching copies of 1000, 1500 and 1200 bytes, the one of 1500 is returned.
    qint64 copySize = point.readTo;
    QDirIterator entries(named.absolutePath(), QDir::Files | QDir::Hidden | QDir::System);
    while (entries.hasNext()) {
        const QString candidate = entries.next();
        struct stat st {
        };
        if (::stat(QFile::encodeName(candidate).constData(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        const QString key = QStringLiteral("%1:%2").arg(quint64(st.st_dev)).arg(quint64(st.st_ino));
        const bool sameFile = key == point.fileKey;
        if (key == currentKey || qint64(st.st_size) < point.readTo)
            continue;
        if (!sameFile && (qint64(st.st_size) <= copySize || !entries.fileName().startsWith(prefix)))
            continue;
        const QString absolute = QFileInfo(candidate).absoluteFilePath();
        // Compared as path beginnings, so an entry ending in "x.db" also covers "x.db-wal" beside
        // it.
        if (std::any_of(avoid.cbegin(), avoid.cend(),
                        [&](const QString& a) { return absolute.startsWith(a); }))
            continue;
        std::unique_ptr<QFile> file = openRegular(candidate);
        if (!file || !ResumePoint::holdsBytes(*file, point))
            continue;
        if (sameFile)
            return file;
        copySize = qint64(st.st_size);
        copy = std::move(file);
    }
    return copy;
}
