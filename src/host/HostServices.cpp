/*
 * Serves parameter lookups and the clock from the database, and splits text lines without it.
 */
#include "HostServices.h"

#include "database/Connection.h"
#include "database/HotelDb.h"

int HostServices::readSystemParameter(const QString& key, QString& value)
{
    const Text found = HotelDb(m_connection).systemValue(key);
    if (!found)
        return -1;
    value = *found;
    return 1;
}

DateTimeV HostServices::serverTime()
{
    return m_connection.serverTime();
}

int HostServices::splitFields(const QString& line, QStringList& fields)
{
    fields.clear();
    fields.append(QString());
    forEachPiece(line, [&](QStringView piece) {
        fields.append(piece.toString());
        return true;
    });
    // The empty element 0 is not counted: "a  b" fills fields with "", "a", "b" and returns 2.
    return int(fields.size() - 1);
}
