#include "DatabaseUrl.h"

#include "host/Settings.h"

namespace DatabaseUrl
{

QString resolve(const QString& option)
{
    if (!option.isEmpty())
        return option;
    const QString configured = Settings::DatabaseUrl.read();
    return configured.isEmpty() ? defaultUrl() : configured;
}

} // namespace DatabaseUrl
