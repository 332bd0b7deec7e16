#include "PrintTo.h"

#include <cstdio>

void PrintTo(const QString& text, std::ostream* os)
{
    if (text.isNull()) {
        *os << "(null QString)";
        return;
    }
    // Line ends, tabs and other control characters escaped, so that "a\r\n" and "a\n"
    // do not look alike in a failure; everything else as UTF-8.
    std::string out = "\"";
    for (const char c : text.toStdString()) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
                char hex[5];
                std::snprintf(hex, sizeof hex, "\\x%02x", static_cast<unsigned char>(c));
                out += hex;
            } else {
                out += c;
            }
        }
    }
    *os << out << '"';
}

std::ostream& operator<<(std::ostream& os, const QString& text)
{
    return os << text.toStdString();
}
