/*
 * Grows a call file step by step under a live service process and records how much memory that
 * process holds at chosen call counts. measure() takes row counts as a baseline, starts the
 * service on an empty file, then alternates appendCalls() with a wait on the service's progress
 * totals. Once those totals agree with m_written the memory is read, and check() confirms the same
 * count in the database over the bench's own connection. m_written ties the steps together: it
 * sets the next call's time, is the target of the wait and decides when a mark is reached.
 */
#include "ServiceMemory.h"

#include "BenchHotel.h"
#include "CallFile.h"
#include "ServiceProcess.h"
#include "Timing.h"
#include "app/Simulator.h"
#include "database/Connection.h"
#include "database/HotelDb.h"

#include <QDir>
#include <QFile>

namespace
{
// A service that writes nothing for this long while it has calls to read has stopped working.
constexpr double SilenceMs = 300'000;

// One call a second from this day on: no two calls share a time.
QDateTime firstCall()
{
    return QDateTime(CallFile::day().addDays(6), QTime(0, 0), Qt::UTC);
}
} // namespace

ServiceMemory::ServiceMemory(Connection& connection, QString program, QString url, QString workDir)
    : m_connection(connection), m_program(std::move(program)), m_url(std::move(url)),
      m_folder(QDir(workDir).absoluteFilePath(QStringLiteral("service"))),
      m_file(QDir(workDir).absoluteFilePath(QStringLiteral("service-calls.txt")))
{
}

// The switchboard's lines in one write, as a large append.
bool ServiceMemory::appendCalls(long long count, QString* error)
{
    const QStringList extensions = BenchHotel::extensions();
    QByteArray bytes;
    // Offsetting by m_written carries the one-second steps on from the previous append: after
    // 1,000 calls the next line is stamped 1,000 s after firstCall(), not with the first line's
    // time again.
    for (long long i = 0; i < count; ++i)
        bytes += Simulator::makeLine(m_rng, extensions, firstCall().addSecs(m_written + i)).toUtf8() + "\r\n";
    // Without QFile's own buffer the write reports what the system took, so a full disk shows here
    // as a short count and not at a later flush.
    QFile out(m_file);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered) ||
        out.write(bytes) != bytes.size()) {
        *error = QStringLiteral("cannot append to %1: %2").arg(m_file, out.errorString());
        return false;
    }
    // Moves only after a complete write, because the wait in measure() compares the service's
    // total with it.
    m_written += count;
    return true;
}

// The database agrees with the service's lines: every call written so far stored once and
// charged once, none awaiting posting.
bool ServiceMemory::check(long long calls, QString* error)
{
    // A value that is no integer becomes -1, which cannot pass for a real count; a failed query
    // returns false and ends the && chain below.
    const auto count = [&](const QString& sql, const QList<Value>& binds, long long* out) {
        QList<Value> row;
        if (m_connection.selectInto(sql, binds, {ColumnType::Long}, row) != Connection::Ok)
            return false;
        *out = row[0].toLongLong().value_or(-1);
        return true;
    };
    long long stored = 0, charged = 0, pending = 0;
    const bool ok = count(QStringLiteral("SELECT count(*) FROM h_frt_tel"), {}, &stored) &&
                    count(QStringLiteral("SELECT count(*) FROM \"mecount\""), {}, &charged) &&
                    count(QStringLiteral("SELECT count(*) FROM tel_posting WHERE state = ?"),
                          {HotelDb::pendingState()}, &pending);
    (void)m_connection.commit(); // only read
    if (!ok) {
        *error = QStringLiteral("check: ") + m_connection.errorText();
        return false;
    }
    // The first two are differences from the baselines: 5,000 rows before and 6,000 now fit 1,000
    // calls. The pending count has no baseline, so a posting left over from before the run fails
    // the check too.
    if (stored - m_storedBefore == calls && charged - m_chargedBefore == calls && pending == 0)
        return true;
    *error =
        QStringLiteral("after %1 calls the service's database holds %2 new calls, %3 charges, %4 awaiting "
                       "posting")
            .arg(calls)
            .arg(stored - m_storedBefore)
            .arg(charged - m_chargedBefore)
            .arg(pending);
    return false;
}

bool ServiceMemory::measure(const QList<long long>& marks, long long append, QList<Mark>& out,
                            const std::function<void(const Mark&)>& onMark, QString* error)
{
    QFile::remove(m_file);
    // The file has to exist, without calls, before the service starts; the first wait then covers
    // a read of nothing, and the calls come as appends.
    QFile empty(m_file);
    QList<Value> row;
    if (!empty.open(QIODevice::WriteOnly)) {
        *error = QStringLiteral("cannot write %1: %2").arg(m_file, empty.errorString());
        return false;
    }
    empty.close();
    if (m_connection.selectInto(QStringLiteral("SELECT count(*) FROM h_frt_tel"), {}, {ColumnType::Long},
                                row) != Connection::Ok) {
        *error = QStringLiteral("check: ") + m_connection.errorText();
        return false;
    }
    // Both baselines are read before the service starts, so none of its own rows slip into them.
    m_storedBefore = row[0].toLongLong().value_or(0);
    if (m_connection.selectInto(QStringLiteral("SELECT count(*) FROM \"mecount\""), {}, {ColumnType::Long},
                                row) != Connection::Ok) {
        *error = QStringLiteral("check: ") + m_connection.errorText();
        return false;
    }
    (void)m_connection.commit(); // only read
    m_chargedBefore = row[0].toLongLong().value_or(0);

    ServiceProcess service(m_program, m_folder);
    if (!service.prepare(m_file, error))
        return false;
    service.start(m_url, false);
    if (!service.waitForStarted(error))
        return false;
    // Waits until the service has read and charged all that was written, at a tick of its own.
    const auto caughtUp = [&]() {
        auto quiet = Timing::Clock::now();
        // No sum of the counters equals -1 at the start, so the first pass sets the reference for
        // the silence clock.
        long long seen = -1;
        for (;;) {
            const ServiceProcess::Totals& t = service.totals();
            if (t.waiting > 0) {
                *error = QStringLiteral("the service's posting left %1 calls waiting: %2")
                             .arg(t.waiting)
                             .arg(service.errorTail());
                return false;
            }
            // Equal totals alone would be met before the first append, when both are 0, so a saved
            // read is required too; a posting line after the last read line shows that charging
            // has caught up.
            if (t.reads > 0 && t.added == m_written && t.postedSinceRead)
                return true;
            if (t.added > m_written) {
                *error = QStringLiteral("the service stored %1 new calls of %2 written")
                             .arg(t.added)
                             .arg(m_written);
                return false;
            }
            // Movement in any of the three counters counts as a sign of life: one posting that
            // takes the sum from 500 to 501 restarts the clock.
            if (t.added + t.postings + t.unsaved != seen) {
                seen = t.added + t.postings + t.unsaved;
                quiet = Timing::Clock::now();
            } else if (Timing::msSince(quiet) > SilenceMs) {
                *error = QStringLiteral("the service read %1 of %2 calls and then nothing for %3 s: %4")
                             .arg(t.added)
                             .arg(m_written)
                             .arg(SilenceMs / 1000)
                             .arg(service.errorTail());
                return false;
            }
            if (!service.poll(1000)) {
                // The service should keep running here, so an end with status 0 is a failure as
                // well and needs a message of its own; otherwise waitForExit() has set the reason.
                if (service.waitForExit(0, error))
                    *error = QStringLiteral("the service ended by itself after %1 of %2 calls")
                                 .arg(t.added)
                                 .arg(m_written);
                return false;
            }
        }
    };
    if (!caughtUp())
        return false;
    for (long long mark : marks) {
        // With marks 1,000 and 2,500 and an append of 1,000, the second mark takes appends of
        // 1,000 and 500, each waited for before the next.
        while (m_written < mark)
            if (!appendCalls(std::min(append, mark - m_written), error) || !caughtUp())
                return false;
        Mark m{mark, 0, 0};
        if (!service.memory(&m.residentMib, &m.peakMib)) {
            *error = QStringLiteral("cannot read /proc/%1/status").arg(service.pid());
            return false;
        }
        if (!check(mark, error))
            return false;
        out << m;
        onMark(m);
    }
    return service.stop(error);
}
