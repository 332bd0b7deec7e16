#include "CallFileWriter.h"

#include <QFile>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

bool CallFileWriter::append(const QByteArray& line, QString* error)
{
    queue(line);
    return write(error);
}

void CallFileWriter::queue(const QByteArray& line)
{
    m_pending += line;
    m_pending += LineEnd;
    ++m_pendingLines;
}

bool CallFileWriter::write(QString* error)
{
    if (m_pending.isEmpty())
        return true;
    const auto fail = [&](const QString& what) {
        if (error)
            *error = QStringLiteral("cannot %1 %2: %3 (%4 calls wait to be written)")
                         .arg(what, m_path, QString::fromLocal8Bit(std::strerror(errno)))
                         .arg(m_pendingLines);
        return false;
    };
    const int fd =
        ::open(QFile::encodeName(m_path).constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0640);
    if (fd < 0)
        return fail(QStringLiteral("open"));
    qsizetype done = 0;
    while (done < m_pending.size()) {
        const ssize_t n = ::write(fd, m_pending.constData() + done, size_t(m_pending.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += n;
    }
    const int writeErrno = errno;
    ::close(fd);
    // A write cut short (a full disk) left part of a line in the file; the rest is kept and
    // goes first next time, so that the line is completed rather than broken.
    m_pendingLines -= int(QByteArrayView(m_pending).first(done).count('\n'));
    m_pending.remove(0, done);
    if (m_pending.isEmpty()) {
        m_pendingLines = 0;
        return true;
    }
    errno = writeErrno;
    return fail(QStringLiteral("write to"));
}
