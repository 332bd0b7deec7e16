#pragma once

#include "PeerAllowList.h"

#include <QList>
#include <QMap>
#include <QRegularExpression>
#include <QString>

// How one switchboard model writes its call records, read from a section of the profiles
// file (switchboard.ini) that the hotel's IT edits: where each field sits on the line, how
// dates, times and durations are written, which lines are calls, and what the call line's
// columns get where the switchboard says nothing. No code per model.
class FormatProfile
{
  public:
    enum class Layout { Fixed, Delimited, Pattern, OwnFormat };
    // Switchboard: keep its price columns; Tariff: the hotel's tariff prices every call;
    // Missing: the tariff prices calls the switchboard gives no amount for.
    enum class Pricing { Switchboard, Tariff, Missing };
    enum class DurationForm { Auto, HoursMinutes, Seconds };

    // A condition on the whole line ("line") or on one field: `subject ~ regex` or `subject !~ regex`.
    struct Rule {
        QString reason; // for ignore rules: why such a line is not a call
        QString subject;
        QRegularExpression regex;
        bool negate = false;
    };
    struct Field {
        QString name;
        int first = 0; // Fixed: 1-based first and last character; Delimited: 1-based column
        int last = 0;
    };

    // The line format hotel-tel itself reads: the line is checked and passed on as is.
    static QString ownFormatName() { return QStringLiteral("hotel-tel"); }
    // The 13 columns of the call line, in order.
    static const QStringList& columns();
    // The value of the `pricing` key that selects the mode.
    static QString pricingName(Pricing mode);

    // Reads profile `name` from the profiles file's text; false with *error when the section
    // is missing or a key is wrong. Section and key names match without regard to case.
    bool parse(const QString& fileText, const QString& name, QString* error);
    bool load(const QString& path, const QString& name, QString* error);
    // The sections of a profiles file, for messages that list what there is.
    static QStringList names(const QString& fileText);

    QString name;
    Layout layout = Layout::OwnFormat;
    QChar delimiter = u',';
    QRegularExpression pattern;
    QList<Field> fields;
    QString dateFormat;           // e.g. "MM/DD/YY"; empty for the own format
    QRegularExpression dateRegex; // built from dateFormat: groups d, m, y
    int yearDigits = 0;           // 0 (no year), 2 or 4
    bool timeIsEnd = false;
    DurationForm durationForm = DurationForm::Auto;
    Pricing pricing = Pricing::Missing;
    QString blankReplacement = QStringLiteral("_");
    QString encoding;  // empty: UTF-8 when valid, else GB18030
    QList<Rule> calls; // all must hold for a line to be a call
    QList<Rule> ignores;
    QMap<QString, QString> mapping;  // column -> field
    QMap<QString, QString> defaults; // column -> text
    PeerAllowList allowedPeers;      // who may connect to a listening capture

  private:
    bool setKey(const QString& key, const QString& value, QString* error);
    bool finish(QString* error);
};
