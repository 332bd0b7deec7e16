#pragma once

#include <QByteArray>

class QFile;

// Reads an open file's lines a block at a time. A line ends at LF, CRLF or a CR alone, as
// switchboards write all three; each line keeps its end, so the bytes add up to the
// file's offsets.
class LineReader
{
  public:
    explicit LineReader(QFile& file) : m_file(file) {}

    // The next line with its end (none for a last line still unterminated), valid until the
    // next call; false when nothing is left or the file cannot be read.
    bool next(QByteArrayView& line);
    // Nothing left to return.
    bool atEnd() const { return m_eof && m_pos >= m_buffer.size(); }
    bool failed() const { return m_failed; }
    // The lines that end before byte `to` of the file, counted as next() divides them; the
    // file's position moves.
    static qint64 countLines(QFile& file, qint64 to);

  private:
    bool fill();

    QFile& m_file;
    QByteArray m_buffer;
    qsizetype m_pos = 0;
    bool m_eof = false;
    bool m_failed = false;
};
