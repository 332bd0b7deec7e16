/*
 * Races several importer processes over one file of generated calls and checks in the database
 * that no call was lost or doubled. prepare() must come first: it writes the file and keeps the
 * expected calls and cents per room in m_expected. Each run() then resets the tables, times the
 * processes, adds up the totals they report and, only if those agree, goes on to check() and
 * checkCharges(), which read the tables themselves.
 */
#include "ImporterRace.h"

#include "BenchHotel.h"
#include "CallFile.h"
#include "ServiceProcess.h"
#include "Timing.h"
#include "app/Simulator.h"
#include "database/Connection.h"
#include "database/HotelDb.h"
#include "import/ImportCycle.h"

#include <QDir>
#include <QFile>
#include <memory>
#include <random>

namespace
{
// The race's calls have a day of their own, so a run can be taken back by its date.
QDate raceDay()
{
    return CallFile::day().addDays(3);
}

// Rounded because most decimal amounts are not exact in binary: 0.29 * 100 gives
// 28.999999999999996, which a plain cast would cut to 28.
long long cents(const QString& amount)
{
    return qRound64(amount.toDouble() * 100);
}
} // namespace

ImporterRace::ImporterRace(Connection& connection, QString program, QString url, QString workDir)
    : m_connection(connection), m_program(std::move(program)), m_url(std::move(url)),
      m_workDir(std::move(workDir))
{
}

bool ImporterRace::prepare(QString* error)
{
    m_file = QDir(m_workDir).absoluteFilePath(QStringLiteral("race-calls.txt"));
    QHash<QString, QString> roomOf;
    const QStringList rooms = BenchHotel::roomNumbers();
    const QStringList extensions = BenchHotel::extensions();
    for (qsizetype i = 0; i < rooms.size(); ++i)
        roomOf.insert(extensions[i], rooms[i]);
    // One call every 37 s: no two calls share a time, so each stored row is one call.
    std::mt19937 rng(20261217);
    QByteArray bytes;
    m_expected.clear();
    for (int i = 0; i < Calls; ++i) {
        // The last call falls 37 * 999 = 36963 s after midnight, at 10:16:03, so the whole file
        // stays on raceDay(), the date reset() and check() select by. Above 2336 calls it would
        // run into the next day.
        const QString line =
            Simulator::makeLine(rng, extensions, QDateTime(raceDay(), QTime(0, 0), Qt::UTC).addSecs(37 * i));
        const QStringList fields = line.split(QLatin1Char(' '));
        // A room starts at 0 calls and 0 cents on first use, so only rooms with a call get an
        // entry. checkCharges() relies on that when it compares the whole hashes.
        auto& [calls, total] = m_expected[roomOf.value(fields[1])];
        ++calls;
        total += cents(fields[10]);
        bytes += line.toUtf8() + "\r\n";
    }
    QFile out(m_file);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(bytes) != bytes.size()) {
        *error = QStringLiteral("cannot write %1: %2").arg(m_file, out.errorString());
        return false;
    }
    return true;
}

bool ImporterRace::reset(QString* error)
{
    // The ledger and mecount are emptied whole, not by date, because checkCharges() later sums
    // mecount without a date condition.
    const bool ok = m_connection.execute(QStringLiteral("DELETE FROM tel_readpoint WHERE importer = ?"),
                                         {ImportCycle::importerKey(m_file)}) == Connection::Ok &&
                    m_connection.execute(QStringLiteral("DELETE FROM h_frt_tel WHERE teldate = ?"),
                                         {dateToString(raceDay())}) == Connection::Ok &&
                    m_connection.execute(QStringLiteral("DELETE FROM tel_posting"), {}) == Connection::Ok &&
                    m_connection.execute(QStringLiteral("DELETE FROM \"mecount\""), {}) == Connection::Ok &&
                    m_connection.commit() == Connection::Ok;
    if (!ok) {
        *error = QStringLiteral("reset: ") + m_connection.errorText();
        (void)m_connection.rollback(); // already failing, with the reset's error
    }
    return ok;
}

bool ImporterRace::run(double* wallMs, QString* error)
{
    if (!reset(error))
        return false;
    std::vector<std::unique_ptr<ServiceProcess>> importers;
    for (int i = 1; i <= Importers; ++i) {
        importers.push_back(std::make_unique<ServiceProcess>(
            m_program, QDir(m_workDir).absoluteFilePath(QStringLiteral("importer-%1").arg(i))));
        if (!importers.back()->prepare(m_file, error))
            return false;
    }
    // The folders are ready by now, so the time covers the processes alone. Waiting for them in
    // turn still measures up to the slowest, whichever place it has in the list.
    const auto start = Timing::Clock::now();
    for (auto& importer : importers)
        importer->start(m_url, true);
    for (auto& importer : importers)
        if (!importer->waitForExit(300000, error))
            return false;
    *wallMs = Timing::msSince(start);

    long long added = 0, posted = 0, waiting = 0;
    QStringList who;
    for (size_t i = 0; i < importers.size(); ++i) {
        const ServiceProcess::Totals& t = importers[i]->totals();
        // How the calls are shared out does not matter: 1000, 0 and 0 is as good as 400, 350 and
        // 250. Only the sums have to come to Calls.
        added += t.added;
        posted += t.posted;
        waiting += t.waiting;
        who << QStringLiteral("importer %1: %2 new, %3 posted").arg(i + 1).arg(t.added).arg(t.posted);
    }
    m_lastRun = who.join(QStringLiteral("; "));
    if (added != Calls || posted != Calls || waiting != 0) {
        *error = QStringLiteral("the importers stored %1 and charged %2 of %3 calls, %4 left waiting (%5)")
                     .arg(added)
                     .arg(posted)
                     .arg(Calls)
                     .arg(waiting)
                     .arg(m_lastRun);
        return false;
    }
    return check(added, posted, error);
}

bool ImporterRace::count(const QString& sql, const QList<Value>& binds, long long* out, QString* error)
{
    QList<Value> row;
    // A null result becomes -1, which matches no expected count and so fails the check; on an
    // error *out is left as it was.
    if (m_connection.selectInto(sql, binds, {ColumnType::Long}, row) == Connection::Ok) {
        *out = row[0].toLongLong().value_or(-1);
        return true;
    }
    *error = QStringLiteral("check: ") + m_connection.errorText();
    return false;
}

// What the database holds, whatever the importers said: each of the file's calls once in
// the history, once in the ledger and posted there, and charged once.
bool ImporterRace::check(long long added, long long posted, QString* error)
{
    const QString day = dateToString(raceDay());
    long long rows = 0, times = 0, ledger = 0, done = 0;
    if (!count(QStringLiteral("SELECT count(*) FROM h_frt_tel WHERE teldate = ?"), {day}, &rows, error) ||
        !count(QStringLiteral("SELECT count(DISTINCT teltime) FROM h_frt_tel WHERE teldate = ?"), {day},
               &times, error) ||
        !count(QStringLiteral("SELECT count(*) FROM tel_posting WHERE teldate = ?"), {day}, &ledger, error) ||
        !count(QStringLiteral("SELECT count(*) FROM tel_posting WHERE teldate = ? AND state = ?"),
               {day, HotelDb::postedState()}, &done, error))
        return false;
    (void)m_connection.commit(); // only read
    // Rows and distinct times are compared separately: 1001 rows with 1000 times means a call
    // stored twice, while 1000 rows with 999 times means one doubled and another lost.
    if (rows != Calls || times != Calls || ledger != Calls || done != Calls) {
        *error = QStringLiteral("h_frt_tel holds %1 rows of the %2 calls (%3 distinct), tel_posting %4 (%5 "
                                "posted); the importers reported %6 new, %7 posted (%8)")
                     .arg(rows)
                     .arg(Calls)
                     .arg(times)
                     .arg(ledger)
                     .arg(done)
                     .arg(added)
                     .arg(posted)
                     .arg(m_lastRun);
        return false;
    }
    return checkCharges(error);
}

// The charges per room against the file's calls per room: a call charged twice or not at
// all shows in a room's count or total.
bool ImporterRace::checkCharges(QString* error)
{
    QHash<QString, QPair<long long, long long>> charged;
    // The sum is turned into whole cents in SQL, so the comparison below is between integers and
    // needs no tolerance.
    const int code = m_connection.selectRows(
        QStringLiteral("SELECT \"room\", count(*), CAST(round(sum(\"expenditure\") * 100) AS INTEGER)"
                       " FROM \"mecount\" GROUP BY \"room\""),
        {}, {ColumnType::Text, ColumnType::Long, ColumnType::Long}, [&](QList<Value>&& row) {
            // Trimmed because blanks padding the room number would keep the key from matching the
            // file's room.
            charged.insert(row[0].toText().value_or(QString()).trimmed(),
                           {row[1].toLongLong().value_or(-1), row[2].toLongLong().value_or(-1)});
        });
    (void)m_connection.commit(); // only read
    if (code != Connection::Ok) {
        *error = QStringLiteral("check: ") + m_connection.errorText();
        return false;
    }
    if (charged == m_expected)
        return true;
    QStringList wrong;
    // value() gives a zero pair for a room without charges, so a missing room is reported as 0
    // charges and 0 cents.
    for (auto it = m_expected.cbegin(); it != m_expected.cend(); ++it)
        if (charged.value(it.key()) != it.value())
            wrong << QStringLiteral("room %1: %2 charges, %3 cents (expected %4, %5)")
                         .arg(it.key())
                         .arg(charged.value(it.key()).first)
                         .arg(charged.value(it.key()).second)
                         .arg(it.value().first)
                         .arg(it.value().second);
    // The loop above walks the expected rooms only; a charge booked to some other room is found
    // here.
    for (auto it = charged.cbegin(); it != charged.cend(); ++it)
        if (!m_expected.contains(it.key()))
            wrong << QStringLiteral("room %1: %2 charges, none expected").arg(it.key()).arg(it.value().first);
    *error = QStringLiteral("mecount does not hold each call's charge once: ") +
             wrong.mid(0, 5).join(QStringLiteral("; "));
    return false;
}
