/*
 * Reads a text file of [section] headings and key = value lines into a flat list. parse() goes on
 * after a faulty line, leaving it out and noting its number if problems is given, so one pass
 * reports several. Keys ahead of the first heading get an empty section, and a repeated key gives
 * a further entry in file order.
 */
#include "SectionedText.h"

#include <QFile>
#include <QStringDecoder>

QList<SectionedText::Entry> SectionedText::parse(const QString& text, QList<Problem>* problems)
{
    QList<Entry> entries;
    QString section;
    const QStringList lines = text.split(u'\n');
    for (int i = 0; i < lines.size(); ++i) {
        const QString line = lines[i].trimmed();
        if (line.isEmpty() || line.startsWith(u';') || line.startsWith(u'#'))
            continue;
        if (line.startsWith(u'[')) {
            if (!line.endsWith(u']')) {
                if (problems)
                    problems->append({i + 1, QStringLiteral("a section line must end with ]")});
                continue;
            }
            section = line.mid(1, line.size() - 2).trimmed();
            continue;
        }
        const qsizetype eq = line.indexOf(u'=');
        if (eq <= 0) {
            if (problems)
                problems->append({i + 1, QStringLiteral("expected key = value")});
            continue;
        }
        // The first = divides the line, so a value may hold more of them.
        entries.append({i + 1, section, line.left(eq).trimmed(), line.mid(eq + 1).trimmed()});
    }
    return entries;
}

bool SectionedText::readFile(const QString& path, QString* text, QString* error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
        return false;
    }
    QByteArray bytes = file.readAll();
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes.remove(0, 3);
    // Stateless makes a character cut off at the end of the file an error too, which sends the
    // whole text through GB18030.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    *text = utf8.decode(bytes);
    if (utf8.hasError()) {
        QStringDecoder gb("GB18030");
        *text = gb.decode(bytes);
    }
    return true;
}
