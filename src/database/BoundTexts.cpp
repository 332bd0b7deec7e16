#include "BoundTexts.h"

#include <algorithm>
#include <cstring>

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
        }
    }
    return out;
}
