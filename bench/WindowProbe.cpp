/*
 * Measures opening the main window by running this same program again as a child and parsing the
 * one line it prints. measure() starts the children one after another and condenses their figures;
 * runChild() is what each child executes, and its printf format and the parent's regular
 * expression must change together.
 */
#include "WindowProbe.h"

#include "Timing.h"
#include "app/StreamNotice.h"
#include "database/Connection.h"
#include "window/MainFrame.h"
#include "window/TelephoneWindow.h"

#include <QApplication>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <cstdio>

// From a line such as "VmHWM:  204800 kB" the label's six characters are cut and the first field,
// 204800, is returned; -1 means the value could not be read.
long WindowProbe::peakResidentKb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    return -1;
}

int WindowProbe::runChild(const QString& url)
{
    Connection connection(QStringLiteral("bench_window"));
    if (!connection.connect(url)) {
        std::fprintf(stderr, "window-open: %s\n", connection.errorText().toUtf8().constData());
        return 1;
    }
    StreamNotice notice;
    const auto start = Timing::Clock::now();
    MainFrame frame(connection, notice);
    frame.show();
    // Showing only queues the paint; handling the events here brings it inside the measured time.
    QApplication::processEvents();
    const double ms = Timing::msSince(start);
    const long rows = frame.sheet()->sheet().state().callHistory.rowCount();
    std::printf("open_ms=%.3f peak_kb=%ld grid_rows=%ld notices=%d\n", ms, peakResidentKb(), rows,
                notice.count());
    // A notice raised while opening gives status 2, which the parent treats as a failed run.
    return notice.count() == 0 ? 0 : 2;
}

bool WindowProbe::measure(const QString& url, int runs, Result& out, QString* error)
{
    std::vector<double> times;
    out = {};
    for (int i = 0; i < runs; ++i) {
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        child.setProcessEnvironment(env);
        // Qt's start-up remarks on the offscreen platform are noise; they are shown when
        // the child fails.
        child.setProcessChannelMode(QProcess::SeparateChannels);
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("window-open"), url});
        if (!child.waitForFinished(120000) || child.exitStatus() != QProcess::NormalExit ||
            child.exitCode() != 0) {
            *error = QStringLiteral("window-open failed (exit %1): %2")
                         .arg(child.exitCode())
                         .arg(QString::fromUtf8(child.readAllStandardError()));
            return false;
        }
        const QString line = QString::fromUtf8(child.readAllStandardOutput());
        // The pattern admits no minus sign, so a child that could not read its peak and printed -1
        // is reported as having no figures.
        const QRegularExpressionMatch m =
            QRegularExpression(QStringLiteral("open_ms=([0-9.]+) peak_kb=([0-9]+) grid_rows=([0-9]+)"))
                .match(line);
        if (!m.hasMatch()) {
            *error = QStringLiteral("window-open printed no figures: ") + line;
            return false;
        }
        times.push_back(m.captured(1).toDouble());
        // The largest peak is kept, converted from kB: 204800 becomes 200.
        out.peakMb = std::max(out.peakMb, m.captured(2).toDouble() / 1024.0);
        out.gridRows = m.captured(3).toLong();
    }
    out.openMs = Timing::median(times);
    return true;
}
