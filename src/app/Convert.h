#pragma once

#include <QStringList>

// `hotel-tel convert --format NAME`: switchboard records on standard input, call lines on
// standard output, through the same converter as `capture`. IT tries a profile on a day's
// raw log with it: every rejected line is reported with its number and why.
namespace Convert
{
enum Exit { AllConverted = 0, Failed = 1, Usage = 64, SomeRejected = 65 };

// `arguments` as the program got them (program, "convert", options); the exit code.
int runCommand(const QStringList& arguments);
} // namespace Convert
