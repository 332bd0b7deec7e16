#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <random>

class CallFile;
class QFile;
class RawDb;
class Connection;

// The hotel the benchmark runs on: 1,000 rooms with an extension each, 100,000 guest
// accounts of which about 2% are open (each room has one), the telephone expense item, the stored half of the
// call-record file, and a call history that grows to each size measured. Rows go in
// through the engine's own bulk path; the schema is the interface's own.
class BenchHotel
{
  public:
    static constexpr int Rooms = 1000;
    static constexpr int Accounts = 100000;
    // Every mapping row's account time: before every call, so that every call is charged.
    static QString accountTime() { return QStringLiteral("2026-12-01 12:00:00"); }

    BenchHotel(Connection& connection, RawDb& raw, const CallFile& file)
        : m_connection(connection), m_raw(raw), m_file(file)
    {
    }

    // Floors 1-20 with rooms 01-50: "101" .. "2050"; the extension is "8" and the room.
    static QStringList roomNumbers();
    static QStringList extensions();

    // The schema and every table but the history; false with the reason in *error.
    bool create(QString* error);
    // Stores the first half of another call-record file's calls, as create does the main one's.
    bool storeFirstHalf(const CallFile& file, QString* error);
    // Where growHistory keeps the history's calls as switchboard lines, oldest first: the
    // call-record file of a hotel that never cleared it. Empty: not kept.
    void setHistoryFile(const QString& path) { m_historyFile = path; }
    QString historyFile() const { return m_historyFile; }
    // Adds older calls until the history (besides the file's stored half) has `rows` calls.
    bool growHistory(long long rows, QString* error);
    long long historyRows() const { return m_history; }

  private:
    bool load(const QByteArray& table, const QList<QByteArray>& columns, long long rows,
              const std::function<void(long long, std::vector<QByteArray>&)>& fill, QString* error);
    bool settle(QString* error);
    bool prependToHistoryFile(QFile& older, QString* error);

    Connection& m_connection;
    RawDb& m_raw;
    const CallFile& m_file;
    QString m_historyFile;
    long long m_history = 0;
    std::mt19937 m_rng{20261214};
};
