#pragma once

#include <QString>

// Where the hotel database is: the --db option, else the key `url` of section "database"
// in tavro.ini, else the embedded default hotel.db in the working directory.
namespace DatabaseUrl
{
QString resolve(const QString& option);
inline QString defaultUrl()
{
    return QStringLiteral("sqlite:hotel.db");
}
} // namespace DatabaseUrl
