/*
 * Makes up call records from one seeded generator and appends them to a file at a steady rate. The
 * command entry checks the options, installs the stop handlers and calls the loop, which builds a
 * line, appends it, reports it and waits for the next due time. The random helpers draw from the
 * generator passed in by reference, so the order and number of draws are part of the result:
 * adding, dropping or moving one changes the calls that follow for the same seed. The signal
 * handler and the loop share one atomic flag.
 */
#include "Simulator.h"

#include "host/Settings.h"
#include "records/Decimal.h"

#include <QFile>
#include <QFileInfo>
#include <QTime>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <optional>
#include <thread>

using namespace Qt::StringLiterals;

namespace
{

// The price is kept as text so that it becomes a Decimal without passing through a binary
// fraction; both durations are in seconds and can themselves be drawn.
struct CallType {
    QString name;
    QString pricePerMinute;
    int shortestSeconds;
    int longestSeconds;
};

// Local calls are the most frequent and the cheapest, international calls the rarest.
const std::array<CallType, 3>& callTypes()
{
    // The order is a contract: callTypeIndex returns these positions and dialledNumber tells the
    // types apart by them.
    static const std::array<CallType, 3> types{{
        {u"市话"_s, u"0.30"_s, 5, 600},
        {u"长途"_s, u"1.20"_s, 10, 1200},
        {u"国际"_s, u"8.00"_s, 15, 1800},
    }};
    return types;
}

const QStringList& guestNames()
{
    static const QStringList names{u"张伟"_s, u"王芳"_s, u"李娜"_s, u"刘洋"_s, u"陈静"_s, u"杨磊"_s,
                                   u"赵敏"_s, u"黄勇"_s, u"周杰"_s, u"吴霞"_s, u"徐强"_s, u"孙丽"_s,
                                   u"马超"_s, u"朱琳"_s, u"胡军"_s, u"郭婷"_s, u"何鹏"_s, u"高燕"_s,
                                   u"林峰"_s, u"罗欣"_s, u"郑浩"_s, u"梁雪"_s, u"谢东"_s};
    return names;
}

const QStringList& areaCodes()
{
    static const QStringList codes{u"10"_s,  u"20"_s,  u"21"_s,  u"22"_s,  u"23"_s,  u"25"_s,  u"27"_s,
                                   u"28"_s,  u"29"_s,  u"311"_s, u"371"_s, u"431"_s, u"451"_s, u"531"_s,
                                   u"571"_s, u"591"_s, u"731"_s, u"755"_s, u"871"_s, u"898"_s};
    return codes;
}

const QStringList& countryCodes()
{
    static const QStringList codes{u"1"_s,  u"7"_s,  u"33"_s, u"39"_s, u"44"_s,  u"49"_s,  u"60"_s, u"61"_s,
                                   u"65"_s, u"66"_s, u"81"_s, u"82"_s, u"852"_s, u"853"_s, u"886"_s};
    return codes;
}

const QStringList& memoTags()
{
    static const QStringList tags{u"转接"_s, u"回拨"_s, u"留言"_s, u"夜间"_s};
    return tags;
}

// A plain modulo rather than std::uniform_int_distribution: the distributions differ between
// standard libraries, and a seed must give the same calls everywhere. The ranges are tiny
// next to 2^32, so the bias is negligible.
int below(std::mt19937& rng, int n)
{
    // n must be positive, as zero would divide by zero; the result is 0 to n - 1.
    return int(rng() % quint32(n));
}

// Both ends can be drawn, hence the + 1: between(rng, 2, 9) adds 0 to 7 to 2. hi must not be below
// lo.
int between(std::mt19937& rng, int lo, int hi)
{
    return lo + below(rng, hi - lo + 1);
}

// Returns a reference into the list, so the list must outlive its use and must not be empty.
template <class List> const auto& pick(std::mt19937& rng, const List& list)
{
    return list[below(rng, int(list.size()))];
}

// Subscriber numbers never start with 0 (a trunk prefix) or 1 (service numbers).
QString subscriberNumber(std::mt19937& rng, int length)
{
    QString number = QString::number(between(rng, 2, 9));
    while (number.size() < length)
        number += QString::number(below(rng, 10));
    return number;
}

QString dialledNumber(std::mt19937& rng, int type)
{
    if (type == 0)
        return subscriberNumber(rng, 8);
    if (type == 1) {
        const QString& area = pick(rng, areaCodes());
        // A two-digit code gets eight digits, so 10 gives 010 and eleven digits in all; a
        // three-digit one gets seven or eight, and only then is a length drawn.
        return QChar(u'0') + area + subscriberNumber(rng, area.size() == 2 ? 8 : between(rng, 7, 8));
    }
    return u"00"_s + pick(rng, countryCodes()) + subscriberNumber(rng, between(rng, 8, 10));
}

// Most calls are short: the smaller of two draws leans towards the short end.
int durationSeconds(std::mt19937& rng, const CallType& type)
{
    const int a = between(rng, type.shortestSeconds, type.longestSeconds);
    const int b = between(rng, type.shortestSeconds, type.longestSeconds);
    return std::min(a, b);
}

int callTypeIndex(std::mt19937& rng)
{
    const int roll = below(rng, 100);
    // Rolls 0 to 59 are local, 60 to 89 long-distance and 90 to 99 international: 60, 30 and 10
    // percent.
    return roll < 60 ? 0 : roll < 90 ? 1 : 2;
}

QString memo(std::mt19937& rng)
{
    // The dash keeps the field present, since an empty one would leave two blanks in a row.
    return below(rng, 100) < 85 ? u"-"_s : pick(rng, memoTags());
}

bool validRate(double rate)
{
    // The bounds keep the interval in run between 1000 seconds and one millisecond; zero never
    // reaches its division.
    return std::isfinite(rate) && rate >= 0.001 && rate <= 1000;
}

// An extension is one field of the line: it must be there and hold no blank.
std::optional<QString> unusableExtension(const QStringList& extensions)
{
    // Optional rather than a plain string, because the offending extension may itself be empty.
    for (const QString& e : extensions) {
        if (e.isEmpty() || e.contains(u' ') || e.contains(u'\t') || e.contains(u'\r') || e.contains(u'\n'))
            return e;
    }
    return std::nullopt;
}

// What makes the options unusable, if anything.
std::optional<QString> problem(const Simulator::Options& options)
{
    if (options.file.trimmed().isEmpty())
        return u"no call-record file given"_s;
    if (!validRate(options.ratePerSecond))
        return u"the rate must be between 0.001 and 1000 calls per second"_s;
    if (options.count < 0)
        return u"the number of calls cannot be negative"_s;
    if (const std::optional<QString> bad = unusableExtension(options.extensions))
        return u"the extension \"%1\" is empty or contains a blank"_s.arg(*bad);
    return std::nullopt;
}

using Clock = std::chrono::steady_clock;

// Sleeps in short steps so that a stop request is noticed within a tenth of a second.
bool waitUntil(Clock::time_point deadline, const std::function<bool()>& keepGoing)
{
    // The stop request is asked for before the clock, so it wins even when the deadline has
    // passed; true means that the deadline was reached.
    while (keepGoing()) {
        const Clock::time_point now = Clock::now();
        if (now >= deadline)
            return true;
        std::this_thread::sleep_for(
            std::min<Clock::duration>(deadline - now, std::chrono::milliseconds(100)));
    }
    return false;
}

std::atomic<bool> stopRequested{false};
// A flag that needed a lock could hang the handler when it interrupts the holder of that lock.
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

extern "C" void onStopSignal(int)
{
    stopRequested = true;
}

void printLine(const QString& text)
{
    std::printf("%s\n", text.toUtf8().constData());
    std::fflush(stdout);
}

} // namespace

QStringList Simulator::defaultExtensions()
{
    QStringList extensions;
    for (int floor = 1; floor <= 5; ++floor)
        for (int room = 1; room <= 10; ++room)
            extensions << u"8%1%2"_s.arg(floor).arg(room, 2, 10, QChar(u'0'));
    return extensions;
}

QString Simulator::defaultFile()
{
    const QString configured = Settings::CallFile.read();
    return configured.trimmed().isEmpty() ? Settings::CallFile.defaultValue() : configured;
}

QString Simulator::makeLine(std::mt19937& rng, const QStringList& extensions, const QDateTime& when)
{
    const QStringList& list = extensions.isEmpty() ? defaultExtensions() : extensions;
    // The index is kept because it also chooses the guest name: with 23 names, extensions 0, 23
    // and 46 share one.
    const int extension = below(rng, int(list.size()));
    const int typeIndex = callTypeIndex(rng);
    const CallType& type = callTypes()[typeIndex];
    const QString trunk = u"T%1"_s.arg(between(rng, 1, 8), 2, 10, QChar(u'0'));
    const QString dialled = dialledNumber(rng, typeIndex);
    const int seconds = durationSeconds(rng, type);
    // Rounds up to started minutes: 60 seconds give 1, 61 give (61 + 59) / 60 = 2, so a
    // long-distance call of 61 seconds costs 2 x 1.20 = 2.40.
    const int startedMinutes = (seconds + 59) / 60;
    const Decimal price = Decimal::parse(type.pricePerMinute).value();
    const Decimal total = price * Decimal::fromInt(startedMinutes);
    // A room's calls carry one guest name, as the switchboard's extension label would.
    const QString& guest = guestNames()[extension % guestNames().size()];
    const QStringList fields{u"S"_s,
                             list[extension],
                             guest,
                             trunk,
                             when.date().toString(u"yyyy-MM-dd"_s),
                             when.time().toString(u"HH:mm:ss"_s),
                             QTime(0, 0).addSecs(seconds).toString(u"HH:mm:ss"_s),
                             type.name,
                             dialled,
                             price.toString(2),
                             total.toString(2),
                             memo(rng),
                             u"E"_s};
    return fields.join(u' ');
}

bool Simulator::appendLine(const QString& file, const QString& line, QString* error)
{
    QFile out(file);
    // Unbuffered: the line goes to the file in one write, never in pieces a reader could
    // catch half-way.
    if (!out.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)) {
        if (error)
            *error = u"cannot open %1 for appending: %2"_s.arg(file, out.errorString());
        return false;
    }
    // Opened without text mode, so the CR LF reaches the file as written here.
    const QByteArray bytes = line.toUtf8() + "\r\n";
    const bool written = out.write(bytes) == bytes.size();
    out.close();
    if (!written || out.error() != QFileDevice::NoError) {
        if (error)
            *error = u"cannot write to %1: %2"_s.arg(file, out.errorString());
        return false;
    }
    return true;
}

int Simulator::run(const Options& options, const std::function<bool()>& keepGoing,
                   const std::function<void(const QString&)>& onWritten, QString* error)
{
    if (const std::optional<QString> why = problem(options)) {
        if (error)
            *error = *why;
        return -1;
    }
    const QStringList extensions = options.extensions.isEmpty() ? defaultExtensions() : options.extensions;

    // An empty keepGoing means no outside stop; calling an empty std::function would throw.
    const auto going = [&keepGoing] { return !keepGoing || keepGoing(); };
    const auto interval = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(1.0 / options.ratePerSecond));
    std::mt19937 rng(options.seed);
    int written = 0;
    // Due now, so the first call is written without waiting.
    Clock::time_point next = Clock::now();
    while (going()) {
        const QString line = makeLine(rng, extensions, QDateTime::currentDateTime());
        // Calls already appended stay in the file, but their number is lost in the -1.
        if (!appendLine(options.file, line, error))
            return -1;
        ++written;
        if (onWritten)
            onWritten(line);
        // Leaves before the wait, so the last call is not followed by an idle interval.
        if (options.count > 0 && written >= options.count)
            break;
        // Counted from the previous due time, not from now, so the time spent writing does not
        // slow the rate.
        next += interval;
        // After a long stall (a suspended machine) carry on at the rate, not with a burst.
        if (next + interval < Clock::now())
            next = Clock::now();
        if (!waitUntil(next, going))
            break;
    }
    return written;
}

int Simulator::runCommand(const Options& options)
{
    // run checks the same again; doing it here keeps the opening line and the handlers out of a
    // refused start.
    if (const std::optional<QString> why = problem(options)) {
        std::fprintf(stderr, "hotel-tel: %s\n", why->toUtf8().constData());
        return 1;
    }
    // Cleared before the handlers go in: an earlier run can leave it set, and clearing it
    // afterwards could lose a signal.
    stopRequested = false;
    const auto previousInt = std::signal(SIGINT, onStopSignal);
    const auto previousTerm = std::signal(SIGTERM, onStopSignal);
    printLine(u"writing calls to %1, %2 per second (stop with Ctrl+C)"_s
                  .arg(QFileInfo(options.file).absoluteFilePath())
                  .arg(options.ratePerSecond));
    QString error;
    const int written = run(
        options, [] { return !stopRequested.load(); }, printLine, &error);
    std::signal(SIGINT, previousInt);
    std::signal(SIGTERM, previousTerm);
    if (written < 0) {
        std::fprintf(stderr, "hotel-tel: %s\n", error.toUtf8().constData());
        return 1;
    }
    printLine(u"stopped after %1 calls"_s.arg(written));
    return 0;
}
