/*
 * Identifies files by device and inode, and their content by SHA-256 sums of two windows that end
 * at or before an offset. at() takes these sums as a read point. holdsBytes() takes them again at
 * the same offset and compares, and stillHolds() asks for the same identity as well.
 */
#include "ResumePoint.h"

#include <QCryptographicHash>
#include <algorithm>
#include <sys/stat.h>

namespace
{
QString keyOf(const struct stat& st)
{
    // RotatedFile::find() builds the same text and compares it with these keys, so the two formats
    // must change together.
    return QStringLiteral("%1:%2").arg(quint64(st.st_dev)).arg(quint64(st.st_ino));
}
} // namespace

QString ResumePoint::fileKey(const QFile& file)
{
    struct stat st {
    };
    if (::fstat(file.handle(), &st) != 0)
        return {};
    return keyOf(st);
}

QString ResumePoint::pathKey(const QString& path)
{
    struct stat st {
    };
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return {};
    return keyOf(st);
}

std::optional<ResumePoint::FileLook> ResumePoint::look(const QString& path)
{
    struct stat st {
    };
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return std::nullopt;
    const auto ns = [](const struct timespec& t) { return qint64(t.tv_sec) * 1'000'000'000 + t.tv_nsec; };
    return FileLook{keyOf(st), qint64(st.st_size), ns(st.st_mtim), ns(st.st_ctim)};
}

qint64 ResumePoint::sizeOf(const QFile& file)
{
    struct stat st {
    };
    if (::fstat(file.handle(), &st) != 0)
        return -1;
    return qint64(st.st_size);
}

// Reads from its own position and puts the file's back, so a read in progress goes on.
QString ResumePoint::checksum(QFile& file, qint64 from, qint64 to)
{
    const qint64 back = file.pos();
    if (!file.seek(from))
        return {};
    const QByteArray bytes = file.read(to - from);
    // A short read gives no sum, so at() yields no point rather than one taken of fewer bytes.
    const bool whole = bytes.size() == to - from;
    file.seek(back);
    if (!whole)
        return {};
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

std::optional<ReadPoint> ResumePoint::at(QFile& file, qint64 offset)
{
    ReadPoint p;
    p.fileKey = fileKey(file);
    p.readTo = offset;
    // At offset 200000 the windows are 0 to 65536 and 134464 to 200000. At offset 100 both are 0
    // to 100.
    p.headSum = checksum(file, 0, std::min(offset, WindowBytes));
    p.tailSum = checksum(file, std::max<qint64>(0, offset - WindowBytes), offset);
    if (p.fileKey.isEmpty() || p.headSum.isEmpty() || p.tailSum.isEmpty())
        return std::nullopt;
    return p;
}

bool ResumePoint::holdsBytes(QFile& file, const ReadPoint& point)
{
    // Both windows of a point at 0 are empty and would match any readable file, so it is refused
    // here. A size of -1, from a failed fstat, is refused too.
    if (point.readTo <= 0 || sizeOf(file) < point.readTo)
        return false;
    const std::optional<ReadPoint> now = at(file, point.readTo);
    return now && now->headSum == point.headSum && now->tailSum == point.tailSum;
}

// A point at the start of a file holds while it is the same file: all of it is new.
bool ResumePoint::stillHolds(QFile& file, const ReadPoint& point)
{
    return fileKey(file) == point.fileKey && (point.readTo == 0 || holdsBytes(file, point));
}
