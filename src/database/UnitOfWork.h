#pragma once

#include "Connection.h"

// One unit of work on a connection, from the guard's construction to commit(). Whatever
// way the caller leaves without committing (an early return, an exception), the unit is
// rolled back. A failed statement never ends a unit on its own, on any engine: it is
// undone alone, or, inside a Connection::Batch, it leaves the unit fit only for the rollback.
class UnitOfWork
{
  public:
    explicit UnitOfWork(Connection& connection) : m_connection(connection) {}
    ~UnitOfWork()
    {
        if (!m_ended)
            // Left without a commit: the work is given up, and a destructor has no one to tell.
            (void)m_connection.rollback();
    }
    UnitOfWork(const UnitOfWork&) = delete;
    UnitOfWork& operator=(const UnitOfWork&) = delete;

    // Connection's code. A failed commit has rolled the unit back, except where a write sent
    // with it failed (Connection::HeldWrites): the unit is then still open, to be rolled back
    // to a savepoint and committed again, or rolled back when the guard goes.
    [[nodiscard]] int commit()
    {
        const int code = m_connection.commit();
        m_ended = !m_connection.inTransaction();
        return code;
    }

  private:
    Connection& m_connection;
    bool m_ended = false;
};
