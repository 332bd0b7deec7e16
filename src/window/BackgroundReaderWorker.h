#pragma once

#include "BackgroundReader.h"
#include "database/Connection.h"

#include <QObject>
#include <memory>

// The reader's side on its own thread: the connection, made there at the first read.
class BackgroundReaderWorker : public QObject
{
    Q_OBJECT
  public:
    BackgroundReaderWorker(QString url, const Connection::Timeouts& timeouts, QString connectionName);
    ~BackgroundReaderWorker() override;

    // Runs on the worker's thread; what the read gives back is sent with readEnded.
    void run(const BackgroundReader::Read& read);
    void close();

  signals:
    void readEnded(BackgroundReader::Shown shown);

  private:
    Connection& connection();

    QString m_url;
    Connection::Timeouts m_timeouts;
    QString m_connectionName;
    std::unique_ptr<Connection> m_connection;
};
