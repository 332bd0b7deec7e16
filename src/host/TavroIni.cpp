#include "TavroIni.h"

#include <QDir>
#include <QFile>
#include <QList>
#include <QSaveFile>
#include <array>
#include <optional>
#include <utility>

using namespace Qt::StringLiterals;

namespace
{

const QByteArray utf8Bom = QByteArrayLiteral("\xEF\xBB\xBF");

// One physical line, kept as bytes so that the lines a write does not touch go back unchanged.
struct Line {
    QByteArray text;
    QByteArray eol; // "\r\n", "\n", or empty for a last line without one
};

struct Document {
    bool bom = false;
    QList<Line> lines;
};

enum class LineKind { Other, Section, Entry };

struct ParsedLine {
    LineKind kind = LineKind::Other;
    QString name;
    QString value;
};

struct Position {
    qsizetype entry = -1;    // the key's first occurrence in the section
    qsizetype insertAt = -1; // end of the section's first occurrence, before its trailing blank lines
};

// A value that a plain key=value line would not carry back intact (CR, LF or NUL in it,
// blanks or a double quote at either end) is written between double quotes, with only
// %, CR, LF, NUL and " inside encoded as %25, %0D, %0A, %00 and %22. Backslashes are
// never escaped, so a hand-written "C:\Program Files\x.txt" reads as that path, as on
// Windows; Windows tools see such a value with its %XX codes.
const std::array<std::pair<QChar, QLatin1String>, 5> valueCodes{{
    {u'%', QLatin1String("%25")},
    {u'\r', QLatin1String("%0D")},
    {u'\n', QLatin1String("%0A")},
    {QChar(0), QLatin1String("%00")},
    {u'"', QLatin1String("%22")},
}};

bool hasLineBreak(const QString& s)
{
    return s.contains(u'\r') || s.contains(u'\n') || s.contains(QChar(0));
}

bool needsQuotes(const QString& value)
{
    return hasLineBreak(value) || value != value.trimmed() || value.startsWith(u'"') || value.endsWith(u'"');
}

QString encodeChar(QChar c)
{
    for (const auto& [ch, code] : valueCodes)
        if (ch == c)
            return code;
    return QString(c);
}

QString encodeValue(const QString& value)
{
    if (!needsQuotes(value))
        return value;
    QString out = u"\""_s;
    for (QChar c : value)
        out += encodeChar(c);
    return out + u'"';
}

std::optional<QChar> decodeAt(QStringView s, qsizetype i)
{
    for (const auto& [ch, code] : valueCodes)
        if (s.mid(i).startsWith(code))
            return ch;
    return std::nullopt;
}

QString decodeValue(const QString& stored)
{
    if (stored.size() < 2 || !stored.startsWith(u'"') || !stored.endsWith(u'"'))
        return stored;
    const QStringView inner = QStringView(stored).mid(1, stored.size() - 2);
    QString out;
    for (qsizetype i = 0; i < inner.size(); ++i) {
        const std::optional<QChar> decoded = decodeAt(inner, i);
        out += decoded.value_or(inner[i]);
        if (decoded)
            i += 2;
    }
    return out;
}

Line makeLine(const QByteArray& raw)
{
    if (raw.endsWith("\r\n"))
        return {raw.chopped(2), QByteArrayLiteral("\r\n")};
    if (raw.endsWith('\n'))
        return {raw.chopped(1), QByteArrayLiteral("\n")};
    return {raw, {}};
}

Document split(QByteArray bytes)
{
    Document doc;
    doc.bom = bytes.startsWith(utf8Bom);
    if (doc.bom)
        bytes.remove(0, utf8Bom.size());
    for (qsizetype start = 0; start < bytes.size();) {
        const qsizetype newline = bytes.indexOf('\n', start);
        const qsizetype end = newline < 0 ? bytes.size() : newline + 1;
        doc.lines.append(makeLine(bytes.mid(start, end - start)));
        start = end;
    }
    return doc;
}

QByteArray join(const Document& doc)
{
    QByteArray bytes = doc.bom ? utf8Bom : QByteArray();
    for (const Line& line : doc.lines)
        bytes += line.text + line.eol;
    return bytes;
}

// A UTF-16 file would be corrupted by UTF-8 lines written into it.
bool isUtf16(const QByteArray& bytes)
{
    return bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF");
}

// An empty document for a missing file; nothing when the file is there but unusable.
std::optional<Document> load(const QString& file)
{
    QFile f(file);
    if (!f.exists())
        return Document{};
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = f.readAll();
    if (f.error() != QFileDevice::NoError || isUtf16(bytes))
        return std::nullopt;
    return split(bytes);
}

bool save(const QString& file, const QByteArray& bytes)
{
    QSaveFile out(file);
    return out.open(QIODevice::WriteOnly) && out.write(bytes) == bytes.size() && out.commit();
}

ParsedLine parse(const QByteArray& text)
{
    const QString line = QString::fromUtf8(text).trimmed();
    if (line.isEmpty() || line.startsWith(u';') || line.startsWith(u'#'))
        return {};
    if (line.startsWith(u'[')) {
        const qsizetype close = line.indexOf(u']');
        return {LineKind::Section, line.mid(1, close < 0 ? -1 : close - 1).trimmed(), {}};
    }
    const qsizetype eq = line.indexOf(u'=');
    if (eq < 0)
        return {};
    return {LineKind::Entry, line.left(eq).trimmed(), line.mid(eq + 1).trimmed()};
}

bool sameName(const QString& a, const QString& b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// The section may appear more than once: the key's first occurrence in any of them
// counts, and a new key goes into the first one.
Position locate(const Document& doc, const QString& section, const QString& key)
{
    Position pos;
    bool inSection = false;
    bool inFirst = false;
    for (qsizetype i = 0; i < doc.lines.size(); ++i) {
        const ParsedLine line = parse(doc.lines[i].text);
        if (line.kind == LineKind::Section) {
            inSection = sameName(line.name, section);
            inFirst = inSection && pos.insertAt < 0;
        } else if (inSection && line.kind == LineKind::Entry && sameName(line.name, key)) {
            pos.entry = i;
            return pos;
        }
        if (inFirst && !doc.lines[i].text.trimmed().isEmpty())
            pos.insertAt = i + 1;
    }
    return pos;
}

std::optional<QString> storedValue(const QString& file, const QString& section, const QString& key)
{
    const std::optional<Document> doc = load(file);
    if (!doc)
        return std::nullopt;
    const Position pos = locate(*doc, section, key);
    if (pos.entry < 0)
        return std::nullopt;
    return decodeValue(parse(doc->lines[pos.entry].text).value);
}

// Names that would not read back as written are refused rather than written.
bool validName(const QString& name)
{
    return !name.isEmpty() && name == name.trimmed() && !hasLineBreak(name);
}

bool validSection(const QString& section)
{
    return validName(section) && !section.contains(u']');
}

bool validKey(const QString& key)
{
    return validName(key) && !key.contains(u'=') && !key.startsWith(u'[') && !key.startsWith(u';') &&
           !key.startsWith(u'#');
}

// A file without any line end yet gets CR LF, which Windows tools expect.
QByteArray lineEnd(const Document& doc)
{
    for (const Line& line : doc.lines)
        if (!line.eol.isEmpty())
            return line.eol;
    return QByteArrayLiteral("\r\n");
}

void insertLine(Document& doc, qsizetype at, const QByteArray& text)
{
    const QByteArray eol = lineEnd(doc);
    if (at > 0 && doc.lines[at - 1].eol.isEmpty())
        doc.lines[at - 1].eol = eol;
    doc.lines.insert(at, Line{text, eol});
}

QByteArray entryText(const QString& key, const QString& value)
{
    return (key + u'=' + encodeValue(value)).toUtf8();
}

// Keeps the key as spelt and the blanks around the equals sign.
QByteArray replacedEntry(const QByteArray& old, const QString& value)
{
    qsizetype end = old.indexOf('=') + 1;
    while (end < old.size() && (old[end] == ' ' || old[end] == '\t'))
        ++end;
    return old.left(end) + encodeValue(value).toUtf8();
}

void setValue(Document& doc, const QString& section, const QString& key, const QString& value)
{
    const Position pos = locate(doc, section, key);
    if (pos.entry >= 0) {
        doc.lines[pos.entry].text = replacedEntry(doc.lines[pos.entry].text, value);
    } else if (pos.insertAt >= 0) {
        insertLine(doc, pos.insertAt, entryText(key, value));
    } else {
        insertLine(doc, doc.lines.size(), (u'[' + section + u']').toUtf8());
        insertLine(doc, doc.lines.size(), entryText(key, value));
    }
}

} // namespace

QString TavroIni::path()
{
    return QDir::toNativeSeparators(QDir::current().absoluteFilePath(u"tavro.ini"_s));
}

QString TavroIni::readText(const QString& section, const QString& key, const QString& def)
{
    return readText(path(), section, key, def);
}

int TavroIni::readInt(const QString& section, const QString& key, int def)
{
    return readInt(path(), section, key, def);
}

bool TavroIni::writeText(const QString& section, const QString& key, const QString& value)
{
    return writeText(path(), section, key, value);
}

QString TavroIni::readText(const QString& file, const QString& section, const QString& key,
                           const QString& def)
{
    return storedValue(file, section, key).value_or(def);
}

int TavroIni::readInt(const QString& file, const QString& section, const QString& key, int def)
{
    const std::optional<QString> text = storedValue(file, section, key);
    bool ok = false;
    const int value = text ? text->toInt(&ok) : 0;
    return ok ? value : def;
}

bool TavroIni::writeText(const QString& file, const QString& section, const QString& key,
                         const QString& value)
{
    if (!validSection(section) || !validKey(key))
        return false;
    std::optional<Document> doc = load(file);
    if (!doc)
        return false;
    setValue(*doc, section, key, value);
    return save(file, join(*doc));
}
