#pragma once

#include "records/Value.h"

#include <QHash>
#include <QList>
#include <QPair>
#include <QString>

class Connection;

// Several importers on one call-record file and one database at once: real `hotel-tel
// service --once --post` processes, each in a folder of its own, started together on a
// file of new calls. Each run is checked: every call stored once in h_frt_tel and charged
// once in mecount, whoever read or posted it.
class ImporterRace
{
  public:
    static constexpr int Importers = 3;
    static constexpr int Calls = 1000;

    ImporterRace(Connection& connection, QString program, QString url, QString workDir);

    // The call-record file and the importers' folders.
    bool prepare(QString* error);
    // One race from a database without the file's calls: the wall time from the first start
    // to the last end, in ms; false with the reason when a call was lost, stored twice or
    // charged other than once, or an importer failed.
    bool run(double* wallMs, QString* error);
    // Takes back the race's calls, ledger rows, charges and read point.
    bool reset(QString* error);
    // Who read and who charged what in the last run.
    QString lastRunText() const { return m_lastRun; }

  private:
    bool check(long long added, long long posted, QString* error);
    bool count(const QString& sql, const QList<Value>& binds, long long* out, QString* error);
    bool checkCharges(QString* error);

    Connection& m_connection;
    QString m_program;
    QString m_url;
    QString m_workDir;
    QString m_file;
    // Per room: the calls and their total in cents, as the file has them.
    QHash<QString, QPair<long long, long long>> m_expected;
    QString m_lastRun;
};
