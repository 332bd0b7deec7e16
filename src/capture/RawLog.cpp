/*
 * Appends received bytes to one file per day and keeps a record that spans midnight in a single
 * file. An append first splits its bytes between the earlier day's file and the new one where a
 * record is still open, then hands each part to one write routine. That routine opens files on
 * demand, replaces a descriptor whose file has vanished, and updates the line-end state on which
 * the next split depends.
 */
#include "RawLog.h"

#include "LineAssembler.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace
{
QString systemError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

// A stream without line ends may not hold a day's file open for ever.
constexpr qsizetype MaxCarryOver = 64 * 1024;
} // namespace

RawLog::~RawLog()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool RawLog::open(QString* error)
{
    if (QDir().mkpath(m_dir))
        return true;
    if (error)
        *error = QStringLiteral("cannot create the raw log folder %1").arg(m_dir);
    return false;
}

QString RawLog::fileOf(const QDate& day) const
{
    return QDir(m_dir).filePath(day.toString(QStringLiteral("yyyy-MM-dd")) + QStringLiteral(".log"));
}

bool RawLog::append(const QByteArray& bytes, const QDate& day, QString* error)
{
    const char* data = bytes.constData();
    qsizetype size = bytes.size();
    // Once 64 KiB have arrived without a line end, the day changes even within a record.
    if (m_day.isValid() && day != m_day && m_midLine && m_sinceLineEnd < MaxCarryOver) {
        // The rest of the record, with its line end, goes where its start is.
        qsizetype head = 0;
        // With "12" already in yesterday's file, "34\r\nAB" gives head 2 here and 4 after the next
        // loop, so "AB" starts the new day's file.
        while (head < size && !LineAssembler::isLineEnd(data[head]))
            ++head;
        while (head < size && LineAssembler::isLineEnd(data[head]))
            ++head;
        if (!writeTo(m_day, data, head, error))
            return false;
        data += head;
        size -= head;
    }
    return size == 0 || writeTo(day, data, size, error);
}

QString RawLog::takeNotice()
{
    return std::exchange(m_notice, QString());
}

// Bytes written to a file removed from its folder would be kept nowhere anyone looks.
bool RawLog::openFileIsAtItsPath() const
{
    // Device and inode are compared because another file may by now have the same name; a failed
    // stat also counts as gone.
    struct stat open = {};
    struct stat named = {};
    return ::fstat(m_fd, &open) == 0 && ::stat(QFile::encodeName(fileOf(m_day)).constData(), &named) == 0 &&
           open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

bool RawLog::writeTo(const QDate& day, const char* data, qsizetype size, QString* error)
{
    if (m_fd >= 0 && (day != m_day || !openFileIsAtItsPath())) {
        if (day == m_day)
            m_notice =
                QStringLiteral("raw log file %1 was removed or replaced; writing a new one").arg(fileOf(day));
        ::close(m_fd);
        m_fd = -1;
    }
    if (m_fd < 0) {
        if (!QFileInfo(m_dir).isDir() && QDir().mkpath(m_dir))
            m_notice = QStringLiteral("raw log folder %1 was removed; made it again").arg(m_dir);
        // O_APPEND continues a day's file that already exists, for instance after a restart.
        m_fd = ::open(QFile::encodeName(fileOf(day)).constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC,
                      0640);
        if (m_fd < 0) {
            if (error)
                *error = QStringLiteral("cannot open %1: %2").arg(fileOf(day), systemError());
            return false;
        }
        m_day = day;
    }
    // A write may take only part of the bytes, so the loop goes on from where it stopped.
    for (qsizetype done = 0; done < size;) {
        const ssize_t n = ::write(m_fd, data + done, size_t(size - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (error)
                *error = QStringLiteral("cannot write to %1: %2").arg(fileOf(day), systemError());
            // The file is opened again next time: it may have been removed or its disk replaced.
            ::close(m_fd);
            m_fd = -1;
            return false;
        }
        done += n;
    }
    if (size > 0) {
        const char last = data[size - 1];
        m_midLine = !LineAssembler::isLineEnd(last);
        qsizetype tail = 0;
        while (tail < size && !LineAssembler::isLineEnd(data[size - 1 - tail]))
            ++tail;
        // Without a line end in this block the count grows: "a\nbc" sets 2, then "def" makes it 5.
        m_sinceLineEnd = tail == size ? m_sinceLineEnd + size : tail;
    }
    return true;
}
