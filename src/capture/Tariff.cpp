/*
 * Turns the tariff's text into a table of rates and a sorted list of prefixes, then prices single
 * calls from them. Entries are first gathered one by one, with prefixes holding type names only; a
 * closing step swaps each name for an index into the rates and sorts the prefixes. Pricing relies
 * on that step, so a lookup makes sense only after a successful parse. Reading stops at the first
 * error, and its reason gains the line and then the path on the way out.
 */
#include "Tariff.h"

#include "SectionedText.h"

#include <QRegularExpression>

namespace
{
// Returns false in every case, so a caller can set the reason and fail in one statement; a null
// error just drops the text.
bool fail(QString* error, const QString& text)
{
    if (error)
        *error = text;
    return false;
}

std::optional<Decimal> amount(const QString& value, QString* error)
{
    const std::optional<Decimal> d = Decimal::parse(value);
    // Zero passes, since a price or surcharge may be nothing; negative amounts are refused along
    // with unreadable ones.
    if (!d || *d < Decimal())
        fail(error,
             QStringLiteral("\"%1\" is not an amount (digits with at most one '.', e.g. 0.30)").arg(value));
    return d && !(*d < Decimal()) ? d : std::nullopt;
}

std::optional<int> seconds(const QString& value, int least, QString* error)
{
    bool ok = false;
    const int n = value.toInt(&ok);
    if (!ok || n < least || n > 86400) {
        fail(error,
             QStringLiteral("\"%1\" is not a number of seconds from %2 to 86400").arg(value).arg(least));
        return std::nullopt;
    }
    return n;
}

Decimal rounded(const Decimal& d, int decimals)
{
    return Decimal::parse(d.toString(decimals)).value_or(d);
}

// What a prefix is matched against: the digits the guest dialled, without pauses, dashes
// or other marks the switchboard prints between them.
QString digitsOf(const QString& number)
{
    QString out;
    // isDigit() also accepts digits of other scripts, hence the ASCII limit: "0-571 88" becomes
    // "057188".
    for (QChar c : number)
        if (c.isDigit() && c.unicode() < 128)
            out += c;
    return out;
}
} // namespace

bool Tariff::loadFile(const QString& path, QString* error)
{
    QString text;
    if (!SectionedText::readFile(path, &text, error))
        return false;
    if (!parse(text, error)) {
        if (error)
            *error = QStringLiteral("%1: %2").arg(path, *error);
        return false;
    }
    return true;
}

bool Tariff::parse(const QString& text, QString* error)
{
    *this = Tariff();
    QList<SectionedText::Problem> problems;
    const QList<SectionedText::Entry> entries = SectionedText::parse(text, &problems);
    for (const auto& p : problems)
        return fail(error, QStringLiteral("line %1: %2").arg(p.line).arg(p.text));
    for (const auto& e : entries) {
        QString why;
        // The reason goes into a local first, so that the line, section and key can be put in
        // front of it.
        if (!parseLine(e.section, e.key, e.value, &why))
            return fail(error,
                        QStringLiteral("line %1 ([%2] %3): %4").arg(e.line).arg(e.section, e.key, why));
    }
    if (!finish(error))
        return false;
    m_text = text;
    return true;
}

bool Tariff::parseLine(const QString& section, const QString& key, const QString& value, QString* error)
{
    const QString s = section.toLower();
    const QString k = key.toLower();
    if (s == u"tariff") {
        if (k == u"surcharge_percent") {
            const auto d = amount(value, error);
            // The comma expression stores the amount only if it was read, and then yields true.
            return d && (m_surchargePercent = *d, true);
        }
        if (k == u"surcharge_fixed") {
            const auto d = amount(value, error);
            return d && (m_surchargeFixed = *d, true);
        }
        if (k == u"decimals") {
            bool ok = false;
            m_decimals = value.toInt(&ok);
            return ok && m_decimals >= 0 && m_decimals <= 6
                       ? true
                       : fail(error, QStringLiteral("decimals is 0 to 6"));
        }
        return fail(error, QStringLiteral("unknown key (surcharge_percent, surcharge_fixed, decimals)"));
    }
    if (s.startsWith(u"type ")) {
        // Cut from the section as written, not from the lowered copy: finish() compares names
        // exactly, so [Type Local] is found by "Local" but not by "local".
        const QString type = section.mid(5).trimmed();
        if (type.isEmpty() || type.contains(QRegularExpression(QStringLiteral("\\s"))))
            return fail(error,
                        QStringLiteral("a type's name is one word without blanks: it is written into the "
                                       "call line, which splits at blanks"));
        // m_rateSections and m_rates grow together and share their indexes. A section repeated
        // later in the text goes on filling the same rate; a new one starts with price 0, unit 60,
        // free 0 and minimum 0.
        qsizetype index = m_rateSections.indexOf(type);
        if (index < 0) {
            m_rateSections.append(type);
            m_rates.append({type, Decimal(), 60, 0, Decimal()});
            index = m_rates.size() - 1;
        }
        Rate& rate = m_rates[index];
        if (k == u"price") {
            const auto d = amount(value, error);
            return d && (rate.price = *d, true);
        }
        if (k == u"minimum") {
            const auto d = amount(value, error);
            return d && (rate.minimum = *d, true);
        }
        if (k == u"unit") {
            // At least 1, because charge() divides by the unit.
            const auto n = seconds(value, 1, error);
            return n && (rate.unitSeconds = *n, true);
        }
        if (k == u"free") {
            const auto n = seconds(value, 0, error);
            return n && (rate.freeSeconds = *n, true);
        }
        return fail(error, QStringLiteral("unknown key (price, unit, free, minimum)"));
    }
    if (s == u"prefixes") {
        static const QRegularExpression digits(QStringLiteral("^(\\d+|\\*)$"));
        if (!digits.match(key).hasMatch())
            return fail(error, QStringLiteral("a prefix is digits, or * for every other number"));
        for (const auto& p : m_prefixTypes)
            if (p.first == key)
                return fail(error, QStringLiteral("the prefix %1 is given twice").arg(key));
        // The type is not looked up yet, as its section may come further down in the text.
        m_prefixTypes.append({key, value});
        return true;
    }
    return fail(error, QStringLiteral("unknown section (tariff, type NAME, prefixes)"));
}

bool Tariff::finish(QString* error)
{
    if (m_prefixTypes.isEmpty())
        return fail(error, QStringLiteral("the tariff has no [prefixes]"));
    for (const auto& [prefix, type] : m_prefixTypes) {
        const qsizetype rate = m_rateSections.indexOf(type);
        if (rate < 0)
            return fail(error,
                        QStringLiteral("the prefix %1 names the type %2, which has no [type %2] section")
                            .arg(prefix, type));
        m_prefixes.append({prefix == u"*" ? QString() : prefix, int(rate)});
    }
    m_prefixTypes.clear();
    // Longest first, the catch-all last: the first prefix that starts the number wins.
    std::stable_sort(m_prefixes.begin(), m_prefixes.end(),
                     [](const Prefix& a, const Prefix& b) { return a.digits.size() > b.digits.size(); });
    return true;
}

const Tariff::Rate* Tariff::rateFor(const QString& number) const
{
    const QString digits = digitsOf(number);
    // An empty prefix starts any string, so the second test keeps the catch-all from taking a
    // number without digits. With prefixes 0, 00 and *, "00-44" matches 00 and "911" falls to *.
    for (const Prefix& p : m_prefixes)
        if (digits.startsWith(p.digits) && (!p.digits.isEmpty() || !digits.isEmpty()))
            return &m_rates[p.rate];
    return nullptr;
}

std::optional<Tariff::Charge> Tariff::charge(const QString& number, int seconds, QString* why) const
{
    const Rate* rate = rateFor(number);
    if (!rate) {
        fail(why, QStringLiteral("the tariff has no prefix for the number %1").arg(number));
        return std::nullopt;
    }
    Charge c{rate->type, rate->price, Decimal()};
    // The limit itself is still free; the charge then carries type and price with a zero total.
    if (seconds <= rate->freeSeconds)
        return c;
    // Rounds up to started units: with a unit of 60, 60 seconds give 119 / 60 = 1 and 61 give 120
    // / 60 = 2. Free seconds are not taken off a longer call.
    const int units = (seconds + rate->unitSeconds - 1) / rate->unitSeconds;
    Decimal base = rate->price * Decimal::fromInt(units);
    if (base < rate->minimum)
        base = rate->minimum;
    // A free call stays free: no service charge on emergency numbers or unanswered seconds.
    if (base.isZero())
        return c;
    const Decimal percent = m_surchargePercent * Decimal::parse(QStringLiteral("0.01")).value();
    // Rounded once, at the end: a base of 1.00 with 10 percent and 0.50 fixed comes to 1.00 + 0.10
    // + 0.50 = 1.60.
    c.total = rounded(base + base * percent + m_surchargeFixed, m_decimals);
    return c;
}
