/*
 * Reads, converts and prints the one alternative held by the variant m_v. The toX methods return
 * the held alternative directly where it already fits, otherwise derive it from another
 * alternative or parse trimmed text, and give nullopt when neither works. toLongLong falls back on
 * toDecimal, toBool on toLongLong, and convertedTo picks the method for a column type. Value's
 * optional constructor then turns nullopt into a null Value.
 */
#include "Value.h"

ColumnType Value::type() const
{
    // The numbers are positions in m_v's alternative list, so reordering that list means
    // renumbering here. Null (0) and QString (1) both fall to Text, and Integer is never reported
    // because whole numbers are held as long long.
    switch (m_v.index()) {
    case 2:
        return ColumnType::Long;
    case 3:
        return ColumnType::Decimal;
    case 4:
        return ColumnType::Date;
    case 5:
        return ColumnType::Time;
    case 6:
        return ColumnType::DateTime;
    case 7:
        return ColumnType::Boolean;
    case 8:
        return ColumnType::Real;
    default:
        return ColumnType::Text;
    }
}

Text Value::toText() const
{
    if (isNull())
        return std::nullopt;
    return display();
}

QString Value::display() const
{
    // The final else is the double: 17 significant digits are enough to read the same double back,
    // at the price of 0.1 printing as 0.10000000000000001.
    return std::visit(
        [](const auto& v) -> QString {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::monostate>)
                return {};
            else if constexpr (std::is_same_v<T, QString>)
                return v;
            else if constexpr (std::is_same_v<T, long long>)
                return QString::number(v);
            else if constexpr (std::is_same_v<T, Decimal> || std::is_same_v<T, TimeOfDay> ||
                               std::is_same_v<T, DateTime>)
                return v.toString();
            else if constexpr (std::is_same_v<T, QDate>)
                return dateToString(v);
            else if constexpr (std::is_same_v<T, bool>)
                return v ? QStringLiteral("1") : QStringLiteral("0");
            else
                return QString::number(v, 'g', 17);
        },
        m_v);
}

std::optional<long long> Value::toLongLong() const
{
    if (auto p = std::get_if<long long>(&m_v))
        return *p;
    // Taken before the decimal route, since toDecimal gives nothing for a bool.
    if (auto p = std::get_if<bool>(&m_v))
        return *p ? 1 : 0;
    // A decimal with a scale other than 0 yields null instead of being rounded, and digits beyond
    // the range of long long clear ok and yield null too.
    const auto d = toDecimal();
    if (!d || d->scale() != 0)
        return std::nullopt;
    bool ok = false;
    const long long v = d->toString().toLongLong(&ok);
    return ok ? std::optional<long long>(v) : std::nullopt;
}

Dec Value::toDecimal() const
{
    if (auto p = std::get_if<Decimal>(&m_v))
        return *p;
    if (auto p = std::get_if<long long>(&m_v))
        return Decimal::fromInt(*p);
    if (auto p = std::get_if<QString>(&m_v))
        return Decimal::parse(p->trimmed());
    if (std::holds_alternative<double>(m_v))
        return Decimal::parse(display());
    return std::nullopt;
}

Date Value::toDate() const
{
    if (auto p = std::get_if<QDate>(&m_v))
        return *p;
    if (auto p = std::get_if<DateTime>(&m_v))
        return p->date();
    if (auto p = std::get_if<QString>(&m_v))
        return parseDate(p->trimmed());
    return std::nullopt;
}

Time Value::toTime() const
{
    if (auto p = std::get_if<TimeOfDay>(&m_v))
        return *p;
    if (auto p = std::get_if<DateTime>(&m_v))
        return p->time();
    if (auto p = std::get_if<QString>(&m_v))
        return TimeOfDay::parse(p->trimmed());
    return std::nullopt;
}

DateTimeV Value::toDateTime() const
{
    if (auto p = std::get_if<DateTime>(&m_v))
        return *p;
    if (auto p = std::get_if<QDate>(&m_v))
        return DateTime(*p, TimeOfDay());
    if (auto p = std::get_if<QString>(&m_v))
        return DateTime::parse(*p);
    return std::nullopt;
}

Boolean Value::toBool() const
{
    if (auto p = std::get_if<bool>(&m_v))
        return *p;
    // Any nonzero whole number counts as true, so 2 gives true and 0 gives false.
    if (const auto n = toLongLong())
        return *n != 0;
    return std::nullopt;
}

Value Value::fromText(QStringView text, ColumnType type)
{
    switch (type) {
    case ColumnType::Text:
        return Value(text.toString());
    case ColumnType::Decimal:
        return Value(Decimal::parse(text.trimmed()));
    case ColumnType::Date:
        return Value(parseDate(text.trimmed()));
    case ColumnType::Time:
        return Value(TimeOfDay::parse(text.trimmed()));
    // The remaining types go through convertedTo, at the cost of a temporary QString.
    default:
        return Value(text.toString()).convertedTo(type);
    }
}

Value Value::convertedTo(ColumnType type) const
{
    if (isNull())
        return {};
    switch (type) {
    case ColumnType::Text:
        return Value(display());
    // Integer and Long share one path, and no narrower range is checked here.
    case ColumnType::Integer:
    case ColumnType::Long:
        return Value(toLongLong());
    case ColumnType::Decimal:
    // A Real target holds a Decimal afterwards, so type() on the result says Decimal.
    case ColumnType::Real:
        return Value(toDecimal());
    case ColumnType::Date:
        return Value(toDate());
    case ColumnType::Time:
        return Value(toTime());
    case ColumnType::DateTime:
        return Value(toDateTime());
    case ColumnType::Boolean:
        return Value(toBool());
    }
    return {};
}
