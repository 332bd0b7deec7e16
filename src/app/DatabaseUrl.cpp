#include "DatabaseUrl.h"

#include "host/TavroIni.h"

namespace DatabaseUrl
{

QString resolve(const QString& option)
{
    if (!option.isEmpty())
        return option;
    const QString configured =
        TavroIni::readText(QStringLiteral("database"), QStringLiteral("url"), QString());
    return configured.isEmpty() ? defaultUrl() : configured;
}

} // namespace DatabaseUrl
