/*
 * Runs SQL on a test's Connection and reports a failure as a test failure with the statement and
 * the connection's error text. Both trigger helpers go through run() and agree on the name reject_
 * plus the table, so that one can undo the other.
 */
#include "Queries.h"

#include "database/Connection.h"

#include <gtest/gtest.h>

void run(Connection& connection, const QString& sql)
{
    // EXPECT rather than ASSERT: the failure is recorded and the calling test goes on.
    EXPECT_EQ(connection.executeDirect(sql), Connection::Ok)
        << sql.toStdString() << ": " << connection.errorText().toStdString();
}

QStringList rows(Connection& connection, const QString& sql, const QString& nullText)
{
    QList<QStringList> found;
    if (connection.selectDirect(sql, found) != Connection::Ok) {
        ADD_FAILURE() << sql.toStdString() << ": " << connection.errorText().toStdString();
        return {};
    }
    QStringList out;
    // Nulls are replaced before the join, which would otherwise render a null and an empty text
    // alike.
    for (QStringList& cells : found) {
        for (QString& cell : cells)
            if (cell.isNull())
                cell = nullText;
        out << cells.join(u'|');
    }
    return out;
}

void rejectInserts(Connection& connection, const QString& table, const QString& when)
{
    if (connection.engine() == Engine::SQLite) {
        const QString condition = when.isEmpty() ? QString() : QStringLiteral(" WHEN ") + when;
        // An error of the statement, not a constraint (RAISE would be one): SQLite's word for
        // a failure that is not the row's.
        run(connection, QStringLiteral("CREATE TRIGGER reject_%1 BEFORE INSERT ON %1%2"
                                       " BEGIN SELECT json('rejected by the test'); END")
                            .arg(table, condition));
        return;
    }
    // PostgreSQL wants the WHEN condition in parentheses; SQLite takes it bare.
    const QString condition = when.isEmpty() ? QString() : QStringLiteral(" WHEN (%1)").arg(when);
    // A PostgreSQL trigger can only call a function, and OR REPLACE lets a second table set up the
    // same one again.
    run(connection, QStringLiteral("CREATE OR REPLACE FUNCTION reject_row() RETURNS trigger LANGUAGE plpgsql"
                                   " AS $$BEGIN RAISE EXCEPTION 'rejected by the test'; END$$"));
    run(connection, QStringLiteral("CREATE TRIGGER reject_%1 BEFORE INSERT ON %1 FOR EACH ROW%2"
                                   " EXECUTE FUNCTION reject_row()")
                        .arg(table, condition));
}

void acceptInserts(Connection& connection, const QString& table)
{
    // PostgreSQL trigger names belong to their table, hence the ON.
    run(connection, connection.engine() == Engine::SQLite
                        ? QStringLiteral("DROP TRIGGER reject_%1").arg(table)
                        : QStringLiteral("DROP TRIGGER reject_%1 ON %1").arg(table));
}
