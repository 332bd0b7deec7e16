#pragma once

#include <QString>
#include <random>

class Connection;

// How long a call takes from the switchboard's line to its committed expense entry, for a
// running `hotel-tel service --post` left at the default settings: the bench appends one
// call per write at a hotel's pace and takes the time each call's charge is reported. The
// service prints its posting line after the posting's commit, so the figure is the time to
// a committed entry, as seen by whoever reads the database next.
class CallLatency
{
  public:
    struct Result {
        int calls = 0;
        double medianMs = 0;
        double p95Ms = 0;
        double maxMs = 0;
    };

    // `connection` is connected to `url`, the service's database, which holds the hotel.
    CallLatency(Connection& connection, QString program, QString url, QString workDir);

    // `calls` calls, one every `meanIntervalMs` on average (spread evenly from half to one
    // and a half of it, so that the appends do not keep step with the service's tick).
    // watchFile false: the service only looks at the file every TELreftime seconds. False
    // with the reason when the service stopped, fell behind for a minute, or did not store
    // and charge each call exactly once.
    bool measure(bool watchFile, int calls, int meanIntervalMs, Result& out, QString* error);

  private:
    bool appendCall(QString* error);
    bool count(const QString& sql, long long* out, QString* error);

    Connection& m_connection;
    QString m_program;
    QString m_url;
    QString m_folder;
    QString m_file;
    long long m_callNumber = 0; // across runs: every call has a time of its own
    std::mt19937 m_rng{20261215};
};
