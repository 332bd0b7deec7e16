/*
 * Writes each notice as one flushed line, turning line breaks in the text into blanks.
 */
#include "StreamNotice.h"

void StreamNotice::show(const QString& title, const QString& text)
{
    QString line = text;
    line.replace(u'\r', u' ').replace(u'\n', u' ');
    std::fprintf(m_stream, "%s: %s\n", title.toUtf8().constData(), line.toUtf8().constData());
    std::fflush(m_stream);
    ++m_count;
}
