#pragma once

#include "DateTime.h"
#include "Decimal.h"

#include <QString>
#include <optional>
#include <variant>

enum class ColumnType { Text, Integer, Long, Decimal, Date, Time, DateTime, Boolean, Real };

// Every field of a record may be null; std::optional keeps a null as null through copies.
using Text = std::optional<QString>;
using Integer = std::optional<qint16>;
using Long = std::optional<qint32>;
using Dec = std::optional<Decimal>;
using Date = std::optional<QDate>;
using Time = std::optional<TimeOfDay>;
using DateTimeV = std::optional<DateTime>;
using Boolean = std::optional<bool>;

// The text without the blanks SQL's trim() takes off its ends: blanks only, not tabs or
// line ends.
inline QStringView trimmedOfBlanks(QStringView text)
{
    while (!text.isEmpty() && text.front() == u' ')
        text = text.sliced(1);
    while (!text.isEmpty() && text.back() == u' ')
        text.chop(1);
    return text;
}

// One cell of a grid or one bound value of a statement. Conversions between types go
// through text, so a decimal never becomes a double on the way; a null stays null, and a
// value that does not convert becomes null.
class Value
{
  public:
    Value() = default;
    Value(QString v) : m_v(std::move(v)) {}
    Value(const char16_t* v) : m_v(QString::fromUtf16(v)) {}
    Value(long long v) : m_v(v) {}
    Value(int v) : m_v(static_cast<long long>(v)) {}
    Value(Decimal v) : m_v(v) {}
    Value(QDate v) : m_v(v) {}
    Value(TimeOfDay v) : m_v(v) {}
    Value(DateTime v) : m_v(v) {}
    Value(bool v) : m_v(v) {}
    Value(double v) : m_v(v) {}
    template <class T> Value(const std::optional<T>& v)
    {
        if (v)
            *this = Value(*v);
    }

    bool isNull() const { return std::holds_alternative<std::monostate>(m_v); }
    ColumnType type() const;

    Text toText() const;
    std::optional<long long> toLongLong() const;
    Dec toDecimal() const;
    Date toDate() const;
    Time toTime() const;
    DateTimeV toDateTime() const;
    Boolean toBool() const;

    Value convertedTo(ColumnType type) const;
    // Value(text).convertedTo(type), without a string in between where the type needs none.
    static Value fromText(QStringView text, ColumnType type);
    // Text of the value as the grids show it; empty for null.
    QString display() const;
    // A text value's own characters, without a copy; empty for any other value.
    QStringView textView() const
    {
        const QString* text = std::get_if<QString>(&m_v);
        return text ? QStringView(*text) : QStringView();
    }

    friend bool operator==(const Value& a, const Value& b) { return a.m_v == b.m_v; }

  private:
    std::variant<std::monostate, QString, long long, Decimal, QDate, TimeOfDay, DateTime, bool, double> m_v;
};
