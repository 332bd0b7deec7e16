#pragma once

#include <QStringList>

// `hotel-tel clerk list | post ID...`: the clerk's "重新计费" for a hotel that runs only the
// service. It lists the calls that wait for a decision (late, uncertain, awaiting a
// posting) and posts the chosen ones to their stay's account through the grid posting,
// which charges a call once however often it is posted.
namespace ClerkCommand
{
// NotFound: a named call is not in the ledger; NotPosted: a named call could not be
// charged (each is reported with why).
enum Exit { Done = 0, Failed = 1, NotFound = 2, NotPosted = 3, Usage = 64 };

// `arguments` as the program got them (program, "clerk", ...); the exit code.
int runCommand(const QStringList& arguments);
} // namespace ClerkCommand
