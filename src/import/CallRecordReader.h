#pragma once

#include "records/Value.h"

#include <QHash>
#include <QList>
#include <QString>

class HotelDb;
class Notice;
class SheetState;

struct ReadStats {
    int lines = 0;   // lines read
    int calls = 0;   // lines of thirteen pieces
    int added = 0;   // new calls appended to the grids
    int skipped = 0; // calls already stored
    // Stopped short for a passing reason (file not readable, connection lost): the file
    // is read again at the next tick, changed or not.
    bool retry = false;
};

// Reads the call-record file named by sle_filename from its first line, keeps the lines
// of thirteen pieces that are not yet stored, and appends each to dw_tel and
// dw_tel_history, in file order. It saves nothing itself.
class CallRecordReader
{
  public:
    static constexpr qint64 DefaultMaxSize = 32767;

    CallRecordReader(SheetState& state, HotelDb& db, Notice& notice)
        : m_state(state), m_db(db), m_notice(notice)
    {
    }

    // Files of maxSize bytes or more are not read; 0 reads files of any size.
    void setMaxSize(qint64 maxSize) { m_maxSize = maxSize; }
    // 1 after reading to the end; -1 when the file was not read or the read stopped.
    int of_readtel();
    const ReadStats& stats() const { return m_stats; }

  private:
    enum class Check { New, Stored, Failed };
    Check check(const QList<Value>& call, QHash<QString, int>& unsaved);
    QHash<QString, int> unsavedHistory() const;
    void appendCall(const QList<Value>& call);
    bool isUnfinishedLastLine(const QByteArray& line, bool atEnd, const QString& path) const;

    SheetState& m_state;
    HotelDb& m_db;
    Notice& m_notice;
    qint64 m_maxSize = DefaultMaxSize;
    ReadStats m_stats;
    bool m_openFailed = false;
};
