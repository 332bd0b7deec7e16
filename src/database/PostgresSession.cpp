/*
 * Opens and closes one libpq connection and runs plain SQL texts on it, blocking until the server
 * answers. Both run and select turn libpq's result into an Outcome through outcomeOf and free the
 * result before returning, so callers hold only Qt copies.
 */
#include "PostgresSession.h"

#include <QList>
#include <QStringList>
#include <libpq-fe.h>

PostgresSession::~PostgresSession()
{
    close();
}

bool PostgresSession::open(const QByteArray& conninfo, QString* error)
{
    // The old connection goes first, so a failed open leaves none at all.
    close();
    PGconn* conn = PQconnectdb(conninfo.constData());
    if (!conn) {
        *error = QStringLiteral("out of memory while connecting to the database server");
        return false;
    }
    if (PQstatus(conn) != CONNECTION_OK) {
        *error = QString::fromUtf8(PQerrorMessage(conn)).trimmed();
        // The message belongs to the connection object and must be copied before this frees it.
        PQfinish(conn);
        return false;
    }
    m_conn = conn;
    return true;
}

void PostgresSession::close()
{
    if (m_conn)
        PQfinish(m_conn);
    // Makes a second close do nothing and isOpen answer false.
    m_conn = nullptr;
}

namespace
{
PostgresSession::Outcome outcomeOf(PGconn* conn, PGresult* result)
{
    PostgresSession::Outcome outcome;
    // PQexec returns no result when it could not send or ran out of memory; the reason is then on
    // the connection.
    const ExecStatusType status = result ? PQresultStatus(result) : PGRES_FATAL_ERROR;
    // An empty command text counts as success.
    outcome.ok = status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK || status == PGRES_EMPTY_QUERY;
    if (!outcome.ok) {
        outcome.error =
            QString::fromUtf8(result ? PQresultErrorMessage(result) : PQerrorMessage(conn)).trimmed();
        if (outcome.error.isEmpty())
            outcome.error = QString::fromUtf8(PQerrorMessage(conn)).trimmed();
        // A missing field comes back as null, which leaves sqlState empty.
        if (result)
            outcome.sqlState = QString::fromLatin1(PQresultErrorField(result, PG_DIAG_SQLSTATE));
    }
    return outcome;
}
} // namespace

PostgresSession::Outcome PostgresSession::run(const QByteArray& commands)
{
    if (!m_conn)
        return {false, QStringLiteral("no connection to the database"), QString()};
    // For several commands PQexec returns the last result and stops at the first that fails, so
    // that failure is the one reported.
    PGresult* result = PQexec(m_conn, commands.constData());
    Outcome outcome = outcomeOf(m_conn, result);
    PQclear(result);
    return outcome;
}

PostgresSession::Outcome PostgresSession::select(const QByteArray& sql, QList<QStringList>& rows)
{
    rows.clear();
    if (!m_conn)
        return {false, QStringLiteral("no connection to the database"), QString()};
    PGresult* result = PQexec(m_conn, sql.constData());
    Outcome outcome = outcomeOf(m_conn, result);
    if (outcome.ok) {
        for (int r = 0; r < PQntuples(result); ++r) {
            QStringList row;
            // isNull() on the text tells a NULL from an empty value, which is made non-null on
            // purpose.
            for (int c = 0; c < PQnfields(result); ++c)
                row << (PQgetisnull(result, r, c) ? QString()
                        : PQgetlength(result, r, c) == 0
                            ? QString(QLatin1String(""))
                            : QString::fromUtf8(PQgetvalue(result, r, c), PQgetlength(result, r, c)));
            rows << row;
        }
    }
    PQclear(result);
    return outcome;
}
