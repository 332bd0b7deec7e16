/*
 * Brings a database up to the schema the interface needs and reports the result as an exit code.
 * InitDbCommand::run connects, creates the tables, asks SchemaIndexes for the list of builds, and
 * passes that same list first to the check on SQLite's waiting time and then to the build. Each
 * step runs only if the one before succeeded. The last step looks for gaps the command does not
 * fill, so success is printed only when none remain.
 */
#include "InitDbCommand.h"

#include "app/CommandHelp.h"
#include "app/DatabaseUrl.h"
#include "database/Connection.h"
#include "database/Schema.h"
#include "database/SchemaIndexes.h"

#include <QElapsedTimer>
#include <QMap>
#include <cstdio>

namespace
{

void printError(const QString& text)
{
    std::fprintf(stderr, "hotel-tel: %s\n", text.toUtf8().constData());
}

// Flushed at once, so that a line announcing a long build is seen before the build even when
// output goes to a pipe or a log.
void printLine(const QString& text)
{
    std::printf("hotel-tel: %s\n", text.toUtf8().constData());
    std::fflush(stdout);
}

QString sqliteWaitText(const Connection& connection, const QList<SchemaIndexes::PlannedBuild>& builds,
                       double seconds)
{
    // Maps each table to its number of indexes and its rows. The count adds up but the rows are
    // overwritten, because they belong to the table: three indexes on a table of 1000 rows read as
    // "3 on" that table "(1000 rows)", not 3000.
    QMap<QString, QPair<int, long long>> byTable;
    for (const SchemaIndexes::PlannedBuild& b : builds)
        byTable[b.table] = {byTable.value(b.table).first + 1, b.rows};
    QStringList tables;
    for (auto it = byTable.cbegin(); it != byTable.cend(); ++it)
        tables << QStringLiteral("%1 on %2 (%3 rows)").arg(it->first).arg(it.key()).arg(it->second);
    return QStringLiteral("building %1 indexes in %2 holds the database's write lock: every writer, the "
                          "front-office system included, waits about %3 s in all (%4; estimated at %5 rows "
                          "a second)")
        .arg(builds.size())
        .arg(connection.displayUrl())
        .arg(seconds, 0, 'f', 1)
        .arg(tables.join(QStringLiteral(", ")))
        .arg(SchemaIndexes::SqliteRowsPerSecond);
}

// Says how long SQLite's writers will wait; false when that is too long to go unconfirmed.
bool mayBuildNow(const Connection& connection, const QList<SchemaIndexes::PlannedBuild>& builds,
                 bool confirmed)
{
    if (connection.engine() != Engine::SQLite || builds.isEmpty())
        return true;
    const double seconds = SchemaIndexes::estimatedSeconds(builds);
    const QString wait = sqliteWaitText(connection, builds, seconds);
    // Exactly 5 s still passes unconfirmed. An estimate of 0.4 s builds silently, 3 s builds after
    // a message, and 12 s builds only with confirmation; otherwise the same text goes out as an
    // error.
    if (seconds <= InitDbCommand::LongestUnconfirmedWaitS || confirmed) {
        // A wait under a second is no news to anyone.
        if (seconds >= 1.0)
            printLine(wait);
        return true;
    }
    printError(wait + QStringLiteral(". Nothing was built. Run `hotel-tel init-db --yes` at a quiet hour to "
                                     "build them; an importer that waits longer than TELdblockwait saves its "
                                     "read at the next tick."));
    return false;
}

bool buildIndexes(Connection& connection, const QList<SchemaIndexes::PlannedBuild>& builds)
{
    QElapsedTimer took;
    took.start();
    // Holds the name last announced by the callback below, so that a failure can say which index
    // was being built.
    QString building;
    const auto starting = [&](const SchemaIndexes::PlannedBuild& b) {
        building = b.name;
        printLine(QStringLiteral("building index %1 on %2%3")
                      .arg(b.name, b.table,
                           b.invalidLeftover
                               ? QStringLiteral(" (dropping the invalid one an interrupted build left first)")
                               : QString()));
    };
    QString error;
    if (!SchemaIndexes::build(connection, builds, SchemaIndexes::Build::Online, error, starting)) {
        printError(QStringLiteral("init-db failed building index %1: %2").arg(building, error));
        return false;
    }
    // With nothing to build, the call above still runs on an empty list, but no timing is printed.
    if (!builds.isEmpty())
        printLine(QStringLiteral("built %1 indexes in %2 s")
                      .arg(builds.size())
                      .arg(double(took.elapsed()) / 1000, 0, 'f', 1));
    return true;
}

} // namespace

int InitDbCommand::run(const QString& dbOption, bool confirmed)
{
    Connection connection;
    if (!DatabaseUrl::connect(connection, dbOption, printError))
        return 1;
    if (!Schema::createTables(connection)) {
        printError(QStringLiteral("init-db failed: %1").arg(connection.errorText()));
        return 1;
    }
    // Planned after createTables, so the plan is read from a database that already has its new
    // tables.
    QList<SchemaIndexes::PlannedBuild> builds;
    if (!SchemaIndexes::plan(connection, builds)) {
        printError(
            QStringLiteral("init-db cannot read the database's indexes: %1").arg(connection.errorText()));
        return 1;
    }
    // The tables are dealt with by now, so a refusal holds back only the index builds.
    if (!mayBuildNow(connection, builds, confirmed))
        return CommandHelp::UsageError;
    if (!buildIndexes(connection, builds))
        return 1;
    // A host table that has the table but not a column is not altered: said, as the
    // service would say it at its start.
    if (const QStringList missing = Schema::missing(connection); !missing.isEmpty()) {
        printError(QStringLiteral("init-db: %1 lacks what the interface needs and init-db does not add to "
                                  "the hotel's own tables: %2")
                       .arg(connection.displayUrl(), missing.join(QStringLiteral(", "))));
        return 1;
    }
    // Reached only when no table or column is missing; a gap found above gives exit code 1 even
    // though the indexes were built.
    std::printf("hotel-tel: schema ready in %s\n", connection.displayUrl().toUtf8().constData());
    return 0;
}
