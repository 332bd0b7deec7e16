#include "BoundTexts.h"

#include <QtEndian>
#include <algorithm>
#include <cstring>

namespace
{
// PostgreSQL's binary forms count days and microseconds from 2000-01-01.
constexpr qint64 PostgresEpochJulianDay = 2451545;
constexpr qint64 MicrosPerDay = 86'400'000'000LL;

// The element type's oid, which a binary array names and the server checks against the
// cast's type; 0 for a type sent as a literal.
quint32 binaryElementOid(ColumnType type)
{
    switch (type) {
    case ColumnType::Text:
        return 25;
    case ColumnType::Integer:
    case ColumnType::Long:
        return 20; // bigint
    case ColumnType::Decimal:
        return 1700;
    case ColumnType::Date:
        return 1082;
    case ColumnType::Time:
        return 1083;
    case ColumnType::DateTime:
        return 1114; // timestamp
    case ColumnType::Boolean:
    case ColumnType::Real:
        return 0;
    }
    return 0;
}

// The days since PostgreSQL's epoch of a date the literal would write as yyyy-mm-dd.
std::optional<qint64> postgresDay(const Date& date)
{
    if (!date || !date->isValid() || date->year() < 1 || date->year() > 9999)
        return std::nullopt;
    return date->toJulianDay() - PostgresEpochJulianDay;
}
} // namespace

BoundTexts::BoundTexts(const QList<Value>& values)
{
    reserve(values.size(), values.size() * 12);
    for (const Value& v : values)
        add(v);
}

void BoundTexts::reserve(qsizetype params, qsizetype bytes)
{
    m_params.reserve(size_t(params));
    if (bytes > m_bytes.size())
        m_bytes.resize(bytes);
}

void BoundTexts::addNull()
{
    m_params.push_back({});
}

void BoundTexts::addNumber(long long number)
{
    m_params.push_back({Param::Kind::Number, number, 0, 0});
}

void BoundTexts::add(const Value& value)
{
    if (value.isNull())
        addNull();
    else if (value.type() == ColumnType::Long)
        addNumber(*value.toLongLong());
    else
        appendText(value, false);
}

void BoundTexts::addTrimmed(const Value& value)
{
    if (value.isNull() || value.type() != ColumnType::Text)
        add(value);
    else
        appendText(value, true);
}

// Room for `bytes` more at the end of the texts; the buffer grows by doubling, so that a
// statement's thousands of texts cost a few allocations.
char* BoundTexts::room(qsizetype bytes)
{
    if (m_used + bytes > m_bytes.size())
        m_bytes.resize(std::max(m_bytes.size() * 2, m_used + bytes));
    return m_bytes.data() + m_used;
}

void BoundTexts::appendText(const Value& value, bool trimBlanks)
{
    const qsizetype start = m_used;
    writeText(value, trimBlanks);
    endText(start);
}

// The value's text at the end of the buffer, without its NUL.
void BoundTexts::writeText(const Value& value, bool trimBlanks)
{
    const ColumnType type = value.type();
    // Dates, times and amounts, half of a call's values, are written as they are displayed
    // without a string in between.
    char* end = nullptr;
    if (type == ColumnType::Date)
        end = writeDate(*value.toDate(), room(DateTextSize));
    else if (type == ColumnType::Time)
        end = value.toTime()->write(room(TimeOfDay::MaxTextSize));
    else if (type == ColumnType::Decimal)
        end = value.toDecimal()->write(room(Decimal::MaxTextSize));
    if (!end) {
        const QString text = value.display();
        const QStringView view = trimBlanks ? trimmedOfBlanks(text) : QStringView(text);
        end = m_utf8.appendToBuffer(room(m_utf8.requiredSpace(view.size())), view);
    }
    m_used = end - m_bytes.constData();
}

void BoundTexts::writeBytes(QByteArrayView bytes)
{
    std::memcpy(room(bytes.size()), bytes.data(), size_t(bytes.size()));
    m_used += bytes.size();
}

void BoundTexts::endText(qsizetype start)
{
    writeBytes(QByteArrayView("\0", 1));
    m_params.push_back({Param::Kind::Text, 0, start, m_used - 1 - start});
}

void BoundTexts::addPostgresArray(qsizetype count, const std::function<const Value&(qsizetype)>& element,
                                  ColumnType elementType, bool trimTexts)
{
    const qsizetype start = m_used;
    if (writeBinaryArray(count, element, elementType, trimTexts)) {
        m_params.push_back({Param::Kind::Binary, 0, start, m_used - start});
        return;
    }
    m_used = start;
    addPostgresArrayLiteral(count, element, trimTexts);
}

// One dimension from 1: ndim, has-nulls flag, element oid, length and lower bound, then
// each element as its length (-1 for null) and bytes, all in network byte order.
bool BoundTexts::writeBinaryArray(qsizetype count, const std::function<const Value&(qsizetype)>& element,
                                  ColumnType elementType, bool trimTexts)
{
    const quint32 oid = binaryElementOid(elementType);
    if (oid == 0 || count > std::numeric_limits<qint32>::max())
        return false;
    const qsizetype header = m_used;
    const qint32 dimensions = count > 0 ? 1 : 0;
    room(20);
    char* out = m_bytes.data() + header;
    qToBigEndian<qint32>(dimensions, out);
    qToBigEndian<qint32>(0, out + 4);
    qToBigEndian<quint32>(oid, out + 8);
    qToBigEndian<qint32>(qint32(count), out + 12);
    qToBigEndian<qint32>(1, out + 16);
    m_used += dimensions > 0 ? 20 : 12;
    bool anyNull = false;
    for (qsizetype k = 0; k < count; ++k) {
        const Value& v = element(k);
        if (v.isNull()) {
            anyNull = true;
            qToBigEndian<qint32>(-1, room(4));
            m_used += 4;
        } else if (!writeBinaryElement(v, elementType, trimTexts)) {
            return false;
        }
    }
    qToBigEndian<qint32>(anyNull ? 1 : 0, m_bytes.data() + header + 4);
    return true;
}

// The element's length, then its bytes as the type's binary input takes them; false for a
// value that has none of that type.
bool BoundTexts::writeBinaryElement(const Value& value, ColumnType elementType, bool trimTexts)
{
    const ColumnType type = value.type();
    const bool whole = type == ColumnType::Long || type == ColumnType::Integer;
    const qsizetype lengthAt = m_used;
    room(4);
    m_used += 4;
    switch (elementType) {
    case ColumnType::Text:
        // Any value goes as the text the literal would hold.
        writeText(value, trimTexts && type == ColumnType::Text);
        break;
    case ColumnType::Integer:
    case ColumnType::Long:
        if (!whole)
            return false;
        qToBigEndian<qint64>(*value.toLongLong(), room(8));
        m_used += 8;
        break;
    case ColumnType::Decimal:
        if (type != ColumnType::Decimal && !whole)
            return false;
        writeNumeric(value);
        break;
    case ColumnType::Date: {
        const auto day = type == ColumnType::Date ? postgresDay(value.toDate()) : std::nullopt;
        if (!day)
            return false;
        qToBigEndian<qint32>(qint32(*day), room(4));
        m_used += 4;
        break;
    }
    case ColumnType::Time:
        if (type != ColumnType::Time)
            return false;
        qToBigEndian<qint64>(value.toTime()->micros(), room(8));
        m_used += 8;
        break;
    case ColumnType::DateTime: {
        const DateTimeV at = type == ColumnType::DateTime ? value.toDateTime() : std::nullopt;
        const auto day = at ? postgresDay(at->date()) : std::nullopt;
        if (!day)
            return false;
        qToBigEndian<qint64>(*day * MicrosPerDay + at->time().micros(), room(8));
        m_used += 8;
        break;
    }
    case ColumnType::Boolean:
    case ColumnType::Real:
        return false;
    }
    qToBigEndian<qint32>(qint32(m_used - lengthAt - 4), m_bytes.data() + lengthAt);
    return true;
}

// numeric's binary form: digit count, weight (of the first digit, in powers of 10,000),
// sign, display scale, then base-10,000 digits from the highest. Taken from the amount's
// own text, so that the server holds the same digits and scale as from the literal.
void BoundTexts::writeNumeric(const Value& value)
{
    char text[Decimal::MaxTextSize];
    const char* end = nullptr;
    if (value.type() == ColumnType::Decimal) {
        end = value.toDecimal()->write(text);
    } else {
        const QByteArray number = QByteArray::number(*value.toLongLong());
        std::memcpy(text, number.constData(), size_t(number.size()));
        end = text + number.size();
    }
    const char* digits = text;
    const bool negative = *digits == '-';
    if (negative)
        ++digits;
    const char* point = std::find(digits, end, '.');
    const char* fraction = point == end ? end : point + 1;
    const qsizetype wholeDigits = point - digits;
    const qsizetype fractionDigits = end - fraction;
    const qsizetype wholeGroups = (wholeDigits + 3) / 4;
    const qsizetype groups = wholeGroups + (fractionDigits + 3) / 4;
    // The digit at position p of the number's digits, counted from the point (whole digits
    // from -wholeDigits, fraction digits from 0); zero beyond them.
    const auto digitAt = [&](qsizetype p) -> int {
        if (p < 0)
            return p >= -wholeDigits ? point[p] - '0' : 0;
        return p < fractionDigits ? fraction[p] - '0' : 0;
    };
    char* out = room(8 + 2 * groups);
    qToBigEndian<quint16>(quint16(groups), out);
    qToBigEndian<qint16>(qint16(wholeGroups - 1), out + 2);
    qToBigEndian<quint16>(negative ? 0x4000 : 0x0000, out + 4);
    qToBigEndian<quint16>(quint16(fractionDigits), out + 6);
    for (qsizetype g = 0; g < groups; ++g) {
        const qsizetype first = (g - wholeGroups) * 4;
        const int group =
            digitAt(first) * 1000 + digitAt(first + 1) * 100 + digitAt(first + 2) * 10 + digitAt(first + 3);
        qToBigEndian<quint16>(quint16(group), out + 8 + 2 * g);
    }
    m_used += 8 + 2 * groups;
}

void BoundTexts::addPostgresArrayLiteral(qsizetype count,
                                         const std::function<const Value&(qsizetype)>& element,
                                         bool trimTexts)
{
    const qsizetype start = m_used;
    writeBytes("{");
    for (qsizetype k = 0; k < count; ++k) {
        if (k > 0)
            writeBytes(",");
        const Value& v = element(k);
        if (v.isNull()) {
            writeBytes("NULL");
            continue;
        }
        writeBytes("\"");
        const qsizetype from = m_used;
        writeText(v, trimTexts && v.type() == ColumnType::Text);
        // A quote or backslash is one byte in UTF-8 and never part of another character.
        const auto special = [](char c) { return c == '"' || c == '\\'; };
        const qsizetype extra =
            std::count_if(m_bytes.constData() + from, m_bytes.constData() + m_used, special);
        if (extra > 0) {
            room(extra);
            char* first = m_bytes.data() + from;
            char* out = m_bytes.data() + m_used + extra;
            for (char* in = m_bytes.data() + m_used; in != first;) {
                *--out = *--in;
                if (special(*in))
                    *--out = '\\';
            }
            m_used += extra;
        }
        writeBytes("\"");
    }
    writeBytes("}");
    endText(start);
}

bool BoundTexts::hasBinary() const
{
    return std::any_of(m_params.begin(), m_params.end(),
                       [](const Param& p) { return p.kind == Param::Kind::Binary; });
}

QList<Value> BoundTexts::values() const
{
    QList<Value> out;
    out.reserve(size());
    for (const Param& p : m_params) {
        switch (p.kind) {
        case Param::Kind::Null:
            out.append(Value());
            break;
        case Param::Kind::Number:
            out.append(Value(p.number));
            break;
        case Param::Kind::Text:
            out.append(Value(QString::fromUtf8(text(p), p.size)));
            break;
        case Param::Kind::Binary:
            Q_ASSERT_X(false, "BoundTexts::values", "a binary array goes only through libpq");
            out.append(Value());
            break;
        }
    }
    return out;
}
