#pragma once

#include "import/CallRecordReader.h"

#include <QDateTime>
#include <QString>
#include <memory>
#include <random>
#include <vector>

class Connection;
class StreamNotice;
class TelSheet;

// The read cycle on a call-record file that holds the hotel's whole history, as a
// switchboard's file does when nobody clears it: one call appended to a file read before
// (the read starts at the importer's read point), and a full read of a long file without
// a read point. The cycle is the interface's own (TelSheet), in this process.
class ReadPointBench
{
  public:
    struct Cycle {
        double ms = 0; // importCalls, refreshRoomAccounts and postChargeRecord
        ReadStats read;
    };

    ReadPointBench(Connection& connection, QString workDir);
    ~ReadPointBench();
    ReadPointBench(const ReadPointBench&) = delete;
    ReadPointBench& operator=(const ReadPointBench&) = delete;

    // The history file as the call-record file, and its first read, which finds every line
    // stored and leaves the read point at its end. *firstRead is that read.
    bool start(const QString& historyFile, long long lines, Cycle* firstRead, QString* error);
    // A warm-up and then `runs` times: one new call appended, the cycle. The cycles' times.
    bool appendRuns(int runs, std::vector<double>& ms, QString* error);
    // A file of the history's last `lines` - 1 calls and one new call, read without a read
    // point: a warm-up and then `runs` times. The cycles' times.
    bool fullReads(const QString& historyFile, long long lines, int runs, std::vector<double>& ms,
                   QString* error);
    // Takes back what the runs added (calls, ledger rows, read points) and removes the files.
    bool finish(QString* error);

  private:
    bool cycle(TelSheet& sheet, const StreamNotice& notice, Cycle& out, QString* error);
    static bool expect(const Cycle& c, qint64 from, long long lines, long long added, QString* error);
    bool forget(const QString& file, const QDate& day, QString* error);
    bool appendCall(const QString& file, const QDateTime& when, QString* error);

    Connection& m_connection;
    QString m_workDir;
    QString m_longFile;
    QString m_fullFile;
    int m_appended = 0;
    // One sheet reads the long file throughout, as a running service does.
    std::unique_ptr<StreamNotice> m_notice;
    std::unique_ptr<TelSheet> m_sheet;
    std::mt19937 m_rng{20261215};
};
