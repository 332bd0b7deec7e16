/*
 * Shapes the help and usage-error output shared by the commands: text() puts its own usage line
 * first, print() sends the result to standard output, and usageError() writes to standard error
 * and returns the status to exit with.
 */
#include "CommandHelp.h"

#include <QCommandLineParser>
#include <cstdio>

QString CommandHelp::text(const QCommandLineParser& parser, const QString& synopsis)
{
    QString help = parser.helpText();
    // Qt names the program by the path it was started with.
    const qsizetype lineEnd = help.indexOf(u'\n');
    // Help without a line break is replaced as a whole.
    help.replace(0, lineEnd < 0 ? help.size() : lineEnd, QStringLiteral("Usage: hotel-tel ") + synopsis);
    return help;
}

void CommandHelp::print(const QCommandLineParser& parser, const QString& synopsis)
{
    std::printf("%s", text(parser, synopsis).toUtf8().constData());
    std::fflush(stdout);
}

int CommandHelp::usageError(const QString& problem, const QString& command)
{
    const QString help = command.isEmpty() ? QStringLiteral("hotel-tel --help")
                                           : QStringLiteral("hotel-tel %1 --help").arg(command);
    std::fprintf(stderr, "hotel-tel: %s (see %s)\n", problem.toUtf8().constData(), help.toUtf8().constData());
    return UsageError;
}
