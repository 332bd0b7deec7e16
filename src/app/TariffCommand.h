#pragma once

#include <QString>
#include <QStringList>

class RecordConverter;
class Tariff;

// `hotel-tel tariff load FILE | show | check FILE`: the hotel's telephone tariff kept in
// the hotel database, which every workstation and the capture service price calls with.
namespace TariffCommand
{
enum Exit { Done = 0, Failed = 1, NoneStored = 2, Usage = 64 };

// `arguments` as the program got them (program, "tariff", ...); the exit code.
int runCommand(const QStringList& arguments);

enum class Found { Yes, NoneStored, Failed };
// The tariff stored in the database the --db option (or tavro.ini) names. A SQLite file
// that does not exist holds none and is not created. *error says why when it is not Yes.
Found readStored(const QString& dbOption, Tariff* out, QString* error);

// Gives the converter its tariff: the file when one is named, else, when its profile prices
// calls, the stored one. False with *error set when neither can be read, and when the
// profile prices calls with a tariff and none is stored: such a converter cannot price.
bool setUpConverter(RecordConverter& converter, const QString& tariffFile, const QString& dbOption,
                    QString* error);
} // namespace TariffCommand
