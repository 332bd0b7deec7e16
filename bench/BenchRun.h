#pragma once

#include "CallFile.h"
#include "ResultTable.h"

#include <QList>
#include <QString>
#include <QStringList>

class BenchHotel;
class RawDb;
class Connection;

// A whole bench run: the hotel generated on each engine, grown through the history sizes,
// each figure taken as a median, then one table printed. It measures and reports; it
// fails only when the work it measures did not happen.
class BenchRun
{
  public:
    struct Options {
        QString pgUrl; // empty: SQLite only
        QList<long long> sizes{10000, 100000, 1000000};
        int runs = 7;
        int windowRuns = 5;
        QString workDir;
        QString hotelTel; // empty: the one built next to the bench
        // Lines of the file read in full without a read point (at the first history size
        // that holds them, else the largest).
        long long fullReadLines = 100000;
        // Calls a running service has imported when its memory is read, and the size of
        // the appends that feed it. 11,000 is the first whole append after the first mark:
        // it tells memory held since one large read from memory that grows with the calls.
        QList<long long> serviceCalls{1000, 11000, 100000, 1000000};
        long long serviceAppend = 10000;
        // Calls appended one at a time to a running service at its default settings, and
        // their mean interval; 0 calls: not measured.
        int latencyCalls = 300;
        int latencyIntervalMs = 500;
        // Only the service's first read, at the first history size, each run printed.
        bool firstReadOnly = false;
    };

    explicit BenchRun(Options options) : m_options(std::move(options)) {}
    // The exit code.
    int exec();

    // A database of that name made afresh on the server the URL names, and its URL in *url.
    static bool freshPgDatabase(const QString& serverUrl, const QString& name, QString* url, QString* error);

  private:
    struct Engine {
        QString name;
        QString url;
        QString serviceUrl; // the running service's database of its own
        ResultTable::Column app;
        ResultTable::Column floor;
    };
    bool prepareWorkDir(QString* error);
    bool runEngine(const Engine& engine, QString* error);
    bool measureSize(const Engine& engine, Connection& connection, RawDb& raw, long long size,
                     QString* error);
    bool measureReadPoint(const Engine& engine, Connection& connection, const BenchHotel& hotel,
                          long long size, QString* error);
    bool measureProcessFirstRead(const Engine& engine, Connection& connection, RawDb& raw, BenchHotel& hotel,
                                 long long size, QString* error);
    bool measureStaleAccounts(const Engine& engine, Connection& connection, RawDb& raw, QString* error);
    bool measureRace(const Engine& engine, Connection& connection, QString* error);
    bool measureService(const Engine& engine, QString* error);
    void checkPlans(const Engine& engine, RawDb& raw, long long size);
    static QString sizeText(long long size);

    Options m_options;
    QString m_hotelTel;
    bool m_fullReadDone = false;
    CallFile m_file;
    ResultTable m_table;
    QStringList m_plans;
    QStringList m_planProblems;
};
