/*
 * Chooses the engine by the URL's prefix and returns the connected object, owned by the caller;
 * SQLite gets what follows the 7 characters of "sqlite:", PostgreSQL the whole URL.
 */
#include "RawDb.h"

#include "PgRawDb.h"
#include "SqliteRawDb.h"

std::unique_ptr<RawDb> RawDb::open(const QString& url, QString* error)
{
    if (url.startsWith(QLatin1String("sqlite:"))) {
        auto db = std::make_unique<SqliteRawDb>();
        if (db->connect(url.mid(7)))
            return db;
        *error = db->lastError();
        return nullptr;
    }
    if (url.startsWith(QLatin1String("postgresql://")) || url.startsWith(QLatin1String("postgres://"))) {
        auto db = std::make_unique<PgRawDb>();
        if (db->connect(url))
            return db;
        *error = db->lastError();
        return nullptr;
    }
    *error = QStringLiteral("unknown database URL %1").arg(url);
    return nullptr;
}
