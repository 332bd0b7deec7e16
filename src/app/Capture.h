#pragma once

#include <QStringList>

// `hotel-tel capture`: receives the switchboard's call records over TCP, a serial port or
// standard input, keeps a raw log of every byte, converts each record with a switchboard
// profile and appends the calls to the call-record file that the import reads.
namespace Capture
{
enum Exit { Stopped = 0, Failed = 1, Usage = 64 };

// `arguments` as the program got them (program, "capture", options); the exit code.
int runCommand(const QStringList& arguments);
} // namespace Capture
