/*
 * Runs the sheet's read cycle on long call-record files and times it in two situations. start()
 * copies the history and reads it once through a sheet that stays alive, and appendRuns() needs
 * that sheet to time reads of one added call. fullReads() stands apart, with its own file, its own
 * date and a new sheet for each read. Both pass every cycle through expect(), so a time is kept
 * only when the read did the planned work, and finish() deletes the rows and files by the same
 * dates and paths.
 */
#include "ReadPointBench.h"

#include "BenchHotel.h"
#include "CallFile.h"
#include "Timing.h"
#include "app/Simulator.h"
#include "app/StreamNotice.h"
#include "database/Connection.h"
#include "sheet/TelSheet.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace
{
// Days of their own after the bench's call-record file: what the runs add is taken back
// by its date.
QDate appendDay()
{
    return CallFile::day().addDays(1);
}
QDate fullReadDay()
{
    return CallFile::day().addDays(2);
}

bool copyFile(const QString& from, const QString& to, QString* error)
{
    // QFile::copy() refuses to overwrite, so a copy left by an earlier run has to go first. A
    // target that does not exist is no error here.
    QFile::remove(to);
    if (QFile::copy(from, to))
        return true;
    *error = QStringLiteral("cannot copy %1 to %2").arg(from, to);
    return false;
}

// The last `lines` lines of `from` as the file `to`.
bool copyTail(const QString& from, const QString& to, long long lines, QString* error)
{
    QFile in(from);
    if (!in.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read %1: %2").arg(from, in.errorString());
        return false;
    }
    const QByteArray data = in.readAll();
    qsizetype start = data.size();
    for (long long k = 0; k < lines; ++k) {
        if (start <= 0) {
            *error = QStringLiteral("%1 has fewer than %2 lines").arg(from).arg(lines);
            return false;
        }
        // `start` is the first byte of a line, so start - 1 is the previous line's newline and the
        // search begins before it. With "a\nb\nc\n", start goes from 6 to 4, 2 and 0; a fourth
        // line fails the check above. Finding no newline gives -1, which plus 1 is the file's
        // beginning. The guard for start < 2 is needed because Qt counts a negative position from
        // the end of the data.
        start = (start < 2 ? -1 : data.lastIndexOf('\n', start - 2)) + 1;
    }
    QFile out(to);
    const QByteArray tail = data.mid(start);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(tail) != tail.size()) {
        *error = QStringLiteral("cannot write %1: %2").arg(to, out.errorString());
        return false;
    }
    return true;
}
} // namespace

ReadPointBench::ReadPointBench(Connection& connection, QString workDir)
    : m_connection(connection), m_workDir(std::move(workDir))
{
}

// Defined here because the unique_ptr members need the complete StreamNotice and TelSheet, which
// the header only declares.
ReadPointBench::~ReadPointBench() = default;

bool ReadPointBench::appendCall(const QString& file, const QDateTime& when, QString* error)
{
    return Simulator::appendLine(file, Simulator::makeLine(m_rng, BenchHotel::extensions(), when), error);
}

// The read point, and the calls of `day`, which only the runs write.
bool ReadPointBench::forget(const QString& file, const QDate& day, QString* error)
{
    const QString date = dateToString(day);
    // Without its read point the file is read from byte 0 again. The history's own calls have
    // other dates and stay stored, so such a read still finds them as known. The three deletes are
    // committed together or rolled back.
    const bool ok = m_connection.execute(QStringLiteral("DELETE FROM tel_readpoint WHERE importer = ?"),
                                         {ImportCycle::importerKey(file)}) == Connection::Ok &&
                    m_connection.execute(QStringLiteral("DELETE FROM h_frt_tel WHERE teldate = ?"), {date}) ==
                        Connection::Ok &&
                    m_connection.execute(QStringLiteral("DELETE FROM tel_posting WHERE teldate = ?"),
                                         {date}) == Connection::Ok &&
                    m_connection.commit() == Connection::Ok;
    if (!ok) {
        *error = QStringLiteral("reset: ") + m_connection.errorText();
        (void)m_connection.rollback(); // already failing, with the reset's error
    }
    return ok;
}

bool ReadPointBench::cycle(TelSheet& sheet, const StreamNotice& notice, Cycle& out, QString* error)
{
    // The same notice object serves many cycles on the long file, so what counts is whether this
    // cycle added a notice, not whether the total is zero.
    const int notices = notice.count();
    const auto start = Timing::Clock::now();
    sheet.importCalls();
    sheet.refreshRoomAccounts();
    sheet.postChargeRecord();
    out.ms = Timing::msSince(start);
    out.read = sheet.cycle().lastRead();
    if (sheet.cycle().lastSaveResult() == 1 && notice.count() == notices)
        return true;
    *error = QStringLiteral("the read of %1 was not saved (%2; %3 notices)")
                 .arg(sheet.state().text(SheetState::Field::FileName), sheet.cycle().lastError())
                 .arg(notice.count() - notices);
    return false;
}

bool ReadPointBench::expect(const Cycle& c, qint64 from, long long lines, long long added, QString* error)
{
    // Each line must be a call, and each call either new or already stored. For an appended call
    // that means 1 line, 1 added and 0 skipped; for the first read of the history, 0 added and
    // every line skipped.
    const ReadStats& r = c.read;
    if (r.from == from && r.lines == lines && r.calls == lines && r.added == added &&
        r.skipped == lines - added && !r.heldBack)
        return true;
    *error = QStringLiteral("the read did not do the expected work: from byte %1 (expected %2), %3 lines, %4 "
                            "calls (expected %5), %6 new (expected %7), %8 already stored")
                 .arg(r.from)
                 .arg(from)
                 .arg(r.lines)
                 .arg(r.calls)
                 .arg(lines)
                 .arg(r.added)
                 .arg(added)
                 .arg(r.skipped);
    return false;
}

bool ReadPointBench::start(const QString& historyFile, long long lines, Cycle* firstRead, QString* error)
{
    m_longFile = QDir(m_workDir).absoluteFilePath(QStringLiteral("history-calls.txt"));
    // Forgetting before the first read clears what a run that never reached finish() left behind;
    // an old read point would make the read start past byte 0 and fail expect().
    if (!copyFile(historyFile, m_longFile, error) || !forget(m_longFile, appendDay(), error))
        return false;
    m_notice = std::make_unique<StreamNotice>();
    m_sheet = std::make_unique<TelSheet>(m_connection, *m_notice);
    m_sheet->constructControls();
    m_sheet->state().setText(SheetState::Field::FileName, m_longFile);
    return cycle(*m_sheet, *m_notice, *firstRead, error) && expect(*firstRead, 0, lines, 0, error);
}

bool ReadPointBench::appendRuns(int runs, std::vector<double>& ms, QString* error)
{
    for (int i = 0; i <= runs; ++i) {
        // The size before the append is the byte where the next read has to begin, since the read
        // before it went to the end of the file.
        const qint64 before = QFileInfo(m_longFile).size();
        // m_appended goes on counting across calls of this method, so the appended calls get times
        // of their own: 00:00:00, 00:00:07, 00:00:14.
        const QDateTime when(appendDay(), QTime(0, 0).addSecs(7 * m_appended++), Qt::UTC);
        Cycle c;
        if (!appendCall(m_longFile, when, error) || !cycle(*m_sheet, *m_notice, c, error) ||
            !expect(c, before, 1, 1, error))
            return false;
        if (i > 0) // the warm-up: the appended call's statements prepared
            ms.push_back(c.ms);
    }
    return true;
}

bool ReadPointBench::fullReads(const QString& historyFile, long long lines, int runs, std::vector<double>& ms,
                               QString* error)
{
    m_fullFile = QDir(m_workDir).absoluteFilePath(QStringLiteral("full-read.txt"));
    // One line fewer than asked for leaves room for the new call, so the file holds exactly
    // `lines` lines.
    if (!copyTail(historyFile, m_fullFile, lines - 1, error) ||
        !appendCall(m_fullFile, QDateTime(fullReadDay(), QTime(12, 0), Qt::UTC), error))
        return false;
    for (int i = 0; i <= runs; ++i) {
        // This makes the file's last call new again and removes the read point the previous pass
        // saved. Without it the second pass would add 0 calls instead of 1.
        if (!forget(m_fullFile, fullReadDay(), error))
            return false;
        // A sheet of its own each time, as after a restart.
        StreamNotice notice;
        TelSheet sheet(m_connection, notice);
        sheet.constructControls();
        sheet.state().setText(SheetState::Field::FileName, m_fullFile);
        Cycle c;
        if (!cycle(sheet, notice, c, error) || !expect(c, 0, lines, 1, error))
            return false;
        if (i > 0)
            ms.push_back(c.ms);
    }
    return true;
}

bool ReadPointBench::finish(QString* error)
{
    // The sheet was built on a reference to the notice, so it goes first.
    m_sheet.reset();
    m_notice.reset();
    bool ok = true;
    // An empty path means that part never got as far as naming its file, and there is nothing to
    // take back. If the long file's rows cannot be deleted, the full-read part is skipped and the
    // first error is the one reported.
    if (!m_longFile.isEmpty()) {
        ok = forget(m_longFile, appendDay(), error);
        QFile::remove(m_longFile);
    }
    if (ok && !m_fullFile.isEmpty()) {
        ok = forget(m_fullFile, fullReadDay(), error);
        QFile::remove(m_fullFile);
    }
    return ok;
}
