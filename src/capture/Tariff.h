#pragma once

#include "records/Decimal.h"

#include <QList>
#include <QString>
#include <optional>

// The hotel's telephone charges: which type a dialled number is (its longest matching
// prefix), what a call of that type costs, and the hotel's surcharge on top. Read from a
// readable text that front-desk IT edits and that the hotel database keeps, so every
// workstation prices alike. All amounts are exact decimals.
class Tariff
{
  public:
    struct Rate {
        QString type;  // written to teltype, e.g. 市话
        Decimal price; // per started unit
        int unitSeconds = 60;
        int freeSeconds = 0; // calls up to this long cost nothing
        Decimal minimum;     // a charged call costs at least this
    };
    struct Charge {
        QString type;
        Decimal price; // the rate's price per unit (telprc)
        Decimal total; // what the guest pays, surcharge included (teltotal)
    };

    // Parses the tariff's text; false with the line and reason in *error when it is not usable.
    bool parse(const QString& text, QString* error);
    bool loadFile(const QString& path, QString* error);

    bool isEmpty() const { return m_prefixes.isEmpty(); }
    qsizetype rateCount() const { return m_rates.size(); }
    qsizetype prefixCount() const { return m_prefixes.size(); }
    // The text parsed, as it is stored in the database.
    const QString& text() const { return m_text; }

    // The rate of the longest prefix that starts the number (the "*" catch-all last);
    // nullptr when none does.
    const Rate* rateFor(const QString& number) const;
    // The call's type and price, or empty with the reason in *why.
    std::optional<Charge> charge(const QString& number, int seconds, QString* why) const;

    int decimals() const { return m_decimals; }

  private:
    struct Prefix {
        QString digits; // empty for the catch-all "*"
        int rate = -1;
    };
    bool parseLine(const QString& section, const QString& key, const QString& value, QString* error);
    bool finish(QString* error);

    QString m_text;
    QList<Rate> m_rates;
    QList<QString> m_rateSections; // the rate each [type NAME] section opened, by index
    QList<Prefix> m_prefixes;
    QList<QPair<QString, QString>> m_prefixTypes; // prefix, type name as written, until finish()
    Decimal m_surchargePercent;
    Decimal m_surchargeFixed;
    int m_decimals = 2;
};
