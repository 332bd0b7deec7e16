#include "CallRecordReader.h"

#include "CallLine.h"
#include "LineReader.h"
#include "ResumePoint.h"
#include "RotatedFile.h"
#include "database/Connection.h"
#include "database/ConnectionUrl.h"
#include "host/Notice.h"
#include "host/SheetState.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QUuid>
#include <sys/stat.h>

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

// Random (version 4) UUIDs as QUuid::createUuid makes them, from one draw of the system's
// generator for all of them instead of one each.
QStringList randomTags(qsizetype count)
{
    std::vector<quint32> words(size_t(count) * 4);
    QRandomGenerator::system()->fillRange(words.data(), qsizetype(words.size()));
    QStringList tags;
    tags.reserve(count);
    for (qsizetype i = 0; i < count; ++i) {
        QByteArray bytes(reinterpret_cast<const char*>(words.data() + 4 * i), 16);
        bytes[6] = char((bytes[6] & 0x0F) | 0x40);
        bytes[8] = char((bytes[8] & 0x3F) | 0x80);
        tags << QUuid::fromRfc4122(bytes).toString(QUuid::WithoutBraces);
    }
    return tags;
}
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

QList<CallValues> CallRecordReader::firstCallsFrom(const ReadPoint& point)
{
    QFile file(m_state.text(SheetState::Field::FileName));
    if (!file.open(QIODevice::ReadOnly) || !ResumePoint::stillHolds(file, point) || !file.seek(point.readTo))
        return {};
    QList<CallValues> calls;
    LineReader lines(file);
    QByteArrayView raw;
    QByteArray cleaned;
    while (calls.size() < LinesPerCheck && lines.next(raw)) {
        if (isUnfinishedLastLine(raw, lines.atEnd(), file))
            break;
        const QByteArrayView bytes = CallLine::withoutDamage(raw, cleaned);
        if (bytes.size() > CallLine::MaxLineBytes)
            continue;
        const QString text = CallLine::decode(bytes);
        QList<Value> call;
        if (CallLine::splitViewing(text, call))
            calls << CallLine::owned(call);
    }
    for (qsizetype i = 0; i < calls.size();) {
        QString refusal;
        if (m_db.keepAmounts(calls[i], refusal) != Connection::Ok)
            return {};
        if (refusal.isEmpty())
            ++i;
        else
            calls.removeAt(i);
    }
    return calls;
}

void CallRecordReader::setCheckedAhead(QList<CallValues> calls, QList<bool> stored)
{
    m_checkedAhead = CheckedAhead{std::move(calls), std::move(stored)};
}

// Good for the read's first check only, and only for the very calls it was asked for.
bool CallRecordReader::takeCheckedAhead(const QList<QList<Value>>& calls, QList<bool>& stored)
{
    const std::optional<CheckedAhead> ahead = std::exchange(m_checkedAhead, std::nullopt);
    if (!ahead || ahead->calls.size() != calls.size() || ahead->stored.size() != calls.size())
        return false;
    for (qsizetype i = 0; i < calls.size(); ++i)
        if (CallLine::key(ahead->calls[i]) != CallLine::key(calls[i]))
            return false;
    stored = ahead->stored;
    return true;
}

int CallRecordReader::readCallFile()
{
    m_stats = {};
    m_end.reset();
    m_lineOfCall.clear();
    m_segments.clear();
    const QString path = m_state.text(SheetState::Field::FileName);
    auto named = std::make_unique<QFile>(path);
    if (!named->open(QIODevice::ReadOnly)) {
        m_checkedAhead.reset();
        return openFailed(*named, path);
    }
    m_openFailed = false;
    const bool resumes = m_resume && ResumePoint::stillHolds(*named, *m_resume);
    std::unique_ptr<QFile> earlier = m_resume && !resumes ? earlierFile(path, *named) : nullptr;
    m_seen = unsavedHistory();
    // The files this read ends in are kept open for the next one; one that is not done with
    // stays among them until a read starts past it.
    const auto hold = [&](int result) {
        m_checkedAhead.reset();
        m_held.clear();
        m_held.push_back(std::move(named));
        if (earlier)
            m_held.push_back(std::move(earlier));
        return result;
    };
    // A rotated or replaced file is read to its end first, so that the calls written to it
    // after the last read are not lost; then the new one from its start.
    if (earlier) {
        m_stats.earlierFile = RotatedFile::nameOf(*earlier);
        m_stats.earlierFrom = m_resume->readTo;
        const Outcome outcome = readFrom(*earlier, m_resume->readTo, m_stats.earlierFile);
        if (outcome != Outcome::End)
            return hold(outcome == Outcome::Failed ? -1 : 1);
    }
    m_stats.size = ResumePoint::sizeOf(*named);
    if (!resumes && refuseTooLarge(path, m_stats.size))
        return hold(-1);
    m_stats.from = resumes ? m_resume->readTo : 0;
    return hold(readFrom(*named, m_stats.from, path) == Outcome::Failed ? -1 : 1);
}

bool CallRecordReader::isFileReplaced(const QString& path) const
{
    if (m_held.empty())
        return false;
    const QString now = ResumePoint::pathKey(path);
    return !now.isEmpty() && now != ResumePoint::fileKey(*m_held.front());
}

// The file the read point was taken of, when the name no longer leads to it: one still
// held open from the last read (renamed or removed since), else one found in the folder.
std::unique_ptr<QFile> CallRecordReader::earlierFile(const QString& path, QFile& named)
{
    if (m_resume->readTo <= 0)
        return nullptr;
    const QString namedKey = ResumePoint::fileKey(named);
    for (std::unique_ptr<QFile>& held : m_held)
        if (held && ResumePoint::fileKey(*held) != namedKey && ResumePoint::holdsBytes(*held, *m_resume))
            return std::move(held);
    std::unique_ptr<QFile> found = RotatedFile::find(path, namedKey, *m_resume, databaseFiles());
    m_stats.earlierLost = !found && namedKey != m_resume->fileKey;
    return found;
}

// An SQLite database beside the call-record file is never opened by the search.
QStringList CallRecordReader::databaseFiles() const
{
    QString error;
    const std::optional<ConnectionUrl> url = ConnectionUrl::parse(m_db.connection().displayUrl(), &error);
    if (!url || url->engine != Engine::SQLite || url->path.isEmpty())
        return {};
    return {QFileInfo(url->path).absoluteFilePath()};
}

// Only a read from the file's start is refused: what was added after a committed read is
// read however long the file has grown, so a file that is never cleared is charged in full.
bool CallRecordReader::refuseTooLarge(const QString& path, qint64 length)
{
    if (m_maxSize <= 0 || length < m_maxSize)
        return false;
    m_stats.tooLarge = true;
    m_notice.show(warningTitle(),
                  QStringLiteral("电话接口文件 %1 有 %2 字节，达到上限 %3 字节，须从头读取，未读取。"
                                 "请在 tavro.ini 的 [%4] 中把 %5 调大（0 表示不限）；"
                                 "不要清空该文件，其中尚未导入的通话会丢失。")
                      .arg(path, QString::number(length), QString::number(m_maxSize),
                           QLatin1String(Settings::MaxFileSize.section), Settings::MaxFileSize.keyName()));
    return true;
}

CallRecordReader::Outcome CallRecordReader::readFrom(QFile& file, qint64 from, const QString& shownName)
{
    if (!file.seek(from)) {
        openFailed(file, shownName);
        return Outcome::Failed;
    }
    qint64 position = from;
    m_segments.push_back({&file, from});
    const int segment = int(m_segments.size()) - 1;
    QList<Line> pending;
    QList<DroppedLine> dropped;
    int number = 0;
    Outcome outcome = Outcome::End;
    LineReader lines(file);
    QByteArrayView raw;
    QByteArray cleaned;
    while (lines.next(raw)) {
        if (isUnfinishedLastLine(raw, lines.atEnd(), file)) {
            m_stats.heldBack = true;
            outcome = Outcome::Stopped;
            break;
        }
        ++m_stats.lines;
        ++number;
        position += raw.size();
        const QByteArrayView bytes = CallLine::withoutDamage(raw, cleaned);
        if (bytes.size() > CallLine::MaxLineBytes) {
            dropped.append(
                {shownName, number,
                 QStringLiteral("%1 字节，超过 %2 字节").arg(bytes.size()).arg(CallLine::MaxLineBytes)});
            continue;
        }
        bool undecodable = false;
        QString text = CallLine::decode(bytes, &undecodable);
        QList<Value> call;
        if (!CallLine::splitViewing(text, call)) {
            if (const int pieces = CallLine::pieceCount(text); pieces > 0)
                dropped.append({shownName, number,
                                QStringLiteral("%1 个字段，应为 %2 个%3")
                                    .arg(pieces)
                                    .arg(CallLine::Pieces)
                                    .arg(undecodable ? QStringLiteral("，含无法识别的字节") : QString())});
            continue;
        }
        ++m_stats.calls;
        pending.append({number, segment, std::move(text), std::move(call)});
        if (pending.size() >= LinesPerCheck) {
            if (!checkAndAppend(pending))
                return Outcome::Failed;
            if (m_maxNewCalls > 0 && m_stats.added >= m_maxNewCalls && !lines.atEnd()) {
                m_stats.more = true;
                outcome = Outcome::Stopped;
                break;
            }
        }
    }
    if (!checkAndAppend(pending))
        return Outcome::Failed;
    m_end = ResumePoint::at(file, position);
    nameDropped(file, from, std::move(dropped));
    return outcome;
}

// Lines are counted from the read's start; the lines before it are counted only when a
// dropped line is to be named by its number in the file.
void CallRecordReader::nameDropped(QFile& file, qint64 from, QList<DroppedLine> dropped)
{
    if (dropped.isEmpty())
        return;
    const qint64 before = from > 0 ? LineReader::countLines(file, from) : 0;
    for (DroppedLine& line : dropped) {
        line.number += before;
        m_stats.dropped.append(std::move(line));
    }
}

// Checks the lines against the history and appends the new ones in file order. A failed
// check stops the read: taking the calls for new could store and charge them twice. A line
// equal to one stored or appended before is the same call sent again (a switchboard or
// capture link resending after a reconnect): it counts once, within a read as across reads.
bool CallRecordReader::checkAndAppend(QList<Line>& lines)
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
    if (!takeCheckedAhead(calls, stored) && m_db.findStoredCalls(calls, stored) == Connection::Error) {
        m_stats.retry = true;
        // A lost connection is reported once by the sheet; a failing check once until a
        // check succeeds again, though the read is tried again at every tick.
        if (!m_db.connection().isConnectionLost() && !m_checkFailed)
            m_notice.show(
                warningTitle(),
                QStringLiteral("查询通话历史失败，本次读取已在第 %1 行停止，下次读取将重新检查整个文件：%2")
                    .arg(lines.first().number)
                    .arg(m_db.lastError()));
        m_checkFailed = true;
        return false;
    }
    m_checkFailed = false;
    QList<qsizetype> fresh;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (stored[i]) {
            ++m_stats.skipped;
            continue;
        }
        const QString key = CallLine::key(lines[i].call);
        if (m_seen.contains(key)) {
            ++m_stats.skipped;
            continue;
        }
        m_seen.insert(key);
        fresh << i;
    }
    const QStringList tags = randomTags(fresh.size());
    for (qsizetype k = 0; k < fresh.size(); ++k)
        appendCall(CallLine::owned(lines[fresh[k]].call), lines[fresh[k]], tags[k]);
    lines.clear();
    return true;
}

// Each call's amounts as the database will keep them, before the duplicate check compares
// them with what it stored. A call it cannot keep is set aside, named by its line.
bool CallRecordReader::keepAmounts(QList<Line>& lines)
{
    for (qsizetype i = 0; i < lines.size();) {
        QString refusal;
        if (m_db.keepAmounts(lines[i].call, refusal) != Connection::Ok) {
            m_stats.retry = true;
            if (!m_db.connection().isConnectionLost() && !m_checkFailed)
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
        m_stats.setAside << QStringLiteral("第 %1 行：%2").arg(lineInFile(lines[i])).arg(refusal);
        lines.removeAt(i);
    }
    return true;
}

int CallRecordReader::lineOfCall(const QString& tag)
{
    const auto found = m_lineOfCall.constFind(tag);
    if (found == m_lineOfCall.cend())
        return 0;
    Line line;
    line.segment = found->first;
    line.number = found->second;
    return lineInFile(line);
}

// A read that started at its read point counts its lines from there; the lines before are
// counted once, and the file is left where its read stands.
int CallRecordReader::lineInFile(const Line& line)
{
    ReadSegment& segment = m_segments[size_t(line.segment)];
    if (segment.linesBefore < 0) {
        segment.linesBefore = 0;
        if (segment.from > 0) {
            const qint64 at = segment.file->pos();
            segment.linesBefore = LineReader::countLines(*segment.file, segment.from);
            segment.file->seek(at);
        }
    }
    return int(segment.linesBefore) + line.number;
}

// Calls appended by an earlier read that is not saved yet (readCallFile called on its own)
// are not in the table, but they are in the grids: they count as stored.
QSet<QString> CallRecordReader::unsavedHistory() const
{
    QSet<QString> keys;
    const DataStore& history = m_state.callHistory;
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

// The time of the file being read, which may be a rotated one, not of the file at the name.
bool CallRecordReader::isUnfinishedLastLine(QByteArrayView line, bool atEnd, const QFile& file)
{
    if (!atEnd || line.endsWith('\n') || line.endsWith('\r'))
        return false;
    struct stat st {
    };
    if (::fstat(file.handle(), &st) != 0)
        return false;
    const qint64 modifiedMs = qint64(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1'000'000;
    return QDateTime::currentMSecsSinceEpoch() - modifiedMs < UnfinishedLineQuietMs;
}

// Both rows carry one identity: the history save records the call as awaiting posting
// under it, and the posting of the real-time row marks it posted.
void CallRecordReader::appendCall(const QList<Value>& call, const Line& line, const QString& tag)
{
    m_lineOfCall.insert(tag, {line.segment, line.number});
    for (DataStore* grid : {&m_state.liveCalls, &m_state.callHistory})
        grid->appendNewRow(call, tag);
    ++m_stats.added;
}
