/*
 * Splits a database URL into engine, path or server details, and builds libpq connection strings
 * from the result. The prefix picks the engine: SQLite and ODBC keep the rest of the text
 * undecoded, while a PostgreSQL URL goes through QUrl and has its query parameters checked one by
 * one. The first refused parameter ends the parse with no result and a message naming it. A text
 * fit for display is made alongside the parts, whereas the connection strings carry the password
 * in clear.
 */
#include "ConnectionUrl.h"

#include <QStringList>
#include <QUrl>
#include <QUrlQuery>

namespace
{
// The connection parameters libpq documents, passed on as the URL gives them; `host` is
// ours (the socket folder) and handled apart.
bool isLibpqParameter(const QString& key)
{
    static const QStringList known{
        QStringLiteral("user"),
        QStringLiteral("password"),
        QStringLiteral("port"),
        QStringLiteral("dbname"),
        QStringLiteral("hostaddr"),
        QStringLiteral("passfile"),
        QStringLiteral("service"),
        QStringLiteral("connect_timeout"),
        QStringLiteral("client_encoding"),
        QStringLiteral("options"),
        QStringLiteral("application_name"),
        QStringLiteral("fallback_application_name"),
        QStringLiteral("keepalives"),
        QStringLiteral("keepalives_idle"),
        QStringLiteral("keepalives_interval"),
        QStringLiteral("keepalives_count"),
        QStringLiteral("tcp_user_timeout"),
        QStringLiteral("sslmode"),
        QStringLiteral("requiressl"),
        QStringLiteral("sslcompression"),
        QStringLiteral("sslcert"),
        QStringLiteral("sslkey"),
        QStringLiteral("sslpassword"),
        QStringLiteral("sslrootcert"),
        QStringLiteral("sslcrl"),
        QStringLiteral("sslsni"),
        QStringLiteral("ssl_min_protocol_version"),
        QStringLiteral("ssl_max_protocol_version"),
        QStringLiteral("requirepeer"),
        QStringLiteral("gssencmode"),
        QStringLiteral("krbsrvname"),
        QStringLiteral("channel_binding"),
        QStringLiteral("target_session_attrs"),
        QStringLiteral("load_balance_hosts"),
    };
    // The match is exact and case-sensitive: sslmode passes, SSLMODE is refused.
    return known.contains(key);
}

bool isSecret(const QString& key)
{
    return key == QLatin1String("password") || key == QLatin1String("sslpassword");
}

// Works on its own copy of the URL, so the caller's still holds the password to connect with.
// Secrets can sit in two places, before the @ and among the query parameters, and both are
// removed.
QString shownUrl(QUrl url)
{
    url.setPassword(QString());
    QUrlQuery query(url);
    const auto items = query.queryItems(QUrl::FullyDecoded);
    bool hidden = false;
    for (const auto& item : items) {
        if (isSecret(item.first)) {
            // The loop walks a separate list, so removing from the query does not disturb it. A
            // repeated key loses all its values at once.
            query.removeAllQueryItems(item.first);
            hidden = true;
        }
    }
    if (hidden) {
        // A null query also drops the question mark, so a URL whose only parameter was a password
        // ends after its database name.
        if (query.isEmpty())
            url.setQuery(QString());
        else
            url.setQuery(query);
    }
    return url.toString();
}

// Lets a caller set the message and return the empty result in one expression; a null error
// pointer just drops the message.
std::optional<ConnectionUrl> fail(QString* error, const QString& text)
{
    if (error)
        *error = text;
    return std::nullopt;
}
} // namespace

std::optional<ConnectionUrl> ConnectionUrl::parse(const QString& url, QString* error)
{
    ConnectionUrl parts;
    if (url.startsWith(QLatin1String("sqlite:"))) {
        parts.engine = Engine::SQLite;
        parts.path = url.mid(7);
        parts.shown = url;
        return parts;
    }
    if (url.startsWith(QLatin1String("odbc:"))) {
        parts.engine = Engine::Odbc;
        parts.path = url.mid(5);
        // The string is not taken apart here, so a password inside it could not be singled out;
        // all of it is withheld.
        parts.shown = QStringLiteral("odbc:(connection string hidden)");
        return parts;
    }
    if (!url.startsWith(QLatin1String("postgresql://")) && !url.startsWith(QLatin1String("postgres://")))
        return fail(
            error,
            QStringLiteral("unknown database URL (use sqlite:PATH or postgresql://user@host:port/dbname)"));
    parts.engine = Engine::PostgreSQL;
    const QUrl u(url);
    parts.shown = shownUrl(u);
    const QUrlQuery query(u);
    for (const auto& [key, value] : query.queryItems(QUrl::FullyDecoded)) {
        if (key == QLatin1String("host"))
            continue;
        if (!isLibpqParameter(key))
            return fail(error,
                        QStringLiteral("unknown parameter \"%1\" in the database URL (libpq's connection "
                                       "parameters are accepted, e.g. sslmode, connect_timeout, "
                                       "application_name)")
                            .arg(key));
        // The Qt driver turns every ';' of its options into a blank, quoted or not.
        if (value.contains(u';'))
            return fail(error,
                        QStringLiteral("the database URL parameter \"%1\" holds a ';', which cannot be "
                                       "passed on to the server")
                            .arg(key));
        parts.parameters.append({key, value});
    }
    // The value is decoded, so host=%2Ftmp gives /tmp. A non-empty one wins over the host before
    // the path.
    const QString socketDir = query.queryItemValue(QStringLiteral("host"), QUrl::FullyDecoded);
    parts.host = socketDir.isEmpty() ? u.host() : socketDir;
    // Stays -1 when the URL names no port; conninfo() then leaves the port out.
    parts.port = u.port();
    parts.user = u.userName();
    parts.password = u.password();
    // Drops the leading slash: /hotel becomes hotel, and a URL without a path gives an empty name.
    parts.dbname = u.path().mid(1);
    return parts;
}

QString ConnectionUrl::conninfoQuoted(QString value)
{
    // libpq's key='value' syntax reads \\ and \' inside the quotes.
    value.replace(u'\\', QLatin1String("\\\\"));
    // Must follow the doubling of backslashes, which would otherwise double the one added here and
    // let the quote end the value early. The value a\b'c becomes 'a\\b\'c'.
    value.replace(u'\'', QLatin1String("\\'"));
    return u'\'' + value + u'\'';
}

QStringList ConnectionUrl::conninfoParameters() const
{
    QStringList options;
    for (const auto& [key, value] : parameters)
        options << key + u'=' + conninfoQuoted(value);
    return options;
}

QByteArray ConnectionUrl::conninfo() const
{
    QStringList info{QStringLiteral("host=") + conninfoQuoted(host)};
    if (port > 0)
        info << QStringLiteral("port=%1").arg(port);
    if (!user.isEmpty())
        info << QStringLiteral("user=") + conninfoQuoted(user);
    if (!password.isEmpty())
        info << QStringLiteral("password=") + conninfoQuoted(password);
    info << QStringLiteral("dbname=") + conninfoQuoted(dbname);
    info << conninfoParameters();
    return info.join(u' ').toUtf8();
}
