/*
 * Stores, prints and checks the hotel's telephone tariff, and supplies it to the converter of call
 * records. runCommand chooses load, show or check; load and check put the file through the same
 * Tariff::loadFile, so a file that check refuses is not stored either. setUpConverter takes a
 * given tariff file first and otherwise asks readStored for the one in the database. readStored
 * tells "none stored" from "failed", because only the first can be acceptable to a converter. The
 * commands report failures on standard error, these two in *error.
 */
#include "TariffCommand.h"

#include "CommandHelp.h"
#include "DatabaseUrl.h"
#include "capture/RecordConverter.h"
#include "capture/Tariff.h"
#include "database/Connection.h"
#include "database/TariffTable.h"
#include "database/UnitOfWork.h"

#include <QCommandLineParser>
#include <QDateTime>
#include <QFileInfo>
#include <cstdio>

namespace
{
// Also handed to DatabaseUrl::connect to receive its messages. Standard error keeps them out of a
// tariff that show writes to a file.
void printError(const QString& text)
{
    std::fprintf(stderr, "hotel-tel tariff: %s\n", text.toUtf8().constData());
}

// Connecting to SQLite would create an empty file, so the readers ask this first.
// "sqlite:hotel.db" without its 7-character prefix gives the path "hotel.db"; ":memory:" has no
// file and is never missing, nor is a database of another engine.
bool missingSqliteFile(const QString& url)
{
    if (!url.startsWith(QStringLiteral("sqlite:")))
        return false;
    const QString path = url.mid(7);
    return path != u":memory:" && !QFileInfo::exists(path);
}

// The file is parsed completely before the database is opened, so an unusable file leaves the
// stored tariff as it was.
int load(const QString& file, const QString& dbOption)
{
    Tariff tariff;
    QString error;
    if (!tariff.loadFile(file, &error)) {
        printError(error);
        return TariffCommand::Failed;
    }
    Connection connection;
    if (!DatabaseUrl::connect(connection, dbOption, printError))
        return TariffCommand::Failed;
    // The text is stored, not the parsed rates: show prints it and readStored parses it anew. The
    // absolute path keeps the source meaningful when show is run from another folder.
    const TariffTable::Stored stored{tariff.text(), QFileInfo(file).absoluteFilePath(),
                                     DateTime::fromMSecsSinceEpochLocal(QDateTime::currentMSecsSinceEpoch())};
    // Declared after the connection, so it is destroyed before it. A return ahead of commit()
    // leaves the save uncommitted.
    UnitOfWork unit(connection);
    if (TariffTable::save(connection, TariffTable::defaultName(), stored) != Connection::Ok) {
        printError(QStringLiteral(
                       "could not store the tariff (has `hotel-tel init-db` been run since the upgrade?): %1")
                       .arg(connection.errorText()));
        return TariffCommand::Failed;
    }
    // The commit can fail after a good save, so success is printed only once both have passed.
    if (unit.commit() != Connection::Ok) {
        printError(QStringLiteral("could not store the tariff: %1").arg(connection.errorText()));
        return TariffCommand::Failed;
    }
    std::printf("hotel-tel tariff: %s stored in %s (%lld types, %lld prefixes)\n", file.toUtf8().constData(),
                connection.displayUrl().toUtf8().constData(), static_cast<long long>(tariff.rateCount()),
                static_cast<long long>(tariff.prefixCount()));
    return TariffCommand::Done;
}

int show(const QString& dbOption)
{
    const QString url = DatabaseUrl::resolve(dbOption);
    Connection connection;
    // The file test stands first so that a missing database is never connected to. connect reports
    // its own failure through printError; the second test adds a message only for the missing
    // file.
    if (missingSqliteFile(url) || !DatabaseUrl::connect(connection, url, printError)) {
        if (missingSqliteFile(url))
            printError(QStringLiteral("the database %1 does not exist").arg(url));
        return TariffCommand::Failed;
    }
    TariffTable::Stored stored;
    const int code = TariffTable::read(connection, TariffTable::defaultName(), stored);
    // An empty store has an exit code of its own, so that a script can tell it from a database
    // that cannot be read.
    if (code == Connection::NotFound) {
        printError(QStringLiteral("no tariff is stored in %1; store one with `hotel-tel tariff load FILE`")
                       .arg(connection.displayUrl()));
        return TariffCommand::NoneStored;
    }
    if (code != Connection::Ok) {
        printError(QStringLiteral("could not read the tariff: %1").arg(connection.errorText()));
        return TariffCommand::Failed;
    }
    // The text alone on standard output, so that it can be saved, edited and loaded again.
    std::fprintf(stderr, "hotel-tel tariff: loaded from %s at %s\n", stored.source.toUtf8().constData(),
                 stored.savedAt ? stored.savedAt->toString().toUtf8().constData() : "?");
    // The line end is added only when missing, so saving and loading the output again does not
    // make the text grow.
    QByteArray body = stored.body.toUtf8();
    if (!body.endsWith('\n'))
        body += '\n';
    std::fwrite(body.constData(), 1, size_t(body.size()), stdout);
    return TariffCommand::Done;
}

// Opens no database, so a tariff can be tried before the hotel's database exists.
int check(const QString& file)
{
    Tariff tariff;
    QString error;
    if (!tariff.loadFile(file, &error)) {
        printError(error);
        return TariffCommand::Failed;
    }
    std::printf("hotel-tel tariff: %s is usable (%lld types, %lld prefixes)\n", file.toUtf8().constData(),
                static_cast<long long>(tariff.rateCount()), static_cast<long long>(tariff.prefixCount()));
    return TariffCommand::Done;
}
} // namespace

int TariffCommand::runCommand(const QStringList& arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("The hotel's telephone tariff in the hotel database."));
    parser.addHelpOption();
    const QCommandLineOption db(QStringLiteral("db"),
                                QStringLiteral("Database URL (default: tavro.ini, else hotel.db)."),
                                QStringLiteral("url"));
    parser.addOption(db);
    parser.addPositionalArgument(QStringLiteral("action"),
                                 QStringLiteral("load FILE (check and store) | show (print the stored one) | "
                                                "check FILE (check only)"));
    if (!parser.parse(arguments)) {
        printError(parser.errorText());
        return Usage;
    }
    if (parser.isSet(QStringLiteral("help"))) {
        CommandHelp::print(parser, QStringLiteral("tariff (load FILE | show | check FILE) [--db URL]"));
        return Done;
    }
    // The first positional argument is the word "tariff" itself. `tariff load a.txt` leaves "load"
    // and "a.txt"; with nothing left, value(0) is an empty string and the usage message follows.
    const QStringList args = parser.positionalArguments().mid(1);
    const QString action = args.value(0);
    // The counts are exact, so a missing file name or a surplus word, as in `show x`, ends in the
    // usage message instead of being ignored.
    if (action == u"load" && args.size() == 2)
        return load(args[1], parser.value(db));
    if (action == u"check" && args.size() == 2)
        return check(args[1]);
    if (action == u"show" && args.size() == 1)
        return show(parser.value(db));
    printError(QStringLiteral("usage: hotel-tel tariff load FILE | show | check FILE [--db URL]"));
    return Usage;
}

// `error` must point to a string: every result but Yes puts its reason there. Use *out only after
// Yes.
TariffCommand::Found TariffCommand::readStored(const QString& dbOption, Tariff* out, QString* error)
{
    const QString url = DatabaseUrl::resolve(dbOption);
    if (missingSqliteFile(url)) {
        *error = QStringLiteral("the database %1 does not exist, so it holds no tariff").arg(url);
        return Found::NoneStored;
    }
    Connection connection(QStringLiteral("tariff"));
    if (!connection.connect(url)) {
        *error = QStringLiteral("cannot connect to the database %1 for its tariff: %2")
                     .arg(connection.displayUrl(), connection.errorText());
        return Found::Failed;
    }
    TariffTable::Stored stored;
    const int code = TariffTable::read(connection, TariffTable::defaultName(), stored);
    if (code == Connection::NotFound) {
        *error = QStringLiteral("no tariff is stored in %1").arg(connection.displayUrl());
        return Found::NoneStored;
    }
    if (code != Connection::Ok) {
        *error = QStringLiteral("cannot read the tariff from %1: %2")
                     .arg(connection.displayUrl(), connection.errorText());
        return Found::Failed;
    }
    // parse writes its reason to *error, which is then wrapped in a sentence naming the database.
    if (!out->parse(stored.body, error)) {
        *error =
            QStringLiteral("the tariff stored in %1 is not usable: %2").arg(connection.displayUrl(), *error);
        return Found::Failed;
    }
    return Found::Yes;
}

// False means that conversion must not start, with the reason in *error. True does not promise a
// tariff: the converter may do without one.
bool TariffCommand::setUpConverter(RecordConverter& converter, const QString& tariffFile,
                                   const QString& dbOption, QString* error)
{
    Tariff tariff;
    // A file given by the caller wins even when the profile wants no tariff, and a bad file is an
    // error, not a reason to fall back on the database.
    if (!tariffFile.isEmpty()) {
        if (!tariff.loadFile(tariffFile, error))
            return false;
        converter.setTariff(tariff);
        return true;
    }
    // Decided before the database is opened, so a converter that needs no tariff works without
    // one.
    if (!converter.wantsTariff() || converter.profile().layout == FormatProfile::Layout::OwnFormat)
        return true;
    switch (readStored(dbOption, &tariff, error)) {
    case Found::Yes:
        converter.setTariff(tariff);
        return true;
    // *error already holds readStored's sentence here, even if true is returned, so callers must
    // go by the result. On refusal that sentence becomes the %3 of the longer message.
    case Found::NoneStored:
        // A switchboard that prices its calls itself needs no tariff: without one, a call it
        // leaves unpriced is rejected, never written without an amount.
        if (converter.profile().pricing == FormatProfile::Pricing::Missing)
            return true;
        // Calls written without an amount would be stored and never charged; a tariff
        // loaded later cannot price them any more.
        *error = QStringLiteral("the profile %1 prices calls with the hotel's tariff (pricing = %2), but %3 "
                                "and none is given with --tariff FILE: store it with `hotel-tel tariff load "
                                "FILE`")
                     .arg(converter.profile().name, FormatProfile::pricingName(converter.profile().pricing),
                          *error);
        return false;
    case Found::Failed:
        return false;
    }
    // Reached only by a value outside the cases above; it counts as a failure.
    return false;
}
