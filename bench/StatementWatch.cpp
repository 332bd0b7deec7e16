/*
 * Detects database traffic on one connection between start() and statements(), which must be
 * called in that order. On SQLite a trace callback raises m_count; on PostgreSQL the observer
 * reads the server process's state-change time twice and the two texts are compared. A set m_lite
 * tells statements() and the destructor that the trace is in use.
 */
#include "StatementWatch.h"

#include "RawDb.h"
#include "database/Connection.h"

#include <QSqlDriver>
#include <sqlite3.h>

namespace
{
int countStatement(unsigned, void* counter, void*, void*)
{
    ++*static_cast<int*>(counter);
    return 0;
}
} // namespace

StatementWatch::~StatementWatch()
{
    // The trace holds a pointer to m_count, so it must go before this object does, while the
    // connection is still open.
    if (m_lite)
        sqlite3_trace_v2(m_lite, 0, nullptr, nullptr);
}

bool StatementWatch::start(QString* error)
{
    if (m_connection.engine() == Engine::PostgreSQL) {
        m_pid = m_connection.serverProcessId();
        m_before = lastStateChange(error);
        return !m_before.isNull();
    }
    const QVariant handle = m_connection.database().driver()->handle();
    if (qstrcmp(handle.typeName(), "sqlite3*") == 0) {
        m_lite = *static_cast<sqlite3* const*>(handle.constData());
        m_count = 0;
        sqlite3_trace_v2(m_lite, SQLITE_TRACE_STMT, countStatement, &m_count);
        return true;
    }
    *error = QStringLiteral("no statement watch for the driver's handle %1")
                 .arg(QString::fromLatin1(handle.typeName()));
    return false;
}

QByteArray StatementWatch::lastStateChange(QString* error)
{
    // Prepared on first use and kept; a negative id makes the next call try again.
    if (m_activity < 0)
        m_activity =
            m_observer.prepare("SELECT CAST(state_change AS TEXT) FROM pg_stat_activity WHERE pid = ?");
    RawRow row;
    if (m_activity < 0 || m_observer.run(m_activity, {QByteArray::number(m_pid)}, &row) != 1 ||
        row[0].isNull()) {
        *error = QStringLiteral("the interface's server process is not in pg_stat_activity: ") +
                 m_observer.lastError();
        return {};
    }
    return row[0];
}

int StatementWatch::statements(QString* error)
{
    if (m_lite)
        return m_count;
    const QByteArray after = lastStateChange(error);
    if (after.isNull())
        return -1;
    return after == m_before ? 0 : 1;
}
