// Reads arbitrary bytes as a settings file, then writes a value taken from the input and
// checks that it reads back unchanged and that no other key changed.
#include "host/TavroIni.h"

#include <QFile>
#include <QTemporaryDir>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("tavro.ini"));
    const size_t split = size / 2;
    {
        QFile f(file);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 0;
        f.write(reinterpret_cast<const char*>(data), qint64(split));
    }
    const QString section = QStringLiteral("W_TEL");
    const QString before =
        TavroIni::readText(file, QStringLiteral("w_tel"), QStringLiteral("teltime"), QString());
    (void)TavroIni::readInt(file, section, QStringLiteral("TELreftime"), 3);
    const QString value =
        QString::fromUtf8(reinterpret_cast<const char*>(data) + split, qsizetype(size - split));
    if (TavroIni::writeText(file, section, QStringLiteral("TELFILENAME"), value)) {
        if (TavroIni::readText(file, section, QStringLiteral("TELFILENAME"), QString()) != value)
            std::abort();
        if (TavroIni::readText(file, QStringLiteral("w_tel"), QStringLiteral("teltime"), QString()) != before)
            std::abort();
    }
    return 0;
}
