#pragma once

#include "CallFileWriter.h"
#include "CaptureSource.h"
#include "LineAssembler.h"
#include "RawLog.h"
#include "RecordConverter.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <cstdio>
#include <functional>

// One capture run: the source's bytes go to the raw log as they arrive, are cut into
// records, converted, and the calls appended to the call-record file. Messages and the
// progress line go to a stream (standard error), at most one progress line a second.
class CaptureSession : public QObject
{
    Q_OBJECT
  public:
    struct Counts {
        qint64 bytes = 0;
        qint64 received = 0; // records
        qint64 calls = 0;    // converted to call lines
        qint64 ignored = 0;
        qint64 rejected = 0;
        qint64 written = 0; // call lines in the file
        bool operator==(const Counts&) const = default;
    };

    CaptureSession(CaptureSource& source, const RecordConverter& converter, CallFileWriter& calls,
                   RawLog& rawLog, FILE* messages = stderr);

    void start();
    // Stops the source and writes what is still queued. An unfinished record stays in the
    // raw log only: its rest may never come.
    void stop();
    const Counts& counts() const { return m_counts; }
    int unwritten() const { return m_calls.pendingLines(); }
    // The clock of the records' arrival; the system clock unless a test sets another.
    void setClock(std::function<QDateTime()> clock) { m_clock = std::move(clock); }

  signals:
    // The source has ended (standard input at its end) and everything is written or given up.
    void finished();

  private:
    void onReceived(const QByteArray& bytes);
    void onUp(const QString& peer);
    void onDown(const QString& reason, std::chrono::milliseconds retryIn);
    void onEnded();
    void handle(const LineAssembler::Piece& piece, const QDateTime& at);
    void keepRaw(const QByteArray& bytes, const QDateTime& at);
    void endUnfinished();
    void reject(const QByteArray& record, const QString& reason);
    void dropUnfinished(const QString& why);
    void writeCalls();
    void progress(bool force);
    void say(const QString& text);

    CaptureSource& m_source;
    const RecordConverter& m_converter;
    CallFileWriter& m_calls;
    RawLog& m_rawLog;
    FILE* m_messages;
    LineAssembler m_assembler;
    Counts m_counts;
    Counts m_shown;
    QTimer m_progress;
    QElapsedTimer m_sinceShown;
    QTimer m_writeRetry;
    bool m_writeFailing = false;
    bool m_rawLogFailing = false;
    bool m_up = false;
    bool m_outage = false;
    bool m_everUp = false;
    QElapsedTimer m_downSince;
    std::function<QDateTime()> m_clock = [] { return QDateTime::currentDateTime(); };
};
