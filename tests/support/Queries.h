#pragma once

#include <QString>
#include <QStringList>

class Sqlca;

// Runs SQL on the connection; fails the test on an error.
void run(Sqlca& sqlca, const QString& sql);

// Every row of the query on the connection, its columns joined by '|', nulls as nullText;
// fails the test on an error.
QStringList rows(Sqlca& sqlca, const QString& sql, const QString& nullText = {});

// Makes the table refuse inserts, as a full disk or a failing trigger would: every insert,
// or only the rows matching `when` (a condition on NEW). The failure is the database's, not
// a refusal of the row's values (no constraint, no type), so the import retries rather
// than sets the calls aside. Works alike on SQLite and PostgreSQL.
void rejectInserts(Sqlca& sqlca, const QString& table, const QString& when = {});
void acceptInserts(Sqlca& sqlca, const QString& table);
