/*
 * Gathers bytes into one record across calls to feed(), keeping at most m_max of them, and hands
 * it over at a line end or at finish().
 */
#include "LineAssembler.h"

QList<LineAssembler::Piece> LineAssembler::feed(const QByteArray& bytes)
{
    QList<Piece> pieces;
    const char* p = bytes.constData();
    const char* const end = p + bytes.size();
    while (p < end) {
        const char* stop = p;
        while (stop < end && !isLineEnd(*stop))
            ++stop;
        const qsizetype room = m_max - m_line.size();
        if (room > 0)
            m_line.append(p, std::min<qsizetype>(room, stop - p));
        // Counts the bytes not kept too: with m_max 4096, a 5000-byte record keeps 4096 and
        // reports length 5000.
        m_length += stop - p;
        if (stop == end)
            break;
        if (m_length > 0)
            pieces.append(take());
        p = stop + 1;
    }
    return pieces;
}

QList<LineAssembler::Piece> LineAssembler::finish()
{
    if (m_length == 0)
        return {};
    return {take()};
}

LineAssembler::Piece LineAssembler::take()
{
    Piece piece{m_line, m_length > m_max, m_length};
    m_line.clear();
    m_length = 0;
    return piece;
}
