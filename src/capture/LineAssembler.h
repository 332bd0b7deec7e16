#pragma once

#include <QByteArray>
#include <QList>

// Cuts a byte stream from the switchboard into records. Packets split records anywhere, and
// switchboards end them with CR, LF or CR LF, some printer ports with form feeds or NULs, so
// any run of those bytes ends a record and empty records are dropped. A record is bounded:
// a stream without line breaks (a wrong baud rate, a binary protocol) must not eat memory.
class LineAssembler
{
  public:
    // Far longer than any station message detail record, which fits a printer line.
    static constexpr qsizetype DefaultMaxLineBytes = 4096;

    struct Piece {
        QByteArray bytes; // the record without its line end; for a too-long one its first bytes
        bool tooLong = false;
        qsizetype length = 0; // the record's whole length, also of the bytes not kept
    };

    explicit LineAssembler(qsizetype maxLineBytes = DefaultMaxLineBytes) : m_max(maxLineBytes) {}

    // The records completed by these bytes, in order.
    QList<Piece> feed(const QByteArray& bytes);
    // The record left unfinished, when the stream ends for good; empty when there is none.
    QList<Piece> finish();
    // Forgets the unfinished record (the peer is gone and cannot complete it).
    void discard() { take(); }
    bool midLine() const { return m_length > 0; }
    // The unfinished record's first bytes and its whole length so far.
    const QByteArray& unfinished() const { return m_line; }
    qsizetype unfinishedLength() const { return m_length; }

    static bool isLineEnd(char c) { return c == '\n' || c == '\r' || c == '\f' || c == '\0'; }

  private:
    Piece take();

    qsizetype m_max;
    QByteArray m_line;
    qsizetype m_length = 0; // of the unfinished record, including bytes beyond m_max not kept
};
