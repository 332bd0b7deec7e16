#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <functional>
#include <random>

// A stand-in for the hotel switchboard: writes call records to the call-record file as a
// switchboard does, one complete line at a time, so the interface can be tried and shown
// without a telephone system. Every random choice comes from one seeded std::mt19937, so
// a seed always gives the same calls.
class Simulator
{
  public:
    struct Options {
        QString file;
        double ratePerSecond = 1; // calls per second; 0.5 is one call every two seconds
        int count = 0;            // calls to write; 0 writes until told to stop
        quint32 seed = 1;
        QStringList extensions; // empty: defaultExtensions()
    };

    // Floors 1..5 with rooms 01..10 each, the extension being "8" and the room number:
    // "8101".."8110", ..., "8501".."8510".
    static QStringList defaultExtensions();
    // The TELFILENAME of ./tavro.ini, else "hoteltxt.txt": the file the interface watches.
    static QString defaultFile();

    // One call record without its line end: thirteen blank-separated fields, the call
    // starting at `when`, priced per started minute.
    static QString makeLine(std::mt19937& rng, const QStringList& extensions, const QDateTime& when);
    // Appends the line and CR LF in one write, then closes the file, so that its last-write
    // time moves with every call as the interface expects.
    static bool appendLine(const QString& file, const QString& line, QString* error);

    // Writes calls at the options' rate, each stamped with the current time, until `count`
    // calls are written or keepGoing() returns false; onWritten sees every line written.
    // Returns the number of calls written, or -1 with the reason in *error when the options
    // are unusable or the file cannot be written.
    static int run(const Options& options, const std::function<bool()>& keepGoing,
                   const std::function<void(const QString&)>& onWritten = {}, QString* error = nullptr);
    // `hotel-tel simulate`: prints every call, stops on SIGINT or SIGTERM; the exit code.
    static int runCommand(const Options& options);
};
