/*
 * Carries the bytes of a capture source to two places: the raw log, just as they came, and the
 * call-record file, once they are cut into records and converted. Each chunk goes to the raw log
 * first, then through the assembler and the converter into the writer's queue, which is written
 * once per chunk. The source's signals and two timers drive the work between start and either stop
 * or the source's end. Flags remember trouble with the log, the file or the connection, so that it
 * is told when it begins and when it is over, not at each attempt.
 */
#include "CaptureSession.h"

namespace
{
// Enough of a record to recognise it in the raw log; control bytes shown as '?'.
QString shown(const QByteArray& record)
{
    // Counted in bytes before decoding: of a record of 300 bytes the first 120 are shown, followed
    // by dots.
    constexpr qsizetype Longest = 120;
    QString text = QString::fromUtf8(record.left(Longest));
    for (QChar& c : text)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            c = u'?';
    return record.size() > Longest ? text + QStringLiteral("...") : text;
}

// A failed append is cheap to try again, and calls wait meanwhile.
constexpr std::chrono::milliseconds WriteRetry{1000};

QString seconds(std::chrono::milliseconds ms)
{
    return QStringLiteral("%1 s").arg(ms.count() / 1000.0, 0, 'f', ms.count() % 1000 ? 1 : 0);
}
} // namespace

// Wires the source's signals to the handlers but starts nothing. The address of m_source is
// connected, so the source has to be there before the session.
CaptureSession::CaptureSession(CaptureSource& source, const RecordConverter& converter, CallFileWriter& calls,
                               RawLog& rawLog, FILE* messages)
    : m_source(source), m_converter(converter), m_calls(calls), m_rawLog(rawLog), m_messages(messages)
{
    connect(&m_source, &CaptureSource::received, this, &CaptureSession::onReceived);
    connect(&m_source, &CaptureSource::up, this, &CaptureSession::onUp);
    connect(&m_source, &CaptureSource::down, this, &CaptureSession::onDown);
    connect(&m_source, &CaptureSource::ended, this, &CaptureSession::onEnded);
    connect(&m_source, &CaptureSource::refused, this, [this](const QString& peer, const QString& why) {
        say(QStringLiteral("capture: refused a connection from %1: %2; closed, nothing read from it")
                .arg(peer, why));
    });
    // Brings out counts that progress() held back because the last line was less than a second
    // old, even when no more bytes come.
    m_progress.setInterval(1000);
    connect(&m_progress, &QTimer::timeout, this, [this] { progress(false); });
    m_writeRetry.setSingleShot(true);
    connect(&m_writeRetry, &QTimer::timeout, this, &CaptureSession::writeCalls);
}

void CaptureSession::start()
{
    say(QStringLiteral("capture: %1 -> %2 (raw log in %3)")
            .arg(m_source.name(), m_calls.path(), m_rawLog.dir()));
    m_sinceShown.start();
    m_downSince.start();
    m_progress.start();
    // Last, because the source may report up or down while it starts, and the handlers use the
    // clocks started above.
    m_source.start();
}

// The source stops first, so nothing arrives during the closing steps. The unfinished record is
// mentioned but, unlike in dropUnfinished, counted neither as received nor as rejected.
void CaptureSession::stop()
{
    m_source.stop();
    m_progress.stop();
    if (m_assembler.midLine()) {
        say(QStringLiteral(
                "capture: an unfinished record of %1 bytes at the stop is kept in the raw log only")
                .arg(m_assembler.unfinishedLength()));
        endUnfinished();
    }
    writeCalls();
    // After the write, because a write that fails starts this timer again.
    m_writeRetry.stop();
    progress(true);
    if (m_calls.pendingLines() > 0)
        say(QStringLiteral("capture: stopped with %1 calls NOT written to %2; they are in the raw log in %3")
                .arg(m_calls.pendingLines())
                .arg(m_calls.path(), m_rawLog.dir()));
}

void CaptureSession::onReceived(const QByteArray& bytes)
{
    // One time for the whole chunk, so the raw log's day and the time given to the converter agree
    // even around midnight.
    const QDateTime at = m_clock();
    m_counts.bytes += bytes.size();
    keepRaw(bytes, at);
    for (const LineAssembler::Piece& piece : m_assembler.feed(bytes))
        handle(piece, at);
    writeCalls();
    progress(false);
}

void CaptureSession::keepRaw(const QByteArray& bytes, const QDateTime& at)
{
    QString error;
    const bool appended = m_rawLog.append(bytes, at.date(), &error);
    // Asked for whether or not the append worked, so a notice is not held back by a failure.
    if (const QString mended = m_rawLog.takeNotice(); !mended.isEmpty())
        say(QStringLiteral("capture: ") + mended);
    if (!appended) {
        if (!m_rawLogFailing)
            say(QStringLiteral("capture: raw log: %1; calls are still converted, told again when the raw log "
                               "works")
                    .arg(error));
        m_rawLogFailing = true;
    } else if (m_rawLogFailing) {
        say(QStringLiteral("capture: raw log written again"));
        m_rawLogFailing = false;
    }
}

// The rest of the record will not come. A line end in the raw log keeps the next record on a
// line of its own, so that converting the day again gives what capture gave.
void CaptureSession::endUnfinished()
{
    // The line end goes to the raw log alone; the assembler is emptied and does not see it.
    m_assembler.discard();
    keepRaw(QByteArrayLiteral("\n"), m_clock());
}

void CaptureSession::handle(const LineAssembler::Piece& piece, const QDateTime& at)
{
    // Counted before the outcome is known, so that reject() can name the record by its own number.
    // Each record then adds to one of calls, ignored or rejected.
    ++m_counts.received;
    if (piece.tooLong) {
        reject(piece.bytes, QStringLiteral("%1 bytes before a line end, more than any record has (%2)")
                                .arg(piece.length)
                                .arg(LineAssembler::DefaultMaxLineBytes));
        return;
    }
    const Conversion c = m_converter.convert(piece.bytes, at);
    switch (c.kind) {
    case Conversion::Call:
        ++m_counts.calls;
        // Queued only; writeCalls() sends the calls of a whole chunk together.
        m_calls.queue(c.line);
        break;
    case Conversion::Ignored:
        ++m_counts.ignored;
        break;
    case Conversion::Rejected:
        reject(piece.bytes, c.reason);
        break;
    }
}

void CaptureSession::reject(const QByteArray& record, const QString& reason)
{
    ++m_counts.rejected;
    say(QStringLiteral("capture: record %1 rejected: %2: %3")
            .arg(m_counts.received)
            .arg(reason, shown(record)));
}

// The peer that sent the start of the record is gone; its rest will not come, and glued to
// the next peer's first record it would make a wrong call.
void CaptureSession::dropUnfinished(const QString& why)
{
    if (!m_assembler.midLine())
        return;
    // Such a record does not pass through handle(), so it is counted here. It is rejected before
    // endUnfinished() empties the assembler, as the message shows its bytes.
    ++m_counts.received;
    reject(m_assembler.unfinished(), why);
    endUnfinished();
}

void CaptureSession::onUp(const QString& peer)
{
    // Up while already up means another peer took over. What the old one left is dropped before
    // the new one's bytes arrive.
    if (m_up) {
        dropUnfinished(QStringLiteral("the connection was replaced before its line end"));
        say(QStringLiteral("capture: a new connection from %1 replaces the one before").arg(peer));
        return;
    }
    // The length of the outage is told only after an earlier connection; a first connection that
    // took several attempts has nothing to be back from.
    const QString after = m_outage && m_everUp
                              ? QStringLiteral(" (after %1 without)")
                                    .arg(seconds(std::chrono::milliseconds(m_downSince.elapsed())))
                              : QString();
    say(QStringLiteral("capture: %1 %2%3")
            .arg(m_everUp ? QStringLiteral("back: connected again to") : QStringLiteral("connected to"), peer,
                 after));
    m_up = true;
    m_everUp = true;
    m_outage = false;
}

void CaptureSession::onDown(const QString& reason, std::chrono::milliseconds retryIn)
{
    dropUnfinished(QStringLiteral("the connection ended before its line end"));
    const bool wasUp = m_up;
    m_up = false;
    // Later failures of the same outage are silent and leave m_downSince alone, so the time told
    // at the return covers the whole outage.
    if (m_outage)
        return;
    m_outage = true;
    m_downSince.start();
    // A wait of zero leaves out the promise to try again.
    const QString retry =
        retryIn.count() > 0
            ? QStringLiteral("; trying again in %1, then less often (at most every %2); told once it is back")
                  .arg(seconds(retryIn), seconds(CaptureBackoff::Longest))
            : QString();
    say(QStringLiteral("capture: %1%2%3")
            .arg(wasUp ? QStringLiteral("connection lost: ") : QString(), reason, retry));
    progress(true);
}

// Unlike stop(), which drops an unfinished record, this converts what finish() still hands out.
// The signal comes last, when the final counts and any unwritten calls have been told.
void CaptureSession::onEnded()
{
    for (const LineAssembler::Piece& piece : m_assembler.finish())
        handle(piece, m_clock());
    writeCalls();
    m_writeRetry.stop();
    m_progress.stop();
    progress(true);
    if (m_calls.pendingLines() > 0)
        say(QStringLiteral("capture: %1 calls could NOT be written to %2")
                .arg(m_calls.pendingLines())
                .arg(m_calls.path()));
    emit finished();
}

void CaptureSession::writeCalls()
{
    QString error;
    const bool ok = m_calls.write(&error);
    // Derived rather than counted: with 10 calls converted and 3 still queued, 7 are written. This
    // holds as long as the queue is filled by this session alone.
    m_counts.written = m_counts.calls - m_calls.pendingLines();
    if (ok) {
        if (m_writeFailing)
            say(QStringLiteral("capture: %1 written again; no call waits").arg(m_calls.path()));
        m_writeFailing = false;
        return;
    }
    if (!m_writeFailing)
        say(QStringLiteral("capture: %1; trying again, told once it works").arg(error));
    m_writeFailing = true;
    // A running timer is left to run out; restarting it with each chunk would put the retry off
    // for as long as calls keep coming.
    if (!m_writeRetry.isActive())
        m_writeRetry.start(WriteRetry);
}

void CaptureSession::progress(bool force)
{
    // force lifts the limit of one line a second, but unchanged counts are not repeated even then.
    if (m_counts == m_shown || (!force && m_sinceShown.elapsed() < 1000))
        return;
    QString line =
        QStringLiteral("capture: %1 records received (%2 bytes): %3 calls, %4 ignored, %5 rejected; "
                       "%6 calls written")
            .arg(m_counts.received)
            .arg(m_counts.bytes)
            .arg(m_counts.calls)
            .arg(m_counts.ignored)
            .arg(m_counts.rejected)
            .arg(m_counts.written);
    if (m_calls.pendingLines() > 0)
        line += QStringLiteral(", %1 waiting").arg(m_calls.pendingLines());
    say(line);
    m_shown = m_counts;
    m_sinceShown.start();
}

void CaptureSession::say(const QString& text)
{
    std::fprintf(m_messages, "%s\n", text.toUtf8().constData());
    // Flushed line by line, so that a message is seen at once when the stream is a pipe or a file.
    std::fflush(m_messages);
}
