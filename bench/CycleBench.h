#pragma once

#include <QString>

class CallFile;
class RawDb;
class Connection;

// One read cycle and the grid posting through the interface itself (TelSheet on the
// interface's Connection), each run on a fresh sheet over a database reset to the same state.
class CycleBench
{
  public:
    struct Run {
        double readMs = 0;    // importCalls
        double mappingMs = 0; // refreshRoomAccounts
        double writeMs = 0;   // postChargeRecord
        double postMs = 0;    // of_inserttel
        int added = 0;
        int skipped = 0;
        int posted = 0;
    };

    CycleBench(Connection& connection, const CallFile& file) : m_connection(connection), m_file(file) {}

    // Takes back what the previous run added: the new half of the file's calls, their
    // posting ledger rows, their expense entries and the file's read point. With staleAccounts, every mapping
    // row also loses its account, so the next refresh writes all 1,000 rows.
    bool reset(bool staleAccounts, QString* error);
    // One cycle and the posting of its new calls; false with the reason when the run did
    // not import and charge exactly the file's new half.
    bool run(Run& out, QString* error);
    // The idle tick: checkFileChanged on an unchanged file, the median of `batches` batches, in
    // µs; *statements tells what the ticks sent the database (see StatementWatch).
    double idleTickMicros(int batches, int perBatch, RawDb& observer, int* statements, QString* error);

  private:
    Connection& m_connection;
    const CallFile& m_file;
};
