#pragma once

#include "HotelDb.h"

#include <QString>
#include <QStringList>
#include <optional>

class Connection;

// What a monitoring check asks of the database about the interface: where the importer's
// last committed read ended, the newest call imported, the newest charge posted, and the
// calls that still wait.
class InterfaceHealth
{
  public:
    struct Facts {
        std::optional<ReadPoint> readPoint;
        QString readPointSavedAt;
        QString lastImportedAt; // empty: no call imported yet
        QString lastCallDate;
        QString lastCallTime;
        QString lastCallExtension;
        QString lastPostedAt; // empty: nothing posted yet
        QString lastPostedAccount;
        QString lastPostedRoom;
        QString lastPostedAmount;
        qint64 keptForClerk = 0;
        qint64 awaitingPosting = 0;
        QString oldestAwaitingImportedAt;
        QString serverTime;
    };

    // Connection::Ok, or the code of the statement that failed (its text in connection).
    static int read(Connection& connection, const QString& importer, const QStringList& clerkStates,
                    Facts& out);
};
