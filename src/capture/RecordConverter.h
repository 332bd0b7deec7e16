#pragma once

#include "FormatProfile.h"
#include "Tariff.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QString>

// The outcome of one switchboard record.
struct Conversion {
    enum Kind { Call, Ignored, Rejected };
    Kind kind = Rejected;
    QByteArray
        line; // Call: one complete 13-field call line, UTF-8, no line break; values never contain blanks
    QString reason; // Ignored/Rejected: why, in plain English (e.g. "header line", "date 02/30/26 does not
                    // exist")
};

// Turns one record of a switchboard's call output (one line, without its line end) into a
// line of the call-record file, as the profile of that switchboard describes it.
class RecordConverter
{
  public:
    // Where profiles are looked for unless told otherwise: next to tavro.ini.
    static QString defaultProfilesFile() { return QStringLiteral("switchboard.ini"); }

    // Loads profile `name` from the profiles file; false with *error set when it is missing or invalid.
    // The program's own call-line format is the built-in profile FormatProfile::ownFormatName(),
    // which needs no file.
    bool load(const QString& profilesFile, const QString& name, QString* error);
    // Uses an already parsed profile.
    void setProfile(const FormatProfile& profile) { m_profile = profile; }
    const FormatProfile& profile() const { return m_profile; }
    // Pricing; without a tariff the switchboard's own price columns (or the profile's defaults) are kept,
    // and where the profile prices with a tariff a call left without a total is rejected.
    void setTariff(const Tariff& tariff) { m_tariff = tariff; }
    const Tariff& tariff() const { return m_tariff; }
    // Whether the profile prices calls with a tariff (always, or where the switchboard gives none).
    bool wantsTariff() const { return m_profile.pricing != FormatProfile::Pricing::Switchboard; }

    // `receivedAt` resolves a missing or 2-digit year (a record of 31 Dec read on 1 Jan belongs to last
    // year).
    Conversion convert(const QByteArray& record, const QDateTime& receivedAt) const;

  private:
    Conversion callLine(const QHash<QString, QString>& fields, const QDateTime& receivedAt) const;
    QString column(const QString& name, const QHash<QString, QString>& fields) const;
    QString price(const QHash<QString, QString>& fields, const QString& number, int seconds,
                  QHash<QString, QString>& out) const;

    FormatProfile m_profile;
    Tariff m_tariff;
};
