#pragma once

#include <QByteArray>
#include <QString>

struct pg_conn;

// One connection to a PostgreSQL server, opened through libpq and owned here: nothing but
// what the program itself sends travels on it.
class PostgresSession
{
  public:
    PostgresSession() = default;
    ~PostgresSession();
    PostgresSession(const PostgresSession&) = delete;
    PostgresSession& operator=(const PostgresSession&) = delete;

    // Opens with a libpq connection string, closing any connection before. False with
    // libpq's reason in *error when the server could not be reached or refused us.
    bool open(const QByteArray& conninfo, QString* error);
    void close();
    bool isOpen() const { return m_conn != nullptr; }
    pg_conn* handle() const { return m_conn; }

    // Commands without values, as one simple query (several may be separated by ';').
    struct Outcome {
        bool ok = false;
        QString error;
        // The server's SQLSTATE for a refused command; empty when the connection failed.
        QString sqlState;
    };
    Outcome run(const QByteArray& commands);
    Outcome run(const QString& commands) { return run(commands.toUtf8()); }
    // A select's rows as texts, a null value as a null QString.
    Outcome select(const QByteArray& sql, QList<QStringList>& rows);

  private:
    pg_conn* m_conn = nullptr;
};
