/*
 * Builds the file's bytes in memory beside the split fields of each line, then writes them in one
 * go. The random generator starts from the same seed on each call, so its draws repeat from run to
 * run.
 */
#include "CallFile.h"

#include "app/Simulator.h"

#include <QDateTime>
#include <QFile>
#include <random>

bool CallFile::write(const QString& path, const QStringList& extensions, QDate date, int lines)
{
    std::mt19937 rng(1214);
    QByteArray bytes;
    m_calls.clear();
    // One call every 53 s from 08:00: distinct times, so no two lines are one call.
    QDateTime when(date, QTime(8, 0));
    for (;;) {
        const QString line = Simulator::makeLine(rng, extensions, when);
        const QByteArray encoded = line.toUtf8() + "\r\n";
        // Tested before the line is added, so the file stops at or under MaxBytes and no line is
        // cut.
        if (lines > 0 ? m_calls.size() == lines : bytes.size() + encoded.size() > MaxBytes)
            break;
        bytes += encoded;
        m_calls << line.split(QLatin1Char(' '));
        when = when.addSecs(53);
    }
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(bytes) != bytes.size())
        return false;
    out.close();
    m_path = path;
    m_date = date;
    m_bytes = bytes.size();
    return true;
}
