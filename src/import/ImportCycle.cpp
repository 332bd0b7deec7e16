#include "ImportCycle.h"

#include "CallLine.h"
#include "database/Connection.h"
#include "database/HotelDb.h"
#include "database/Schema.h"
#include "database/SchemaIndexes.h"
#include "database/UnitOfWork.h"
#include "host/FileTime.h"
#include "host/FileWatch.h"
#include "host/Notice.h"
#include "host/PathKind.h"
#include "host/Settings.h"
#include "host/SheetState.h"
#include "host/TavroIni.h"

#include <QFileInfo>
#include <QSignalBlocker>
#include <QSysInfo>

namespace
{
constexpr int NewCallsPerUnit = 1000;
// How long the file must be quiet after a notified change before it is read.
constexpr int SettleMs = 30;

bool sameReadPoint(const ReadPoint& a, const ReadPoint& b)
{
    return a.fileKey == b.fileKey && a.readTo == b.readTo && a.headSum == b.headSum && a.tailSum == b.tailSum;
}
} // namespace

ImportCycle::ImportCycle(SheetState& state, HotelDb& db, Notice& notice, CycleEvents& events)
    : m_state(state), m_db(db), m_notice(notice), m_events(events), m_reader(state, db, notice)
{
    connect(&importTimer, &QTimer::timeout, this, &ImportCycle::timer);
    m_settled.setSingleShot(true);
    m_settled.setInterval(SettleMs);
    connect(&m_settled, &QTimer::timeout, this, &ImportCycle::readNoticedChange);
    connect(&m_watcher, &QFileSystemWatcher::fileChanged, this, &ImportCycle::fileNoticed);
    connect(&m_watcher, &QFileSystemWatcher::directoryChanged, this, &ImportCycle::fileNoticed);
}

// The file itself, and while it is missing its folder, so that a file created again is
// seen too. Only where notification is reliable; the tick remains the fallback.
void ImportCycle::watchFile()
{
    unwatchFile();
    if (!Settings::WatchFile.read() || !isRunning())
        return;
    const QFileInfo file(m_state.text(SheetState::Field::FileName));
    const QString folder = file.absolutePath();
    if (!FileWatch::isReliableFor(folder))
        return;
    if (file.isFile())
        m_watcher.addPath(file.absoluteFilePath());
    else
        m_watcher.addPath(folder);
}

void ImportCycle::unwatchFile()
{
    m_settled.stop();
    const QStringList watched = m_watcher.files() + m_watcher.directories();
    if (!watched.isEmpty())
        m_watcher.removePaths(watched);
}

// Each event restarts the wait: a burst of writes is read once, when it has settled. The
// watch is renewed, as a rotated or re-created file is a new one under the same name.
void ImportCycle::fileNoticed()
{
    if (!isRunning())
        return;
    watchFile();
    m_settled.start();
}

void ImportCycle::readNoticedChange()
{
    // A read in progress (a message box's nested event loop) finishes first.
    if (m_busy) {
        m_settled.start();
        return;
    }
    timer();
}

QString ImportCycle::missingFileText(const QString& path)
{
    switch (PathKind::of(path)) {
    case PathKind::Folder:
        return path + QStringLiteral("是文件夹，不是电话接口文件! 请重选择文件");
    case PathKind::Fifo:
        return path + QStringLiteral("是管道（FIFO），不是电话接口文件! 请重选择文件");
    case PathKind::Device:
        return path + QStringLiteral("是设备，不是电话接口文件! 请重选择文件");
    case PathKind::Socket:
        return path + QStringLiteral("是套接字，不是电话接口文件! 请重选择文件");
    default:
        return path + QStringLiteral("电话接口文件不存在! 请重选择文件");
    }
}

QString ImportCycle::refreshSecondsRefusedText(const QString& stored)
{
    return QStringLiteral("tavro.ini 中 [W_TEL] 的 %1=%2 无效：刷新间隔应为 1 到 %3 之间的整数（秒）。"
                          "请改正后再启动。")
        .arg(Settings::RefreshSeconds.keyName(), stored)
        .arg(Settings::LongestRefreshSeconds);
}

bool ImportCycle::fileExists() const
{
    return QFileInfo(m_state.text(SheetState::Field::FileName)).isFile();
}

bool ImportCycle::isRunning() const
{
    return m_state.isImporting();
}

QString ImportCycle::databaseNotReadyText()
{
    // Found ready on this connection, it stays so: a start right after the service's own
    // check asks nothing again.
    if (m_readyOnConnection == m_db.connection().connectionNumber())
        return {};
    const QStringList missing = Schema::missing(m_db.connection());
    if (missing.isEmpty()) {
        QString text = missingIndexesText();
        if (text.isEmpty())
            m_readyOnConnection = m_db.connection().connectionNumber();
        return text;
    }
    return QStringLiteral(
               "数据库 %1 缺少电话接口所需的表或列：%2。请先运行 hotel-tel init-db 建立或升级这些表"
               "（不会改动已有数据），然后再启动。")
        .arg(m_db.connection().displayUrl(), missing.join(QStringLiteral("、")));
}

// Without its indexes every line's duplicate check would read the whole history: at
// millions of calls a tick outlasts the statement timeout and nothing is ever imported.
QString ImportCycle::missingIndexesText()
{
    const QStringList missing = SchemaIndexes::missingForImport(m_db.connection());
    if (missing.isEmpty())
        return {};
    return QStringLiteral(
               "数据库 %1 缺少电话接口查询所需的索引：%2。没有这些索引，每导入一行都要扫描整个通话记录，"
               "因此不导入。请运行 hotel-tel init-db 建立这些索引（不会改动已有数据），然后再启动。")
        .arg(m_db.connection().displayUrl(), missing.join(QStringLiteral("、")));
}

QString ImportCycle::importerKey(const QString& path)
{
    return QSysInfo::machineHostName() + QLatin1Char(':') + QFileInfo(path).absoluteFilePath();
}

void ImportCycle::startOrStop()
{
    QString refusedSeconds;
    const std::optional<int> seconds =
        Settings::readWithin(Settings::RefreshSeconds, 1, Settings::LongestRefreshSeconds, &refusedSeconds);
    if (seconds)
        m_state.refreshSeconds = *seconds;
    if (!fileExists()) {
        m_notice.show(warningTitle(), missingFileText(m_state.text(SheetState::Field::FileName)));
        return;
    }
    if (m_state.isImporting()) {
        stop();
        return;
    }
    if (!seconds) {
        m_notice.show(
            warningTitle(), refreshSecondsRefusedText(refusedSeconds),
            QStringLiteral("%1=%2 in [W_TEL] of %3: the interval is a whole number of seconds from 1 "
                           "to %4")
                .arg(Settings::RefreshSeconds.keyName(), refusedSeconds, TavroIni::path())
                .arg(Settings::LongestRefreshSeconds));
        return;
    }
    // Started on a database without the interface's tables, every save would roll back
    // and nothing would be imported or charged, with no more than a status line to say so.
    if (const QString notReady = databaseNotReadyText(); !notReady.isEmpty()) {
        m_notice.show(warningTitle(), notReady);
        return;
    }
    followFileSwitch();
    setFileMissing(false);
    m_state.firstReadPending = true;
    importTimer.start(m_state.refreshSeconds * 1000);
    m_state.setImporting(true);
    watchFile();
}

void ImportCycle::stop()
{
    importTimer.stop();
    unwatchFile();
    m_state.setImporting(false);
    m_state.firstReadPending = false;
}

void ImportCycle::timer()
{
    if (m_busy)
        return;
    m_busy = true;
    followFileSwitch();
    const bool exists = fileExists();
    // A file back after it was gone is read at once: its time says nothing of what
    // changed meanwhile.
    const bool back = exists && m_fileMissing;
    if (back) {
        recordFileTime();
        setFileMissing(false);
    }
    // A file put in place under the name may carry an older time than the one recorded;
    // the file it replaced still has to be read to its end.
    const bool replaced = exists && m_reader.isFileReplaced(m_state.text(SheetState::Field::FileName));
    bool read = false;
    if (m_state.firstReadPending || back || replaced ||
        ((m_catchUp || m_db.connection().isConnectionLost()) && exists)) {
        // While the database connection is lost every tick runs the cycle, file change or
        // not: its statements reopen the connection, and the read and the posting the loss
        // cut short are done again.
        read = true;
    } else if (!exists) {
        setFileMissing(true);
    } else if (checkFileChanged() == 1) {
        const QString counter = m_state.text(SheetState::Field::ReadCount);
        const Dec n = Decimal::parse(counter.trimmed());
        m_state.setText(SheetState::Field::ReadCount,
                        (n.value_or(Decimal()) + Decimal::fromInt(1)).toString());
        read = true;
    }
    if (read) {
        importCalls();
        m_events.refreshRoomAccounts();
        m_events.postChargeRecord();
        m_state.firstReadPending = false;
        m_events.afterRead();
    } else {
        m_events.tickWithoutRead();
    }
    m_busy = false;
}

// A file chosen while the import runs, or before it starts, is read as at a start, and its
// changes are measured against its own time: the time recorded for the former file may be
// later than any the new one will have.
void ImportCycle::followFileSwitch()
{
    const QString file = m_state.text(SheetState::Field::FileName);
    if (file == m_recordedFile)
        return;
    m_recordedFile = file;
    m_state.firstReadPending = true;
    setFileMissing(false);
    recordFileTime();
    watchFile();
}

void ImportCycle::recordFileTime()
{
    const DateTimeV now = FileTime::lastWrite(m_state.text(SheetState::Field::FileName));
    if (!now)
        return;
    m_state.setText(SheetState::Field::RecordedFileTime, now->toMaskText());
    m_state.setText(SheetState::Field::CurrentFileTime, now->toMaskText());
}

void ImportCycle::setFileMissing(bool missing)
{
    if (missing == m_fileMissing)
        return;
    m_fileMissing = missing;
    if (missing)
        m_notice.show(warningTitle(), missingFileText(m_state.text(SheetState::Field::FileName)));
    emit fileMissingChanged(missing);
}

int ImportCycle::checkFileChanged()
{
    // A file whose time cannot be read (vanished, access denied) counts as unchanged.
    const DateTimeV observed = FileTime::lastWrite(m_state.text(SheetState::Field::FileName));
    if (!observed)
        return -1;
    m_state.setText(SheetState::Field::CurrentFileTime, observed->toMaskText());
    m_state.currentFileWriteTime = DateTime::parse(m_state.text(SheetState::Field::RecordedFileTime));
    const DateTimeV newTime = DateTime::parse(m_state.text(SheetState::Field::CurrentFileTime));
    // A recorded time that is no time (a hand-edited tavro.ini) counts as the earliest:
    // otherwise no change would ever be read again.
    const DateTimeV& recorded = m_state.currentFileWriteTime;
    if (!newTime || (recorded && *newTime <= *recorded))
        return -1;
    m_state.currentFileWriteTime = newTime;
    m_state.setText(SheetState::Field::RecordedFileTime, newTime->toMaskText());
    m_state.setText(SheetState::Field::CurrentFileTime, newTime->toMaskText());
    return 1;
}

void ImportCycle::importCalls()
{
    m_lastRead = {};
    m_lastSave = 0;
    m_lastError.clear();
    if (!fileExists()) {
        setFileMissing(true);
        return;
    }
    setFileMissing(false);
    m_reader.setMaxSize(Settings::MaxFileSize.read());
    m_reader.setMaxNewCalls(NewCallsPerUnit);
    m_read = {importerKey(m_state.text(SheetState::Field::FileName)),
              std::max(0, Settings::ImportWaitSeconds.read()) * 1000, Settings::RealTimeRows.read(),
              Settings::HistoryRows.read()};
    // A file that grew by many calls is read in several units of work, each committed
    // with its read point: memory stays flat, and other importers get their turn between.
    ReadStats total;
    bool complete = false;
    for (bool first = true;; first = false) {
        complete = readLocked();
        const ReadStats& unit = m_lastRead;
        total.from = first ? unit.from : total.from;
        total.lines += unit.lines;
        total.calls += unit.calls;
        total.added += unit.added;
        total.skipped += unit.skipped;
        total.retry = unit.retry;
        total.heldBack = unit.heldBack;
        total.busy = unit.busy;
        total.setAside << unit.setAside;
        total.tooLarge = unit.tooLarge;
        total.size = unit.size;
        total.earlierLost = total.earlierLost || unit.earlierLost;
        if (total.earlierFile.isEmpty()) {
            total.earlierFile = unit.earlierFile;
            total.earlierFrom = unit.earlierFrom;
        }
        // Named once: a read that is not saved is done again, and names them then.
        if (m_lastSave == 1)
            total.dropped += unit.dropped;
        if (!complete || !unit.more || m_lastSave != 1)
            break;
    }
    m_lastRead = total;
    m_catchUp = !complete;
    tellSetAside(m_lastRead.setAside);
    showDroppedLines(total.dropped);
}

// Once per read, however many units of work it took.
void ImportCycle::tellSetAside(const QStringList& lines)
{
    if (lines.isEmpty())
        return;
    m_notice.show(
        warningTitle(),
        QStringLiteral("电话接口文件 %1 中有 %2 行通话数据库不能保存，已跳过，不会计费；其余通话已保存：\n%3")
            .arg(m_state.text(SheetState::Field::FileName))
            .arg(lines.size())
            .arg(lines.join(u'\n')));
}

// One notice per read, after its units of work have ended, naming each line passed over.
void ImportCycle::showDroppedLines(const QList<DroppedLine>& dropped)
{
    if (dropped.isEmpty())
        return;
    constexpr qsizetype Named = 100;
    QStringList named;
    for (qsizetype i = 0; i < std::min(Named, dropped.size()); ++i)
        named << QStringLiteral("%1 第 %2 行（%3）")
                     .arg(dropped[i].file, QString::number(dropped[i].number), dropped[i].reason);
    QString text = QStringLiteral("电话接口文件中有 %1 行不是通话记录，未导入：%2")
                       .arg(QString::number(dropped.size()), named.join(QStringLiteral("；")));
    if (dropped.size() > Named)
        text += QStringLiteral("；另有 %1 行").arg(dropped.size() - Named);
    m_notice.show(warningTitle(), text);
}

// The duplicate checks and the save of one read run while no other importer of the
// database runs its own: two importers reading the same new line would otherwise both
// find it new, store it twice and charge it twice. False when the read is to be done again
// at the next tick.
bool ImportCycle::readLocked()
{
    m_lastRead = {};
    // Ends as a read that found nothing ends, without its round trips to the database.
    if (nothingNewSinceSavedRead()) {
        m_lastRead.from = m_savedRead->point.readTo;
        m_lastRead.size = m_savedRead->file.size;
        m_lastSave = 1;
        return true;
    }
    const std::optional<SavedRead> assumed = std::exchange(m_savedRead, std::nullopt);
    Connection& connection = m_db.connection();
    // The lines after the point this importer saved last are read before the lock, so that
    // their duplicate check travels in the lock's own exchange; it counts only if the lock
    // finds the point where this importer left it. SQLite has no exchange to save.
    QList<CallValues> checkedAhead;
    if (assumed && connection.engine() == Engine::PostgreSQL &&
        assumed->connection == connection.connectionNumber() && assumed->importer == m_read.importer &&
        !m_state.callHistory.isModified())
        checkedAhead = m_reader.firstCallsFrom(assumed->point);
    Connection::OpeningSelect opening = m_db.readPointOpening(m_read.importer, checkedAhead);
    const Connection::Lock lock = connection.beginImportUnit(m_read.importWaitMs, &opening);
    if (lock != Connection::Lock::Taken) {
        m_lastRead.busy = lock == Connection::Lock::Busy;
        m_lastRead.retry = true;
        m_lastError = connection.errorText();
        m_lastSave = lock == Connection::Lock::Busy ? 0 : -1;
        return false;
    }
    UnitOfWork unit(connection);
    ReadPoint point;
    const int found = m_db.takeReadPoint(opening, point, m_unitTime);
    if (found == Connection::Error) {
        m_lastError = connection.errorText();
        m_lastRead.retry = true;
        m_lastSave = -1;
        return false;
    }
    m_reader.setResumePoint(found == Connection::Ok ? std::optional<ReadPoint>(point) : std::nullopt);
    if (QList<bool> stored; found == Connection::Ok && assumed && sameReadPoint(point, assumed->point) &&
                            m_db.takeStoredCheck(opening, checkedAhead.size(), stored))
        m_reader.setCheckedAhead(std::move(checkedAhead), std::move(stored));
    const long realTimeRows = m_state.liveCalls.rowCount();
    const long historyRows = m_state.callHistory.rowCount();
    m_reader.readCallFile();
    const std::optional<ResumePoint::FileLook> lookAfterRead =
        ResumePoint::look(m_state.text(SheetState::Field::FileName));
    m_lastRead = m_reader.stats();
    if (m_lastRead.retry) {
        m_lastError = connection.errorText();
        m_lastRead.setAside.clear(); // the lines are read again, and named then
        discardRead(realTimeRows, historyRows);
        m_lastSave = -1;
        return false;
    }
    if (!saveHistory(unit, realTimeRows, historyRows))
        return false;
    rememberSavedRead(lookAfterRead);
    return !m_lastRead.heldBack;
}

// A start's first read always asks the database: the way to have a file read again from
// the point the database holds. Any other doubt asks it too.
bool ImportCycle::nothingNewSinceSavedRead() const
{
    if (!m_savedRead || m_state.firstReadPending || m_catchUp || m_state.callHistory.isModified())
        return false;
    const Connection& connection = m_db.connection();
    if (m_savedRead->connection != connection.connectionNumber() || connection.isConnectionLost() ||
        m_savedRead->importer != m_read.importer)
        return false;
    const std::optional<ResumePoint::FileLook> now =
        ResumePoint::look(m_state.text(SheetState::Field::FileName));
    return now && *now == m_savedRead->file;
}

// The look is taken after the read's last byte: a file written meanwhile is longer than
// the point, and is read.
void ImportCycle::rememberSavedRead(const std::optional<ResumePoint::FileLook>& lookAfterRead)
{
    const std::optional<ReadPoint>& end = m_reader.endPoint();
    if (m_lastSave != 1 || !lookAfterRead || !end || m_lastRead.heldBack || m_lastRead.more ||
        end->fileKey != lookAfterRead->fileKey || end->readTo != lookAfterRead->size)
        return;
    m_savedRead = SavedRead{m_db.connection().connectionNumber(), m_read.importer, *lookAfterRead, *end};
}

namespace
{
const QString BeforeHistorySave = QStringLiteral("history_save");
const QString BeforeCall = QStringLiteral("history_call");
} // namespace

// The history rows, their ledger rows and the read point go in one transaction: a read
// point never runs ahead of the calls stored, and a failed save leaves the point where the
// last committed read ended, so the next read takes those lines again.
bool ImportCycle::saveHistory(UnitOfWork& unit, long realTimeRows, long historyRows)
{
    Connection& connection = m_db.connection();
    DataStore& history = m_state.callHistory;
    QList<long> newRows;
    for (long row = historyRows + 1; row <= history.rowCount(); ++row)
        if (history.isNewRow(row))
            newRows << row;
    // Any statement that fails here fails the whole batch: a savepoint before each would
    // only cost a round trip. On PostgreSQL the batch's writes travel with the COMMIT, in
    // one exchange. The savepoint before the batch lets a save the database refused for a
    // call's values be done again call by call, in the same unit and under the same lock,
    // to find the calls it refuses.
    DateTimeV& unitTime = m_unitTime;
    bool saved = connection.setSavepoint(BeforeHistorySave) == Connection::Ok;
    bool gridFailed = false;
    bool heldGridFailed = false;
    if (saved) {
        const Connection::Batch batch(connection);
        const Connection::HeldWrites held(connection);
        // The grid's own word on a failed save would tell the clerk that nothing was saved.
        const QSignalBlocker quiet(history);
        gridFailed = history.update(false) != 1;
        const qsizetype gridWrites = connection.heldWriteCount();
        saved = !gridFailed && recordPending(newRows, unitTime) && saveEndPoint(unitTime) &&
                unit.commit() == Connection::Ok;
        // A write of the grid's, held for the COMMIT, failed there: the grid's save failed.
        const qsizetype failedWrite = connection.failedHeldWrite();
        heldGridFailed = !saved && !gridFailed && failedWrite >= 0 && failedWrite < gridWrites;
    }
    // Refused with the unit still open: the refusal came from a call's values.
    const bool refused = !saved && connection.inTransaction() && connection.lastErrorRefusedValues() &&
                         !connection.isConnectionLost();
    if (refused) {
        gridFailed = false;
        heldGridFailed = false;
        saved = connection.rollbackToSavepoint(BeforeHistorySave) == Connection::Ok &&
                saveCallByCall(newRows, realTimeRows, unitTime);
        if (saved) {
            const Connection::Batch batch(connection);
            saved = saveEndPoint(unitTime) && unit.commit() == Connection::Ok;
        }
    } else if (gridFailed) {
        emit history.dbError(history.lastError());
    } else if (heldGridFailed) {
        emit history.dbError(connection.errorText());
    }
    if (saved) {
        history.resetUpdate();
        m_lastSave = 1;
        keepRecentRows();
        return true;
    }
    m_lastError = gridFailed ? history.lastError() : connection.errorText();
    // A COMMIT whose answer was lost may still have gone through: the next read finds out
    // from the read point and the duplicate check, not from these rows.
    discardRead(realTimeRows, historyRows);
    m_lastRead.setAside.clear();
    m_lastSave = -1;
    return false;
}

bool ImportCycle::saveEndPoint(DateTimeV& unitTime)
{
    const std::optional<ReadPoint>& end = m_reader.endPoint();
    return !end || m_db.saveReadPoint(m_read.importer, *end, timeOfUnit(unitTime)) == Connection::Ok;
}

// Each call with its ledger row on its own: a call the database refuses for its values is
// set aside, named by its line, and the others are stored. Any other failure fails the save.
DateTimeV ImportCycle::timeOfUnit(DateTimeV& unitTime)
{
    if (!unitTime)
        unitTime = m_db.connection().serverTime();
    return unitTime;
}

bool ImportCycle::saveCallByCall(const QList<long>& rows, long realTimeRows, DateTimeV& unitTime)
{
    Connection& connection = m_db.connection();
    DataStore& history = m_state.callHistory;
    const DateTimeV now = timeOfUnit(unitTime);
    QList<QPair<long, QString>> refusals;
    for (long row : rows) {
        QList<Value> call;
        for (int c = 0; c < CallLine::Pieces; ++c)
            call << history.getItem(row, c);
        if (connection.setSavepoint(BeforeCall) != Connection::Ok)
            return false;
        const QString tag = history.rowTag(row);
        if (m_db.insertHistoryCall(call) == Connection::Ok &&
            (tag.isEmpty() || m_db.insertPending(tag, call, now) == Connection::Ok)) {
            if (connection.releaseSavepoint(BeforeCall) != Connection::Ok)
                return false;
            history.markRowSaved(row);
            continue;
        }
        if (!connection.lastErrorRefusedValues() || connection.isConnectionLost())
            return false;
        refusals.append({row, connection.errorText()});
        if (connection.rollbackToSavepoint(BeforeCall) != Connection::Ok)
            return false;
    }
    for (const auto& [row, reason] : std::as_const(refusals))
        m_lastRead.setAside << QStringLiteral("第 %1 行：数据库拒绝保存（%2）")
                                   .arg(m_reader.lineOfCall(history.rowTag(row)))
                                   .arg(reason);
    // From the last, so that the rows' numbers before stay as they are.
    for (qsizetype i = refusals.size() - 1; i >= 0; --i)
        setAsideCall(refusals[i].first, realTimeRows);
    return true;
}

// The call leaves both grids: it is not stored and must not be posted.
void ImportCycle::setAsideCall(long historyRow, long realTimeRows)
{
    DataStore& history = m_state.callHistory;
    const QString tag = history.rowTag(historyRow);
    --m_lastRead.added;
    for (long row = m_state.liveCalls.rowCount(); row > realTimeRows; --row) {
        if (m_state.liveCalls.rowTag(row) == tag) {
            m_state.forgetRealTimeRows(row, 1);
            break;
        }
    }
    history.forgetRows(historyRow, 1);
}

bool ImportCycle::recordPending(const QList<long>& rows, DateTimeV& unitTime)
{
    DataStore& history = m_state.callHistory;
    const DateTimeV now = timeOfUnit(unitTime);
    QStringList ids;
    QList<CallValues> calls;
    for (long row : rows) {
        const QString tag = history.rowTag(row);
        if (tag.isEmpty())
            continue;
        QList<Value> call;
        for (int c = 0; c < CallLine::Pieces; ++c)
            call << history.getItem(row, c);
        ids << tag;
        calls << call;
    }
    const Connection::Batch batch(m_db.connection());
    return m_db.insertPending(ids, calls, now) == Connection::Ok;
}

// The calls of a read that was not saved leave the grids: the next read takes them from
// the file again, and a real-time row that is not in the history must not be posted.
void ImportCycle::discardRead(long realTimeRows, long historyRows)
{
    m_state.forgetRealTimeRows(realTimeRows + 1, m_state.liveCalls.rowCount() - realTimeRows);
    m_state.callHistory.forgetRows(historyRows + 1, m_state.callHistory.rowCount() - historyRows);
}

// A service runs for months: the grids keep the newest calls, not every call of the run.
// What still awaits posting is in the ledger, which the posting reads.
void ImportCycle::keepRecentRows()
{
    const auto excess = [](int limit, long rows) { return limit > 0 && rows > limit ? rows - limit : 0; };
    if (const long n = excess(m_read.realTimeRows, m_state.liveCalls.rowCount()); n > 0)
        m_state.forgetRealTimeRows(1, n);
    if (const long n = excess(m_read.historyRows, m_state.callHistory.rowCount()); n > 0)
        m_state.callHistory.forgetRows(1, n);
}
