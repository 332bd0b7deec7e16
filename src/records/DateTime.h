#pragma once

#include <QDate>
#include <QString>
#include <compare>
#include <optional>

// A time of day to the microsecond; QTime stops at milliseconds.
class TimeOfDay
{
  public:
    TimeOfDay() = default;
    static std::optional<TimeOfDay> fromHms(int h, int m, int s, int micro = 0);
    // "hh:mm:ss", "hh:mm:ss.ffffff", "hh:mm:ss:ffff" (the edit mask's colon), "hh:mm", "hhmmss".
    static std::optional<TimeOfDay> parse(QStringView text);

    int hour() const { return int(m_micros / 3600'000'000LL); }
    int minute() const { return int(m_micros / 60'000'000LL % 60); }
    int second() const { return int(m_micros / 1'000'000LL % 60); }
    int microsecond() const { return int(m_micros % 1'000'000LL); }
    long long micros() const { return m_micros; }

    // Canonical storage form: "hh:mm:ss", with ".ffffff" only when there is a fraction.
    QString toString() const;
    // The same form written at `out`, which has room for MaxTextSize characters; returns
    // its end. For statements binding many times, which need no string per time.
    static constexpr int MaxTextSize = 15;
    char* write(char* out) const;

    friend auto operator<=>(const TimeOfDay&, const TimeOfDay&) = default;

  private:
    long long m_micros = 0;
};

// A date and a time of day; compared by date, then time, then fraction.
class DateTime
{
  public:
    DateTime() = default;
    DateTime(QDate date, TimeOfDay time) : m_date(date), m_time(time) {}
    // "yyyy-mm-dd hh:mm:ss[.ffffff]", a 'T' instead of the blank, the edit mask's
    // "yyyy-mm-dd hh:mm:ss:ffff", or a date alone (midnight).
    static std::optional<DateTime> parse(const QString& text);
    static DateTime fromMSecsSinceEpochLocal(qint64 msecs);

    QDate date() const { return m_date; }
    TimeOfDay time() const { return m_time; }

    QString toString() const; // canonical storage form
    // The edit mask "yyyy-mm-dd hh:mm:ss:ffff": four digits of fraction after a colon.
    QString toMaskText() const;

    friend bool operator==(const DateTime& a, const DateTime& b)
    {
        return a.m_date == b.m_date && a.m_time == b.m_time;
    }
    friend std::strong_ordering operator<=>(const DateTime& a, const DateTime& b)
    {
        if (a.m_date != b.m_date)
            return a.m_date.toJulianDay() <=> b.m_date.toJulianDay();
        return a.m_time <=> b.m_time;
    }

  private:
    QDate m_date;
    TimeOfDay m_time;
};

// Accepted call-line and column forms: "2026-12-14", "2026/12/14", "2026.12.14", "20261214",
// and a "yyyy-mm-dd hh:..." text whose date part is taken.
std::optional<QDate> parseDate(QStringView text);
QString dateToString(QDate date);
// dateToString's "yyyy-mm-dd" written at `out`; returns its end, or null for a date outside
// the years 0 to 9999 (which dateToString writes otherwise), leaving `out` as it was.
constexpr int DateTextSize = 10;
char* writeDate(QDate date, char* out);
