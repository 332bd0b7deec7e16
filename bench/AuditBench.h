#pragma once

#include <QString>

// The night audit of one business day of `dayCalls` calls at a history of `history`
// calls, charged ones each with its entry in mecount: the audit's time as a median of
// `runs`, and the plan of each of its statements checked for a scan of a whole table.
// Prints its figures; fails only when the audit did not run or found what it must not.
namespace AuditBench
{
// `url` an SQLite or PostgreSQL database of its own, emptied first on PostgreSQL by the
// caller; an SQLite file is made afresh.
int run(const QString& name, const QString& url, long long history, long long dayCalls, int runs);
} // namespace AuditBench
