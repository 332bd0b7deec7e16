// Feeds arbitrary bytes through each worked switchboard profile and the own format: a
// record either becomes one complete call line the import reads as a call, or is ignored
// or rejected with a reason; never a crash, never a half-written line, and never a call
// without an amount where the profile prices calls with a tariff.
#include "capture/RecordConverter.h"
#include "host/HostServices.h"

#include <QDir>
#include <cstdint>
#include <cstdlib>

namespace
{
// Profiles of every layout, kept here so that the target runs without files.
const char* const profiles = R"([fixed]
layout = fixed
field.date = 1-5
field.time = 7-14
field.extension = 16-20
field.trunk = 22-24
field.number = 26-45
field.duration = 47-51
field.memo = 53-62
field.direction = 64-64
date = DD/MM
time_is = end
ignore.header = line ~ ^\s*DATE
calls = direction ~ ^O$
[csv]
layout = delimited
field.datetime = 1
field.duration = 2
field.extension = 4
field.direction = 5
field.number = 7
field.name = 13
field.total = 8
date = YYYY/MM/DD
[ampm]
layout = pattern
pattern = ^\s*(?<date>\d\d/\d\d/\d\d)\s+\*?(?<time>\d{1,2}:\d\d\s?[AaPp][Mm])\s+(?<extension>\d+)\s+(?<trunk>\d+)\s+(?<number>.+?)\s+(?<duration>\S+)(?:\s+(?<memo>.+))?$
date = MM/DD/YY
time_is = end
pricing = tariff
)";

const char* const tariffText = R"([tariff]
surcharge_percent = 15
surcharge_fixed = 1.00
[type a]
price = 0.30
unit = 180
free = 5
minimum = 0.30
[type b]
price = 8
unit = 7
[prefixes]
00 = b
* = a
)";

struct Converters {
    QList<RecordConverter> all;
    Converters()
    {
        Tariff tariff;
        if (!tariff.parse(QString::fromUtf8(tariffText), nullptr))
            std::abort();
        for (const char* name : {"fixed", "csv", "ampm", "hotel-tel"}) {
            FormatProfile p;
            if (!p.parse(QString::fromUtf8(profiles), QString::fromLatin1(name), nullptr))
                std::abort();
            RecordConverter c;
            c.setProfile(p);
            c.setTariff(tariff);
            all << c;
            // Without its tariff the switchboard's total is all there is.
            if (c.wantsTariff() && p.layout != FormatProfile::Layout::OwnFormat) {
                c.setTariff(Tariff());
                all.prepend(c);
            }
        }
    }
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const Converters converters;
    static const QDateTime receivedAt(QDate(2026, 1, 1), QTime(0, 5));
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    for (const RecordConverter& c : converters.all) {
        const Conversion out = c.convert(bytes, receivedAt);
        if (out.kind != Conversion::Call) {
            if (out.reason.isEmpty() || !out.line.isEmpty())
                std::abort();
            continue;
        }
        if (out.line.contains('\n') || out.line.contains('\r') || out.line.size() > 1024)
            std::abort();
        QStringList fields;
        if (HostServices::splitFields(QString::fromUtf8(out.line), fields) != 13)
            std::abort();
        // The fields count from 1: the 11th is teltotal.
        if (c.wantsTariff() && c.profile().layout != FormatProfile::Layout::OwnFormat && fields[11] == u"-")
            std::abort();
        // A line the converter wrote reads back the same through the own format.
        if (c.profile().layout != FormatProfile::Layout::OwnFormat) {
            const Conversion again = converters.all.last().convert(out.line, receivedAt);
            if (again.kind != Conversion::Call || again.line != out.line)
                std::abort();
        }
    }
    return 0;
}
