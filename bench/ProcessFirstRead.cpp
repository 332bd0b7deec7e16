/*
 * Times the service program's first read of a half-stored call file as a whole process, with the
 * engine's own API beside it as the floor. prepare() has to come first: it writes the file, stores
 * its first half and prepares the floor's statements. Each run() then puts the database back to
 * that half-stored state, times the process twice with no reset between, and resets again before
 * the floor does its work.
 */
#include "ProcessFirstRead.h"

#include "BenchHotel.h"
#include "ServiceProcess.h"
#include "Timing.h"
#include "database/Connection.h"
#include "import/ImportCycle.h"

#include <QDir>

ProcessFirstRead::ProcessFirstRead(Connection& connection, RawDb& raw, QString program, QString url,
                                   QString workDir)
    : m_connection(connection), m_raw(raw), m_program(std::move(program)), m_url(std::move(url)),
      m_folder(QDir(workDir).absoluteFilePath(QStringLiteral("first-read")))
{
}

bool ProcessFirstRead::prepare(BenchHotel& hotel, QString* error)
{
    // A day of its own, after the read cycle's: its calls meet no other figure's.
    const QString path = QDir(m_folder).absoluteFilePath(QStringLiteral("calls.txt"));
    // mkpath(".") makes m_folder itself, parents included, so it has to come before the file is
    // written into it.
    if (!QDir(m_folder).mkpath(QStringLiteral(".")) ||
        !m_file.write(path, BenchHotel::extensions(), CallFile::day().addDays(4), Lines)) {
        *error = QStringLiteral("cannot write %1").arg(path);
        return false;
    }
    return hotel.storeFirstHalf(m_file, error) && m_floor.prepare(error);
}

// Without the new half, its ledger rows and the read point, the next read is a first read again.
bool ProcessFirstRead::reset(QString* error)
{
    // The strict comparison keeps calls up to the last stored time and deletes only the later ones
    // of the file's date. tel_posting is emptied whatever the date. One commit covers all three
    // deletes.
    const bool ok =
        m_connection.execute(QStringLiteral("DELETE FROM h_frt_tel WHERE teldate = ? AND teltime > ?"),
                             {dateToString(m_file.date()), m_file.lastStoredTime()}) == Connection::Ok &&
        m_connection.execute(QStringLiteral("DELETE FROM tel_posting"), {}) == Connection::Ok &&
        m_connection.execute(QStringLiteral("DELETE FROM tel_readpoint WHERE importer = ?"),
                             {ImportCycle::importerKey(m_file.path())}) == Connection::Ok &&
        m_connection.commit() == Connection::Ok;
    if (!ok) {
        *error = QStringLiteral("reset: ") + m_connection.errorText();
        (void)m_connection.rollback(); // already failing, with the reset's error
    }
    return ok;
}

bool ProcessFirstRead::timeService(long long expectedNew, double* ms, QString* error)
{
    ServiceProcess service(m_program, QDir(m_folder).absoluteFilePath(QStringLiteral("service")));
    ServiceProcess::Setup setup;
    setup.post = false;
    if (!service.prepare(m_file.path(), error, setup))
        return false;
    // The service's folder is set up before the clock starts, so the time runs only from start()
    // to the process's exit.
    const auto start = Timing::Clock::now();
    service.start(m_url, true);
    if (!service.waitForExit(120000, error))
        return false;
    *ms = Timing::msSince(start);
    const ServiceProcess::Totals& t = service.totals();
    if (t.reads == 1 && t.added == expectedNew)
        return true;
    *error =
        QStringLiteral("hotel-tel service --once saved %1 reads and stored %2 new calls (expected 1 and %3)")
            .arg(t.reads)
            .arg(t.added)
            .arg(expectedNew);
    return false;
}

bool ProcessFirstRead::run(Run& out, QString* error)
{
    // The second process relies on the rows and the read point the first one left: a reset between
    // them would give it the new half to store again, not 0 new calls.
    if (!reset(error) || !timeService(m_file.newCount(), &out.processMs, error) ||
        !timeService(0, &out.startUpMs, error))
        return false;
    EngineFloor::Run f;
    if (!reset(error) || !m_floor.reset(false, error) || !m_floor.run(f, error) ||
        !m_floor.reset(false, error))
        return false;
    out.floorMs = f.readMs + f.mappingMs;
    return true;
}
