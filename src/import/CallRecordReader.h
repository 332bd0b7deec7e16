#pragma once

#include "database/HotelDb.h"
#include "host/Settings.h"
#include "records/Value.h"

#include <QFile>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <vector>

class Notice;
class SheetState;

// A line of the file that is not a call record and was passed over.
struct DroppedLine {
    QString file;
    qint64 number = 0; // its line number in that file, from 1
    QString reason;
};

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
    // The file was read whole from its start and is at or over the size limit: not read.
    bool tooLarge = false;
    qint64 size = 0;
    // The name points at another file than the one read before, which was read to its end
    // first, from byte earlierFrom.
    QString earlierFile;
    qint64 earlierFrom = 0;
    // The name points at another file, and the one read before is nowhere to be found.
    bool earlierLost = false;
    QList<DroppedLine> dropped;
};

// Reads the call-record file named by Field::FileName, keeps the lines of thirteen pieces
// that are not yet stored, and appends each to liveCalls and callHistory, in file order.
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

    // A file of maxSize bytes or more is not read from its start (0: of any size); what was
    // added to it after a committed read is read however long it grew.
    void setMaxSize(qint64 maxSize) { m_maxSize = maxSize; }
    void setResumePoint(std::optional<ReadPoint> point) { m_resume = std::move(point); }
    // A read stops once about this many new calls are in the grids (0: no limit), so that
    // what a unit of work holds in memory stays small however much the file grew.
    void setMaxNewCalls(int calls) { m_maxNewCalls = calls; }
    // 1 after reading to the end; -1 when the file was not read or the read stopped.
    int readCallFile();
    // The calls of the lines a read from `point` of the file at the name checks first,
    // their amounts as the database keeps them, without touching the grids or the stats;
    // empty when the file no longer holds the point or there is nothing to check.
    QList<CallValues> firstCallsFrom(const ReadPoint& point);
    // The duplicate check's answer for those calls, obtained before the read: the read's
    // first check takes it in place of asking the database when it is of the same calls.
    void setCheckedAhead(QList<CallValues> calls, QList<bool> stored);
    // Whether the name now points at another file than the one the last read ended in, or
    // that file has become shorter: a change to read whatever the file's time says.
    bool isFileReplaced(const QString& path) const;
    const ReadStats& stats() const { return m_stats; }
    // Where this read ended, once it read to the end: the next read may start there.
    const std::optional<ReadPoint>& endPoint() const { return m_end; }
    // The number in the file of the line a call of this read came from (the rows' tag); 0
    // when unknown.
    int lineOfCall(const QString& tag);

  private:
    struct Line {
        int number = 0;  // from the start of the read of its file
        int segment = 0; // which file of the read: m_segments
        QString text;    // the characters the call's texts view
        QList<Value> call;
    };
    enum class Outcome { End, Stopped, Failed };
    Outcome readFrom(QFile& file, qint64 from, const QString& shownName);
    void nameDropped(QFile& file, qint64 from, QList<DroppedLine> dropped);
    bool checkAndAppend(QList<Line>& lines);
    QSet<QString> unsavedHistory() const;
    bool keepAmounts(QList<Line>& lines);
    int lineInFile(const Line& line);
    void appendCall(const QList<Value>& call, const Line& line, const QString& tag);
    static bool isUnfinishedLastLine(QByteArrayView line, bool atEnd, const QFile& file);
    int openFailed(const QFile& file, const QString& path);
    std::unique_ptr<QFile> earlierFile(const QString& path, QFile& named);
    bool refuseTooLarge(const QString& path, qint64 length);
    QStringList databaseFiles() const;

    SheetState& m_state;
    HotelDb& m_db;
    Notice& m_notice;
    qint64 m_maxSize = DefaultMaxSize;
    int m_maxNewCalls = 0;
    std::optional<ReadPoint> m_resume;
    struct CheckedAhead {
        QList<CallValues> calls;
        QList<bool> stored;
    };
    std::optional<CheckedAhead> m_checkedAhead;
    bool takeCheckedAhead(const QList<QList<Value>>& calls, QList<bool>& stored);
    std::optional<ReadPoint> m_end;
    ReadStats m_stats;
    // Calls of this read and of the unsaved grid rows, by key: a resent line counts once.
    QSet<QString> m_seen;
    // The files the last read ended in, kept open: a file renamed or removed under the
    // running reader is still read to its end through them.
    std::vector<std::unique_ptr<QFile>> m_held;
    bool m_openFailed = false;
    bool m_checkFailed = false;
    // The files one read went through (a rotated one, then the one at the name), each from
    // where its read started; the lines before that are counted when a line is to be named.
    struct ReadSegment {
        QFile* file = nullptr;
        qint64 from = 0;
        qint64 linesBefore = -1;
    };
    std::vector<ReadSegment> m_segments;
    QHash<QString, QPair<int, int>> m_lineOfCall; // segment and line by the call's tag
};
