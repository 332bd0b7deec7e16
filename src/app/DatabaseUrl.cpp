/*
 * Decides which database to use and opens it. connect resolves the URL, applies the timeouts from
 * the settings and tells report of a password in the URL, which does not stop the connection. When
 * connecting fails, report gets the reason with a shortened form of the URL.
 */
#include "DatabaseUrl.h"

#include "database/Connection.h"
#include "database/ConnectionUrl.h"
#include "host/Settings.h"

namespace DatabaseUrl
{

QString resolve(const QString& option)
{
    if (!option.isEmpty())
        return option;
    const QString configured = Settings::DatabaseUrl.read();
    return configured.isEmpty() ? defaultUrl() : configured;
}

bool connect(Connection& connection, const QString& option, const std::function<void(const QString&)>& report)
{
    const QString url = resolve(option);
    Connection::Timeouts bounds;
    bounds.connectS = Settings::DbConnectTimeout.read();
    bounds.statementS = Settings::DbStatementTimeout.read();
    bounds.lockWaitS = Settings::DbLockWait.read();
    // Set before connecting, since one of the bounds limits the connecting itself.
    connection.setTimeouts(bounds);
    QString refused;
    const std::optional<ConnectionUrl> parts = ConnectionUrl::parse(url, &refused);
    if (parts && !parts->password.isEmpty())
        report(QStringLiteral("the database URL holds a password, which others can read in the process list "
                              "or in tavro.ini; put it in PGPASSWORD or a pgpass file instead"));
    if (connection.connect(url))
        return true;
    // A URL that was refused before it was taken apart is shown as written, less a password.
    QString shown = connection.displayUrl();
    // Outside the postgres forms only the part after the last @ is shown: user:pw@host/db becomes
    // host/db, and sqlite:hotel.db, without an @, stays whole.
    if (shown.isEmpty())
        shown =
            url.startsWith(QLatin1String("postgres")) ? ConnectionUrl::shownOf(url) : url.section(u'@', -1);
    report(QStringLiteral("cannot connect to the database %1: %2").arg(shown, connection.errorText()));
    return false;
}

} // namespace DatabaseUrl
