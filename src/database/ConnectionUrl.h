#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <optional>

enum class Engine { SQLite, PostgreSQL, Odbc };

// A database URL taken apart, once, for every program that connects with it:
//   sqlite:PATH
//   postgresql://user@host:port/dbname[?host=/socket/dir&param=value...]  (or postgres://)
//   odbc:DSN
// The PostgreSQL parameters are libpq's (sslmode, application_name, ...); an unknown one,
// or a value the Qt driver could not pass on, is refused by name.
struct ConnectionUrl {
    Engine engine = Engine::SQLite;
    // SQLite's file or ODBC's data source.
    QString path;
    // PostgreSQL: a host name, or the folder of the server's Unix socket.
    QString host;
    int port = -1;
    QString user;
    QString password;
    QString dbname;
    // libpq's parameters other than the host, as the URL gives them.
    QList<QPair<QString, QString>> parameters;
    // The URL without any password, for messages and logs.
    QString shown;

    static std::optional<ConnectionUrl> parse(const QString& url, QString* error);

    // PostgreSQL: the parameters in libpq's key='value' syntax, values quoted.
    QStringList conninfoParameters() const;
    // PostgreSQL: everything, as one libpq connection string (for the C API).
    QByteArray conninfo() const;

    static QString conninfoQuoted(QString value);
};
