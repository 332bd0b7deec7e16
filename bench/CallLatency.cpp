/*
 * Appends call lines one at a time to a file that a running service reads, and times each from its
 * append to the poll that shows it posted. measure() counts the stored and charged rows, starts
 * the service, then runs one loop that both appends on schedule and polls. Append times wait in a
 * queue and are matched to posted calls by order alone. Once the service has stopped, the row
 * counts must have grown by exactly the calls written. The call number and the random generator
 * carry on from one measure() to the next.
 */
#include "CallLatency.h"

#include "BenchHotel.h"
#include "CallFile.h"
#include "ServiceProcess.h"
#include "Timing.h"
#include "app/Simulator.h"
#include "database/Connection.h"

#include <QDir>
#include <QFile>
#include <algorithm>
#include <cmath>
#include <deque>

namespace
{
// A call whose charge has not been reported after this long means the service is stuck.
constexpr double StuckMs = 60'000;

// One call a second from this day on, a day before the service's memory feed starts.
QDateTime firstCall()
{
    // Midnight on 17 December 2026. UTC has no clock change, so adding seconds cannot give two
    // calls the same time of day.
    return QDateTime(CallFile::day().addDays(3), QTime(0, 0), Qt::UTC);
}

// Nearest rank, without interpolation: for 10 values and p = 0.95, 9.5 rounds up to rank 10, the
// largest. `values` must not be empty.
double percentile(std::vector<double> values, double p)
{
    std::sort(values.begin(), values.end());
    const size_t rank = size_t(std::ceil(p * double(values.size())));
    return values[std::clamp<size_t>(rank, 1, values.size()) - 1];
}
} // namespace

CallLatency::CallLatency(Connection& connection, QString program, QString url, QString workDir)
    : m_connection(connection), m_program(std::move(program)), m_url(std::move(url)),
      m_folder(QDir(workDir).absoluteFilePath(QStringLiteral("latency"))),
      m_file(QDir(workDir).absoluteFilePath(QStringLiteral("latency-calls.txt")))
{
}

bool CallLatency::appendCall(QString* error)
{
    static const QStringList extensions = BenchHotel::extensions();
    const QByteArray line =
        Simulator::makeLine(m_rng, extensions, firstCall().addSecs(m_callNumber)).toUtf8() + "\r\n";
    QFile out(m_file);
    // Unbuffered makes write() itself hand the line to the system, so a short or failed write
    // shows here and not at the unchecked close.
    if (!out.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered) ||
        out.write(line) != line.size()) {
        *error = QStringLiteral("cannot append to %1: %2").arg(m_file, out.errorString());
        return false;
    }
    ++m_callNumber;
    return true;
}

bool CallLatency::count(const QString& sql, long long* out, QString* error)
{
    QList<Value> row;
    // The commit that follows ends the read transaction whether or not the query worked, so none
    // stays open while the service writes.
    const bool ok = m_connection.selectInto(sql, {}, {ColumnType::Long}, row) == Connection::Ok;
    (void)m_connection.commit(); // only read
    if (!ok) {
        *error = QStringLiteral("check: ") + m_connection.errorText();
        return false;
    }
    *out = row[0].toLongLong().value_or(-1);
    return true;
}

bool CallLatency::measure(bool watchFile, int calls, int meanIntervalMs, Result& out, QString* error)
{
    const QString storedSql = QStringLiteral("SELECT count(*) FROM h_frt_tel");
    const QString chargedSql = QStringLiteral("SELECT count(*) FROM \"mecount\"");
    long long storedBefore = 0, chargedBefore = 0;
    QFile::remove(m_file);
    if (QFile empty(m_file); !empty.open(QIODevice::WriteOnly)) {
        *error = QStringLiteral("cannot write %1: %2").arg(m_file, empty.errorString());
        return false;
    }
    // The tables may already hold rows from earlier work, so the final check compares growth and
    // not totals.
    if (!count(storedSql, &storedBefore, error) || !count(chargedSql, &chargedBefore, error))
        return false;

    ServiceProcess service(m_program, m_folder);
    ServiceProcess::Setup setup;
    setup.benchTick = false;
    setup.watchFile = watchFile;
    if (!service.prepare(m_file, error, setup))
        return false;
    service.start(m_url, false);
    if (!service.waitForStarted(error))
        return false;

    // Calls appended and not yet reported charged, oldest first, with their append time.
    std::deque<Timing::Clock::time_point> waiting;
    std::vector<double> latencies;
    // For a mean of 500 ms this draws whole milliseconds from 250 to 750, both ends included.
    std::uniform_int_distribution<int> interval(meanIntervalMs / 2, meanIntervalMs * 3 / 2);
    // One call first, not measured: the service's start and first read are behind it.
    const int total = calls + 1;
    int written = 0;
    long long reported = 0;
    auto nextAppend = Timing::Clock::now();
    while (reported < total) {
        const auto now = Timing::Clock::now();
        // The second call is held until the first is reported, so no measured call waits behind
        // the service's start.
        if (written < total && now >= nextAppend && (written != 1 || reported == 1)) {
            if (!appendCall(error))
                return false;
            ++written;
            waiting.push_back(Timing::Clock::now());
            nextAppend = Timing::Clock::now() + std::chrono::milliseconds(interval(m_rng));
        }
        const int untilNext =
            written < total ? int(std::max<double>(
                                  0, std::chrono::duration<double, std::milli>(nextAppend - now).count()))
                            : 1000;
        // While the second call is held back its time may be past and untilNext 0; the lower bound
        // makes that 1 ms.
        const bool running = service.poll(std::clamp(untilNext, 1, 1000));
        const auto seen = Timing::Clock::now();
        const ServiceProcess::Totals& t = service.totals();
        // Checked before the loop below, which takes one queue entry per posted call and would run
        // past the end if more were posted than written.
        if (t.posted > written || t.waiting > 0) {
            *error = QStringLiteral("the service charged %1 calls of %2 written, left %3 waiting: %4")
                         .arg(t.posted)
                         .arg(written)
                         .arg(t.waiting)
                         .arg(service.errorTail());
            return false;
        }
        // Calls that one poll reports together share its time: going from 4 reported to 6 takes
        // the two oldest entries, both measured to `seen`.
        for (; reported < t.posted; ++reported) {
            if (reported > 0) // the first call is the warm-up
                latencies.push_back(
                    std::chrono::duration<double, std::milli>(seen - waiting.front()).count());
            waiting.pop_front();
        }
        if (!running) {
            if (service.waitForExit(0, error))
                *error = QStringLiteral("the service ended by itself after %1 of %2 calls")
                             .arg(reported)
                             .arg(total);
            return false;
        }
        // The front entry is the oldest, so no other call can have waited longer.
        if (!waiting.empty() &&
            std::chrono::duration<double, std::milli>(seen - waiting.front()).count() > StuckMs) {
            *error = QStringLiteral("call %1 was not charged within %2 s: %3")
                         .arg(reported + 1)
                         .arg(StuckMs / 1000)
                         .arg(service.errorTail());
            return false;
        }
    }
    if (!service.stop(error))
        return false;

    long long stored = 0, charged = 0;
    if (!count(storedSql, &stored, error) || !count(chargedSql, &charged, error))
        return false;
    // The warm-up call counts here: 300 measured calls must add 301 rows to each table.
    if (stored - storedBefore != total || charged - chargedBefore != total) {
        *error = QStringLiteral("%1 calls written; the database holds %2 new calls and %3 new charges")
                     .arg(total)
                     .arg(stored - storedBefore)
                     .arg(charged - chargedBefore);
        return false;
    }
    out.calls = calls;
    out.medianMs = Timing::median(latencies);
    out.p95Ms = percentile(latencies, 0.95);
    out.maxMs = *std::max_element(latencies.begin(), latencies.end());
    return true;
}
