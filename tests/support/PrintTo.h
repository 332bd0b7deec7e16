#pragma once

#include <QString>
#include <ostream>

// Readable failure messages: without it GoogleTest dumps a QString's bytes. Declared in the
// global namespace, where QString lives, so that GoogleTest finds it by argument-dependent
// lookup; every test sees this declaration through TestDb.h or includes it itself.
void PrintTo(const QString& text, std::ostream* os);

// The same text streamed into a failure message (EXPECT_... << text).
std::ostream& operator<<(std::ostream& os, const QString& text);
