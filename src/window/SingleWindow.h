#pragma once

#include <QLockFile>
#include <QObject>
#include <QString>

class QLocalServer;

// One window per working folder: the folder holds the settings and names the call file,
// and two windows on it would both import and both write the settings. The first start
// holds a lock file in the folder and listens for later starts on a local socket named
// after the folder; a later start asks it to come to the front. A service holds no such
// lock: beside a window it is kept safe by the import lock.
class SingleWindow : public QObject
{
    Q_OBJECT
  public:
    explicit SingleWindow(const QString& folder, QObject* parent = nullptr);
    ~SingleWindow() override;

    // True when this process holds the folder from now on.
    bool claim();
    // Asks the holder to bring its window to the front; false when it could not be reached.
    bool askHolderToRaise();
    // "进程 1234，主机 desk1", as the lock file names the holder; empty when it names none.
    QString holder() const;
    QString folder() const { return m_folder; }

    static QString lockFileName();
    // The local socket's name for a folder: the same for every spelling of its path.
    static QString serverName(const QString& folder);

  signals:
    void raiseRequested();

  private:
    void answer();

    QString m_folder;
    QLockFile m_lock;
    QLocalServer* m_server = nullptr;
};
