/*
 * Runs the service as a child process and follows it through what it prints. prepare() writes the
 * settings file, start() launches the program in that folder, and poll() or waitForExit() must
 * then be called for output to be taken in. Both go through drain(), which hands each whole line
 * of standard output to take() for the totals and keeps the end of standard error for failure
 * messages.
 */
#include "ServiceProcess.h"

#include "host/Settings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace
{
// Enough of standard error to say why a run failed.
constexpr qsizetype KeptErrorBytes = 4096;

// Finds the line that starts with key and turns its kB into MiB: "VmRSS: 204800 kB" gives 200. The
// result is -1 when no line has the key, which memory() reports as unreadable.
double statusMib(const QByteArray& status, const QByteArray& key)
{
    for (const QByteArray& line : status.split('\n'))
        if (line.startsWith(key))
            return line.mid(key.size()).trimmed().split(' ').value(0).toDouble() / 1024.0;
    return -1;
}
} // namespace

// The path returned is absolute and free of links, since start() runs the program from another
// working folder. A relative `given` is taken from the current folder.
QString ServiceProcess::locate(const QString& given, QString* error)
{
    const QString path = given.isEmpty() ? QDir(QCoreApplication::applicationDirPath())
                                               .absoluteFilePath(QStringLiteral("../src/hotel-tel"))
                                         : QFileInfo(given).absoluteFilePath();
    const QFileInfo info(path);
    if (info.isFile() && info.isExecutable())
        return info.canonicalFilePath();
    *error = QStringLiteral("hotel-tel is not at %1: build it in the same tree (cmake --build BUILD --target "
                            "hotel-tel; scripts/bench.sh does) or name it with --hotel-tel")
                 .arg(QDir::cleanPath(path));
    return {};
}

// Kills a service that was not stopped, so that no failed run leaves one behind, and waits up to
// 10 s for it to be gone.
ServiceProcess::~ServiceProcess()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(10000);
    }
}

bool ServiceProcess::prepare(const QString& callFile, QString* error, const Setup& setup)
{
    m_setup = setup;
    QDir dir(m_folder);
    const QString ini = dir.absoluteFilePath(QStringLiteral("tavro.ini"));
    // An earlier run's file goes first: settings that this setup leaves out must fall back to the
    // service's defaults, not to old values.
    QFile::remove(ini);
    // The && chain stops at the first write that fails. The 1 s tick and the size limit of 0 are
    // written only for benchTick, and WatchFile only to turn it off.
    const bool ok = dir.mkpath(QStringLiteral(".")) && Settings::CallFile.writeTo(ini, callFile) &&
                    Settings::AutoPost.writeTo(ini, setup.post) &&
                    Settings::ReadTime.writeTo(ini, Settings::ReadTime.defaultValue()) &&
                    (!setup.benchTick ||
                     (Settings::RefreshSeconds.writeTo(ini, 1) && Settings::MaxFileSize.writeTo(ini, 0))) &&
                    (setup.watchFile || Settings::WatchFile.writeTo(ini, false));
    if (!ok) {
        *error = QStringLiteral("cannot write %1").arg(ini);
        return false;
    }
    return true;
}

void ServiceProcess::start(const QString& url, bool once)
{
    // Totals and errors belong to one run, so a second start() counts from zero.
    m_totals = {};
    m_errors.clear();
    m_process.setWorkingDirectory(m_folder);
    // Kept apart because standard output is parsed line by line, while standard error is only
    // quoted.
    m_process.setProcessChannelMode(QProcess::SeparateChannels);
    QStringList args{QStringLiteral("service"), QStringLiteral("--db"), url};
    if (m_setup.post)
        args << QStringLiteral("--post");
    if (once)
        args << QStringLiteral("--once");
    m_process.start(m_program, args);
}

bool ServiceProcess::waitForStarted(QString* error)
{
    if (m_process.waitForStarted(30000))
        return true;
    *error = QStringLiteral("%1 did not start: %2").arg(m_program, m_process.errorString());
    return false;
}

void ServiceProcess::drain()
{
    m_errors += m_process.readAllStandardError();
    if (m_errors.size() > KeptErrorBytes)
        m_errors = m_errors.right(KeptErrorBytes);
    // Only whole lines are taken; the start of an unfinished line stays in the process's buffer
    // until its end arrives.
    while (m_process.canReadLine())
        take(QString::fromUtf8(m_process.readLine()).trimmed());
}

// Does not wait when a line is already there. The output is drained before the state is returned,
// so the totals include what had arrived even when the answer is false.
bool ServiceProcess::poll(int ms)
{
    if (!m_process.canReadLine() && m_process.state() == QProcess::Running)
        m_process.waitForReadyRead(ms);
    drain();
    return m_process.state() == QProcess::Running;
}

// The service's own lines, as Service prints them.
void ServiceProcess::take(const QString& line)
{
    // For "read F from byte 120: 3 lines, 3 calls, 2 new, 1 already stored; ..." the captures are
    // 2 and the text after the semicolon.
    static const QRegularExpression read(
        QStringLiteral("^read .* from byte \\d+: \\d+ lines?, \\d+ calls?, (\\d+) new, \\d+ already stored; "
                       "(.*)$"));
    static const QRegularExpression posting(
        QStringLiteral("^posting: posted (\\d+), not charged \\d+(?: \\([^)]*\\))?, waiting (\\d+)"));
    if (const QRegularExpressionMatch m = read.match(line); m.hasMatch()) {
        // Any read, saved or not, makes the earlier posting out of date until the next posting
        // line.
        m_totals.postedSinceRead = false;
        if (!m.captured(2).startsWith(QLatin1String("history NOT saved"))) {
            ++m_totals.reads;
            m_totals.added += m.captured(1).toLongLong();
        } else {
            // The new calls of an unsaved read are left out of added: the later read that saves
            // them counts them, and adding both would count them twice.
            ++m_totals.unsaved;
        }
    } else if (const QRegularExpressionMatch p = posting.match(line); p.hasMatch()) {
        ++m_totals.postings;
        m_totals.posted += p.captured(1).toLongLong();
        m_totals.waiting += p.captured(2).toLongLong();
        m_totals.postedSinceRead = true;
    }
}

bool ServiceProcess::waitForExit(int ms, QString* error)
{
    // An end already seen by poll() is not waited for again.
    const bool ended = m_process.state() == QProcess::NotRunning || m_process.waitForFinished(ms);
    // Done after the wait, so that the last lines reach the totals and the error text quoted
    // below.
    drain();
    if (ended && m_process.exitStatus() == QProcess::NormalExit && m_process.exitCode() == 0)
        return true;
    const QString how = m_process.error() == QProcess::FailedToStart
                            ? QStringLiteral("did not start (%1)").arg(m_process.errorString())
                        : !ended ? QStringLiteral("did not end in %1 s").arg(ms / 1000)
                        : m_process.exitStatus() == QProcess::CrashExit
                            ? QStringLiteral("crashed")
                            : QStringLiteral("ended with status %1").arg(m_process.exitCode());
    *error = QStringLiteral("hotel-tel service in %1 %2: %3").arg(m_folder, how, errorTail());
    return false;
}

// The service must end within 60 s and with status 0; otherwise the reason is in *error.
bool ServiceProcess::stop(QString* error)
{
    m_process.terminate();
    return waitForExit(60000, error);
}

bool ServiceProcess::memory(double* residentMib, double* peakMib) const
{
    QFile status(QStringLiteral("/proc/%1/status").arg(m_process.processId()));
    if (!status.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = status.readAll();
    *residentMib = statusMib(text, "VmRSS:");
    *peakMib = statusMib(text, "VmHWM:");
    // Rejects the -1 of a missing line, and the 0 of one whose number cannot be read.
    return *residentMib > 0 && *peakMib > 0;
}

QString ServiceProcess::errorTail() const
{
    const QString text = QString::fromUtf8(m_errors).trimmed();
    return text.isEmpty() ? QStringLiteral("(nothing on standard error)") : text;
}
