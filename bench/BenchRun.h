#pragma once

#include "CallFile.h"
#include "ResultTable.h"

#include <QList>
#include <QString>
#include <QStringList>

class RawDb;
class Sqlca;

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
    };

    explicit BenchRun(Options options) : m_options(std::move(options)) {}
    // The exit code.
    int exec();

  private:
    struct Engine {
        QString name;
        QString url;
        ResultTable::Column app;
        ResultTable::Column floor;
    };
    bool prepareWorkDir(QString* error);
    bool pgDatabase(QString* url, QString* error);
    bool runEngine(const Engine& engine, QString* error);
    bool measureSize(const Engine& engine, Sqlca& sqlca, RawDb& raw, long long size, QString* error);
    bool measureStaleAccounts(const Engine& engine, Sqlca& sqlca, RawDb& raw, QString* error);
    void checkPlans(const Engine& engine, RawDb& raw, long long size);
    static QString sizeText(long long size);

    Options m_options;
    CallFile m_file;
    ResultTable m_table;
    QStringList m_plans;
    QStringList m_planProblems;
};
