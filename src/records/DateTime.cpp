/*
 * Turns text into dates and times and writes them back in fixed forms. The parsers test the
 * commonest shape by position first and split the text only when that fails; whichever way is
 * taken, fromHms() or QDate::isValid() decides whether the numbers make a real time or date.
 * DateTime::parse() cuts its text at the tenth character and gives the halves to parseDate() and
 * TimeOfDay::parse(). The writers copy a template with its separators in place and let putDigits()
 * fill in the numbers.
 */
#include "DateTime.h"

#include <QDateTime>
#include <cstring>

namespace
{
// Takes ASCII digits only, so signs, blanks and digits of other scripts are refused. Empty text is
// refused too, which makes a missing part such as the minutes of "12:" an error.
bool allDigits(QStringView s)
{
    if (s.isEmpty())
        return false;
    for (QChar c : s)
        if (c < u'0' || c > u'9')
            return false;
    return true;
}

// The digit limit also keeps toInt() from overflowing. Fewer digits than maxDigits pass, so a
// caller that wants an exact width checks the size itself.
std::optional<int> number(QStringView s, int maxDigits)
{
    if (!allDigits(s) || s.size() > maxDigits)
        return std::nullopt;
    return s.toInt();
}

// The two digits at `at` as a number.
std::optional<int> twoDigits(QStringView s, qsizetype at)
{
    // Reads two characters without a bounds check: callers test the size of the text first.
    const char16_t a = s[at].unicode(), b = s[at + 1].unicode();
    if (a < u'0' || a > u'9' || b < u'0' || b > u'9')
        return std::nullopt;
    return (a - u'0') * 10 + (b - u'0');
}

QString pad(long long v, int width)
{
    // Pads but does not cut: year 12026 at width 4 stays "12026".
    return QString::number(v).rightJustified(width, u'0');
}

// Writes v as `width` digits (0 <= v < 10^width) ending before `end`; the duplicate check
// formats every date and time of a long file, so this builds no string per part.
void putDigits(char* end, long long v, int width)
{
    // Fills from the right: 7 at width 2 puts '7' just before end and '0' before that. A wider
    // value would lose its leading digits.
    for (int i = 0; i < width; ++i, v /= 10)
        *--end = char('0' + v % 10);
}
} // namespace

std::optional<TimeOfDay> TimeOfDay::fromHms(int h, int m, int s, int micro)
{
    // 24:00:00 and a leap second's 60 are out of range and give no value.
    if (h < 0 || h > 23 || m < 0 || m > 59 || s < 0 || s > 59 || micro < 0 || micro > 999'999)
        return std::nullopt;
    TimeOfDay t;
    // The LL factors make this 64-bit arithmetic: 01:02:03 is already 3,723,000,000 microseconds,
    // more than a 32-bit int holds.
    t.m_micros = ((h * 60LL + m) * 60 + s) * 1'000'000LL + micro;
    return t;
}

std::optional<TimeOfDay> TimeOfDay::parse(QStringView s)
{
    if (s.size() == 6 && allDigits(s))
        return fromHms(s.mid(0, 2).toInt(), s.mid(2, 2).toInt(), s.mid(4, 2).toInt());
    // hh:mm:ss, the form of nearly every time read, without splitting it.
    if (s.size() == 8 && s[2] == u':' && s[5] == u':' && twoDigits(s, 0) && twoDigits(s, 3) &&
        twoDigits(s, 6))
        return fromHms(*twoDigits(s, 0), *twoDigits(s, 3), *twoDigits(s, 6));
    const auto parts = s.split(u':');
    if (parts.size() < 2 || parts.size() > 4)
        return std::nullopt;
    const auto h = number(parts[0], 2), m = number(parts[1], 2);
    // The hour may have one digit but minutes need two: "7:05" passes, "7:5" does not.
    if (!h || !m || parts[1].size() != 2)
        return std::nullopt;
    int sec = 0, micro = 0;
    QStringView fraction;
    if (parts.size() >= 3) {
        QStringView secPart = parts[2];
        const qsizetype dot = secPart.indexOf(u'.');
        if (dot >= 0) {
            // A point and a fourth part would be two fractions, as in "10:20:30.5:1234".
            if (parts.size() == 4)
                return std::nullopt;
            fraction = secPart.mid(dot + 1);
            secPart = secPart.left(dot);
        }
        const auto sv = number(secPart, 2);
        if (!sv || secPart.size() != 2)
            return std::nullopt;
        sec = *sv;
        if (parts.size() == 4)
            fraction = parts[3];
    }
    if (!fraction.isNull()) {
        if (!allDigits(fraction) || fraction.size() > 6)
            return std::nullopt;
        micro = fraction.toInt();
        // Scales by the length of the text, so leading zeros count: "5" becomes 500000, and "0005"
        // is read as 5 and becomes 500.
        for (qsizetype i = fraction.size(); i < 6; ++i)
            micro *= 10;
    }
    return fromHms(*h, *m, sec, micro);
}

// Copies all 15 template characters even when it returns after 8, so out needs the full
// MaxTextSize for a whole second too.
char* TimeOfDay::write(char* out) const
{
    // The text ends where the returned pointer says; no terminator is written.
    // NOLINTNEXTLINE(bugprone-not-null-terminated-result)
    std::memcpy(out, "00:00:00.000000", 15);
    putDigits(out + 2, hour(), 2);
    putDigits(out + 5, minute(), 2);
    putDigits(out + 8, second(), 2);
    if (microsecond() == 0)
        return out + 8;
    putDigits(out + 15, microsecond(), 6);
    return out + 15;
}

QString TimeOfDay::toString() const
{
    char text[MaxTextSize];
    return QString::fromLatin1(text, write(text) - text);
}

std::optional<QDate> parseDate(QStringView s)
{
    if (s.size() > 10 && (s[10] == u' ' || s[10] == u'T'))
        s = s.left(10);
    QDate d;
    // yyyy-mm-dd, the form of nearly every date read, without splitting it.
    if (s.size() == 10 && s[4] == u'-' && s[7] == u'-' && twoDigits(s, 0) && twoDigits(s, 2) &&
        twoDigits(s, 5) && twoDigits(s, 8)) {
        d = QDate(*twoDigits(s, 0) * 100 + *twoDigits(s, 2), *twoDigits(s, 5), *twoDigits(s, 8));
    } else if (s.size() == 8 && allDigits(s)) {
        d = QDate(s.mid(0, 4).toInt(), s.mid(4, 2).toInt(), s.mid(6, 2).toInt());
    } else {
        // The first separator that gives three parts decides. "2026/1/5" passes, as only the year
        // needs its full width; mixed separators as in "2026-12/14" never give three parts.
        for (QChar sep : {u'-', u'/', u'.'}) {
            const auto parts = s.split(sep);
            if (parts.size() != 3)
                continue;
            const auto y = number(parts[0], 4), m = number(parts[1], 2), dd = number(parts[2], 2);
            if (y && m && dd && parts[0].size() == 4)
                d = QDate(*y, *m, *dd);
            break;
        }
    }
    // Catches both text that matched no form, which left d null, and impossible dates such as
    // 2026-02-30.
    if (!d.isValid())
        return std::nullopt;
    return d;
}

QString dateToString(QDate date)
{
    char text[DateTextSize];
    if (const char* end = writeDate(date, text))
        return QString::fromLatin1(text, end - text);
    return pad(date.year(), 4) + u'-' + pad(date.month(), 2) + u'-' + pad(date.day(), 2);
}

char* writeDate(QDate date, char* out)
{
    // One conversion from the day number: year(), month() and day() would each do one.
    int year = 0, month = 0, day = 0;
    // An invalid date yields zeros here and is written as "0000-00-00", which parseDate() does not
    // accept back.
    date.getDate(&year, &month, &day);
    if (year < 0 || year > 9999)
        return nullptr;
    std::memcpy(out, "0000-00-00", DateTextSize);
    putDigits(out + 4, year, 4);
    putDigits(out + 7, month, 2);
    putDigits(out + 10, day, 2);
    return out + DateTextSize;
}

std::optional<DateTime> DateTime::parse(const QString& text)
{
    const QString t = text.trimmed();
    const auto date = parseDate(t.left(10));
    if (!date)
        return std::nullopt;
    // A date alone must fill ten characters: "20261214" passes parseDate() but is refused here.
    if (t.size() == 10)
        return DateTime(*date, TimeOfDay());
    if (t.size() < 12 || (t[10] != u' ' && t[10] != u'T'))
        return std::nullopt;
    const auto time = TimeOfDay::parse(t.mid(11).trimmed());
    if (!time)
        return std::nullopt;
    return DateTime(*date, *time);
}

DateTime DateTime::fromMSecsSinceEpochLocal(qint64 msecs)
{
    const QDateTime dt = QDateTime::fromMSecsSinceEpoch(msecs);
    const QTime t = dt.time();
    // Dereferenced without a test because the parts of a valid QTime lie within fromHms()'s
    // ranges; milliseconds become microseconds.
    return DateTime(dt.date(), *TimeOfDay::fromHms(t.hour(), t.minute(), t.second(), t.msec() * 1000));
}

QString DateTime::toString() const
{
    return dateToString(m_date) + u' ' + m_time.toString();
}

QString DateTime::toMaskText() const
{
    // The division cuts rather than rounds: 123456 microseconds show as 1234 and parse back as
    // 123400.
    return dateToString(m_date) + u' ' + pad(m_time.hour(), 2) + u':' + pad(m_time.minute(), 2) + u':' +
           pad(m_time.second(), 2) + u':' + pad(m_time.microsecond() / 100, 4);
}
