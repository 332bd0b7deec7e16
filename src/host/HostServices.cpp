/*
 * Answers the global calls by handing the database questions to HotelDb and m_sqlca and by cutting
 * text with forEachPiece.
 */
#include "HostServices.h"

#include "database/HotelDb.h"
#include "database/Sqlca.h"

int HostServices::gf_getsystemvalue(const QString& key, QString& value)
{
    const Text found = HotelDb(m_sqlca).systemValue(key);
    if (!found)
        return -1;
    value = *found;
    return 1;
}

DateTimeV HostServices::gf_getservertime()
{
    return m_sqlca.serverTime();
}

int HostServices::gf_arrarystrspace(const QString& line, QStringList& fields)
{
    fields.clear();
    fields.append(QString());
    forEachPiece(line, [&](QStringView piece) {
        fields.append(piece.toString());
        return true;
    });
    // The empty entry at index 0 is no piece: "a  b" gives three entries and returns 2.
    return int(fields.size() - 1);
}
