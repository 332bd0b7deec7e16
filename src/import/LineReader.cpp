/*
 * Cuts a file into lines from a buffer refilled in blocks, and counts lines up to an offset.
 * next() searches the unread bytes from m_pos and calls fill() when they hold no line end. fill()
 * moves those bytes to the front of the buffer, so indexes and views taken before it no longer
 * hold.
 */
#include "LineReader.h"

#include <QFile>
#include <algorithm>

namespace
{
constexpr qint64 BlockBytes = 64 * 1024;
}

// Appends the next block behind what is left unread; false at the end of the file.
bool LineReader::fill()
{
    if (m_eof)
        return false;
    m_buffer.remove(0, m_pos);
    m_pos = 0;
    const qsizetype kept = m_buffer.size();
    m_buffer.resize(kept + BlockBytes);
    const qint64 got = m_file.read(m_buffer.data() + kept, BlockBytes);
    m_buffer.resize(kept + std::max<qint64>(got, 0));
    if (got < 0)
        m_failed = true;
    if (got <= 0)
        m_eof = true;
    return got > 0;
}

bool LineReader::next(QByteArrayView& line)
{
    qsizetype from = m_pos;
    for (;;) {
        qsizetype end = -1;
        const char* bytes = m_buffer.constData();
        for (qsizetype i = from; i < m_buffer.size(); ++i) {
            const char c = bytes[i];
            if (c == '\n') {
                end = i + 1;
                break;
            }
            if (c == '\r') {
                // A CR last in the block may be the first half of a CRLF.
                if (i + 1 == m_buffer.size() && !m_eof) {
                    // fill() moves the unread bytes to index 0, so the CR is found again by its
                    // distance from m_pos. The bytes pointer may be stale afterwards, but the loop
                    // ends before using it again.
                    const qsizetype offset = i - m_pos;
                    fill();
                    i = m_pos + offset;
                }
                end = i + 1 < m_buffer.size() && m_buffer.at(i + 1) == '\n' ? i + 2 : i + 1;
                break;
            }
        }
        if (end >= 0) {
            line = QByteArrayView(m_buffer).sliced(m_pos, end - m_pos);
            m_pos = end;
            return true;
        }
        const qsizetype scanned = m_buffer.size() - m_pos;
        if (!fill()) {
            if (m_pos >= m_buffer.size())
                return false;
            line = QByteArrayView(m_buffer).sliced(m_pos);
            m_pos = m_buffer.size();
            return true;
        }
        // The bytes already searched hold no line end: with 100 left unread, the search goes on at
        // index 100.
        from = m_pos + scanned;
    }
}

qint64 LineReader::countLines(QFile& file, qint64 to)
{
    if (!file.seek(0))
        return 0;
    qint64 count = 0;
    // Kept across blocks, so a CRLF split between two reads counts once, at its CR.
    bool afterCr = false;
    QByteArray block;
    for (qint64 done = 0; done < to;) {
        block = file.read(std::min(BlockBytes, to - done));
        if (block.isEmpty())
            break;
        done += block.size();
        for (const char c : std::as_const(block)) {
            // A CR ends a line; an LF ends one unless it completes a CRLF.
            if (c == '\r' || (c == '\n' && !afterCr))
                ++count;
            afterCr = c == '\r';
        }
    }
    return count;
}
