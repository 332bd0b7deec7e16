#pragma once

#include <QStringList>

// `hotel-tel status [--db URL] [--json] [--late SECONDS]`: the interface's health in the
// working folder, for hotel IT and for a monitoring system, with the exit codes of
// monitoring plugins.
namespace StatusCommand
{
enum Exit { Ok = 0, Warning = 1, Critical = 2, Unknown = 3 };

// `arguments` as the program got them (program, "status", ...); the exit code.
int runCommand(const QStringList& arguments);
} // namespace StatusCommand
