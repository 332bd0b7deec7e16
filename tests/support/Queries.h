#pragma once

#include <QString>
#include <QStringList>

class Connection;

// Runs SQL on the connection; fails the test on an error.
void run(Connection& connection, const QString& sql);

// Every row of the query on the connection, its columns joined by '|', nulls as nullText;
// fails the test on an error.
QStringList rows(Connection& connection, const QString& sql, const QString& nullText = {});

// Makes the table refuse inserts, as a full disk or a failing trigger would: every insert,
// or only the rows matching `when` (a condition on NEW). The failure is the database's, not
// a refusal of the row's values (no constraint, no type), so the import retries rather
// than sets the calls aside. Works alike on SQLite and PostgreSQL.
void rejectInserts(Connection& connection, const QString& table, const QString& when = {});
void acceptInserts(Connection& connection, const QString& table);
