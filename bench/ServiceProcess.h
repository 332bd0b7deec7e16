#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

// `hotel-tel service` run as a hotel runs it: a process of its own, in a working
// folder of its own whose tavro.ini names the call-record file. Its progress lines are
// added up as they come.
class ServiceProcess
{
  public:
    // What the progress lines told so far.
    struct Totals {
        int reads = 0;       // reads saved
        int unsaved = 0;     // reads not saved (tried again at a later tick)
        long long added = 0; // new calls the saved reads stored
        int postings = 0;
        long long posted = 0;
        long long waiting = 0;        // calls a posting left waiting
        bool postedSinceRead = false; // a posting line came after the last read line
    };

    // hotel-tel as the build puts it next to this program (build/src/hotel-tel beside
    // build/bench/hotel-tel-bench), unless `given`; empty with the reason when it is not there.
    static QString locate(const QString& given, QString* error);

    ServiceProcess(QString program, QString folder)
        : m_program(std::move(program)), m_folder(std::move(folder))
    {
    }
    ~ServiceProcess();
    ServiceProcess(const ServiceProcess&) = delete;
    ServiceProcess& operator=(const ServiceProcess&) = delete;

    // What the folder's tavro.ini sets besides the call-record file.
    struct Setup {
        bool benchTick = true; // a 1 s tick and no size limit; false: a hotel's defaults
        bool watchFile = true; // TELwatchfile
        bool post = true;      // charging after every read (--post)
    };

    // The folder and its tavro.ini; without a setup, the bench's tick and charging.
    bool prepare(const QString& callFile, QString* error, const Setup& setup);
    bool prepare(const QString& callFile, QString* error) { return prepare(callFile, error, Setup()); }
    // Starts `hotel-tel service [--post] --db url` (with --once: one read, then exit).
    void start(const QString& url, bool once);
    // Takes in what the process wrote, waiting up to `ms` for a line; false once it has ended.
    bool poll(int ms);
    bool waitForStarted(QString* error);
    // Waits for the end of a --once run; false with the reason unless it ended with status 0.
    bool waitForExit(int ms, QString* error);
    // SIGTERM, as systemd stops the service, and the wait for its end.
    bool stop(QString* error);

    const Totals& totals() const { return m_totals; }
    qint64 pid() const { return m_process.processId(); }
    // Resident memory now and at its peak (VmRSS, VmHWM), in MiB; false when unreadable.
    bool memory(double* residentMib, double* peakMib) const;
    // The end of what it wrote to standard error, for a failure's message.
    QString errorTail() const;

  private:
    void take(const QString& line);
    void drain();

    QString m_program;
    QString m_folder;
    Setup m_setup;
    QProcess m_process;
    QByteArray m_errors;
    Totals m_totals;
};
