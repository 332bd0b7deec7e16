#pragma once

#include "database/HotelDb.h"
#include "host/Settings.h"
#include "records/Value.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <optional>

class Notice;
class QFile;
class SheetState;

struct ReadStats {
    int lines = 0;   // lines read
    int calls = 0;   // lines of thirteen pieces
    int added = 0;   // new calls appended to the grids
    int skipped = 0; // calls already stored
    qint64 from = 0; // where in the file the read started: 0, or the last committed read's end
    // Stopped short for a passing reason (file not readable, a failed check, connection
    // lost): the file is read again at the next tick, changed or not.
    bool retry = false;
    // The last line was still being written and is left for the next tick.
    bool heldBack = false;
    // Another importer of the same database was importing: nothing was read.
    bool busy = false;
    // The read stopped after its share of new calls; the rest of the file follows at once.
    bool more = false;
    // Calls not stored, each as its line's number and why: the database could not keep them.
    QStringList setAside;
};

// Reads the call-record file named by sle_filename, keeps the lines of thirteen pieces
// that are not yet stored, and appends each to dw_tel and dw_tel_history, in file order.
// Given the point where the last committed read ended, and the file has only grown since,
// it starts there. It saves nothing itself.
class CallRecordReader
{
  public:
    static constexpr qint64 DefaultMaxSize = Settings::MaxFileSize.def;

    CallRecordReader(SheetState& state, HotelDb& db, Notice& notice)
        : m_state(state), m_db(db), m_notice(notice)
    {
    }

    // Files of maxSize bytes or more are not read; 0 reads files of any size.
    void setMaxSize(qint64 maxSize) { m_maxSize = maxSize; }
    void setResumePoint(std::optional<ReadPoint> point) { m_resume = std::move(point); }
    // A read stops once about this many new calls are in the grids (0: no limit), so that
    // what a unit of work holds in memory stays small however much the file grew.
    void setMaxNewCalls(int calls) { m_maxNewCalls = calls; }
    // 1 after reading to the end; -1 when the file was not read or the read stopped.
    int of_readtel();
    const ReadStats& stats() const { return m_stats; }
    // Where this read ended, once it read to the end: the next read may start there.
    const std::optional<ReadPoint>& endPoint() const { return m_end; }
    // The number in the file of the line a call of this read came from (the rows' tag); 0
    // when unknown.
    int lineOfCall(const QString& tag);

  private:
    struct Line {
        int number = 0;
        QString text; // the characters the call's texts view
        QList<Value> call;
    };
    bool checkAndAppend(QList<Line>& lines, QSet<QString>& seen);
    QSet<QString> unsavedHistory() const;
    bool keepAmounts(QList<Line>& lines);
    int lineInFile(int lineInRead);
    void appendCall(const QList<Value>& call, int line);
    bool isUnfinishedLastLine(QByteArrayView line, bool atEnd, const QString& path) const;
    int openFailed(const QFile& file, const QString& path);
    qint64 startOf(QFile& file) const;

    SheetState& m_state;
    HotelDb& m_db;
    Notice& m_notice;
    qint64 m_maxSize = DefaultMaxSize;
    int m_maxNewCalls = 0;
    std::optional<ReadPoint> m_resume;
    std::optional<ReadPoint> m_end;
    ReadStats m_stats;
    bool m_openFailed = false;
    bool m_checkFailed = false;
    QHash<QString, int> m_lineOfCall;
    // Lines before the point where this read started, counted when a line has to be named.
    int m_linesBeforeStart = -1;
};
