// Feeds arbitrary bytes through everything a call-record line goes through before it
// reaches the database: decoding, splitting, the conversions, the duplicate-check key.
#include "host/HostServices.h"
#include "import/CallLine.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const QString line = CallLine::decode(bytes);
    QStringList fields;
    const int n = HostServices::splitFields(line, fields);
    if (n != fields.size() - 1)
        std::abort();
    for (int i = 1; i <= n; ++i)
        if (fields[i].isEmpty() || fields[i].contains(u' ') || fields[i].contains(u'\t'))
            std::abort();
    const QList<Value> values = CallLine::values(fields);
    // The import's own split and conversion must take the same lines and give the same values.
    QList<Value> call;
    const bool taken = CallLine::split(line, call);
    if (taken != (n == CallLine::Pieces) || (taken && !(call == values)))
        std::abort();
    // The reader's split, whose texts view the line, gives the same call once copied.
    QList<Value> viewed;
    if (CallLine::splitViewing(line, viewed) != taken || (taken && !(CallLine::owned(viewed) == call)))
        std::abort();
    for (const Value& v : values) {
        // Whatever converted must print back to a form that converts to the same value.
        if (!v.isNull() && !(Value(v.display()).convertedTo(v.type()) == v))
            std::abort();
    }
    (void)CallLine::key(values);
    return 0;
}
