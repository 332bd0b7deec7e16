/*
 * Turns one raw switchboard record into a line of the call-record file, or says why it is ignored
 * or rejected. convert() strips and decodes the record, drops what the profile's rules exclude,
 * splits the rest into named fields and hands them to callLine(), which works out duration, start,
 * columns and price and finally reads its own result back. A record already in the program's own
 * format skips those steps and is just checked. Helpers report failure as an empty optional or a
 * problem text, which ends up as the reason of a rejection. Profile and tariff are set beforehand;
 * conversion reads both and changes neither.
 */
#include "RecordConverter.h"

#include "host/HostServices.h"
#include "records/DateTime.h"

#include <QRegularExpression>
#include <QStringDecoder>
#include <optional>

namespace
{
// No switchboard record comes near this; longer input is noise on the cable.
constexpr qsizetype MaxRecordBytes = 4096;
// The importer skips longer lines as noise, so such a call would be lost there.
constexpr qsizetype MaxCallLineBytes = 1024;
constexpr qint64 SecondsPerDay = 86400;

Conversion rejected(const QString& reason)
{
    return {Conversion::Rejected, {}, reason};
}

Conversion ignored(const QString& reason)
{
    return {Conversion::Ignored, {}, reason};
}

// With no encoding named, UTF-8 is tried first and GB18030 is the fallback, because Chinese text
// in GB18030 rarely happens to be valid UTF-8. With any other name than gb18030, the text stays
// UTF-8 even if some bytes do not decode.
QString decode(const QByteArray& bytes, const QString& encoding)
{
    QString text;
    if (encoding == u"gb18030") {
        text = QStringDecoder("GB18030").decode(bytes);
    } else {
        // Stateless makes a character cut off at the end of the record count as an error instead
        // of being held back for a next call.
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        text = utf8.decode(bytes);
        // Must follow the assignment to text: the decoding runs there, and before it no error is
        // known.
        if (utf8.hasError() && encoding.isEmpty())
            text = QStringDecoder("GB18030").decode(bytes);
    }
    // Goes before any column is counted, so positions in a fixed layout refer to the text without
    // NULs.
    text.remove(QChar(u'\0'));
    return text;
}

// A tab passes; a line break left inside the record does not, as convert() strips line ends at the
// end alone.
bool hasControl(const QString& text)
{
    for (QChar c : text)
        if (c.category() == QChar::Other_Control && c != u'\t')
            return true;
    return false;
}

// The call line splits at blanks: a value's own blanks (and anything else that is not
// printable) become the profile's stand-in, or go.
QString clean(const QString& value, const QString& replacement)
{
    QString out;
    bool inRun = false;
    for (QChar c : value.trimmed()) {
        const bool gap =
            c.isSpace() || c.category() == QChar::Other_Control || c.category() == QChar::Other_Format;
        if (gap && !inRun)
            out += replacement;
        else if (!gap)
            out += c;
        inRun = gap;
    }
    return out;
}

// Seconds since midnight of "22:03", "10:03AM", "10:03 p.m.", "1:04PM", "22:03:15", "220315".
std::optional<int> clockSeconds(const QString& text)
{
    // Two alternatives share the pattern: groups 1 to 4 belong to the form with colons, the only
    // one that takes an AM/PM mark, and groups 5 to 7 to the compact form of exactly four or six
    // digits.
    static const QRegularExpression rx(QStringLiteral("^(\\d{1,2}):(\\d{2})(?::(\\d{2}))?\\s*(?:([AaPp])\\.?"
                                                      "\\s*(?:[Mm]\\.?)?)?$|^(\\d{2})(\\d{2})(\\d{2})?$"));
    const QRegularExpressionMatch m = rx.match(text.trimmed());
    if (!m.hasMatch())
        return std::nullopt;
    // Group 5 is filled by the compact form alone, so it tells which groups to read. Seconds left
    // out are an empty capture, which toInt() turns into 0.
    const bool compact = !m.captured(5).isEmpty();
    int h = m.captured(compact ? 5 : 1).toInt();
    const int min = m.captured(compact ? 6 : 2).toInt();
    const int s = m.captured(compact ? 7 : 3).toInt();
    const QString half = m.captured(4).toUpper();
    if (!half.isEmpty()) {
        if (h < 1 || h > 12)
            return std::nullopt;
        // The remainder brings 12 down to 0 first: 12 AM is hour 0, 12 PM is 12 and 1 PM is 13.
        h = h % 12 + (half == u"P" ? 12 : 0);
    }
    if (h > 23 || min > 59 || s > 59)
        return std::nullopt;
    return h * 3600 + min * 60 + s;
}

// 00:02'35", 2'35, 0:02:35, 02:35 (minutes and seconds unless the profile says hh:mm), 155.
std::optional<int> durationSeconds(const QString& text, FormatProfile::DurationForm form)
{
    // Bare digits are seconds whatever the profile's form, so "0235" is 235 seconds. Six digits
    // fit an int; values of a day or more are left for callLine() to reject.
    static const QRegularExpression seconds(QStringLiteral("^\\d{1,6}$"));
    static const QRegularExpression quoted(QStringLiteral("^(?:(\\d{1,3}):)?(\\d{1,4})'(\\d{1,2})\"?$"));
    static const QRegularExpression colons(QStringLiteral("^(\\d{1,4}):(\\d{1,2})(?::(\\d{1,2}))?$"));
    const QString t = text.trimmed();
    if (seconds.match(t).hasMatch())
        return t.toInt();
    if (form == FormatProfile::DurationForm::Seconds)
        return std::nullopt;
    int h = 0;
    int m = 0;
    int s = 0;
    QRegularExpressionMatch match = quoted.match(t);
    if (match.hasMatch()) {
        h = match.captured(1).toInt();
        m = match.captured(2).toInt();
        s = match.captured(3).toInt();
        // Minutes may pass 59 as long as no hours are written: 75'10 is 4510 seconds, but 1:75'10
        // is refused.
        if (!match.captured(1).isEmpty() && m > 59)
            return std::nullopt;
    } else if ((match = colons.match(t)).hasMatch()) {
        // Three parts are hours, minutes and seconds in either form. Two parts depend on the
        // profile: 02:35 is 155 seconds as minutes and seconds, but 9300 as hours and minutes.
        const bool three = !match.captured(3).isEmpty();
        const bool hoursMinutes = !three && form == FormatProfile::DurationForm::HoursMinutes;
        h = three || hoursMinutes ? match.captured(1).toInt() : 0;
        m = three          ? match.captured(2).toInt()
            : hoursMinutes ? match.captured(2).toInt()
                           : match.captured(1).toInt();
        s = three ? match.captured(3).toInt() : hoursMinutes ? 0 : match.captured(2).toInt();
        if ((three || hoursMinutes) && m > 59)
            return std::nullopt;
    } else {
        return std::nullopt;
    }
    // Applies to the quoted form and the one with colons alike; bare seconds have already
    // returned.
    if (s > 59)
        return std::nullopt;
    return h * 3600 + m * 60 + s;
}

// "00560.00EU", "¥12.50", "RMB 1.20": the number between whatever marks the currency.
std::optional<Decimal> switchboardAmount(const QString& text)
{
    // Just one number may occur. "1,234.50" fails because digits follow the comma, which is better
    // than reading it as 1.
    static const QRegularExpression rx(QStringLiteral("^[^0-9.]*?([0-9]+(?:\\.[0-9]+)?|\\.[0-9]+)[^0-9.]*$"));
    const QRegularExpressionMatch m = rx.match(text.trimmed());
    // The pattern would skip a minus sign like a currency mark and read -5.00 as 5.00, so a minus
    // anywhere refuses the text.
    if (!m.hasMatch() || m.captured(0).contains(u'-'))
        return std::nullopt;
    return Decimal::parse(m.captured(1));
}

// Asks for more places than `decimals` when the amount carries more, so 1.234 is not cut to two.
QString amountText(const Decimal& d, int decimals)
{
    return d.toString(std::max(decimals, d.scale()));
}

// Counts wall-clock seconds on one continuous scale, with no time zone, so start times can be
// moved across midnight and dates compared by plain subtraction.
qint64 stamp(QDate date, int secondsOfDay)
{
    return date.toJulianDay() * SecondsPerDay + secondsOfDay;
}

qint64 distance(qint64 a, qint64 b)
{
    return a > b ? a - b : b - a;
}

// Of the dates a record without a (full) year may mean, the one nearest to when it arrived.
std::optional<QDate> nearest(const QList<QDate>& candidates, int secondsOfDay, const QDateTime& receivedAt)
{
    // The time of day takes part in the comparison, not just the date. Invalid candidates are
    // skipped, a tie keeps the earlier one in the list, and the result is empty when no candidate
    // exists in the calendar.
    const qint64 now = stamp(receivedAt.date(), receivedAt.time().msecsSinceStartOfDay() / 1000);
    std::optional<QDate> best;
    for (const QDate& d : candidates)
        if (d.isValid() &&
            (!best || distance(stamp(d, secondsOfDay), now) < distance(stamp(*best, secondsOfDay), now)))
            best = d;
    return best;
}

// Values are keyed by the profile's field names. Once problem is set, values may be half filled
// and must not be used.
struct Fields {
    QHash<QString, QString> values;
    QString problem;
};

// Inside quotes the delimiter is ordinary text and a doubled quote stands for one: a,"b,""c""",d
// gives the three values a, b,"c" and d. A quote opens a quoted value at its start; later ones are
// kept as text.
QStringList splitDelimited(const QString& line, QChar delimiter, bool* unterminated)
{
    QStringList out;
    QString current;
    bool quoted = false;
    *unterminated = false;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const QChar c = line[i];
        if (quoted) {
            if (c == u'"' && i + 1 < line.size() && line[i + 1] == u'"') {
                current += c;
                ++i;
            } else if (c == u'"') {
                quoted = false;
            } else {
                current += c;
            }
        } else if (c == u'"' && current.trimmed().isEmpty()) {
            quoted = true;
            // Drops the blanks that stood before the opening quote.
            current.clear();
        } else if (c == delimiter) {
            out << current;
            current.clear();
        } else {
            current += c;
        }
    }
    // The last value has no delimiter after it. An empty line therefore still gives one empty
    // column.
    out << current;
    *unterminated = quoted;
    return out;
}

Fields extract(const FormatProfile& p, const QString& line)
{
    Fields f;
    switch (p.layout) {
    case FormatProfile::Layout::Fixed:
        for (const auto& field : p.fields) {
            // Just the field's first column has to be there. A last field that ends early is
            // accepted, since switchboards may drop trailing blanks, and mid() returns what is
            // left.
            if (line.size() < field.first) {
                f.problem = QStringLiteral(
                                "the line is cut short: %1 characters, but the field %2 starts at column %3")
                                .arg(line.size())
                                .arg(field.name)
                                .arg(field.first);
                return f;
            }
            // Profile columns count from 1 and include both ends: columns 5 to 9 become mid(4, 5).
            f.values[field.name] = line.mid(field.first - 1, field.last - field.first + 1).trimmed();
        }
        break;
    case FormatProfile::Layout::Delimited: {
        bool unterminated = false;
        const QStringList columns = splitDelimited(line, p.delimiter, &unterminated);
        if (unterminated) {
            f.problem = QStringLiteral("a quoted value is not closed");
            return f;
        }
        for (const auto& field : p.fields) {
            if (columns.size() < field.first) {
                f.problem = QStringLiteral("the line has %1 columns, but the field %2 is column %3")
                                .arg(columns.size())
                                .arg(field.name)
                                .arg(field.first);
                return f;
            }
            f.values[field.name] = columns[field.first - 1].trimmed();
        }
        break;
    }
    case FormatProfile::Layout::Pattern: {
        const QRegularExpressionMatch m = p.pattern.match(line);
        if (!m.hasMatch()) {
            f.problem = QStringLiteral("the line does not match the profile's pattern");
            return f;
        }
        // Unnamed groups, the whole match among them, appear in this list as empty names. Names
        // are lowered because the fields are looked up as "date", "duration" and so on. A group
        // that took no part in the match still gets an entry, with an empty value.
        for (const QString& group : p.pattern.namedCaptureGroups())
            if (!group.isEmpty())
                f.values[group.toLower()] = m.captured(group).trimmed();
        break;
    }
    // convert() returns before extract() for this layout.
    case FormatProfile::Layout::OwnFormat:
        break;
    }
    return f;
}

// A negated rule holds when its expression does not match. A field the record lacks is tested as
// empty text.
bool holds(const FormatProfile::Rule& rule, const QString& line, const QHash<QString, QString>& fields)
{
    const QString subject = rule.subject == u"line" ? line : fields.value(rule.subject);
    return rule.regex.match(subject).hasMatch() != rule.negate;
}

// Serves two callers: convert() for records already in this format, and callLine() to prove that a
// line it built can be read. The columns start at index 1 of the split fields, so fields[i] is
// named by columns()[i - 1].
Conversion checkOwnFormat(const QString& line)
{
    if (hasControl(line))
        return rejected(QStringLiteral("the line holds control characters"));
    QStringList fields;
    const int n = HostServices::splitFields(line, fields);
    if (n != FormatProfile::columns().size())
        return rejected(QStringLiteral("the line has %1 fields, a call line has 13").arg(n));
    if (!parseDate(fields[5]))
        return rejected(QStringLiteral("date %1 does not exist or is not yyyy-MM-dd").arg(fields[5]));
    if (!TimeOfDay::parse(fields[6]))
        return rejected(QStringLiteral("time %1 is not a time of day").arg(fields[6]));
    if (!TimeOfDay::parse(fields[7]))
        return rejected(QStringLiteral("duration %1 is not hh:mm:ss").arg(fields[7]));
    // "-" marks a column without a value and is allowed for both amounts.
    for (int i : {10, 11})
        if (fields[i] != u"-" && !Decimal::parse(fields[i]))
            return rejected(
                QStringLiteral("%1 %2 is not an amount").arg(FormatProfile::columns()[i - 1], fields[i]));
    // The line is rebuilt from its fields, which leaves a single blank between values however the
    // input was spaced.
    return {Conversion::Call, fields.mid(1).join(u' ').toUtf8(), {}};
}

// The record's date and time of day as written, its year resolved against the arrival.
struct When {
    QDate date;
    int seconds = 0;
    QString problem;
};

// A "datetime" field takes precedence over separate "date" and "time" fields. The time is read
// before the date because nearest() needs it to choose among the possible dates.
When resolveWhen(const FormatProfile& p, const QHash<QString, QString>& fields, const QDateTime& receivedAt)
{
    When w;
    QString dateText = fields.value(QStringLiteral("date"));
    QString timeText = fields.value(QStringLiteral("time"));
    const bool hasDateField =
        fields.contains(QStringLiteral("date")) || fields.contains(QStringLiteral("datetime"));
    if (fields.contains(QStringLiteral("datetime"))) {
        const QStringList parts = fields.value(QStringLiteral("datetime"))
                                      .split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
        if (parts.size() < 2) {
            w.problem = QStringLiteral("\"%1\" is not a date and a time")
                            .arg(fields.value(QStringLiteral("datetime")));
            return w;
        }
        dateText = parts[0];
        // Everything after the first part belongs to the time, so "12/31/26 10:03 PM" keeps its
        // PM.
        timeText = parts.mid(1).join(u' ');
    }
    const std::optional<int> secs = clockSeconds(timeText);
    if (!secs) {
        w.problem = QStringLiteral("time \"%1\" is not a time of day").arg(timeText);
        return w;
    }
    w.seconds = *secs;
    const QDate today = receivedAt.date();
    // Depends on whether the profile has a date field, not on its content: an empty date still
    // goes through the date pattern below.
    if (!hasDateField) {
        const std::optional<QDate> d =
            nearest({today.addDays(-1), today, today.addDays(1)}, w.seconds, receivedAt);
        // Cannot be empty: convert() replaces an invalid arrival time, so all three days exist. A
        // call of 23:58 arriving at 00:01 gets yesterday's date.
        w.date = *d;
        return w;
    }
    const QRegularExpressionMatch m = p.dateRegex.match(dateText);
    if (!m.hasMatch()) {
        w.problem = QStringLiteral("date \"%1\" is not in the form %2").arg(dateText, p.dateFormat);
        return w;
    }
    const int day = m.captured(QStringLiteral("d")).toInt();
    const int month = m.captured(QStringLiteral("m")).toInt();
    const int year = m.captured(QStringLiteral("y")).toInt();
    QList<QDate> candidates;
    if (p.yearDigits == 4) {
        candidates << QDate(year, month, day);
    } else if (p.yearDigits == 2) {
        // Two digits are tried in three centuries. In January 2100, "99" may be 2099, 2199 or
        // 2299, and 2099 is nearest.
        const int century = today.year() - today.year() % 100;
        for (int c : {century - 100, century, century + 100})
            candidates << QDate(c + year, month, day);
    } else {
        // For a date without a year, 12/31 arriving on 1 January 2027 is tried in 2026, 2027 and
        // 2028 and lands in 2026.
        for (int y : {today.year() - 1, today.year(), today.year() + 1})
            candidates << QDate(y, month, day);
    }
    const std::optional<QDate> d = nearest(candidates, w.seconds, receivedAt);
    // Reached by a date such as 02/30, which no candidate year has.
    if (!d) {
        w.problem = p.yearDigits == 0
                        ? QStringLiteral("date %1 does not exist in %2").arg(dateText).arg(today.year())
                        : QStringLiteral("date %1 does not exist").arg(dateText);
        return w;
    }
    w.date = *d;
    return w;
}
} // namespace

bool RecordConverter::load(const QString& profilesFile, const QString& name, QString* error)
{
    // Loaded into a local first, so a failed load leaves the profile in use as it was.
    FormatProfile profile;
    if (!profile.load(profilesFile, name, error))
        return false;
    m_profile = profile;
    return true;
}

Conversion RecordConverter::convert(const QByteArray& record, const QDateTime& receivedAt) const
{
    QByteArray bytes = record;
    while (bytes.endsWith('\n') || bytes.endsWith('\r'))
        bytes.chop(1);
    // Measured in bytes and before decoding, so noise is not decoded or run through the profile's
    // expressions.
    if (bytes.size() > MaxRecordBytes)
        return rejected(QStringLiteral("the record is %1 bytes long; no switchboard writes records this long")
                            .arg(bytes.size()));
    const QString line = decode(bytes, m_profile.encoding);
    if (line.trimmed().isEmpty())
        return ignored(QStringLiteral("blank line"));
    if (m_profile.layout == FormatProfile::Layout::OwnFormat)
        return checkOwnFormat(line);

    // Rules on the whole line run before extract(). Headers and page footers seldom fit the field
    // layout and would otherwise be rejected as broken records instead of ignored.
    for (const auto& rule : m_profile.ignores)
        if (rule.subject == u"line" && holds(rule, line, {}))
            return ignored(rule.reason);
    const Fields fields = extract(m_profile, line);
    if (!fields.problem.isEmpty())
        return rejected(fields.problem);
    // The remaining ignore rules test single fields and so have to wait for extract().
    for (const auto& rule : m_profile.ignores)
        if (rule.subject != u"line" && holds(rule, line, fields.values))
            return ignored(QStringLiteral("%1 (%2 is \"%3\")")
                               .arg(rule.reason, rule.subject, fields.values.value(rule.subject)));
    // All call rules must hold; the first that fails makes the record ignored, not rejected.
    // Without such rules, whatever got this far is a call.
    for (const auto& rule : m_profile.calls)
        if (!holds(rule, line, fields.values))
            return ignored(rule.subject == u"line"
                               ? QStringLiteral("not a call line")
                               : QStringLiteral("not a call (%1 is \"%2\")")
                                     .arg(rule.subject, fields.values.value(rule.subject)));
    return callLine(fields.values, receivedAt.isValid() ? receivedAt : QDateTime::currentDateTime());
}

// Tries the mapped field, then the profile's default, then "-". A mapped field that is blank also
// falls back to the default. The "-" holds the column's place, as an empty value would shift the
// ones after it when the line is split at blanks.
QString RecordConverter::column(const QString& name, const QHash<QString, QString>& fields) const
{
    const QString field = m_profile.mapping.value(name);
    QString value = field.isEmpty() ? QString() : clean(fields.value(field), m_profile.blankReplacement);
    if (value.isEmpty())
        value = clean(m_profile.defaults.value(name), m_profile.blankReplacement);
    return value.isEmpty() ? QStringLiteral("-") : value;
}

Conversion RecordConverter::callLine(const QHash<QString, QString>& fields, const QDateTime& receivedAt) const
{
    const QString durationText = fields.value(QStringLiteral("duration"));
    const std::optional<int> duration = durationSeconds(durationText, m_profile.durationForm);
    if (!duration)
        return rejected(QStringLiteral("duration \"%1\" is not a duration").arg(durationText));
    // The duration is written as a time of day, which wraps at 24 hours: 86400 seconds would come
    // out as 00:00:00.
    if (*duration >= SecondsPerDay)
        return rejected(QStringLiteral("duration \"%1\" is a day or longer").arg(durationText));
    const When when = resolveWhen(m_profile, fields, receivedAt);
    if (!when.problem.isEmpty())
        return rejected(when.problem);
    // When the record gives the end of the call, the start may fall on the day before: an end at
    // 00:02:00 with 300 seconds started at 23:57:00. Division and remainder then split the stamp
    // into day and time again.
    const qint64 start = stamp(when.date, when.seconds) - (m_profile.timeIsEnd ? *duration : 0);
    const QDate startDate = QDate::fromJulianDay(start / SecondsPerDay);
    const QTime startTime = QTime(0, 0).addSecs(int(start % SecondsPerDay));

    // Fills all columns first; the start, the duration and the prices overwrite theirs afterwards.
    QHash<QString, QString> out;
    for (const QString& name : FormatProfile::columns())
        out[name] = column(name, fields);
    // Looks at the record's own field, because column() may already have put a default or "-" in
    // its place, and a call must not be booked to that.
    if (!m_profile.mapping.contains(QStringLiteral("telno")) ||
        fields.value(m_profile.mapping[QStringLiteral("telno")]).trimmed().isEmpty())
        return rejected(QStringLiteral("the record has no extension"));
    const QString number = fields.value(m_profile.mapping.value(QStringLiteral("telsno")));
    if (number.trimmed().isEmpty())
        return rejected(QStringLiteral("the record has no dialled number"));
    out[QStringLiteral("teldate")] = startDate.toString(QStringLiteral("yyyy-MM-dd"));
    out[QStringLiteral("teltime")] = startTime.toString(QStringLiteral("HH:mm:ss"));
    out[QStringLiteral("telthtime")] = QTime(0, 0).addSecs(*duration).toString(QStringLiteral("HH:mm:ss"));
    // price() writes straight into out, and an empty reason means success.
    if (const QString why = price(fields, number, *duration, out); !why.isEmpty())
        return rejected(why);

    // The hash has no order; columns() gives the order the line needs.
    QStringList values;
    for (const QString& name : FormatProfile::columns())
        values << out[name];
    const QByteArray bytes = values.join(u' ').toUtf8();
    // Counted after encoding, since the limit is in bytes and a Chinese character takes three in
    // UTF-8.
    if (bytes.size() > MaxCallLineBytes)
        return rejected(QStringLiteral("the call line would be %1 bytes long; the import skips lines over %2")
                            .arg(bytes.size())
                            .arg(MaxCallLineBytes));
    // Last guard for whatever the checks above miss: the import must read what we write.
    if (const Conversion back = checkOwnFormat(QString::fromUtf8(bytes)); back.kind != Conversion::Call)
        return rejected(QStringLiteral("the converted line would not read back: %1").arg(back.reason));
    return {Conversion::Call, bytes, {}};
}

// Fills teltype, telprc and teltotal; the reason when the call cannot be priced.
QString RecordConverter::price(const QHash<QString, QString>& fields, const QString& number, int seconds,
                               QHash<QString, QString>& out) const
{
    // Index 0 holds the switchboard's unit price and index 1 its total; empty means the record
    // gives none.
    QString given[2];
    int i = 0;
    for (const QString& column : {QStringLiteral("telprc"), QStringLiteral("teltotal")}) {
        const QString field = m_profile.mapping.value(column);
        const QString text = field.isEmpty() ? QString() : fields.value(field).trimmed();
        if (!text.isEmpty() && text != u"-") {
            // Runs even when a tariff will set the price, so an unreadable amount rejects the
            // record in either case.
            const std::optional<Decimal> d = switchboardAmount(text);
            given[i] = d ? amountText(*d, 2) : QString();
            // Written with its decimals, a value at the edge of the range grows past what
            // the call line's reader accepts; the line must read back as written.
            if (given[i].isEmpty() || !Decimal::parse(given[i]))
                return QStringLiteral("%1 \"%2\" is not an amount").arg(field, text);
            // Replaces the text column() put there, which may still carry currency marks.
            out[column] = given[i];
        }
        ++i;
    }
    // Where the tariff fills in for missing prices, the total decides: a record with just a unit
    // price is still priced by the tariff.
    const bool tariffPrices =
        !m_tariff.isEmpty() && (m_profile.pricing == FormatProfile::Pricing::Tariff ||
                                (m_profile.pricing == FormatProfile::Pricing::Missing && given[1].isEmpty()));
    if (tariffPrices) {
        QString why;
        const std::optional<Tariff::Charge> c = m_tariff.charge(number, seconds, &why);
        // The reason must not be empty here, as callLine() would take that for success.
        if (!c)
            return why;
        out[QStringLiteral("teltype")] = c->type;
        // A unit price finer than the tariff's decimals is written in full, while the total gets
        // exactly those decimals.
        out[QStringLiteral("telprc")] = amountText(c->price, m_tariff.decimals());
        out[QStringLiteral("teltotal")] = c->total.toString(m_tariff.decimals());
        return {};
    }
    // Stored without an amount, the call would never be charged, and a tariff loaded later no
    // longer reaches it; rejected, its record waits in the raw log to be converted again.
    if (wantsTariff() && out[QStringLiteral("teltotal")] == u"-")
        return QStringLiteral(
            "the call has no amount: the switchboard gives no total and no tariff prices it");
    // The tariff can still name the type of a call it does not price. A type given by the record
    // wins; otherwise the matching rate's type replaces the profile's default, and without a
    // matching rate the default stays.
    const QString typeField = m_profile.mapping.value(QStringLiteral("teltype"));
    if (!m_tariff.isEmpty() && (typeField.isEmpty() || fields.value(typeField).trimmed().isEmpty()))
        if (const Tariff::Rate* rate = m_tariff.rateFor(number))
            out[QStringLiteral("teltype")] = rate->type;
    return {};
}
