#pragma once

#include <QString>
#include <functional>

class Connection;

// Where the hotel database is: the --db option, else the key `url` of section "database"
// in tavro.ini, else the embedded default hotel.db in the working directory.
namespace DatabaseUrl
{
QString resolve(const QString& option);
inline QString defaultUrl()
{
    return QStringLiteral("sqlite:hotel.db");
}
// Connects to the database `option` names, as resolve() reads it, with the settings file's
// timeouts. `report` is told of a password in the URL and of why the connection failed.
bool connect(Connection& connection, const QString& option,
             const std::function<void(const QString&)>& report);
} // namespace DatabaseUrl
