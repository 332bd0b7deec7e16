#pragma once

#include <QString>
#include <compare>
#include <optional>

// GCC and Clang have a 128-bit integer; __extension__ keeps -Wpedantic quiet about it.
__extension__ typedef __int128 DecimalMantissa;

// An exact decimal number: a 128-bit mantissa and a power-of-ten scale. Money read from a
// call line or a database column is parsed from its text and written back as text, so it
// never passes through binary floating point.
class Decimal
{
  public:
    static constexpr int MaxScale = 18;

    Decimal() = default;
    static Decimal fromInt(long long value) { return Decimal(value, 0); }
    // Accepts an optional sign, digits with at most one '.', and nothing else; empty on
    // anything else (exponents, thousands separators, blanks) or beyond the range.
    static std::optional<Decimal> parse(QStringView text);

    // Plain decimal notation without trailing zeros in the fraction: "12.5", "-3", "0".
    QString toString() const;
    // The same text written at `out`, which has room for MaxTextSize characters; returns its
    // end. For statements binding many amounts, which need no string per amount.
    static constexpr int MaxTextSize = 48;
    char* write(char* out) const;
    // Fixed number of decimals, rounding half away from zero.
    QString toString(int decimals) const;

    bool isZero() const { return m_mantissa == 0; }
    int scale() const { return m_scale; }
    // At most `decimals` decimals, rounding half away from zero as numeric(p,s) rounds.
    Decimal rounded(int decimals) const;
    // Digits from the first non-zero one to the last non-zero one: 0.00833 has 3, 1200 has 2.
    int significantDigits() const;
    // The number without its sign is below `bound`.
    bool isBelowInSize(const Decimal& bound) const;
    // A whole number that a 64-bit integer holds.
    bool isInt64() const;
    // 10^exponent, exponent from 0 to 35.
    static Decimal powerOfTen(int exponent);

    friend bool operator==(const Decimal& a, const Decimal& b) { return compare(a, b) == 0; }
    friend std::strong_ordering operator<=>(const Decimal& a, const Decimal& b)
    {
        return compare(a, b) <=> 0;
    }
    Decimal operator+(const Decimal& other) const;
    Decimal operator*(const Decimal& other) const;

  private:
    Decimal(DecimalMantissa mantissa, int scale) : m_mantissa(mantissa), m_scale(scale) {}
    static int compare(const Decimal& a, const Decimal& b);
    Decimal normalized() const;

    DecimalMantissa m_mantissa = 0;
    int m_scale = 0;
};
