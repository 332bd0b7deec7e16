/*
 * Keeps one link state as a compact JSON object in a file and reads it back into a Link. The
 * methods share only the relative file name, so writer and reader must run in the same working
 * folder. A state left by a process that has ended is told apart by isRunning.
 */
#include "CaptureLinkFile.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <cerrno>
#include <csignal>

void CaptureLinkFile::write(const Link& link)
{
    const QJsonObject object{{QStringLiteral("pid"), link.pid},       {QStringLiteral("source"), link.source},
                             {QStringLiteral("up"), link.up},         {QStringLiteral("peer"), link.peer},
                             {QStringLiteral("reason"), link.reason}, {QStringLiteral("since"), link.since}};
    // Written whole and renamed into place: a reader never sees half a state.
    QSaveFile file(fileName());
    if (file.open(QIODevice::WriteOnly)) {
        file.write(QJsonDocument(object).toJson(QJsonDocument::Compact));
        file.commit();
    }
}

std::optional<CaptureLinkFile::Link> CaptureLinkFile::read()
{
    QFile file(fileName());
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QJsonObject o = QJsonDocument::fromJson(file.readAll()).object();
    // Text that is not a JSON object ends up empty too, so it counts as no state.
    if (o.isEmpty())
        return std::nullopt;
    return Link{o.value(QStringLiteral("pid")).toInteger(),   o.value(QStringLiteral("source")).toString(),
                o.value(QStringLiteral("up")).toBool(),       o.value(QStringLiteral("peer")).toString(),
                o.value(QStringLiteral("reason")).toString(), o.value(QStringLiteral("since")).toString()};
}

void CaptureLinkFile::remove()
{
    QFile::remove(fileName());
}

bool CaptureLinkFile::isRunning(const Link& link)
{
    // Signal 0 delivers nothing and only tests for the process; EPERM means it exists under
    // another user. Zero or a negative number would address process groups.
    return link.pid > 0 && (::kill(pid_t(link.pid), 0) == 0 || errno == EPERM);
}
