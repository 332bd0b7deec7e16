#pragma once

#include <QStringList>

// `hotel-tel audit [--date YYYY-MM-DD] [--pdf FILE] [--csv FILE]`: the night audit of one
// business day for a hotel without the window, and for a scheduled job that alerts the
// night auditor by its exit status.
namespace AuditCommand
{
// Differences: the folios differ from what was charged; Waiting: none differ, but calls of
// the day wait for a posting or for the clerk.
enum Exit { Consistent = 0, Failed = 1, Differences = 2, Waiting = 3, Usage = 64 };

// `arguments` as the program got them (program, "audit", ...); the exit code.
int runCommand(const QStringList& arguments);
} // namespace AuditCommand
