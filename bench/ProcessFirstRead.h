#pragma once

#include "CallFile.h"
#include "EngineFloor.h"

#include <QString>

class BenchHotel;
class RawDb;
class Connection;

// A service's first read as a hotel starts it: `hotel-tel service --once` in a folder of its
// own, without a read point, on a call-record file of 660 lines of which the first half is
// stored; the whole process, from its start to its end. Beside it the same lookups and rows
// through the engine's own API (the floor) and the program's own start-up: the same command
// once more, when it finds nothing new to read.
class ProcessFirstRead
{
  public:
    static constexpr int Lines = 660;

    struct Run {
        double processMs = 0; // the first read, whole process
        double startUpMs = 0; // the same command with nothing new to read
        double floorMs = 0;   // the floor's read and account refresh
    };

    ProcessFirstRead(Connection& connection, RawDb& raw, QString program, QString url, QString workDir);

    // The file, its stored half in the hotel, the service's folder.
    bool prepare(BenchHotel& hotel, QString* error);
    // One run of each; false with the reason when a run did not import exactly the new half.
    bool run(Run& out, QString* error);

  private:
    bool reset(QString* error);
    bool timeService(long long expectedNew, double* ms, QString* error);

    Connection& m_connection;
    RawDb& m_raw;
    QString m_program;
    QString m_url;
    QString m_folder;
    CallFile m_file;
    EngineFloor m_floor{m_raw, m_file}; // its statements prepared once, in prepare()
};
