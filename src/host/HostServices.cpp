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
    qsizetype i = 0;
    const qsizetype n = line.size();
    while (i < n) {
        while (i < n && (line[i] == u' ' || line[i] == u'\t'))
            ++i;
        const qsizetype start = i;
        while (i < n && line[i] != u' ' && line[i] != u'\t')
            ++i;
        if (i > start)
            fields.append(line.mid(start, i - start));
    }
    return int(fields.size() - 1);
}
