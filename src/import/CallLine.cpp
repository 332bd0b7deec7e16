/*
 * Turns the raw bytes of one call line into typed column values and compares calls by a text key.
 * Bytes go through withoutDamage() and decode() to text, which split() or splitViewing() cuts and
 * converts through the shared splitPieces(). Values from splitViewing() must pass through owned()
 * before their line's text goes away.
 */
#include "CallLine.h"

#include "database/DataObject.h"
#include "host/HostServices.h"

#include <QStringDecoder>
#include <array>

QString CallLine::decode(QByteArrayView bytes, bool* undecodable)
{
    // Stateless makes a sequence cut off at the end of the bytes count as an error, so such a line
    // also goes to GB18030.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(bytes);
    bool failed = false;
    if (utf8.hasError()) {
        QStringDecoder gb("GB18030");
        text = gb.isValid() ? QString(gb.decode(bytes)) : QString::fromLatin1(bytes);
        failed = !gb.isValid() || gb.hasError();
    }
    if (undecodable)
        *undecodable = failed;
    text.remove(QChar(u'\0'));
    return text;
}

QByteArrayView CallLine::withoutDamage(QByteArrayView raw, QByteArray& storage)
{
    while (raw.endsWith('\n') || raw.endsWith('\r'))
        raw.chop(1);
    if (!raw.contains('\0'))
        return raw;
    storage = raw.toByteArray();
    // The length is given because a literal measured up to its NUL would be empty.
    storage.replace(QByteArrayView("\0", 1), QByteArrayView());
    return storage;
}

int CallLine::pieceCount(QStringView line)
{
    int count = 0;
    HostServices::forEachPiece(line, [&](QStringView) {
        ++count;
        return true;
    });
    return count;
}

QList<Value> CallLine::values(const QStringList& fields)
{
    const auto& columns = DataObjects::callColumns();
    QList<Value> v;
    v.reserve(Pieces);
    // value() gives an empty string past the list's end, so a short list still yields thirteen
    // values.
    for (int i = 0; i < Pieces; ++i)
        v.append(Value(fields.value(i + 1)).convertedTo(columns[i].type));
    return v;
}

namespace
{
bool splitPieces(QStringView line, QList<Value>& call, bool viewing)
{
    std::array<QStringView, CallLine::Pieces> pieces;
    int count = 0;
    bool tooMany = false;
    HostServices::forEachPiece(line, [&](QStringView piece) {
        // Thirteen pieces fill slots 0 to 12; a fourteenth finds count at 13 and is not stored.
        // Only this flag tells the two cases apart.
        tooMany = count == CallLine::Pieces;
        if (!tooMany)
            pieces[size_t(count++)] = piece;
        return !tooMany;
    });
    if (tooMany || count != CallLine::Pieces)
        return false;
    const auto& columns = DataObjects::callColumns();
    call.clear();
    call.reserve(CallLine::Pieces);
    for (int i = 0; i < CallLine::Pieces; ++i) {
        const QStringView piece = pieces[size_t(i)];
        if (viewing && columns[i].type == ColumnType::Text)
            call.append(Value(QString::fromRawData(piece.data(), piece.size())));
        else
            call.append(Value::fromText(piece, columns[i].type));
    }
    return true;
}
} // namespace

bool CallLine::split(QStringView line, QList<Value>& call)
{
    return splitPieces(line, call, false);
}

bool CallLine::splitViewing(const QString& line, QList<Value>& call)
{
    return splitPieces(line, call, true);
}

QList<Value> CallLine::owned(const QList<Value>& call)
{
    QList<Value> copy;
    copy.reserve(call.size());
    // Copying the Value alone could keep pointing at the line's characters; toString() allocates
    // new ones.
    for (const Value& v : call)
        copy.append(v.type() == ColumnType::Text && !v.isNull() ? Value(v.textView().toString()) : v);
    return copy;
}

QString CallLine::key(const QList<Value>& values)
{
    QStringList parts;
    // The marker keeps a null apart from an empty text.
    for (const Value& v : values)
        parts << (v.isNull() ? QStringLiteral("\x01null") : v.display().trimmed());
    // The separator keeps "1", "23" from matching "12", "3".
    return parts.join(QChar(u'\x1f'));
}
