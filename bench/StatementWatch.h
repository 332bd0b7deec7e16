#pragma once

#include <QByteArray>
#include <QString>

class RawDb;
class Connection;
struct sqlite3;

// Tells whether the interface's own connection sent the database anything meanwhile.
// SQLite counts every statement the connection starts (a trace on the driver's handle);
// PostgreSQL shows when the connection's server process last changed state, which any
// statement does, as seen from a second connection.
class StatementWatch
{
  public:
    StatementWatch(Connection& connection, RawDb& observer) : m_connection(connection), m_observer(observer)
    {
    }
    ~StatementWatch();
    StatementWatch(const StatementWatch&) = delete;
    StatementWatch& operator=(const StatementWatch&) = delete;

    bool start(QString* error);
    // Statements since start(): counted on SQLite; on PostgreSQL 0, or 1 for "one or more".
    // -1 with the reason in *error when it cannot tell.
    int statements(QString* error);

  private:
    QByteArray lastStateChange(QString* error);

    Connection& m_connection;
    RawDb& m_observer;
    sqlite3* m_lite = nullptr;
    int m_count = 0;
    int m_pid = 0;
    int m_activity = -1;
    QByteArray m_before;
};
