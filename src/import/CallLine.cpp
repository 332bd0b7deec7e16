#include "CallLine.h"

#include "database/DataObject.h"
#include "host/HostServices.h"

#include <QStringDecoder>
#include <array>

QString CallLine::decode(QByteArrayView bytes)
{
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(bytes);
    if (utf8.hasError()) {
        QStringDecoder gb("GB18030");
        text = gb.isValid() ? QString(gb.decode(bytes)) : QString::fromLatin1(bytes);
    }
    text.remove(QChar(u'\0'));
    return text;
}

QList<Value> CallLine::values(const QStringList& fields)
{
    const auto& columns = DataObjects::callColumns();
    QList<Value> v;
    v.reserve(Pieces);
    for (int i = 0; i < Pieces; ++i)
        v.append(Value(fields.value(i + 1)).convertedTo(columns[i].type));
    return v;
}

bool CallLine::split(QStringView line, QList<Value>& call)
{
    std::array<QStringView, Pieces> pieces;
    int count = 0;
    bool tooMany = false;
    HostServices::forEachPiece(line, [&](QStringView piece) {
        tooMany = count == Pieces;
        if (!tooMany)
            pieces[size_t(count++)] = piece;
        return !tooMany;
    });
    if (tooMany || count != Pieces)
        return false;
    const auto& columns = DataObjects::callColumns();
    call.clear();
    call.reserve(Pieces);
    for (int i = 0; i < Pieces; ++i)
        call.append(Value::fromText(pieces[size_t(i)], columns[i].type));
    return true;
}

QString CallLine::key(const QList<Value>& values)
{
    QStringList parts;
    for (const Value& v : values)
        parts << (v.isNull() ? QStringLiteral("\x01null") : v.display().trimmed());
    return parts.join(QChar(u'\x1f'));
}
