/*
 * Runs a second TelSheet on a connection of its own and turns what happens there into signals.
 * open() must succeed before the other calls do any work; without a sheet the counted commands
 * only answer. The sheet's signals, such as readFinished, lead to report(), which copies the grids
 * into a snapshot. A counted command sends commandFinished after its snapshots, so the receiver
 * has the results before the end.
 */
#include "CycleWorker.h"

#include "TelSheet.h"

CycleWorker::CycleWorker(QString url, const Connection::Timeouts& timeouts, QString connectionName)
    : m_url(std::move(url)), m_timeouts(timeouts), m_connectionName(std::move(connectionName))
{
    connect(&m_notice, &ForwardedNotice::raised, this, &CycleWorker::noticeRaised);
}

CycleWorker::~CycleWorker()
{
    close();
}

bool CycleWorker::open(const QString& fileName, const QString& readTime, const QString& counter,
                       bool reportGrids)
{
    // Made here and not in the constructor, which runs on the creator's thread: the connection
    // then belongs to the worker's thread.
    m_connection = std::make_unique<Connection>(m_connectionName);
    m_connection->setTimeouts(m_timeouts);
    if (!m_connection->connect(m_url)) {
        m_notice.show(warningTitle(),
                      QStringLiteral("导入通话的数据库连接无法打开：%1").arg(m_connection->displayUrl()),
                      m_connection->errorText());
        m_connection.reset();
        // An empty reading still goes out, because it releases the callers waiting for the
        // server's clock.
        emit serverTimeRead(QString(), 0);
        if (reportGrids)
            emit commandFinished(-1);
        return false;
    }
    const DateTimeV serverNow = m_connection->serverTime();
    // The local clock is read right after the server's, as the offset between the two is worked
    // out from this pair.
    emit serverTimeRead(serverNow ? serverNow->toString() : QString(), QDateTime::currentMSecsSinceEpoch());
    m_sheet = std::make_unique<TelSheet>(*m_connection, m_notice);
    SheetState& state = m_sheet->state();
    m_sheet->constructControls();
    // These replace the texts constructControls() took from the settings. textChanged is connected
    // further down, so they are not sent back to the window.
    state.setText(SheetState::Field::FileName, fileName);
    state.setText(SheetState::Field::RecordedFileTime, readTime);
    state.setText(SheetState::Field::ReadCount, counter);
    m_sheet->cycle().setRecordedFile(fileName);
    m_sheet->tagRetrievedHistory();
    connect(&state, &SheetState::textChanged, this, [this](SheetState::Field field, const QString& text) {
        // The file name comes from the window; sending it back could overwrite a newer one entered
        // meanwhile.
        if (field != SheetState::Field::FileName)
            emit textChanged(field, text);
    });
    connect(&state, &SheetState::importingChanged, this, &CycleWorker::runningChanged);
    connect(&m_sheet->cycle(), &ImportCycle::fileMissingChanged, this, &CycleWorker::fileMissingChanged);
    connect(m_sheet.get(), &TelSheet::silenceChanged, this, &CycleWorker::silenceChanged);
    connect(m_sheet.get(), &TelSheet::readFinished, this, [this] {
        ++m_reads;
        report(Occasion::Read);
    });
    connect(m_sheet.get(), &TelSheet::postingFinished, this, [this] { report(Occasion::Posting); });
    // Connected after the cycle's own tick: a tick that read nothing may still have seen a
    // checkout, which the mapping shows.
    connect(&m_sheet->cycle().importTimer, &QTimer::timeout, this, [this, reads = std::make_shared<int>(0)] {
        // A read that ended since the last tick has raised m_reads, say from 4 to 5, and was
        // reported already.
        if (*reads == m_reads)
            report(Occasion::Tick);
        *reads = m_reads;
    });
    if (reportGrids) {
        report(Occasion::Opened);
        emit commandFinished(1);
    }
    return true;
}

void CycleWorker::ue_start()
{
    if (m_sheet)
        m_sheet->ue_start();
    // Sent without a sheet too, since the window takes one pending command off for each.
    emit commandFinished(m_sheet ? 1 : -1);
}

void CycleWorker::setFileName(const QString& fileName)
{
    if (m_sheet)
        m_sheet->state().setText(SheetState::Field::FileName, fileName);
}

void CycleWorker::of_inserttel()
{
    const int rc = m_sheet ? m_sheet->of_inserttel() : -1;
    emit commandFinished(rc);
}

void CycleWorker::repost(const QStringList& ids)
{
    if (m_sheet)
        m_sheet->repost(ids);
    emit commandFinished(m_sheet ? 1 : -1);
}

void CycleWorker::saveMapping(const DataStore::Edits& edits)
{
    if (m_sheet) {
        m_sheet->state().roomPhones.adoptEdits(edits);
        m_sheet->cb_save();
        // Comes before the retrieve below, which would replace the held-back changes that the
        // snapshot has to carry.
        report(Occasion::MappingSave);
        // The rows held back are the window's to keep; this sheet's later reports are the
        // table's rows alone.
        if (m_sheet->state().roomPhones.isModified())
            m_sheet->state().roomPhones.retrieve();
    }
    emit commandFinished(m_sheet ? 1 : -1);
}

void CycleWorker::followMapping(int generation)
{
    if (!m_sheet)
        return;
    // The table is followed before the new generation is set, as the number tells the window that
    // the copy was taken after that save.
    m_sheet->state().roomPhones.followTable();
    m_mappingGeneration = generation;
    report(Occasion::Tick);
}

void CycleWorker::close()
{
    // The sheet refers to the connection and goes first. The tests let the destructor call this
    // again after an earlier close.
    if (m_sheet) {
        m_sheet->cycle().stop();
        m_sheet.reset();
    }
    if (m_connection) {
        m_connection->disconnect();
        m_connection.reset();
    }
}

// Copies of the grids share their values with the cycle's rows until either side changes
// them, so a report costs a list of pointers, not the calls.
void CycleWorker::report(Occasion occasion)
{
    auto results = std::make_shared<CycleSnapshot>();
    SheetState& state = m_sheet->state();
    results->mapping = state.roomPhones.rowValues();
    results->mappingGeneration = m_mappingGeneration;
    // A tick carries the mapping alone; the other occasions copy both call grids and look up the
    // charges.
    results->withCalls = occasion != Occasion::Tick;
    if (results->withCalls) {
        results->calls = state.liveCalls.rowValues();
        results->callTags = state.liveCalls.rowTags();
        results->postedCalls = state.postedRows;
        results->history = state.callHistory.rowValues();
        results->historyTags = state.callHistory.rowTags();
        results->pendingReport = m_sheet->pendingReport();
        results->chargesRead = m_sheet->chargesOfCalls(results->charges) == Connection::Ok;
    }
    results->afterRead = occasion == Occasion::Read;
    if (results->afterRead) {
        results->read = m_sheet->cycle().lastRead();
        results->saveResult = m_sheet->cycle().lastSaveResult();
        results->readError = m_sheet->cycle().lastError();
    }
    results->afterMappingSave = occasion == Occasion::MappingSave;
    if (results->afterMappingSave)
        results->savedMapping = state.roomPhones.edits();
    results->withMappingCodes = occasion == Occasion::MappingSave || occasion == Occasion::Opened;
    if (results->withMappingCodes) {
        results->mappingCodes = state.roomPhoneCodes.rowValues();
        results->mappingCodeTags = state.roomPhoneCodes.rowTags();
    }
    results->afterPosting = occasion == Occasion::Posting;
    if (results->afterPosting) {
        results->posting = m_sheet->lastPosting();
    }
    // Nothing here writes to the snapshot after this, so the window's thread can read it without a
    // lock.
    emit resultsReady(std::move(results));
}
