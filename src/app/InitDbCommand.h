#pragma once

#include <QString>

// `hotel-tel init-db [--db URL] [--yes]`: makes the tables and indexes the interface needs
// that the database lacks, on a hotel's live database. PostgreSQL builds each index
// without blocking writers; on SQLite every writer waits while an index is built, so a
// build longer than a moment is said beforehand and runs only when confirmed.
namespace InitDbCommand
{
// Longer than this, in seconds, an SQLite build needs --yes.
inline constexpr double LongestUnconfirmedWaitS = 5.0;

// The exit code: 0 ready, 1 failed, 64 (usage) when a long SQLite build was not confirmed.
int run(const QString& dbOption, bool confirmed);
} // namespace InitDbCommand
