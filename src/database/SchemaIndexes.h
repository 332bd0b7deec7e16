#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <functional>

class Connection;

// The indexes the interface's lookups read: the import's duplicate check, the account
// refresh and the ledger's lists, and the smaller ones of the mapping, the item lookup and
// the night audit. An index is known by its name on its table; on PostgreSQL an index left
// invalid by an interrupted CONCURRENTLY build counts as absent.
class SchemaIndexes
{
  public:
    // An index to be built: its table's rows (SQLite, for the estimate of the build's
    // length; -1 elsewhere), and whether an invalid leftover of the name is to go first.
    struct PlannedBuild {
        QString name;
        QString table;
        long long rows = -1;
        bool invalidLeftover = false;
    };
    enum class Build {
        // In the session's unit of work where one is open, as any other statement.
        Plain,
        // PostgreSQL: CONCURRENTLY, outside any transaction block and free of the statement
        // timeout, so that writers go on while each index is built.
        Online,
    };

    // The indexes the import needs not to read the whole history, the ledger or the
    // accounts at every line, that the database lacks; empty when all are there, and when
    // the database cannot say (ODBC, a failed query: the import's own statements report).
    static QStringList missingForImport(Connection& connection);
    // Every index of the interface the database lacks, in build order.
    static bool plan(Connection& connection, QList<PlannedBuild>& out);
    // Builds the planned indexes one by one; each step is told before it starts. On a
    // failure the database's reason is in `error`.
    static bool build(Connection& connection, const QList<PlannedBuild>& builds, Build how, QString& error,
                      const std::function<void(const PlannedBuild&)>& starting = {});
    // Rows SQLite indexes in a second, for the estimate: measured here at 1.7 to 2.1 million
    // with a history of 10^6 calls in the cache; a quarter of that allows for a table that
    // is read from disk.
    static constexpr long long SqliteRowsPerSecond = 500'000;
    static double estimatedSeconds(const QList<PlannedBuild>& builds);
};
