#pragma once

#include <QList>
#include <QString>
#include <random>

class CountingProxy;
class ServiceProcess;

// The round trips the real `hotel-tel service --post` makes to PostgreSQL, counted at a
// relay between the two: a `--once` run with one new call and with 150, a call appended to
// a running service, and its idle tick; each with the link as it is and with a delay added
// each way, for the wall time a hotel's uplink would give. It measures; it fails only when
// the service did not store and charge the calls.
class RoundTripBench
{
  public:
    // `url` is a PostgreSQL superuser's; the bench makes the database hotel_tel_bench_trips.
    RoundTripBench(QString program, QString url, QString workDir, QList<int> delaysMs)
        : m_program(std::move(program)), m_url(std::move(url)), m_workDir(std::move(workDir)),
          m_delaysMs(std::move(delaysMs))
    {
    }
    // The exit code; prints the figures beside their targets.
    int exec();

  private:
    struct Figures {
        long long onceOne = 0, onceMany = 0, perCall = 0;
        double idlePerTick = 0;
        double onceOneMs = 0, onceManyMs = 0, perCallMs = 0;
    };
    bool measure(CountingProxy& proxy, int delayMs, Figures& out, QString* error);
    bool once(CountingProxy& proxy, int calls, long long* trips, double* ms, QString* error);
    bool running(CountingProxy& proxy, Figures& out, QString* error);
    bool writeCalls(const QString& path, int calls, bool append, QString* error);
    QString proxyUrl(const CountingProxy& proxy) const;

    QString m_program;
    QString m_url;
    QString m_workDir;
    QList<int> m_delaysMs;
    QString m_hotelUrl;
    int m_folderNumber = 0;
    long long m_callNumber = 0; // every call has a time of its own, so each one is new
    std::mt19937 m_rng{20261231};
};
