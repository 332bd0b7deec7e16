/*
 * Turns the typed entries of the settings table into reads and writes of TavroIni's text and
 * integers. Reads of a typed value meet in fromFile, writes go through the asText overloads, and
 * readWithin works on the raw text so that it can tell a bad value from an absent one.
 */
#include "Settings.h"

#include "TavroIni.h"

namespace
{
QString sectionOf(const char* section)
{
    return QString::fromLatin1(section);
}

QString asText(const QString& value)
{
    return value;
}

QString asText(int value)
{
    return QString::number(value);
}

QString asText(bool value)
{
    return value ? QStringLiteral("1") : QStringLiteral("0");
}

// A null file selects the working directory's tavro.ini. Switches are read as integers: "2" is
// true, while "true" is not a number and gives the default.
template <typename T> T fromFile(const Setting<T>& s, const QString* file)
{
    const QString section = sectionOf(s.section);
    if constexpr (std::is_same_v<T, QString>) {
        return file ? TavroIni::readText(*file, section, s.keyName(), s.defaultValue())
                    : TavroIni::readText(section, s.keyName(), s.defaultValue());
    } else {
        const int def = int(s.defaultValue());
        const int value = file ? TavroIni::readInt(*file, section, s.keyName(), def)
                               : TavroIni::readInt(section, s.keyName(), def);
        if constexpr (std::is_same_v<T, bool>)
            return value != 0;
        else
            return value;
    }
}
} // namespace

template <typename T> T Setting<T>::defaultValue() const
{
    if constexpr (std::is_same_v<T, QString>)
        return QString::fromUtf8(def);
    else
        return def;
}

template <typename T> T Setting<T>::read() const
{
    return fromFile(*this, nullptr);
}

template <typename T> bool Setting<T>::write(const T& value) const
{
    return TavroIni::writeText(sectionOf(section), keyName(), asText(value));
}

template <typename T> T Setting<T>::readFrom(const QString& file) const
{
    return fromFile(*this, &file);
}

template <typename T> bool Setting<T>::writeTo(const QString& file, const T& value) const
{
    return TavroIni::writeText(file, sectionOf(section), keyName(), asText(value));
}

template <typename T> bool Setting<T>::isSetIn(const QString& file) const
{
    // A text no file holds: a key that is absent reads back as this default.
    const QString absent = QStringLiteral("\x01absent");
    // A key with an empty value counts as set; a file that cannot be read counts as not setting
    // it.
    return TavroIni::readText(file, sectionOf(section), keyName(), absent) != absent;
}

// The member templates are defined only in this source file, so these instantiations are what
// other files link against; a setting of a further type needs its own line here.
template struct Setting<QString>;
template struct Setting<int>;
template struct Setting<bool>;

std::optional<int> Settings::readWithin(const Setting<int>& setting, int lowest, int highest,
                                        QString* refusedText)
{
    const QString text =
        TavroIni::readText(QString::fromLatin1(setting.section), setting.keyName(), QString()).trimmed();
    // The default is returned without a range check, so it must itself suit the caller's bounds.
    if (text.isEmpty())
        return setting.defaultValue();
    bool ok = false;
    const qlonglong value = text.toLongLong(&ok);
    if (ok && value >= lowest && value <= highest)
        return int(value);
    // With bounds 1 to 86400, both "0" and "3s" end here, and the caller gets the trimmed text.
    if (refusedText)
        *refusedText = text;
    return std::nullopt;
}
