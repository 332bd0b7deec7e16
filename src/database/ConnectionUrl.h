#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <optional>

enum class Engine { SQLite, PostgreSQL, Odbc };

// A database URL taken apart, once, for every program that connects with it:
//   sqlite:PATH
//   postgresql://user@host:port/dbname[?host=/socket/dir&param=value...]  (or postgres://)
//   postgresql://user@host1:port1,host2:port2/dbname?target_session_attrs=read-write
//   odbc:DSN
// A PostgreSQL URL is read by libpq itself (PQconninfoParse), so that it means what it
// means to psql: several hosts for a primary and its standbys, libpq's parameters. What
// libpq refuses, or a value the Qt driver could not pass on, is refused with its reason.
struct ConnectionUrl {
    Engine engine = Engine::SQLite;
    // SQLite's file or ODBC's data source.
    QString path;
    // PostgreSQL: libpq's host and port lists (host names or socket folders), as it read them.
    QString host;
    QString port;
    QString user;
    QString password;
    QString dbname;
    // libpq's parameters other than those above, as it read them.
    QList<QPair<QString, QString>> parameters;
    // The URL without any password, for messages and logs.
    QString shown;

    static std::optional<ConnectionUrl> parse(const QString& url, QString* error);

    enum class Secrets { Left, Included };
    // PostgreSQL: every parameter in libpq's key='value' syntax, values quoted.
    QStringList conninfoParameters(Secrets secrets) const;
    // PostgreSQL: everything, as one libpq connection string (for the C API).
    QByteArray conninfo() const;

    static QString conninfoQuoted(QString value);
    // A PostgreSQL URL as written, less its password and secret parameters.
    static QString shownOf(const QString& url);
};
