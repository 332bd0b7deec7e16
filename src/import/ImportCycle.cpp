#include "ImportCycle.h"

#include "CallLine.h"
#include "database/HotelDb.h"
#include "database/Sqlca.h"
#include "host/FileTime.h"
#include "host/Notice.h"
#include "host/SheetState.h"
#include "host/TavroIni.h"

#include <QFileInfo>

ImportCycle::ImportCycle(SheetState& state, HotelDb& db, Notice& notice, CycleEvents& events)
    : m_state(state), m_db(db), m_notice(notice), m_events(events), m_reader(state, db, notice)
{
    connect(&timing_1, &QTimer::timeout, this, &ImportCycle::timer);
}

QString ImportCycle::missingFileText(const QString& path)
{
    return path + QStringLiteral("电话接口文件不存在! 请重选择文件");
}

bool ImportCycle::fileExists() const
{
    return QFileInfo(m_state.text(SheetState::Field::sle_filename)).isFile();
}

bool ImportCycle::isRunning() const
{
    return m_state.p1Visible();
}

void ImportCycle::ue_start()
{
    m_state.li_reftime = TavroIni::readInt(QStringLiteral("W_TEL"), QStringLiteral("TELreftime"), 3);
    if (!fileExists()) {
        m_notice.show(warningTitle(), missingFileText(m_state.text(SheetState::Field::sle_filename)));
        return;
    }
    if (m_state.p1Visible()) {
        timing_1.stop();
        m_state.setP1Visible(false);
        m_state.lb_isfirstread = false;
        return;
    }
    m_state.lb_isfirstread = true;
    // A timer of no interval would spin the thread; one second is the shortest tick.
    timing_1.start(std::max(1, m_state.li_reftime) * 1000);
    m_state.setP1Visible(true);
}

void ImportCycle::timer()
{
    if (m_busy)
        return;
    m_busy = true;
    bool read = false;
    if (m_state.lb_isfirstread || ((m_catchUp || m_db.sqlca().isConnectionLost()) && fileExists())) {
        // While the database connection is lost every tick runs the cycle, file change or
        // not: its statements reopen the connection, and the read and the posting the loss
        // cut short are done again. A file gone meanwhile is read once it is back, as a
        // changed file.
        read = true;
    } else if (of_ismodify() == 1) {
        const QString counter = m_state.text(SheetState::Field::em_3);
        const Dec n = Decimal::parse(counter.trimmed());
        m_state.setText(SheetState::Field::em_3, (n.value_or(Decimal()) + Decimal::fromInt(1)).toString());
        read = true;
    }
    if (read) {
        m_events.ue_read_hoteltxt();
        m_events.ue_init_frm_roomtel();
        m_events.ue_write_mecount();
        m_state.lb_isfirstread = false;
        m_events.afterRead();
    }
    m_busy = false;
}

int ImportCycle::of_ismodify()
{
    // A file whose time cannot be read (vanished, access denied) counts as unchanged.
    const DateTimeV observed = FileTime::lastWrite(m_state.text(SheetState::Field::sle_filename));
    if (!observed)
        return -1;
    m_state.setText(SheetState::Field::em_2, observed->toMaskText());
    m_state.ls_currentfilemodifydatetime = DateTime::parse(m_state.text(SheetState::Field::em_1));
    const DateTimeV newTime = DateTime::parse(m_state.text(SheetState::Field::em_2));
    // A recorded time that is no time (a hand-edited tavro.ini) counts as the earliest:
    // otherwise no change would ever be read again.
    const DateTimeV& recorded = m_state.ls_currentfilemodifydatetime;
    if (!newTime || (recorded && *newTime <= *recorded))
        return -1;
    m_state.ls_currentfilemodifydatetime = newTime;
    m_state.setText(SheetState::Field::em_1, newTime->toMaskText());
    m_state.setText(SheetState::Field::em_2, newTime->toMaskText());
    return 1;
}

void ImportCycle::ue_read_hoteltxt()
{
    m_lastRead = {};
    m_lastSave = 0;
    if (!fileExists()) {
        m_notice.show(warningTitle(), missingFileText(m_state.text(SheetState::Field::sle_filename)));
        return;
    }
    m_reader.setMaxSize(TavroIni::readInt(QStringLiteral("W_TEL"), QStringLiteral("TELmaxsize"),
                                          int(CallRecordReader::DefaultMaxSize)));
    m_reader.of_readtel();
    m_lastRead = m_reader.stats();
    saveHistory();
    // The switchboard may not write again for hours: what this read could not reach is
    // read at the next tick.
    m_catchUp = m_catchUp || m_lastRead.retry;
}

// The grid's rows stay pending until the COMMIT has succeeded, so a failed save or commit
// is written again in full by the next read. Each new call is recorded as awaiting posting
// in the same transaction.
void ImportCycle::saveHistory()
{
    Sqlca& sqlca = m_db.sqlca();
    DataStore& history = m_state.dw_tel_history;
    skipCommittedRows();
    QList<long> newRows;
    for (long row = 1; row <= history.rowCount(); ++row)
        if (history.isNewRow(row))
            newRows << row;
    if (history.update(false) == 1 && recordPending(newRows)) {
        if (sqlca.commit() == Sqlca::Ok) {
            history.resetUpdate();
            m_uncertainCommit = false;
            m_catchUp = false;
            m_lastSave = 1;
            return;
        }
        m_uncertainCommit = true;
    }
    sqlca.rollback();
    m_lastSave = -1;
    m_catchUp = sqlca.isConnectionLost();
}

bool ImportCycle::recordPending(const QList<long>& rows)
{
    DataStore& history = m_state.dw_tel_history;
    const DateTimeV now = m_db.sqlca().serverTime();
    const Sqlca::Batch batch(m_db.sqlca());
    for (long row : rows) {
        const QString tag = history.rowTag(row);
        if (tag.isEmpty())
            continue;
        QList<Value> call;
        for (int c = 0; c < CallLine::Pieces; ++c)
            call << history.getItem(row, c);
        if (m_db.insertPending(tag, call, now) != Sqlca::Ok)
            return false;
    }
    return true;
}

// A COMMIT whose answer was lost with the connection may have gone through: rows whose
// call is already recorded are in the table and must not be written twice.
void ImportCycle::skipCommittedRows()
{
    DataStore& history = m_state.dw_tel_history;
    if (!m_uncertainCommit)
        return;
    for (long row = 1; row <= history.rowCount(); ++row) {
        const QString tag = history.rowTag(row);
        Text state;
        if (history.isNewRow(row) && !tag.isEmpty() && m_db.postingState(tag, state) == Sqlca::Ok)
            history.markRowSaved(row);
    }
}
