#pragma once

#include "CallRecordReader.h"
#include "ResumePoint.h"

#include <QFileSystemWatcher>
#include <QObject>
#include <QTimer>

class HotelDb;
class Notice;
class SheetState;
class UnitOfWork;

// What the sheet does after the cycle imported the calls, in order, each to its end.
class CycleEvents
{
  public:
    virtual ~CycleEvents() = default;
    virtual void refreshRoomAccounts() = 0;
    virtual void postChargeRecord() = 0;
    // After the three events: room for the host's own work (posting, progress).
    virtual void afterRead() {}
    // A tick that read nothing: the guests' stays are still looked at, as a checkout is
    // known only from when it is seen.
    virtual void tickWithoutRead() {}
};

// The cycle's switch, its timer and its change detection. The status picture's visibility
// is the cycle's on/off state.
class ImportCycle : public QObject
{
    Q_OBJECT
  public:
    ImportCycle(SheetState& state, HotelDb& db, Notice& notice, CycleEvents& events);

    void startOrStop();
    // Stops the timer and the watch and hides the status picture, as startOrStop does when the
    // cycle runs.
    void stop();
    // The tick of importTimer.
    void timer();
    int checkFileChanged();
    void importCalls();
    int readCallFile() { return m_reader.readCallFile(); }

    bool isRunning() const;
    // The call-record file was missing at the last look while the cycle ran.
    bool isFileMissing() const { return m_fileMissing; }
    // The file whose last-write time Field::RecordedFileTime holds; another name in Field::FileName is a
    // newly chosen file, which the next tick reads whatever its time.
    void setRecordedFile(const QString& path) { m_recordedFile = path; }
    const ReadStats& lastRead() const { return m_lastRead; }
    // 1 saved, 0 nothing read (file missing, another importer busy), -1 not saved.
    int lastSaveResult() const { return m_lastSave; }
    // Why the last read was not saved.
    QString lastError() const { return m_lastError; }
    // Takes on the outcome of a read another connection ran, to show it.
    void showRead(const ReadStats& read, int saveResult, const QString& error)
    {
        m_lastRead = read;
        m_lastSave = saveResult;
        m_lastError = error;
    }
    // The file missing or back, as another connection's cycle found it; told there.
    void showFileMissing(bool missing)
    {
        if (missing == m_fileMissing)
            return;
        m_fileMissing = missing;
        emit fileMissingChanged(missing);
    }
    QTimer importTimer;

    // The call-record file is missing, or the path names a folder, a FIFO, a device.
    static QString missingFileText(const QString& path);
    static QString refreshSecondsRefusedText(const QString& stored);
    // The tables, columns and indexes the import needs and the database lacks, as a
    // message; empty when ready.
    QString databaseNotReadyText();
    QString missingIndexesText();
    // The read point's owner: this machine and the file's absolute path.
    static QString importerKey(const QString& path);

  signals:
    // The file went missing or came back while the cycle ran.
    void fileMissingChanged(bool missing);

  private:
    void watchFile();
    void unwatchFile();
    void fileNoticed();
    void readNoticedChange();
    bool fileExists() const;
    void followFileSwitch();
    void recordFileTime();
    void setFileMissing(bool missing);
    bool readLocked();
    bool nothingNewSinceSavedRead() const;
    void rememberSavedRead(const std::optional<ResumePoint::FileLook>& lookAfterRead);
    bool saveHistory(UnitOfWork& unit, long realTimeRows, long historyRows);
    bool saveCallByCall(const QList<long>& rows, long realTimeRows, DateTimeV& unitTime);
    bool saveEndPoint(DateTimeV& unitTime);
    void setAsideCall(long historyRow, long realTimeRows);
    void tellSetAside(const QStringList& lines);
    bool recordPending(const QList<long>& rows, DateTimeV& unitTime);
    // The server's time for the whole unit of work, read at its first use.
    DateTimeV timeOfUnit(DateTimeV& unitTime);
    void discardRead(long realTimeRows, long historyRows);
    void keepRecentRows();
    void showDroppedLines(const QList<DroppedLine>& dropped);

    SheetState& m_state;
    HotelDb& m_db;
    Notice& m_notice;
    CycleEvents& m_events;
    CallRecordReader m_reader;
    ReadStats m_lastRead;
    int m_lastSave = 0;
    QString m_lastError;
    // What a read needs of the settings and the file name, taken once per read rather than
    // once per unit of work.
    struct ReadSettings {
        QString importer;
        int importWaitMs = 0;
        int realTimeRows = 0;
        int historyRows = 0;
    };
    ReadSettings m_read;
    // This importer's last read that it saved, on this connection, having read the file to
    // its end: the file as it looked when the read ended and the point saved. While the
    // file looks the same, everything in it is stored and a read would find nothing.
    struct SavedRead {
        int connection = -1;
        QString importer;
        ResumePoint::FileLook file;
        ReadPoint point;
    };
    std::optional<SavedRead> m_savedRead;
    // The database's clock as the read's unit of work took the import lock.
    DateTimeV m_unitTime;
    // Set while a tick runs: a message box's nested event loop must not start a second
    // cycle on top of the first. A held-back tick loses nothing, the next one sees the change.
    bool m_busy = false;
    // What this read could not finish is read at the next tick, without waiting for the
    // switchboard's next call.
    bool m_catchUp = false;
    bool m_notReadyShown = false;
    // The connection (Connection::connectionNumber) found to have every table, column and
    // index the import needs.
    int m_readyOnConnection = -1;
    QString m_recordedFile;
    // Told once when the file goes, not on every tick until it is back.
    bool m_fileMissing = false;
    // The file system's word that the file changed: the cycle looks at once instead of at
    // the next tick. A burst of writes is looked at once, when it has settled.
    QFileSystemWatcher m_watcher;
    QTimer m_settled;
};
