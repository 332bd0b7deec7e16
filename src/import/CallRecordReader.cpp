#include "CallRecordReader.h"

#include "CallLine.h"
#include "LineReader.h"
#include "ResumePoint.h"
#include "database/Sqlca.h"
#include "host/Notice.h"
#include "host/SheetState.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

namespace
{
// A line the switchboard is still writing has no line end yet; it is left for the next
// read unless the file has been quiet for this long.
constexpr qint64 UnfinishedLineQuietMs = 2000;
// Lines checked against the history in one go: few round trips, and a full read of a long
// file never holds more than this many calls that may turn out to be stored. PostgreSQL
// takes them in one statement, SQLite in two; a unit of work that may add 1,000 new calls
// adds at most this many more.
constexpr qsizetype LinesPerCheck = 1024;
} // namespace

int CallRecordReader::openFailed(const QFile& file, const QString& path)
{
    // Told once until the file opens again; every tick tries again meanwhile.
    if (!m_openFailed)
        m_notice.show(
            warningTitle(),
            QStringLiteral("无法打开电话接口文件 %1：%2。请检查文件权限。").arg(path, file.errorString()));
    m_openFailed = true;
    m_stats.retry = true;
    return -1;
}

// A file truncated, rotated, replaced or edited before the point is read from its first line.
qint64 CallRecordReader::startOf(QFile& file) const
{
    return m_resume && ResumePoint::stillHolds(file, *m_resume) ? m_resume->readTo : 0;
}

int CallRecordReader::of_readtel()
{
    m_stats = {};
    m_end.reset();
    m_lineOfCall.clear();
    m_linesBeforeStart = -1;
    const QString path = m_state.text(SheetState::Field::sle_filename);
    QFile file(path);
    const qint64 length = file.size();
    if (!file.open(QIODevice::ReadOnly))
        return openFailed(file, path);
    m_openFailed = false;
    if (m_maxSize > 0 && length >= m_maxSize) {
        file.close();
        m_notice.show(
            warningTitle(),
            QStringLiteral("电话接口文件 %1 有 %2 字节，达到上限 %3 字节，未读取。"
                           "请清理该文件，或在 tavro.ini 的 [%4] 中把 %5 调大（0 表示不限）。")
                .arg(path)
                .arg(length)
                .arg(m_maxSize)
                .arg(QLatin1String(Settings::MaxFileSize.section), Settings::MaxFileSize.keyName()));
        return -1;
    }
    m_stats.from = startOf(file);
    if (!file.seek(m_stats.from))
        return openFailed(file, path);
    qint64 position = m_stats.from;
    QSet<QString> seen = unsavedHistory();
    QList<Line> pending;
    LineReader lines(file);
    QByteArrayView raw;
    while (lines.next(raw)) {
        if (isUnfinishedLastLine(raw, lines.atEnd(), path)) {
            m_stats.heldBack = true;
            break;
        }
        ++m_stats.lines;
        position += raw.size();
        QByteArrayView bytes = raw;
        while (bytes.endsWith('\n') || bytes.endsWith('\r'))
            bytes.chop(1);
        if (bytes.size() > CallLine::MaxLineBytes)
            continue;
        QString text = CallLine::decode(bytes);
        QList<Value> call;
        if (!CallLine::splitViewing(text, call))
            continue;
        ++m_stats.calls;
        pending.append({m_stats.lines, std::move(text), std::move(call)});
        if (pending.size() >= LinesPerCheck) {
            if (!checkAndAppend(pending, seen))
                return -1;
            if (m_maxNewCalls > 0 && m_stats.added >= m_maxNewCalls) {
                m_stats.more = !lines.atEnd();
                break;
            }
        }
    }
    if (!checkAndAppend(pending, seen))
        return -1;
    m_end = ResumePoint::at(file, position);
    file.close();
    return 1;
}

// Checks the lines against the history and appends the new ones in file order. A failed
// check stops the read: taking the calls for new could store and charge them twice. A line
// equal to one stored or appended before is the same call sent again (a switchboard or
// capture link resending after a reconnect): it counts once, within a read as across reads.
bool CallRecordReader::checkAndAppend(QList<Line>& lines, QSet<QString>& seen)
{
    if (lines.isEmpty())
        return true;
    if (!keepAmounts(lines))
        return false;
    QList<QList<Value>> calls;
    calls.reserve(lines.size());
    for (const Line& l : lines)
        calls << l.call;
    QList<bool> stored;
    if (m_db.findStoredCalls(calls, stored) == Sqlca::Error) {
        m_stats.retry = true;
        // A lost connection is reported once by the sheet; a failing check once until a
        // check succeeds again, though the read is tried again at every tick.
        if (!m_db.sqlca().isConnectionLost() && !m_checkFailed)
            m_notice.show(
                warningTitle(),
                QStringLiteral("查询通话历史失败，本次读取已在第 %1 行停止，下次读取将重新检查整个文件：%2")
                    .arg(lines.first().number)
                    .arg(m_db.lastError()));
        m_checkFailed = true;
        return false;
    }
    m_checkFailed = false;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (stored[i]) {
            ++m_stats.skipped;
            continue;
        }
        const QString key = CallLine::key(lines[i].call);
        if (seen.contains(key)) {
            ++m_stats.skipped;
            continue;
        }
        seen.insert(key);
        appendCall(CallLine::owned(lines[i].call), lines[i].number);
    }
    lines.clear();
    return true;
}

// Each call's amounts as the database will keep them, before the duplicate check compares
// them with what it stored. A call it cannot keep is set aside, named by its line.
bool CallRecordReader::keepAmounts(QList<Line>& lines)
{
    for (qsizetype i = 0; i < lines.size();) {
        QString refusal;
        if (m_db.keepAmounts(lines[i].call, refusal) != Sqlca::Ok) {
            m_stats.retry = true;
            if (!m_db.sqlca().isConnectionLost() && !m_checkFailed)
                m_notice.show(
                    warningTitle(),
                    QStringLiteral("无法读取通话历史金额列的类型，本次读取已停止：%1").arg(m_db.lastError()));
            m_checkFailed = true;
            return false;
        }
        if (refusal.isEmpty()) {
            ++i;
            continue;
        }
        m_stats.setAside << QStringLiteral("第 %1 行：%2").arg(lineInFile(lines[i].number)).arg(refusal);
        lines.removeAt(i);
    }
    return true;
}

int CallRecordReader::lineOfCall(const QString& tag)
{
    const int line = m_lineOfCall.value(tag);
    return line > 0 ? lineInFile(line) : 0;
}

// A read that started at its read point counts its lines from there.
int CallRecordReader::lineInFile(int lineInRead)
{
    if (m_stats.from == 0)
        return lineInRead;
    if (m_linesBeforeStart < 0) {
        m_linesBeforeStart = 0;
        QFile file(m_state.text(SheetState::Field::sle_filename));
        if (file.open(QIODevice::ReadOnly)) {
            LineReader reader(file);
            QByteArrayView line;
            for (qint64 at = 0; at < m_stats.from && reader.next(line); at += line.size())
                ++m_linesBeforeStart;
        }
    }
    return m_linesBeforeStart + lineInRead;
}

// Calls appended by an earlier read that is not saved yet (of_readtel called on its own)
// are not in the table, but they are in the grids: they count as stored.
QSet<QString> CallRecordReader::unsavedHistory() const
{
    QSet<QString> keys;
    const DataStore& history = m_state.dw_tel_history;
    for (long row = 1; row <= history.rowCount(); ++row) {
        if (!history.isNewRow(row))
            continue;
        QList<Value> call;
        for (int c = 0; c < CallLine::Pieces; ++c)
            call << history.getItem(row, c);
        keys.insert(CallLine::key(call));
    }
    return keys;
}

bool CallRecordReader::isUnfinishedLastLine(QByteArrayView line, bool atEnd, const QString& path) const
{
    if (!atEnd || line.endsWith('\n') || line.endsWith('\r'))
        return false;
    const QDateTime modified = QFileInfo(path).lastModified();
    return modified.msecsTo(QDateTime::currentDateTime()) < UnfinishedLineQuietMs;
}

// Both rows carry one identity: the history save records the call as awaiting posting
// under it, and the posting of the real-time row marks it posted.
void CallRecordReader::appendCall(const QList<Value>& call, int line)
{
    const QString tag = QUuid::createUuid().toString(QUuid::WithoutBraces);
    m_lineOfCall.insert(tag, line);
    for (DataStore* grid : {&m_state.dw_tel, &m_state.dw_tel_history}) {
        const long row = grid->insertRow(0);
        for (int c = 0; c < CallLine::Pieces; ++c)
            grid->setItem(row, c, call[c]);
        grid->setRowTag(row, tag);
    }
    ++m_stats.added;
}
