/*
 * Measures the interface's own read cycle and posting against a database put back to one known
 * state. A caller resets first and then calls run(), which builds a new sheet, times its four
 * steps in turn and compares the work done with the counts the call file gives. idleTickMicros()
 * needs no reset: it times the file check alone while an observer watches for statements. Failures
 * come back through the error string.
 */
#include "CycleBench.h"

#include "CallFile.h"
#include "StatementWatch.h"
#include "Timing.h"
#include "app/StreamNotice.h"
#include "database/Connection.h"
#include "import/ImportCycle.h"
#include "sheet/TelSheet.h"

bool CycleBench::reset(bool staleAccounts, QString* error)
{
    // The && chain stops at the first statement that fails and the commit comes last, so a failed
    // reset can still be rolled back below. Calls up to lastStoredTime() stay, as the half the
    // next run has to skip.
    const bool ok =
        m_connection.execute(QStringLiteral("DELETE FROM h_frt_tel WHERE teldate = ? AND teltime > ?"),
                             {dateToString(m_file.date()), m_file.lastStoredTime()}) == Connection::Ok &&
        m_connection.execute(QStringLiteral("DELETE FROM tel_posting"), {}) == Connection::Ok &&
        m_connection.execute(QStringLiteral("DELETE FROM \"mecount\""), {}) == Connection::Ok &&
        // Without its read point the next read takes the whole file again.
        m_connection.execute(QStringLiteral("DELETE FROM tel_readpoint WHERE importer = ?"),
                             {ImportCycle::importerKey(m_file.path())}) == Connection::Ok &&
        (!staleAccounts ||
         m_connection.execute(QStringLiteral("UPDATE frt_roomtel SET acno = NULL"), {}) == Connection::Ok) &&
        m_connection.commit() == Connection::Ok;
    if (!ok) {
        *error = QStringLiteral("reset: ") + m_connection.errorText();
        (void)m_connection.rollback(); // already failing, with the reset's error
    }
    return ok;
}

bool CycleBench::run(Run& out, QString* error)
{
    StreamNotice notice;
    TelSheet sheet(m_connection, notice);
    sheet.constructControls();

    auto start = Timing::Clock::now();
    sheet.importCalls();
    out.readMs = Timing::msSince(start);
    start = Timing::Clock::now();
    sheet.refreshRoomAccounts();
    out.mappingMs = Timing::msSince(start);
    start = Timing::Clock::now();
    sheet.postChargeRecord();
    out.writeMs = Timing::msSince(start);
    start = Timing::Clock::now();
    sheet.of_inserttel();
    out.postMs = Timing::msSince(start);

    const ReadStats& read = sheet.cycle().lastRead();
    out.added = read.added;
    out.skipped = read.skipped;
    out.posted = sheet.lastPosting().posted;
    // A run that did less work would show a better time, so the counts decide. read.from must be
    // 0: a read point left behind would start the read further into the file.
    const bool asExpected = sheet.cycle().lastSaveResult() == 1 && read.from == 0 &&
                            read.added == m_file.newCount() && read.skipped == m_file.storedCount() &&
                            out.posted == m_file.newCount() && sheet.lastPosting().failed == 0 &&
                            notice.count() == 0;
    // Each arg() fills the lowest place number left, so read.from, given last, lands in %9
    // although that stands second in the text.
    if (!asExpected)
        *error = QStringLiteral("the run did not do the expected work: saved %1, read from byte %9, %2 added "
                                "(expected %3), %4 skipped (expected %5), %6 posted, %7 failed, %8 notices")
                     .arg(sheet.cycle().lastSaveResult())
                     .arg(read.added)
                     .arg(m_file.newCount())
                     .arg(read.skipped)
                     .arg(m_file.storedCount())
                     .arg(out.posted)
                     .arg(sheet.lastPosting().failed)
                     .arg(notice.count())
                     .arg(read.from);
    return asExpected;
}

double CycleBench::idleTickMicros(int batches, int perBatch, RawDb& observer, int* statements, QString* error)
{
    StreamNotice notice;
    TelSheet sheet(m_connection, notice);
    sheet.constructControls();
    // The first call finds the file newer than the recorded time and takes its time.
    if (sheet.checkFileChanged() != 1) {
        *error = QStringLiteral("of_ismodify did not see the call-record file as changed");
        return -1;
    }
    // Started after the first check, so what that one sent is not counted.
    StatementWatch watch(m_connection, observer);
    if (!watch.start(error))
        return -1;
    std::vector<double> micros;
    for (int b = 0; b < batches; ++b) {
        const auto start = Timing::Clock::now();
        int changed = 0;
        for (int i = 0; i < perBatch; ++i)
            changed += sheet.checkFileChanged() == 1;
        // A batch of 2 ms with perBatch 1000 comes to 2 * 1000 / 1000 = 2 µs a tick; perBatch must
        // be above zero.
        micros.push_back(Timing::msSince(start) * 1000.0 / perBatch);
        if (changed != 0) {
            *error = QStringLiteral("of_ismodify reported an unchanged file as changed");
            return -1;
        }
    }
    *statements = watch.statements(error);
    return *statements < 0 ? -1 : Timing::median(micros);
}
