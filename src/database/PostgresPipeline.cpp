/*
 * Queues steps, sends them all before reading any answer, then matches the answers to the steps
 * purely by order. Callers add steps, call run, and then ask for results by step index. A step
 * that also prepares its statement brings two answers, the others one, and run must read exactly
 * that many or later results would land on the wrong step. Results belong to the pipeline until
 * takeResult hands them over.
 */
#include "PostgresPipeline.h"

#include <libpq-fe.h>
#include <utility>

PostgresPipeline::~PostgresPipeline()
{
    // PQclear accepts null, so steps that never ran or whose result was taken need no test.
    for (Step& step : m_steps)
        PQclear(step.result);
}

void PostgresPipeline::addCommand(const QByteArray& command)
{
    Step step;
    step.command = command;
    m_steps.push_back(std::move(step));
}

void PostgresPipeline::addStatement(const QByteArray& name, const QByteArray& prepareText, int count,
                                    const char* const* values, const int* lengths, const int* formats)
{
    Step step;
    step.name = name;
    step.prepareText = prepareText;
    // Without a prepare text the statement is taken as already prepared; otherwise this stays
    // false until run sees the preparation succeed.
    step.prepared = prepareText.isEmpty();
    copyValues(step, count, values, lengths, formats);
    m_steps.push_back(std::move(step));
}

void PostgresPipeline::addOneOffStatement(const QByteArray& text, int count, const char* const* values,
                                          const int* lengths, const int* formats)
{
    Step step;
    step.command = text;
    step.oneOff = true;
    copyValues(step, count, values, lengths, formats);
    m_steps.push_back(std::move(step));
}

void PostgresPipeline::copyValues(Step& step, int count, const char* const* values, const int* lengths,
                                  const int* formats)
{
    for (int i = 0; i < count; ++i) {
        // Without a formats array every value is text, and lengths is then never read.
        const bool binary = formats && formats[i] == 1;
        step.nulls.push_back(values[i] == nullptr);
        step.formats.push_back(binary ? 1 : 0);
        if (!values[i]) {
            // An empty entry keeps the four lists aligned by index; nulls is what tells NULL from
            // an empty string.
            step.values.append(QByteArray());
            step.lengths.push_back(0);
        } else if (binary) {
            step.values.append(QByteArray(values[i], lengths[i]));
            step.lengths.push_back(lengths[i]);
        } else {
            step.values.append(QByteArray(values[i]));
            // libpq ignores the length of a text value and reads up to its terminating zero.
            step.lengths.push_back(0);
        }
    }
}

void PostgresPipeline::append(PostgresPipeline&& other)
{
    for (Step& step : other.m_steps)
        m_steps.push_back(std::move(step));
    // Moving a Step copies its raw result pointer, so the emptied list keeps the other pipeline's
    // destructor from freeing the same result.
    other.m_steps.clear();
}

bool PostgresPipeline::run(pg_conn* conn)
{
    if (!conn || PQenterPipelineMode(conn) != 1)
        return false;
    bool sent = true;
    // How many results the server sends back before the Sync's, step by step.
    std::vector<int> answers;
    for (Step& step : m_steps) {
        if (!sent)
            break;
        const int count = int(step.values.size());
        std::vector<const char*> values(size_t(count), nullptr);
        for (int i = 0; i < count; ++i)
            values[size_t(i)] = step.nulls[size_t(i)] ? nullptr : step.values[i].constData();
        if (step.name.isEmpty()) {
            // Commands go this way too, with no values, because pipeline mode does not allow
            // PQsendQuery. Each step can therefore hold only one SQL command.
            sent = PQsendQueryParams(conn, step.command.constData(), count, nullptr, values.data(),
                                     step.lengths.data(), step.formats.data(), 0) == 1;
            answers.push_back(1);
            continue;
        }
        if (!step.prepareText.isEmpty())
            sent =
                PQsendPrepare(conn, step.name.constData(), step.prepareText.constData(), count, nullptr) == 1;
        sent = sent && PQsendQueryPrepared(conn, step.name.constData(), count, values.data(),
                                           step.lengths.data(), step.formats.data(), 0) == 1;
        answers.push_back(step.prepareText.isEmpty() ? 1 : 2);
    }
    sent = sent && PQpipelineSync(conn) == 1;
    for (size_t s = 0; sent && s < m_steps.size(); ++s) {
        Step& step = m_steps[s];
        for (int a = 0; a < answers[s]; ++a) {
            const bool preparing = answers[s] == 2 && a == 0;
            bool any = false;
            // PQgetResult returns null after each query's results; reading up to that null moves
            // on to the next answer.
            while (PGresult* r = PQgetResult(conn)) {
                any = true;
                const ExecStatusType status = PQresultStatus(r);
                if (preparing && status == PGRES_COMMAND_OK)
                    step.prepared = true;
                // A failed preparation is the step's failure; its statement is then skipped.
                if ((preparing && status == PGRES_FATAL_ERROR) || (!preparing && !step.result)) {
                    PQclear(step.result);
                    step.result = r;
                } else {
                    PQclear(r);
                }
            }
            // Null at once on a broken connection means no more answers will come.
            if (!any && PQstatus(conn) != CONNECTION_OK)
                sent = false;
        }
    }
    // The Sync's own result ends the pipeline.
    while (sent) {
        PGresult* r = PQgetResult(conn);
        if (!r)
            break;
        const bool end = PQresultStatus(r) == PGRES_PIPELINE_SYNC;
        PQclear(r);
        if (end)
            break;
    }
    PQexitPipelineMode(conn);
    return sent;
}

PGresult* PostgresPipeline::takeResult(qsizetype step)
{
    // The caller must PQclear it; the null left behind keeps the destructor from freeing it again.
    return std::exchange(m_steps[size_t(step)].result, nullptr);
}

qsizetype PostgresPipeline::firstFailure() const
{
    for (size_t s = 0; s < m_steps.size(); ++s)
        if (PQresultStatus(m_steps[s].result) == PGRES_FATAL_ERROR)
            return qsizetype(s);
    return -1;
}
