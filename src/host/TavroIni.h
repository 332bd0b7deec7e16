#pragma once

#include <QString>

// The settings file "tavro.ini", a Windows INI file that Windows tools and a text editor
// also read and write. Section and key names match without regard to case; values are
// stored raw, so backslashes in Windows paths stay as they are. Writing keeps every other
// byte of the file. QSettings cannot serve: on Linux it is case-sensitive, applies
// backslash escapes and re-sorts keys.
class TavroIni
{
  public:
    // Formed at each access: the working directory may change while the program runs.
    static QString path();
    static QString readText(const QString& section, const QString& key, const QString& def);
    static int readInt(const QString& section, const QString& key, int def);
    static bool writeText(const QString& section, const QString& key, const QString& value);

    static QString readText(const QString& file, const QString& section, const QString& key,
                            const QString& def);
    // The default also when the stored text is not a whole decimal integer.
    static int readInt(const QString& file, const QString& section, const QString& key, int def);
    // False when the file cannot be read or replaced, or when a name could not be read back
    // as written (blank at either end, line break, '=' in a key, ']' in a section).
    static bool writeText(const QString& file, const QString& section, const QString& key,
                          const QString& value);
};
