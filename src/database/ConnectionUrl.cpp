/*
 * Splits a database URL into the fields a connection needs, and writes a PostgreSQL one back as
 * libpq's key='value' text. parse chooses the engine by the prefix: SQLite and ODBC keep the rest
 * of the text as path, while a PostgreSQL URL first gets its display form from shownOf and is then
 * read by libpq. A failure at any point yields nullopt, with the reason in the caller's string.
 */
#include "ConnectionUrl.h"

#include <QStringList>
#include <QUrl>
#include <libpq-fe.h>

namespace
{
bool isSecret(const QString& key)
{
    return key == QLatin1String("password") || key == QLatin1String("sslpassword");
}

std::optional<ConnectionUrl> fail(QString* error, const QString& text)
{
    // The caller may pass null when it only needs to know that parsing failed.
    if (error)
        *error = text;
    return std::nullopt;
}

// What libpq itself understood of the URL: every parameter it was given, hosts and ports
// as the lists it reads for a primary and its standbys.
std::optional<ConnectionUrl> parsedByLibpq(const QString& url, ConnectionUrl parts, QString* error)
{
    char* message = nullptr;
    PQconninfoOption* options = PQconninfoParse(url.toUtf8().constData(), &message);
    // A null message beside null options means libpq had no memory even for the error text. The
    // message is libpq's allocation, so it is copied into a QString before PQfreemem.
    if (!options) {
        const QString why = message ? QString::fromUtf8(message).trimmed() : QStringLiteral("out of memory");
        PQfreemem(message);
        return fail(error, QStringLiteral("the database URL cannot be read: %1").arg(why));
    }
    // The array covers every keyword libpq knows and ends at a null keyword; a null val marks one
    // that has no value.
    for (const PQconninfoOption* o = options; o->keyword; ++o) {
        if (!o->val)
            continue;
        const QString key = QString::fromUtf8(o->keyword);
        const QString value = QString::fromUtf8(o->val);
        if (key == QLatin1String("host"))
            parts.host = value;
        else if (key == QLatin1String("port"))
            parts.port = value;
        else if (key == QLatin1String("user"))
            parts.user = value;
        else if (key == QLatin1String("password"))
            parts.password = value;
        else if (key == QLatin1String("dbname"))
            parts.dbname = value;
        else
            parts.parameters.append({key, value});
    }
    PQconninfoFree(options);
    // The Qt driver turns every ';' of its options into a blank, quoted or not.
    for (const QString& item : parts.conninfoParameters(ConnectionUrl::Secrets::Included))
        if (item.contains(u';'))
            return fail(error,
                        QStringLiteral("the database URL parameter \"%1\" holds a ';', which cannot be "
                                       "passed on to the server")
                            .arg(item.section(u'=', 0, 0)));
    return parts;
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
        // The whole connection string may carry credentials, so none of it is repeated here.
        parts.shown = QStringLiteral("odbc:(connection string hidden)");
        return parts;
    }
    if (!url.startsWith(QLatin1String("postgresql://")) && !url.startsWith(QLatin1String("postgres://")))
        return fail(
            error,
            QStringLiteral("unknown database URL (use sqlite:PATH or postgresql://user@host:port/dbname)"));
    parts.engine = Engine::PostgreSQL;
    parts.shown = shownOf(url);
    return parsedByLibpq(url, parts, error);
}

// The URL as written less its secrets: the password of the user part and any secret among
// the parameters. Taken apart as text, since a URL of several hosts is no QUrl.
QString ConnectionUrl::shownOf(const QString& url)
{
    // Relies on parse having matched a prefix with "://"; without one, indexOf's -1 would give 2.
    const qsizetype schemeEnd = url.indexOf(QLatin1String("://")) + 3;
    qsizetype authorityEnd = url.indexOf(u'/', schemeEnd);
    const qsizetype queryStart = url.indexOf(u'?', schemeEnd);
    if (authorityEnd < 0 || (queryStart >= 0 && queryStart < authorityEnd))
        authorityEnd = queryStart < 0 ? url.size() : queryStart;
    QString authority = url.mid(schemeEnd, authorityEnd - schemeEnd);
    // In ann:pw@h1:5432,h2 the '@' is at 6 and the first colon before it at 3, so three characters
    // go and ann@h1:5432,h2 remains. Looking only left of the '@' spares the port's colon.
    if (const qsizetype at = authority.lastIndexOf(u'@'); at >= 0) {
        const qsizetype colon = authority.left(at).indexOf(u':');
        if (colon >= 0)
            authority.remove(colon, at - colon);
    }
    QString shown = url.left(schemeEnd) + authority;
    if (queryStart < 0) {
        shown += url.mid(authorityEnd);
        return shown;
    }
    shown += url.mid(authorityEnd, queryStart - authorityEnd);
    QStringList kept;
    for (const QString& item : url.mid(queryStart + 1).split(u'&', Qt::SkipEmptyParts))
        if (!isSecret(QUrl::fromPercentEncoding(item.section(u'=', 0, 0).toUtf8())))
            kept << item;
    if (!kept.isEmpty())
        shown += u'?' + kept.join(u'&');
    return shown;
}

QString ConnectionUrl::conninfoQuoted(QString value)
{
    // libpq's key='value' syntax reads \\ and \' inside the quotes.
    value.replace(u'\\', QLatin1String("\\\\"));
    // Must follow the backslash step, which would otherwise double the backslashes added here:
    // a'b\c becomes 'a\'b\\c'.
    value.replace(u'\'', QLatin1String("\\'"));
    return u'\'' + value + u'\'';
}

QStringList ConnectionUrl::conninfoParameters(Secrets secrets) const
{
    QStringList options;
    const auto add = [&options](const QString& key, const QString& value) {
        // An empty value is left out, so libpq applies its own default for that key.
        if (!value.isEmpty())
            options << key + u'=' + conninfoQuoted(value);
    };
    add(QStringLiteral("host"), host);
    add(QStringLiteral("port"), port);
    add(QStringLiteral("user"), user);
    add(QStringLiteral("dbname"), dbname);
    if (secrets == Secrets::Included)
        add(QStringLiteral("password"), password);
    for (const auto& [key, value] : parameters)
        add(key, value);
    return options;
}

QByteArray ConnectionUrl::conninfo() const
{
    // Blanks can separate the items because each value is quoted.
    return conninfoParameters(Secrets::Included).join(u' ').toUtf8();
}
