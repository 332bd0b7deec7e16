#pragma once

#include "records/Value.h"

#include <QString>

class Connection;

// The hotel's telephone tariff kept in the hotel database (tel_tariff), one text per name,
// so that every workstation and the capture service price calls alike.
class TariffTable
{
  public:
    static QString defaultName() { return QStringLiteral("default"); }

    struct Stored {
        QString body;
        QString source; // the file it was loaded from
        DateTimeV savedAt;
    };

    // Connection::Ok with the tariff, Connection::NotFound when none is stored, Connection::Error.
    static int read(Connection& connection, const QString& name, Stored& out);
    // Replaces the tariff of that name within the caller's unit of work; the caller commits.
    static int save(Connection& connection, const QString& name, const Stored& tariff);
};
