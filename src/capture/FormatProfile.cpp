/*
 * Turns one section of a profiles file into a checked FormatProfile. load() reads the file and
 * calls parse(), which resets the object, gives each key of the section to setKey() and ends with
 * finish(). setKey() checks a value by itself, while finish() checks what depends on several keys,
 * so the keys may come in any order. finish() also fills in the standard mappings and defaults the
 * section left out. The first error stops the work, and the object then holds whatever was set up
 * to that point, so it should be used only after a true result.
 */
#include "FormatProfile.h"

#include "SectionedText.h"

#include <QSet>
#include <algorithm>

namespace
{
// setKey() searches this list by pricingName(), so a new mode has to be added both here and there
// before the pricing key can select it.
constexpr FormatProfile::Pricing allPricings[]{
    FormatProfile::Pricing::Switchboard, FormatProfile::Pricing::Tariff, FormatProfile::Pricing::Missing};
// The rule subject that means the whole line; finish() accepts it without a field of that name.
// parseRule() lowers the subject, so "LINE" works too.
const QString lineSubject = QStringLiteral("line");

// The column each well-known field fills unless the profile maps it elsewhere.
const QMap<QString, QString>& standardMapping()
{
    // starttel and endtel are absent because no field fills them by custom, and the computed
    // columns because they cannot be mapped. finish() uses an entry only when the layout has the
    // field and the profile has no map key for the column.
    static const QMap<QString, QString> map{
        {QStringLiteral("telno"), QStringLiteral("extension")},
        {QStringLiteral("telname"), QStringLiteral("name")},
        {QStringLiteral("telzx"), QStringLiteral("trunk")},
        {QStringLiteral("teltype"), QStringLiteral("type")},
        {QStringLiteral("telsno"), QStringLiteral("number")},
        {QStringLiteral("telprc"), QStringLiteral("price")},
        {QStringLiteral("teltotal"), QStringLiteral("total")},
        {QStringLiteral("telmemo"), QStringLiteral("memo")},
    };
    return map;
}

// What the simulator and hand-kept files write where there is nothing to say.
const QMap<QString, QString>& standardDefaults()
{
    // telno and telsno have no entry since finish() insists that a field fills them, and the
    // computed columns have none since they may not take a default.
    static const QMap<QString, QString> map{
        {QStringLiteral("starttel"), QStringLiteral("S")}, {QStringLiteral("telname"), QStringLiteral("-")},
        {QStringLiteral("telzx"), QStringLiteral("-")},    {QStringLiteral("teltype"), QStringLiteral("-")},
        {QStringLiteral("telprc"), QStringLiteral("-")},   {QStringLiteral("teltotal"), QStringLiteral("-")},
        {QStringLiteral("telmemo"), QStringLiteral("-")},  {QStringLiteral("endtel"), QStringLiteral("E")},
    };
    return map;
}

// These three are made from date, time and duration, so setKey() refuses map and default keys for
// them and finish() does not look for a field to fill them.
bool isComputedColumn(const QString& column)
{
    return column == u"teldate" || column == u"teltime" || column == u"telthtime";
}

// Returns false so that a caller can report and leave in one statement; a null error just drops
// the text.
bool fail(QString* error, const QString& text)
{
    if (error)
        *error = text;
    return false;
}

// "DD/MM/YY" and the like: YYYY, YY, MM, M, DD, D; anything else stands for itself. Between
// separators a day or month may have one digit; run together (YYMMDD) each has its width.
bool buildDateRegex(const QString& format, QRegularExpression* regex, int* yearDigits, QString* error)
{
    // Makes the letters case-blind, so dd/mm/yy is read like DD/MM/YY.
    const QString f = format.toUpper();
    bool separated = false;
    // One character other than Y, M or D anywhere makes the whole form separated, which loosens
    // the day and month widths below.
    for (QChar c : f)
        separated = separated || (c != u'Y' && c != u'M' && c != u'D');
    QString rx = QStringLiteral("^");
    QSet<QChar> seen;
    *yearDigits = 0;
    // Takes one run of equal characters per round. DD/MM/YY gives groups d and m of one or two
    // digits and y of exactly two, with yearDigits 2. YYMMDD has no separator, so each group takes
    // exactly two digits: 240305 splits into 24, 03 and 05.
    for (qsizetype i = 0; i < f.size();) {
        const QChar c = f[i];
        qsizetype n = 1;
        while (i + n < f.size() && f[i + n] == c)
            ++n;
        if (c == u'Y' || c == u'M' || c == u'D') {
            // A second run of the same letter would also repeat a group name, which a regular
            // expression does not allow by default.
            if (seen.contains(c))
                return fail(error, QStringLiteral("date form %1 names %2 twice").arg(format, QString(c)));
            seen.insert(c);
            if (c == u'Y') {
                if (n != 2 && n != 4)
                    return fail(error, QStringLiteral("date form %1: the year is YY or YYYY").arg(format));
                *yearDigits = int(n);
                rx += QStringLiteral("(?<y>\\d{%1})").arg(n);
            } else {
                if (n > 2)
                    return fail(error,
                                QStringLiteral("date form %1: day and month are D, DD, M or MM").arg(format));
                const QString name = c == u'D' ? QStringLiteral("d") : QStringLiteral("m");
                // Without separators only the fixed width tells where one number stops and the
                // next begins.
                rx += separated ? QStringLiteral("(?<%1>\\d{1,2})").arg(name)
                                : QStringLiteral("(?<%1>\\d{%2})").arg(name).arg(n);
            }
        } else {
            // Escaped so that a separator such as a dot matches only itself.
            rx += QRegularExpression::escape(f.mid(i, n));
        }
        i += n;
    }
    // The year may be left out, and yearDigits then stays 0; day and month may not.
    if (!seen.contains(u'D') || !seen.contains(u'M'))
        return fail(error, QStringLiteral("date form %1 needs a day (DD) and a month (MM)").arg(format));
    *regex = QRegularExpression(rx + QStringLiteral("$"));
    return true;
}

bool parseRule(const QString& value, FormatProfile::Rule* rule, QString* error)
{
    // The subject cannot contain ! or ~, so the first operator ends it and the rest of the value,
    // further tildes included, is the expression. "number !~ ^0" gives subject number, negate true
    // and regex ^0.
    static const QRegularExpression form(QStringLiteral("^([A-Za-z_][A-Za-z0-9_]*)\\s*(!?~)\\s*(.*)$"));
    const QRegularExpressionMatch m = form.match(value);
    if (!m.hasMatch())
        return fail(
            error,
            QStringLiteral("expected `line ~ REGEX` or `FIELD ~ REGEX` (or !~), not \"%1\"").arg(value));
    // Lowered to match the field names, which are lower case as well.
    rule->subject = m.captured(1).toLower();
    rule->negate = m.captured(2) == u"!~";
    rule->regex = QRegularExpression(m.captured(3));
    if (!rule->regex.isValid())
        return fail(error, QStringLiteral("the regular expression \"%1\" is not valid: %2")
                               .arg(m.captured(3), rule->regex.errorString()));
    return true;
}

bool parseRange(const QString& value, FormatProfile::Layout layout, FormatProfile::Field* field,
                QString* error)
{
    // At most four digits per number, so toInt() cannot overflow. "10-17" gives first 10 and last
    // 17; "5" gives 5 for both.
    static const QRegularExpression range(QStringLiteral("^(\\d{1,4})\\s*(?:-\\s*(\\d{1,4}))?$"));
    const QRegularExpressionMatch m = range.match(value);
    if (!m.hasMatch())
        return fail(
            error,
            QStringLiteral("expected a column range like 10-17, or a column number, not \"%1\"").arg(value));
    field->first = m.captured(1).toInt();
    field->last = m.captured(2).isEmpty() ? field->first : m.captured(2).toInt();
    // Columns count from 1, and a range such as 17-10 is refused rather than swapped.
    if (field->first < 1 || field->last < field->first)
        return fail(error, QStringLiteral("the range \"%1\" is empty or starts before column 1").arg(value));
    if (layout == FormatProfile::Layout::Delimited && !m.captured(2).isEmpty())
        return fail(
            error, QStringLiteral("a comma-separated layout takes one column number, not \"%1\"").arg(value));
    return true;
}
} // namespace

const QStringList& FormatProfile::columns()
{
    // setKey() accepts map and default keys only for these names, and finish() walks the list to
    // fill the mapping.
    static const QStringList names{
        QStringLiteral("starttel"),  QStringLiteral("telno"),    QStringLiteral("telname"),
        QStringLiteral("telzx"),     QStringLiteral("teldate"),  QStringLiteral("teltime"),
        QStringLiteral("telthtime"), QStringLiteral("teltype"),  QStringLiteral("telsno"),
        QStringLiteral("telprc"),    QStringLiteral("teltotal"), QStringLiteral("telmemo"),
        QStringLiteral("endtel")};
    return names;
}

QString FormatProfile::pricingName(Pricing mode)
{
    // The one place that spells the modes: setKey() compares the lowered value with these texts,
    // so they have to stay lower case.
    switch (mode) {
    case Pricing::Switchboard:
        return QStringLiteral("switchboard");
    case Pricing::Tariff:
        return QStringLiteral("tariff");
    case Pricing::Missing:
        return QStringLiteral("missing");
    }
    // Reached only by a value that is none of the enumerators.
    return {};
}

QStringList FormatProfile::names(const QString& fileText)
{
    QStringList out;
    // Keeps the order of first appearance. Problems in the text are ignored here, because the list
    // only serves messages.
    for (const auto& e : SectionedText::parse(fileText, nullptr))
        if (!out.contains(e.section) && !e.section.isEmpty())
            out << e.section;
    return out;
}

bool FormatProfile::load(const QString& path, const QString& profileName, QString* error)
{
    QString text;
    QString readError;
    // An unreadable file is an error for every profile but the own format, which goes on with
    // empty text.
    if (!SectionedText::readFile(path, &text, &readError)) {
        // The own format needs no file.
        if (profileName.compare(ownFormatName(), Qt::CaseInsensitive) == 0)
            return parse(QString(), profileName, error);
        return fail(error, readError);
    }
    if (!parse(text, profileName, error)) {
        // Puts the path in front of parse()'s message, which knows only the line number.
        if (error)
            *error = QStringLiteral("%1: %2").arg(path, *error);
        return false;
    }
    return true;
}

bool FormatProfile::parse(const QString& fileText, const QString& profileName, QString* error)
{
    *this = FormatProfile();
    // The reset just before empties every member, so profileName must not be a reference to this
    // object's own name.
    name = profileName;
    QList<SectionedText::Problem> problems;
    const QList<SectionedText::Entry> entries = SectionedText::parse(fileText, &problems);
    bool found = false;
    QString section;
    for (const auto& e : entries) {
        if (e.section.compare(profileName, Qt::CaseInsensitive) != 0)
            continue;
        found = true;
        QString why;
        // Only the key is lowered here: values such as expressions, delimiters and default texts
        // depend on their case.
        if (!setKey(e.key.toLower(), e.value, &why))
            return fail(error,
                        QStringLiteral("line %1 ([%2] %3): %4").arg(e.line).arg(e.section, e.key, why));
    }
    // Returns on the first problem, whichever section it is in. A wrong key in the chosen section
    // has been reported before this point.
    for (const auto& p : problems)
        return fail(error, QStringLiteral("line %1: %2").arg(p.line).arg(p.text));
    if (!found) {
        // The own format works without a section of its own; any other missing name is an error
        // that lists the sections there are.
        if (profileName.compare(ownFormatName(), Qt::CaseInsensitive) == 0) {
            layout = Layout::OwnFormat;
            return true;
        }
        const QStringList known = names(fileText);
        return fail(error,
                    QStringLiteral("no profile [%1]%2")
                        .arg(profileName, known.isEmpty()
                                              ? QString()
                                              : QStringLiteral(" (there are: %1)").arg(known.join(u", "))));
    }
    return finish(error);
}

bool FormatProfile::setKey(const QString& key, const QString& value, QString* error)
{
    // Used for values that are fixed words or field names; the others are taken as written.
    const QString lower = value.toLower();
    if (key == u"layout") {
        static const QMap<QString, Layout> layouts{{QStringLiteral("fixed"), Layout::Fixed},
                                                   {QStringLiteral("delimited"), Layout::Delimited},
                                                   {QStringLiteral("csv"), Layout::Delimited},
                                                   {QStringLiteral("pattern"), Layout::Pattern},
                                                   {ownFormatName(), Layout::OwnFormat}};
        if (!layouts.contains(lower))
            return fail(error, QStringLiteral("layout is fixed, delimited, pattern or hotel-tel"));
        layout = layouts[lower];
    } else if (key == u"delimiter") {
        // The word tab stands for the character, which is hard to see in a text file.
        const QString d = lower == u"tab" ? QStringLiteral("\t") : value;
        if (d.size() != 1)
            return fail(error, QStringLiteral("the delimiter is one character, or the word tab"));
        delimiter = d[0];
    } else if (key == u"pattern") {
        pattern = QRegularExpression(value);
        if (!pattern.isValid())
            return fail(error, QStringLiteral("the pattern is not a valid regular expression: %1")
                                   .arg(pattern.errorString()));
    } else if (key.startsWith(u"field.")) {
        Field f;
        // The key was lowered by parse(), so field names are lower case, and map values and rule
        // subjects are lowered to match.
        f.name = key.mid(6);
        if (f.name.isEmpty())
            return fail(error, QStringLiteral("a field needs a name: field.NAME"));
        // The layout may come after the fields; a range is checked for it in finish().
        if (!parseRange(value, Layout::Fixed, &f, error))
            return false;
        // A repeated field.NAME replaces the earlier one, so a name has one place on the line.
        fields.erase(
            std::remove_if(fields.begin(), fields.end(), [&](const Field& g) { return g.name == f.name; }),
            fields.end());
        fields.append(f);
    } else if (key == u"date") {
        dateFormat = value;
        // Builds the expression at once, so a bad form is reported with the line of its key.
        return buildDateRegex(value, &dateRegex, &yearDigits, error);
    } else if (key == u"time_is") {
        if (lower != u"start" && lower != u"end")
            return fail(error, QStringLiteral("time_is is start or end"));
        timeIsEnd = lower == u"end";
    } else if (key == u"duration") {
        static const QMap<QString, DurationForm> forms{{QStringLiteral("auto"), DurationForm::Auto},
                                                       {QStringLiteral("mm:ss"), DurationForm::Auto},
                                                       {QStringLiteral("hh:mm"), DurationForm::HoursMinutes},
                                                       {QStringLiteral("seconds"), DurationForm::Seconds}};
        if (!forms.contains(lower))
            return fail(error, QStringLiteral("duration is auto (or mm:ss), hh:mm or seconds"));
        durationForm = forms[lower];
    } else if (key == u"pricing") {
        // Searching by pricingName() keeps the accepted words and the printed ones the same.
        const auto mode = std::find_if(std::begin(allPricings), std::end(allPricings),
                                       [&](Pricing p) { return pricingName(p) == lower; });
        if (mode == std::end(allPricings))
            return fail(error, QStringLiteral("pricing is switchboard, tariff or missing"));
        pricing = *mode;
    } else if (key == u"allow") {
        return allowedPeers.add(value, error);
    } else if (key == u"blank") {
        // The word drop gives an empty replacement.
        blankReplacement = lower == u"drop" ? QString() : value;
        if (blankReplacement.contains(u' ') || blankReplacement.contains(u'\t'))
            return fail(error, QStringLiteral("blanks cannot stand in for blanks"));
    } else if (key == u"encoding") {
        if (lower != u"auto" && lower != u"utf-8" && lower != u"gb18030")
            return fail(error, QStringLiteral("encoding is auto, utf-8 or gb18030"));
        encoding = lower == u"auto" ? QString() : lower;
    } else if (key == u"calls") {
        Rule r;
        if (!parseRule(value, &r, error))
            return false;
        // Rules add up when the key is repeated, while a repeated plain key such as layout keeps
        // the last value.
        calls.append(r);
    } else if (key.startsWith(u"ignore.")) {
        Rule r;
        // The part after "ignore." becomes the reason, in lower case because the key was lowered.
        r.reason = key.mid(7);
        if (r.reason.isEmpty())
            return fail(error, QStringLiteral("an ignore rule needs a name: ignore.NAME"));
        if (!parseRule(value, &r, error))
            return false;
        ignores.append(r);
    } else if (key.startsWith(u"map.") || key.startsWith(u"default.")) {
        const bool isMap = key.startsWith(u"map.");
        // 4 and 8 are the lengths of "map." and "default.", so map.telno leaves telno.
        const QString column = key.mid(isMap ? 4 : 8);
        if (!columns().contains(column))
            return fail(error, QStringLiteral("%1 is not a column of the call line").arg(column));
        if (isComputedColumn(column))
            return fail(error, QStringLiteral("%1 is computed from date, time and duration").arg(column));
        (isMap ? mapping : defaults)[column] = isMap ? lower : value;
    } else {
        return fail(error, QStringLiteral("unknown key"));
    }
    return true;
}

bool FormatProfile::finish(QString* error)
{
    // The own format has no fields to check. It is also the default layout, so a section without a
    // layout key ends here too.
    if (layout == Layout::OwnFormat)
        return true;
    // The field names this layout can deliver; the mapping, the rules and the required fields are
    // all checked against it.
    QStringList available;
    if (layout == Layout::Pattern) {
        if (pattern.pattern().isEmpty())
            return fail(error, QStringLiteral("a pattern layout needs pattern = REGEX"));
        if (!fields.isEmpty())
            return fail(error,
                        QStringLiteral("a pattern layout takes its fields from the pattern's named groups, "
                                       "not from field.NAME keys"));
        // Qt lists unnamed groups, the whole match among them, as empty strings. The names are
        // lowered because map values and rule subjects are.
        for (const QString& group : pattern.namedCaptureGroups())
            if (!group.isEmpty())
                available << group.toLower();
    } else {
        for (const Field& f : fields) {
            // Only now is the layout certain. For a delimited one, field.number = 3 passes and 3-5
            // fails.
            if (layout == Layout::Delimited && f.first != f.last)
                return fail(
                    error,
                    QStringLiteral("field.%1: a delimited layout takes one column number").arg(f.name));
            available << f.name;
        }
    }
    for (const QString& column : columns()) {
        // A map key in the profile wins over the standard mapping.
        if (isComputedColumn(column) || mapping.contains(column))
            continue;
        const QString field = standardMapping().value(column);
        if (!field.isEmpty() && available.contains(field))
            mapping[column] = field;
    }
    // The loop above added only fields that exist, so a failure here comes from a map key of the
    // profile.
    for (auto it = mapping.cbegin(); it != mapping.cend(); ++it)
        if (!available.contains(it.value()))
            return fail(error, QStringLiteral("map.%1 names the field %2, which the layout does not have")
                                   .arg(it.key(), it.value()));
    for (auto it = standardDefaults().cbegin(); it != standardDefaults().cend(); ++it)
        if (!defaults.contains(it.key()))
            defaults[it.key()] = it.value();
    // A misspelt field in a rule is reported here instead of surfacing when lines are read.
    for (const QList<Rule>* rules : {&calls, &ignores})
        for (const Rule& r : *rules)
            if (r.subject != lineSubject && !available.contains(r.subject))
                return fail(error, QStringLiteral("a rule tests the field %1, which the layout does not have")
                                       .arg(r.subject));
    if (!mapping.contains(QStringLiteral("telno")))
        return fail(error,
                    QStringLiteral("the layout needs the extension: a field named extension, or map.telno"));
    if (!mapping.contains(QStringLiteral("telsno")))
        return fail(error, QStringLiteral(
                               "the layout needs the dialled number: a field named number, or map.telsno"));
    // Time, date and duration are found by these fixed names, as their columns cannot be mapped. A
    // datetime field serves for both date and time.
    const bool hasDateTime = available.contains(QStringLiteral("datetime"));
    if (!hasDateTime && !available.contains(QStringLiteral("time")))
        return fail(error, QStringLiteral("the layout needs a field named time (or datetime)"));
    if (!available.contains(QStringLiteral("duration")))
        return fail(error, QStringLiteral("the layout needs a field named duration"));
    // A layout without any date field may leave the date key out.
    if ((hasDateTime || available.contains(QStringLiteral("date"))) && dateFormat.isEmpty())
        return fail(error,
                    QStringLiteral("the layout has a date: say how it is written, e.g. date = MM/DD/YY"));
    return true;
}
