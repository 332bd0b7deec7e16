#pragma once

#include "CycleSnapshot.h"
#include "ForwardedNotice.h"
#include "database/Connection.h"
#include "host/SheetState.h"

#include <QObject>
#include <memory>

class TelSheet;

// The import cycle and the postings on a connection of their own, run by a thread other
// than the window's: the window only shows what it reports. Every function runs on the
// worker's thread.
class CycleWorker : public QObject
{
    Q_OBJECT
  public:
    CycleWorker(QString url, const Connection::Timeouts& timeouts, QString connectionName);
    ~CycleWorker() override;

    // Connects and builds the sheet with the window's texts; false when the database
    // cannot be reached. With `reportGrids` the grids it retrieved are reported for the
    // window to show, and the end of the open is reported as a command's.
    bool open(const QString& fileName, const QString& readTime, const QString& counter,
              bool reportGrids = false);
    void ue_start();
    void setFileName(const QString& fileName);
    void of_inserttel();
    void repost(const QStringList& ids);
    // Saves the clerk's rows and changes of the mapping as the window's grid holds them.
    void saveMapping(const DataStore::Edits& edits);
    // The window saved the mapping on its own connection: the rows as the table has them now.
    void followMapping(int generation);
    // Stops the timer and lets the connection go; a unit of work never stays open between
    // two calls, so nothing is left to roll back.
    void close();
    bool isOpen() const { return m_sheet != nullptr; }

  signals:
    void textChanged(SheetState::Field field, const QString& text);
    void runningChanged(bool running);
    void fileMissingChanged(bool missing);
    void silenceChanged(bool silent, const QString& text);
    // The server's clock as read once connected (empty when it could not be), and this
    // computer's at that moment.
    void serverTimeRead(const QString& serverTime, qint64 localMSecsSinceEpoch);
    void noticeRaised(const QString& title, const QString& text, const QString& details);
    void resultsReady(std::shared_ptr<const CycleSnapshot> results);
    // A command the window queued has ended, with its result.
    void commandFinished(int result);

  private:
    enum class Occasion { Tick, Read, Posting, MappingSave, Opened };
    void report(Occasion occasion);

    QString m_url;
    Connection::Timeouts m_timeouts;
    QString m_connectionName;
    std::unique_ptr<Connection> m_connection;
    ForwardedNotice m_notice;
    std::unique_ptr<TelSheet> m_sheet;
    int m_reads = 0;
    int m_mappingGeneration = 0;
};
