#pragma once

#include <QString>

class Connection;

// The cycle run unattended: started at launch, notices on standard error, one progress
// line per read on standard output, stopped by SIGINT or SIGTERM after the tick in progress.
class Service
{
  public:
    // FileMissing: also a path that names a folder, a FIFO or a device. SettingRefused: a
    // setting of tavro.ini the service cannot run with (the notice names it). PostingFailed:
    // --once --post left calls awaiting posting (see the pending report). FileNotRead: the
    // call-record file is over its size limit where it had to be read whole.
    enum Exit {
        Ran = 0,
        DatabaseFailure = 1,
        SettingRefused = 1,
        FileNotRead = 1,
        FileMissing = 2,
        PostingFailed = 3
    };

    struct Options {
        bool once = false; // one read cycle at once, then exit
        bool post = false; // post the real-time calls after every read
    };

    explicit Service(Connection& connection) : m_connection(connection) {}
    int run(const Options& options);

  private:
    Connection& m_connection;
};
