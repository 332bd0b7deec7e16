/*
 * Checks with input and expectation tables how the value types parse, format, round, compare and
 * convert. The parsing tests hand each text to a parser, turn the optional result back into text
 * through one shared template and compare that, so a rejected input is simply the word null in the
 * table. The conversion tests work on Value and build expected results with the same parsers and
 * factories, so a broken parser shows up there as well. Tables are local to their test and no
 * state passes between tests, so rows can be added freely.
 */
#include "records/DateTime.h"
#include "records/Decimal.h"
#include "records/Value.h"
#include "support/PrintTo.h"

#include <gtest/gtest.h>
#include <optional>
#include <ostream>

using namespace Qt::StringLiterals;

namespace
{

// Text of an optional value for messages and comparisons; "null" when empty.
template <class T> QString shown(const std::optional<T>& v)
{
    // Must come before the dereferences below, which are undefined on an empty optional. No
    // formatted number, date or time reads "null", so the word cannot hide a wrongly accepted
    // input.
    if (!v)
        return u"null"_s;
    // QDate::toString() without arguments would also compile but gives Qt's own text format, so
    // dates take the project function. The constexpr test drops the unused branch for each T.
    if constexpr (std::is_same_v<T, QDate>)
        return dateToString(*v);
    else
        return v->toString();
}

// The canonical text drops a plus sign, trailing zeros and the sign of zero, and adds a missing
// leading zero. The rows fix the limits: 18 decimals pass and 19 fail, 36 digits in total pass and
// 37 fail. Blanks are refused here, although the Value conversion further down accepts them around
// a number.
TEST(Decimal, ParsesOnlyPlainDecimalNotation)
{
    // input, canonical text or "null"
    const struct {
        QString text;
        QString expected;
    } cases[] = {
        {u"12.50"_s, u"12.5"_s},
        {u"-0"_s, u"0"_s},
        {u"+3"_s, u"3"_s},
        {u"0.10"_s, u"0.1"_s},
        {u"-0.0001"_s, u"-0.0001"_s},
        {u"12345678901.2345"_s, u"12345678901.2345"_s},
        {u".5"_s, u"0.5"_s},
        {u"0.000000000000000001"_s, u"0.000000000000000001"_s},
        {u"0.00"_s, u"0"_s},
        // mantissas on either side of 64 bits
        {u"18446744073709551615.0"_s, u"18446744073709551615"_s},
        {u"18446744073709551616"_s, u"18446744073709551616"_s},
        {u"-123456789012345678901.230"_s, u"-123456789012345678901.23"_s},
        {u"999999999999999999.999999999999999999"_s, u"999999999999999999.999999999999999999"_s},
        {u"0.0000000000000000001"_s, u"null"_s}, // finer than a column can hold
        {u"1e309"_s, u"null"_s},
        {u"1E2"_s, u"null"_s},
        {u"12,50"_s, u"null"_s},
        {u"1,000.00"_s, u"null"_s},
        {u"1.2.3"_s, u"null"_s},
        {u" 1"_s, u"null"_s},
        {u"1 "_s, u"null"_s},
        {u""_s, u"null"_s},
        {u"-"_s, u"null"_s},
        {u"."_s, u"null"_s},
        {u"--1"_s, u"null"_s},
        {u"0x10"_s, u"null"_s},
        {u"１２"_s, u"null"_s},                                  // full-width digits
        {u"1000000000000000000000000000000000000"_s, u"null"_s}, // 37 digits
    };
    // EXPECT rather than ASSERT, so one bad row does not hide the rows after it. The streamed
    // input tells which row failed.
    for (const auto& c : cases)
        EXPECT_EQ(shown(Decimal::parse(c.text)), c.expected) << "input " << c.text.toStdString();
}

// A tie moves away from zero on both sides: 2.345 gives 2.35 and -2.345 gives -2.35. Rounding can
// carry into the whole part (9.995 gives 10.00), short fractions are padded (12 gives 12.00), and
// a negative value that rounds to zero loses its sign (-0.004 gives 0.00).
TEST(Decimal, FormatsWithFixedDecimalsRoundingHalfAwayFromZero)
{
    const struct {
        QString value;
        int decimals;
        QString expected;
    } cases[] = {
        {u"2.345"_s, 2, u"2.35"_s},  {u"-2.345"_s, 2, u"-2.35"_s}, {u"2.344"_s, 2, u"2.34"_s},
        {u"12"_s, 2, u"12.00"_s},    {u"12.5"_s, 4, u"12.5000"_s}, {u"0.004"_s, 2, u"0.00"_s},
        {u"-0.004"_s, 2, u"0.00"_s}, {u"-0.005"_s, 2, u"-0.01"_s}, {u"9.995"_s, 2, u"10.00"_s},
        {u"0.05"_s, 1, u"0.1"_s},    {u"1.5"_s, 0, u"2"_s},        {u"0.0001"_s, 4, u"0.0001"_s},
    };
    for (const auto& c : cases) {
        // The parse result is dereferenced unchecked, so both texts in a row must be valid
        // decimals. The text check sees padding zeros; the rounded() check compares values, where
        // 12 and 12.00 are equal.
        EXPECT_EQ(Decimal::parse(c.value)->toString(c.decimals), c.expected)
            << c.value.toStdString() << " to " << c.decimals;
        // The value a numeric(p, decimals) column keeps.
        EXPECT_EQ(Decimal::parse(c.value)->rounded(c.decimals), *Decimal::parse(c.expected))
            << c.value.toStdString() << " rounded to " << c.decimals;
    }
}

// What decides whether a double keeps an amount exactly.
TEST(Decimal, CountsSignificantDigitsAndSize)
{
    const struct {
        QString value;
        // Leading and trailing zeros do not count, on either side of the point: 0.00833 has 3
        // digits, -1200 has 2, and zero has none.
        int digits;
        // True for whole numbers in the signed 64-bit range, which reaches one further below zero
        // than above: 9223372036854775808 does not fit, its negative does. Zeros after the point
        // do no harm.
        bool int64;
    } cases[] = {
        {u"0"_s, 0, true},
        {u"0.00833"_s, 3, false},
        {u"-1200"_s, 2, true},
        {u"99999999999999.999"_s, 17, false},
        {u"100000000000000.000"_s, 1, true},
        {u"9223372036854775807"_s, 19, true},
        {u"9223372036854775808"_s, 19, false},
        {u"-9223372036854775808"_s, 19, true},
    };
    for (const auto& c : cases) {
        const Decimal d = *Decimal::parse(c.value);
        EXPECT_EQ(d.significantDigits(), c.digits) << c.value.toStdString();
        EXPECT_EQ(d.isInt64(), c.int64) << c.value.toStdString();
    }
    // The bound is 10^14. The comparison ignores the sign and is strict, so both 10^14 and -10^14
    // are not below it.
    const Decimal bound = Decimal::powerOfTen(14);
    EXPECT_TRUE(Decimal::parse(u"-99999999999999.9999"_s)->isBelowInSize(bound));
    EXPECT_FALSE(Decimal::parse(u"-100000000000000"_s)->isBelowInSize(bound));
    EXPECT_FALSE(Decimal::parse(u"100000000000000"_s)->isBelowInSize(bound));
}

// Comparing raw digits would fail here: 1.049 is less than 1.05 although 1049 is greater than 105.
TEST(Decimal, ComparesByValueNotByScale)
{
    // each pair: a < b, and each value equals itself written with another scale
    const struct {
        QString less;
        QString greater;
    } ordered[] = {
        {u"-1"_s, u"0.5"_s},
        {u"1.049"_s, u"1.05"_s},
        {u"-0.0002"_s, u"-0.0001"_s},
        {u"0"_s, u"0.000000000000000001"_s},
        {u"99999999999999.9999"_s, u"100000000000000"_s},
        // the widest values the parser accepts, against the finest fraction
        {u"999999999999999999.999999999999999999"_s, u"999999999999999999999999999999999999"_s},
        {u"-999999999999999999999999999999999999"_s, u"0.000000000000000001"_s},
        {u"-0.000000000000000001"_s, u"999999999999999999999999999999999999"_s},
    };
    // The last rows pair 36 whole digits with 18 decimals. Written at one common scale, the larger
    // number needs 54 digits, more than a 128-bit integer holds, so a comparison that just scales
    // up would overflow.
    for (const auto& c : ordered) {
        const auto a = Decimal::parse(c.less), b = Decimal::parse(c.greater);
        // ASSERT leaves the test before the dereferences below can touch an empty optional.
        ASSERT_TRUE(a && b) << c.less.toStdString() << " / " << c.greater.toStdString();
        EXPECT_TRUE(*a < *b) << c.less.toStdString() << " < " << c.greater.toStdString();
        EXPECT_TRUE(*b > *a) << c.greater.toStdString() << " > " << c.less.toStdString();
        EXPECT_FALSE(*a == *b) << c.less.toStdString() << " == " << c.greater.toStdString();
    }
    EXPECT_EQ(*Decimal::parse(u"0.10"_s), *Decimal::parse(u"0.1000"_s));
    // Negative zero must equal a default-constructed Decimal, so no sign may survive in the stored
    // value.
    EXPECT_EQ(*Decimal::parse(u"-0"_s), Decimal());
    EXPECT_EQ(*Decimal::parse(u"12345678901.2345"_s), *Decimal::parse(u"12345678901.234500"_s));
}

// Seconds may be left out only in the form with colons: 10:20 passes, 1020 does not. Fraction
// digits count from the left, so .5 is 500000 microseconds and :1234 is 123400; a seventh digit is
// refused, not cut. Output shows six fraction digits, or none when the fraction is zero.
TEST(TimeOfDay, AcceptsTheCallLineFormsOnly)
{
    const struct {
        QString text;
        QString expected;
    } cases[] = {
        {u"10:20:30"_s, u"10:20:30"_s},
        {u"10:20:30.123456"_s, u"10:20:30.123456"_s},
        {u"10:20:30.5"_s, u"10:20:30.500000"_s},
        {u"10:20:30:1234"_s, u"10:20:30.123400"_s}, // the edit mask's colon
        {u"10:20"_s, u"10:20:00"_s},
        {u"102030"_s, u"10:20:30"_s},
        {u"00:00:00"_s, u"00:00:00"_s},
        {u"23:59:59.999999"_s, u"23:59:59.999999"_s},
        {u"25:61:61"_s, u"null"_s},
        {u"24:00:00"_s, u"null"_s},
        {u"12:60"_s, u"null"_s},
        {u"12:00:60"_s, u"null"_s},
        {u"10:20:30.1234567"_s, u"null"_s},
        {u"10:20:30."_s, u"null"_s},
        {u"10:20:3"_s, u"null"_s},
        {u"1020"_s, u"null"_s},
        {u"1020301"_s, u"null"_s},
        {u"10-20-30"_s, u"null"_s},
        {u"1a:20:30"_s, u"null"_s},
        {u"10:2b:30"_s, u"null"_s},
        {u""_s, u"null"_s},
    };
    for (const auto& c : cases)
        EXPECT_EQ(shown(TimeOfDay::parse(c.text)), c.expected) << "input " << c.text.toStdString();
}

// Both separators must be the same, the year needs four digits, and the day must exist: 29
// February passes for 2024 but not for 2026. Year 0000 fails, as QDate has no year zero.
TEST(Date, AcceptsTheCallLineFormsOnly)
{
    const struct {
        QString text;
        QString expected;
    } cases[] = {
        {u"2026-12-14"_s, u"2026-12-14"_s},
        {u"2026/12/14"_s, u"2026-12-14"_s},
        {u"2026.12.14"_s, u"2026-12-14"_s},
        {u"20261214"_s, u"2026-12-14"_s},
        {u"2024-02-29"_s, u"2024-02-29"_s},
        {u"2026-02-30"_s, u"null"_s},
        {u"2026-02-29"_s, u"null"_s},
        {u"2026-13-01"_s, u"null"_s},
        {u"20261314"_s, u"null"_s},
        {u"26-12-14"_s, u"null"_s},
        {u"2026-12"_s, u"null"_s},
        {u"2026-12/14"_s, u"null"_s},
        {u"2026121"_s, u"null"_s},
        {u"abcd-ef-gh"_s, u"null"_s},
        {u"2026-1x-14"_s, u"null"_s},
        {u"0000-01-01"_s, u"null"_s},
        {u""_s, u"null"_s},
    };
    for (const auto& c : cases)
        EXPECT_EQ(shown(parseDate(c.text)), c.expected) << "input " << c.text.toStdString();
}

// A date alone means midnight, but a bad time rejects the whole text instead of falling back to
// the date. Outer blanks are ignored, unlike in Decimal::parse.
TEST(DateTime, ParsesStorageAndMaskForms)
{
    const struct {
        QString text;
        QString expected;
    } cases[] = {
        {u"2026-12-14 10:20:30"_s, u"2026-12-14 10:20:30"_s},
        {u"2026-12-14T10:20:30.123456"_s, u"2026-12-14 10:20:30.123456"_s},
        {u"2026-12-14 10:20:30:1234"_s, u"2026-12-14 10:20:30.123400"_s},
        {u"2026/12/14 10:20"_s, u"2026-12-14 10:20:00"_s},
        {u"2026-12-14"_s, u"2026-12-14 00:00:00"_s},
        {u" 2026-12-14 10:20:30 "_s, u"2026-12-14 10:20:30"_s},
        {u"2026-02-30 10:20:30"_s, u"null"_s},
        {u"2026-12-14 25:61:61"_s, u"null"_s},
        {u"2026-12-14 10"_s, u"null"_s},
        {u"2026-12-14x10:20:30"_s, u"null"_s},
        {u""_s, u"null"_s},
    };
    for (const auto& c : cases)
        EXPECT_EQ(shown(DateTime::parse(c.text)), c.expected) << "input " << c.text.toStdString();
}

TEST(DateTime, MaskTextRoundTripsAtHundredMicroseconds)
{
    const QDate day(2026, 12, 14);
    const struct {
        // Must stay within 0 to 999999, because the result of fromHms is dereferenced unchecked
        // below.
        int micro;
        QString mask;
    } cases[] = {
        {123456, u"2026-12-14 10:20:30:1234"_s}, // below 100 µs is cut, not rounded
        {100, u"2026-12-14 10:20:30:0001"_s},    {99, u"2026-12-14 10:20:30:0000"_s},
        {999999, u"2026-12-14 10:20:30:9999"_s}, {0, u"2026-12-14 10:20:30:0000"_s},
    };
    for (const auto& c : cases) {
        const DateTime original(day, *TimeOfDay::fromHms(10, 20, 30, c.micro));
        EXPECT_EQ(original.toMaskText(), c.mask) << c.micro;
        const auto back = DateTime::parse(c.mask);
        ASSERT_TRUE(back) << c.mask.toStdString();
        // Integer division cuts to the mask's unit: 123456 / 100 * 100 is 123400, and 99 becomes
        // 0.
        EXPECT_EQ(back->time().microsecond(), c.micro / 100 * 100) << c.mask.toStdString();
        // Only the first trip loses digits; formatting the parsed mask again must give the same
        // text.
        EXPECT_EQ(back->toMaskText(), c.mask);
    }
}

TEST(DateTime, OrdersByDateThenTimeThenFraction)
{
    // Keep this strictly ascending, since only neighbours are compared. The fractions .000001 and
    // .0001 are 1 and 100 microseconds.
    const QString ascending[] = {
        u"2025-12-31 23:59:59.999999"_s, // an earlier date with a later time
        u"2026-01-01 00:00:00"_s,        u"2026-01-01 00:00:00.000001"_s, u"2026-01-01 00:00:00.0001"_s,
        u"2026-01-01 00:00:01"_s,        u"2026-01-01 23:00:00"_s,        u"2026-01-02 00:00:00"_s,
    };
    // Seven entries give six pairs; testing i + 1 keeps the second index inside the array.
    for (size_t i = 0; i + 1 < std::size(ascending); ++i) {
        const auto a = DateTime::parse(ascending[i]), b = DateTime::parse(ascending[i + 1]);
        ASSERT_TRUE(a && b) << i;
        EXPECT_TRUE(*a < *b) << ascending[i].toStdString() << " < " << ascending[i + 1].toStdString();
        EXPECT_FALSE(*a == *b);
        EXPECT_TRUE(*a == *DateTime::parse(ascending[i]));
    }
}

TEST(Value, NullStaysNullThroughEveryConversion)
{
    // This list is kept by hand, so a column type added later is covered only once it is entered
    // here.
    const ColumnType types[] = {ColumnType::Text,     ColumnType::Integer, ColumnType::Long,
                                ColumnType::Decimal,  ColumnType::Date,    ColumnType::Time,
                                ColumnType::DateTime, ColumnType::Boolean, ColumnType::Real};
    // A null can be built with no argument or from an empty typed one, and both kinds must behave
    // alike.
    const Value nulls[] = {Value(),       Value(Text()),      Value(Dec()),     Value(Date()),
                           Value(Time()), Value(DateTimeV()), Value(Integer()), Value(Boolean())};
    for (const Value& v : nulls) {
        ASSERT_TRUE(v.isNull());
        for (ColumnType t : types) {
            // Converts twice, so that a null which already went to another type cannot turn into
            // an empty text on the way back.
            const Value converted = v.convertedTo(t);
            EXPECT_TRUE(converted.isNull()) << int(t);
            EXPECT_TRUE(converted.convertedTo(ColumnType::Text).isNull()) << int(t);
        }
        EXPECT_FALSE(v.toText());
        // QString treats null and empty strings as equal, so this only requires that nothing is
        // displayed.
        EXPECT_EQ(v.display(), QString());
    }
    // An empty text is a value, not a null; it converts to null only where it is no number or date.
    EXPECT_EQ(Value(u""_s).convertedTo(ColumnType::Text), Value(u""_s));
    // Follows from the parser, which gives no value for an empty text.
    EXPECT_TRUE(Value(u""_s).convertedTo(ColumnType::Decimal).isNull());
}

// A failed conversion yields a null Value instead of a rounded or partial one: 7.5 to Integer is
// null, not 7. Those rows expect a plain Value(), so they also rely on nulls comparing equal. A
// date becomes a timestamp at midnight, and a timestamp turned into a time keeps its fraction.
TEST(Value, ConvertsThroughTextWithoutLosingDigits)
{
    const struct {
        Value from;
        ColumnType to;
        Value expected;
    } cases[] = {
        {Value(u" 12.50 "_s), ColumnType::Decimal, Value(*Decimal::parse(u"12.5"_s))},
        {Value(*Decimal::parse(u"0.10"_s)), ColumnType::Text, Value(u"0.1"_s)},
        {Value(*Decimal::parse(u"12345678901.2345"_s)), ColumnType::Text, Value(u"12345678901.2345"_s)},
        {Value(u"12,50"_s), ColumnType::Decimal, Value()},
        {Value(u"2026/12/14"_s), ColumnType::Date, Value(QDate(2026, 12, 14))},
        {Value(u"2026-02-30"_s), ColumnType::Date, Value()},
        {Value(u"102030"_s), ColumnType::Time, Value(*TimeOfDay::fromHms(10, 20, 30))},
        {Value(QDate(2026, 12, 14)), ColumnType::DateTime, Value(DateTime(QDate(2026, 12, 14), TimeOfDay()))},
        {Value(*DateTime::parse(u"2026-12-14 10:20:30.000100"_s)), ColumnType::Text,
         Value(u"2026-12-14 10:20:30.000100"_s)},
        {Value(*DateTime::parse(u"2026-12-14 10:20:30.5"_s)), ColumnType::Time,
         Value(*TimeOfDay::fromHms(10, 20, 30, 500000))},
        {Value(42), ColumnType::Decimal, Value(Decimal::fromInt(42))},
        {Value(u"7"_s), ColumnType::Integer, Value(7)},
        {Value(u"7.5"_s), ColumnType::Integer, Value()},
        {Value(u"abc"_s), ColumnType::Boolean, Value()},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.from.convertedTo(c.to), c.expected)
            << c.from.display().toStdString() << " to " << int(c.to) << " gave "
            << c.from.convertedTo(c.to).display().toStdString();
}

} // namespace
