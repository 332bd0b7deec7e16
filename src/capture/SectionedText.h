#pragma once

#include <QList>
#include <QString>

// The INI-like text of profiles and tariffs: "[section]" lines, "key = value" lines,
// comment lines starting with ';' or '#'. Values are kept raw (regular expressions keep
// their backslashes, commas and semicolons), only trimmed at both ends.
class SectionedText
{
  public:
    struct Entry {
        int line = 0;
        QString section; // as written
        QString key;
        QString value;
    };
    struct Problem {
        int line = 0;
        QString text;
    };

    static QList<Entry> parse(const QString& text, QList<Problem>* problems);
    // A file's text: UTF-8 (with or without a byte order mark) or, failing that, GB18030.
    static bool readFile(const QString& path, QString* text, QString* error);
};
