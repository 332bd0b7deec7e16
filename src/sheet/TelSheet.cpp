/*
 * Joins the grids, the import cycle, the mapping and the posting of one sheet over one connection.
 * A sheet with a running cycle goes from afterRead() to the posting when that is automatic,
 * announces each stage by signal and then reports the connection's news. A sheet fed by a worker
 * takes snapshots in showResults() instead and emits the same signals, so listeners need not know
 * which kind they have. From the first snapshot on, pendingReport() answers from the copy and not
 * from the database.
 */
#include "TelSheet.h"

#include "CycleSnapshot.h"
#include "database/Connection.h"
#include "host/Notice.h"
#include "host/Settings.h"
#include "posting/ChargeStateNames.h"

#include <QHash>
#include <QStringList>

namespace
{
QString asMaskText(const QString& text)
{
    const DateTimeV dt = DateTime::parse(text);
    return dt ? dt->toMaskText() : text;
}
} // namespace

TelSheet::TelSheet(Connection& connection, Notice& notice, QObject* parent)
    : QObject(parent), m_connection(connection), m_notice(notice), m_db(connection), m_host(connection),
      m_items(m_state, m_db, m_host, notice), m_mapping(m_state, m_db, m_host, notice, m_items),
      m_posting(m_state, m_db, m_host, notice, m_items), m_records(m_state, m_db, m_host),
      m_cycle(m_state, m_db, notice, *this), m_silence(SilenceWatch::fromSettings())
{
    m_autoPost = Settings::AutoPost.read();
    connect(&m_state, &SheetState::importingChanged, this, [this](bool running) {
        // Each start of the import counts as a call, so the time it was stopped is not taken for
        // silence.
        if (running)
            m_silence.start(QDateTime::currentDateTime());
    });
    connect(&m_cycle.importTimer, &QTimer::timeout, this,
            [this] { watchSilence(QDateTime::currentDateTime()); });
}

void TelSheet::watchSilence(const QDateTime& now)
{
    if (m_silence.check(now) == SwitchboardSilence::Change::Began)
        emit silenceChanged(true, m_silence.text(now));
}

int TelSheet::historyRowsSetting()
{
    return Settings::HistoryRows.read();
}

void TelSheet::constructControls(bool retrieveGrids)
{
    m_state.setText(SheetState::Field::FileName, Settings::CallFile.read());
    m_state.setText(SheetState::Field::RecordedFileTime, asMaskText(Settings::ReadTime.read()));
    m_cycle.setRecordedFile(m_state.text(SheetState::Field::FileName));
    for (DataStore* grid :
         {&m_state.roomPhones, &m_state.callHistory, &m_state.roomPhoneCodes, &m_state.liveCalls})
        grid->setTransObject(&m_connection);
    // Set before the retrieve below, which it bounds.
    m_state.callHistory.setRetrieveLimit(historyRowsSetting());
    // The cycle appends to the history and follows the mapping's table before it uses a row.
    if (!m_gridsShown || !retrieveGrids)
        return;
    m_state.roomPhones.retrieve();
    m_state.callHistory.retrieve();
    m_state.roomPhoneCodes.retrieve();
}

void TelSheet::destructControls()
{
    Settings::CallFile.write(m_state.text(SheetState::Field::FileName));
    Settings::ReadTime.write(m_state.text(SheetState::Field::RecordedFileTime));
}

int TelSheet::of_inserttel()
{
    const int rc = m_posting.postAllCalls();
    // Unshown, the mapping is followed by the next read, before the next posting uses it.
    if (m_gridsShown)
        m_mapping.followTable();
    // Those told of the run while it is announced read the summary it ended with.
    m_reportsPostingSummary = true;
    // Listeners connected directly run inside this emit; a queued one would find the flag down
    // again and have the database queried.
    emit postingFinished();
    m_reportsPostingSummary = false;
    reportConnection();
    return rc;
}

// The clerk decides on the accounts and stays as they are now, not as the last read left them.
void TelSheet::repost(const QStringList& ids)
{
    m_mapping.followAccounts();
    m_posting.repost(ids);
    // On the window's sheet this makes BackgroundCycle send its worker to follow the mapping's
    // table again.
    emit mappingSaved();
    emit postingFinished();
    reportConnection();
}

void TelSheet::afterRead()
{
    // callsArrived() moves the last call forward, so it is asked only when the read added
    // something. A read that added nothing leaves a silence as it is.
    if (m_cycle.lastRead().added > 0 &&
        m_silence.callsArrived(QDateTime::currentDateTime()) == SwitchboardSilence::Change::Ended)
        emit silenceChanged(false, QStringLiteral("交换机已恢复送来通话"));
    // With automatic posting of_inserttel() follows the table, once the posting is done.
    if (!m_autoPost && m_gridsShown)
        m_mapping.followTable();
    // Announced before the posting starts, so a worker sends the read's snapshot first and the
    // posting's after it.
    emit readFinished();
    if (m_autoPost)
        of_inserttel();
    reportConnection();
}

void TelSheet::reportConnection()
{
    const Connection::ConnectionNews news = m_connection.takeConnectionNews();
    using Kind = Connection::ConnectionNews::Kind;
    if (news.kind == Kind::Lost)
        m_notice.show(warningTitle(),
                      QStringLiteral("数据库连接中断（%1）。程序会继续运行并自动重连，重连后补上期间的通话。")
                          .arg(news.url),
                      news.error);
    else if (news.kind == Kind::Restored)
        m_notice.show(warningTitle(), QStringLiteral("数据库连接已恢复（%1）。").arg(news.url));
    else if (news.kind == Kind::FileReplaced)
        stopForReplacedDatabaseFile(news.url);
}

// Every later unit of work is refused; a cycle left running would only fail at each tick.
void TelSheet::stopForReplacedDatabaseFile(const QString& file)
{
    // Stopped before the notice: one that runs an event loop while open would let the timer tick
    // again.
    m_cycle.stop();
    m_notice.show(warningTitle(),
                  QStringLiteral("数据库文件 %1 已被删除或被另一个文件替换（例如从备份恢复、改名移走）。"
                                 "为免把通话和费用写进已不再使用的旧文件，电话接口已停止导入和计费，"
                                 "通话仍保留在电话接口文件中。请关闭本程序后重新打开。")
                      .arg(file),
                  m_connection.errorText());
}

// Late and uncertain calls wait for the clerk and are counted here too, named by their
// state; calls awaiting a posting are named by why the last try failed.
QString TelSheet::pendingReport()
{
    // The window's sheet gives the text of the last snapshot with calls, so it matches the grids
    // beside it.
    if (m_showsBackground)
        return m_shownPending;
    QList<WaitingGroup> summary;
    // Used only while of_inserttel() announces its run, and only if the run left a summary;
    // otherwise the database is asked.
    if (const auto& afterPosting = m_posting.waitingSummaryAfterRun();
        m_reportsPostingSummary && afterPosting)
        summary = *afterPosting;
    else if (m_db.waitingSummary(summary) != Connection::Ok)
        return QStringLiteral("待计费通话：无法查询（%1）").arg(m_connection.errorText());
    long long total = 0;
    QStringList labels;
    QHash<QString, long long> byLabel;
    for (const WaitingGroup& group : std::as_const(summary)) {
        total += group.calls;
        const QString label = ChargeStateNames::isKeptForClerk(group.state)
                                  ? ChargeStateNames::nameOf(group.state)
                                  : group.reason.trimmed();
        // Already in the total, so the listed figures can add up to less: groups of 3 late, 2
        // unnamed and 4 late calls give a total of 9 and one entry of 7.
        if (label.isEmpty())
            continue;
        // The hash has no order of its own; the list keeps the labels in the order they first
        // appear.
        if (!byLabel.contains(label))
            labels << label;
        byLabel[label] += group.calls;
    }
    QString text = QStringLiteral("待计费通话：%1").arg(total);
    QStringList reasons;
    for (const QString& label : std::as_const(labels))
        reasons << QStringLiteral("%1 条：%2").arg(byLabel.value(label)).arg(label);
    if (!reasons.isEmpty())
        text += QStringLiteral("（") + reasons.join(QStringLiteral("；")) + QStringLiteral("）");
    return text;
}

void TelSheet::tagRetrievedHistory()
{
    DataStore& history = m_state.callHistory;
    QList<long> rows;
    QList<CallValues> calls;
    for (long row = 1; row <= history.rowCount(); ++row) {
        if (!history.rowTag(row).isEmpty())
            continue;
        CallValues call;
        for (int c = 0; c < history.definition().columns.size(); ++c)
            call << history.getItem(row, c);
        rows << row;
        calls << call;
    }
    QStringList ids;
    if (calls.isEmpty() || m_db.ledgerIdsForCalls(calls, ids) != Connection::Ok)
        return;
    // Ids match the calls by position; value() gives an empty tag where the list is shorter.
    for (qsizetype i = 0; i < rows.size(); ++i)
        history.setRowTag(rows[i], ids.value(i));
}

int TelSheet::chargesOfCalls(QHash<QString, ChargeState>& out)
{
    QStringList ids;
    for (const DataStore* grid : {&m_state.liveCalls, &m_state.callHistory})
        for (long row = 1; row <= grid->rowCount(); ++row)
            if (const QString tag = grid->rowTag(row); !tag.isEmpty())
                ids << tag;
    ids.removeDuplicates();
    // No ids counts as success with `out` left as it was, so a snapshot then carries an empty set
    // marked as read.
    if (ids.isEmpty())
        return Connection::Ok;
    return m_db.chargeStates(ids, out);
}

void TelSheet::showResults(const CycleSnapshot& results, bool withMapping)
{
    m_showsBackground = true;
    // Before the rows: the grids read the charges as the rows arrive.
    if (results.withCalls && results.chargesRead)
        m_shownCharges = results.charges;
    if (results.withCalls) {
        m_state.postedRows = results.postedCalls;
        m_state.liveCalls.showRows(results.calls, results.callTags);
        m_state.callHistory.showRows(results.history, results.historyTags);
        m_shownPending = results.pendingReport;
    }
    // The outcome of a save is adopted whatever `withMapping` says, as it holds the clerk's
    // held-back changes and their reasons; plain rows are skipped when a newer save exists.
    if (results.afterMappingSave)
        m_state.roomPhones.adoptEdits(results.savedMapping);
    else if (withMapping)
        m_state.roomPhones.followRows(results.mapping);
    if (results.withMappingCodes)
        m_state.roomPhoneCodes.showRows(results.mappingCodes, results.mappingCodeTags);
    // The signals come after the grids are filled, so their listeners find the rows of the same
    // snapshot.
    if (results.afterRead) {
        m_cycle.showRead(results.read, results.saveResult, results.readError);
        emit readFinished();
    }
    if (results.afterPosting) {
        m_shownPosting = results.posting;
        emit postingFinished();
    }
    emit resultsShown();
}
