/*
 * Gathers a run's figures one value at a time and prints them as a markdown table. set() fills one
 * cell of a figure's row, format() turns a cell into text with its unit, and markdown() joins the
 * rows and works out the ratios from the unrounded values.
 */
#include "ResultTable.h"

#include <QStringList>

void ResultTable::set(const QString& figure, Unit unit, Column column, double value)
{
    // Rows keep the order in which their figures were first set. A figure set again keeps its
    // first unit, and a new value for the same column replaces the old one.
    for (Row& r : m_rows) {
        if (r.figure == figure) {
            r.values[int(column)] = value;
            return;
        }
    }
    Row r{figure, unit, {}};
    r.values[int(column)] = value;
    m_rows.append(r);
}

QString ResultTable::format(Unit unit, const std::optional<double>& value)
{
    if (!value)
        return QStringLiteral("–");
    switch (unit) {
    case Unit::Milliseconds:
        // 9.876 prints as 9.88 ms, 12.34 as 12.3 ms.
        return QStringLiteral("%1 ms").arg(*value, 0, 'f', *value < 10 ? 2 : 1);
    case Unit::Microseconds:
        return QStringLiteral("%1 µs").arg(*value, 0, 'f', 2);
    case Unit::CallsPerSecond:
        return QStringLiteral("%1 calls/s").arg(qRound64(*value));
    case Unit::MiB:
        return QStringLiteral("%1 MiB").arg(*value, 0, 'f', 1);
    case Unit::Count:
        return QString::number(qRound64(*value));
    }
    return {};
}

// How many times the floor's cost the interface pays: a time over the floor's time, or the
// floor's rate over the rate.
QString ResultTable::ratio(Unit unit, const std::optional<double>& value, const std::optional<double>& floor)
{
    // A value or floor of zero or less gives the dash too, so the division is always defined.
    if (!value || !floor || *value <= 0 || *floor <= 0)
        return QStringLiteral("–");
    // 4 ms on a floor of 2 ms gives 2.00×; 5000 calls/s on a floor of 20000 gives 4.00×.
    const double r = unit == Unit::CallsPerSecond ? *floor / *value : *value / *floor;
    return QStringLiteral("%1×").arg(r, 0, 'f', 2);
}

QString ResultTable::markdown() const
{
    QStringList lines{QStringLiteral("| figure | SQLite | PostgreSQL | floor (SQLite) | ratio to floor | "
                                     "floor (PostgreSQL) | ratio to floor (PostgreSQL) |"),
                      QStringLiteral("|---|--:|--:|--:|--:|--:|--:|")};
    for (const Row& r : m_rows) {
        const auto& v = r.values;
        lines << QStringLiteral("| %1 | %2 | %3 | %4 | %5 | %6 | %7 |")
                     .arg(r.figure, format(r.unit, v[0]), format(r.unit, v[1]), format(r.unit, v[2]),
                          ratio(r.unit, v[0], v[2]), format(r.unit, v[3]), ratio(r.unit, v[1], v[3]));
    }
    return lines.join(QLatin1Char('\n'));
}
