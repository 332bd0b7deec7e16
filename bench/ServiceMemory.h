#pragma once

#include <QList>
#include <QString>
#include <functional>
#include <random>

class Connection;

// The resident memory of a running `hotel-tel service --post` as its imported calls add
// up: the switchboard's file grows in large appends, the service reads and charges each at
// its next tick, and at each mark the process's VmRSS is read from /proc. The service has
// a database of its own, so the other figures keep their history sizes.
class ServiceMemory
{
  public:
    struct Mark {
        long long calls = 0;
        double residentMib = 0; // VmRSS once the mark's calls are read and charged
        double peakMib = 0;     // VmHWM at that point
    };

    // `connection` is connected to `url`, the service's database, which holds the hotel.
    ServiceMemory(Connection& connection, QString program, QString url, QString workDir);

    // Feeds calls in appends of `append` lines up to each of `marks` (ascending); false with
    // the reason when the service stopped, fell silent or did not store and charge each call.
    // onMark hears of each mark as it is reached.
    bool measure(const QList<long long>& marks, long long append, QList<Mark>& out,
                 const std::function<void(const Mark&)>& onMark, QString* error);

  private:
    bool appendCalls(long long count, QString* error);
    bool check(long long calls, QString* error);

    Connection& m_connection;
    QString m_program;
    QString m_url;
    QString m_folder;
    QString m_file;
    long long m_written = 0;
    long long m_storedBefore = 0;
    long long m_chargedBefore = 0;
    std::mt19937 m_rng{20261220};
};
