#pragma once

#include <QString>

class QCommandLineParser;

// What every command prints for --help and for a command line it cannot use, worded alike.
namespace CommandHelp
{
// The status of a command line that cannot be used (sysexits' EX_USAGE).
inline constexpr int UsageError = 64;

// The parser's help with its usage line as people type it: "Usage: hotel-tel SYNOPSIS".
QString text(const QCommandLineParser& parser, const QString& synopsis);
void print(const QCommandLineParser& parser, const QString& synopsis);
// Prints "hotel-tel: PROBLEM (see hotel-tel COMMAND --help)" and returns UsageError.
int usageError(const QString& problem, const QString& command);
} // namespace CommandHelp
