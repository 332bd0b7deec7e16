/*
 * Calculates with exact decimals held as an integer mantissa and a count of decimals: 12.50 is
 * 1250 with scale 2. parse() keeps the scale as typed, so equal numbers can differ in their
 * fields; compare() therefore works by value, and sums and products go through normalized(). Both
 * ways of writing text take the digits from the mantissa and place the point by the scale.
 */
#include "Decimal.h"

#include <algorithm>
#include <limits>

__extension__ typedef unsigned __int128 UnsignedMantissa;

namespace
{
// The result fits the signed 128-bit type up to n = 38; zero or a negative n gives 1.
constexpr DecimalMantissa pow10(int n)
{
    DecimalMantissa r = 1;
    for (int i = 0; i < n; ++i)
        r *= 10;
    return r;
}
// 36 digits: wider than any money column, and compare() never needs to widen them.
constexpr DecimalMantissa MantissaLimit = pow10(36);
} // namespace

std::optional<Decimal> Decimal::parse(QStringView text)
{
    int i = 0;
    const int n = text.size();
    bool negative = false;
    if (i < n && (text[i] == u'+' || text[i] == u'-')) {
        negative = text[i] == u'-';
        ++i;
    }
    DecimalMantissa mantissa = 0;
    int scale = 0;
    int digits = 0;
    bool point = false;
    for (; i < n; ++i) {
        const QChar c = text[i];
        if (c == u'.' && !point) {
            point = true;
            continue;
        }
        // A second point also ends here, since only the first is taken above.
        if (c < u'0' || c > u'9')
            return std::nullopt;
        if (point) {
            // The 19th decimal is refused even when it is a zero.
            if (scale == MaxScale)
                return std::nullopt;
            ++scale;
        }
        mantissa = mantissa * 10 + (c.unicode() - u'0');
        // Checked after each digit: the mantissa was below 10^36 before it, so the step above
        // stays below 10^37 and cannot overflow.
        if (mantissa >= MantissaLimit)
            return std::nullopt;
        ++digits;
    }
    // Refuses empty text, a lone sign and a lone point, while ".5" and "5." pass.
    if (digits == 0)
        return std::nullopt;
    return Decimal(negative ? -mantissa : mantissa, scale);
}

int Decimal::compare(const Decimal& a, const Decimal& b)
{
    // A 36-digit mantissa scaled up by 10^18 would overflow: split the finer value into
    // its part in the coarser scale and the rest instead.
    if (a.m_scale > b.m_scale)
        return -compare(b, a);
    // With a = 12.5 and b = 12.53, unit is 10 and b splits into whole 125 and rest 3: the wholes
    // agree, so the rest makes a the smaller. Division truncates toward zero, so for -12.53 the
    // rest is -3 and a = -12.5 is the greater.
    const DecimalMantissa unit = pow10(b.m_scale - a.m_scale);
    const DecimalMantissa whole = b.m_mantissa / unit, rest = b.m_mantissa % unit;
    if (a.m_mantissa != whole)
        return a.m_mantissa < whole ? -1 : 1;
    return rest > 0 ? -1 : (rest < 0 ? 1 : 0);
}

Decimal Decimal::normalized() const
{
    Decimal d = *this;
    // Stops at scale 0, so 1200 keeps its zeros, while 0.00 ends as plain 0.
    while (d.m_scale > 0 && d.m_mantissa % 10 == 0) {
        d.m_mantissa /= 10;
        --d.m_scale;
    }
    return d;
}

Decimal Decimal::operator+(const Decimal& other) const
{
    const int scale = std::max(m_scale, other.m_scale);
    // Both mantissas are brought to the finer scale first: 12.5 + 0.25 is 1250 + 25, or 1275 at
    // scale 2.
    return Decimal(m_mantissa * pow10(scale - m_scale) + other.m_mantissa * pow10(scale - other.m_scale),
                   scale)
        .normalized();
}

Decimal Decimal::operator*(const Decimal& other) const
{
    // The scales add up: 0.05 * 1.2 is 60 at scale 3, normalized to 6 at scale 2. Digits past
    // MaxScale are cut off, not rounded.
    Decimal d(m_mantissa * other.m_mantissa, m_scale + other.m_scale);
    d = d.normalized();
    while (d.m_scale > MaxScale) { // drop digits beyond what a column can hold
        d.m_mantissa /= 10;
        --d.m_scale;
    }
    return d;
}

QString Decimal::toString() const
{
    char text[MaxTextSize];
    return QString::fromLatin1(text, write(text) - text);
}

char* Decimal::write(char* out) const
{
    const bool negative = m_mantissa < 0;
    // Negated as unsigned, because the lowest signed value has no positive counterpart.
    UnsignedMantissa rest = negative ? -static_cast<UnsignedMantissa>(m_mantissa) : m_mantissa;
    int scale = m_scale;
    // The digits from the last, without the fraction's trailing zeros, then as many zeros as
    // the point needs before them. Amounts fit 64 bits: they need no 128-bit divisions.
    char digits[MaxTextSize];
    char* begin = digits + MaxTextSize;
    if (rest <= std::numeric_limits<unsigned long long>::max()) {
        auto small = static_cast<unsigned long long>(rest);
        for (; scale > 0 && small != 0 && small % 10 == 0; --scale)
            small /= 10;
        for (; small != 0; small /= 10)
            *--begin = char('0' + small % 10);
    } else {
        for (; scale > 0 && rest % 10 == 0; --scale)
            rest /= 10;
        for (; rest != 0; rest /= 10)
            *--begin = char('0' + int(rest % 10));
    }
    if (begin == digits + MaxTextSize)
        scale = 0; // zero has no fraction
    // Leaves at least one digit before the point: 0.05 has the digit 5 and scale 2, grows to "005"
    // and prints as "0.05". Zero produced no digit and gets its single '0' here.
    while (digits + MaxTextSize - begin <= scale)
        *--begin = '0';
    const qsizetype count = digits + MaxTextSize - begin;
    if (negative)
        *out++ = '-';
    for (qsizetype i = 0; i < count; ++i) {
        if (i == count - scale)
            *out++ = '.';
        *out++ = begin[i];
    }
    return out;
}

QString Decimal::toString(int decimals) const
{
    DecimalMantissa m = m_mantissa;
    int scale = m_scale;
    if (decimals < scale) {
        const DecimalMantissa div = pow10(scale - decimals);
        const DecimalMantissa rem = m % div;
        m /= div;
        // The remainder is doubled so that an exact half rounds away from zero: 2.345 to two
        // decimals gives 2.35, and -2.345 gives -2.35.
        if (2 * (rem < 0 ? -rem : rem) >= div)
            m += (m_mantissa < 0 ? -1 : 1);
        scale = decimals;
    }
    // The sign is taken after rounding, so -0.004 to two decimals is "0.00" without a minus.
    const bool negative = m < 0;
    DecimalMantissa a = negative ? -m : m;
    QString digits;
    do {
        digits.prepend(QChar(u'0' + int(a % 10)));
        a /= 10;
    } while (a != 0);
    while (digits.size() <= scale)
        digits.prepend(u'0');
    if (scale > 0)
        digits.insert(digits.size() - scale, u'.');
    for (int extra = decimals - scale; extra > 0; --extra)
        digits.append(u'0');
    // A whole number has no point yet: 3 with two decimals became "300" above and turns into
    // "3.00" here.
    if (scale == 0 && decimals > 0)
        digits.insert(digits.size() - decimals, u'.');
    return negative ? u'-' + digits : digits;
}

Decimal Decimal::rounded(int decimals) const
{
    // Returned as it is, trailing zeros included, when there is nothing to cut or decimals is
    // negative.
    if (decimals < 0 || decimals >= m_scale)
        return *this;
    const DecimalMantissa unit = pow10(m_scale - decimals);
    const DecimalMantissa rest = m_mantissa % unit;
    DecimalMantissa m = m_mantissa / unit;
    if (2 * (rest < 0 ? -rest : rest) >= unit)
        m += m_mantissa < 0 ? -1 : 1;
    return Decimal(m, decimals).normalized();
}

int Decimal::significantDigits() const
{
    UnsignedMantissa rest = m_mantissa < 0 ? -static_cast<UnsignedMantissa>(m_mantissa) : m_mantissa;
    // Zeros after the point go as well: 1.050 is 1050, then 105, so 3 digits. Zero itself has 0.
    while (rest != 0 && rest % 10 == 0)
        rest /= 10;
    int digits = 0;
    for (; rest != 0; rest /= 10)
        ++digits;
    return digits;
}

bool Decimal::isBelowInSize(const Decimal& bound) const
{
    const Decimal size(m_mantissa < 0 ? -m_mantissa : m_mantissa, m_scale);
    // A bound of zero or less gives false for every number.
    return size < bound;
}

bool Decimal::isInt64() const
{
    // Normalized first so that 5.00 counts as whole; the limits are compared in 128 bits.
    const Decimal whole = normalized();
    return whole.m_scale == 0 && whole.m_mantissa >= std::numeric_limits<long long>::min() &&
           whole.m_mantissa <= std::numeric_limits<long long>::max();
}

Decimal Decimal::powerOfTen(int exponent)
{
    // Exponents outside the range are clamped, so 40 gives 10^35 and -2 gives 1; 10^35 is still
    // below MantissaLimit.
    return Decimal(pow10(std::clamp(exponent, 0, 35)), 0);
}
