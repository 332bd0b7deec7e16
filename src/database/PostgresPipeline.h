#pragma once

#include <QByteArray>
#include <QList>
#include <vector>

struct pg_conn;
struct pg_result;

// Statements and commands sent to a PostgreSQL server in one exchange: libpq's pipeline,
// one Sync at its end. The server runs them in order; after the first that fails it skips
// the rest up to the Sync, and an open transaction block stays open, failed, for the
// caller to roll back (or back to a savepoint). Each step keeps its own copy of its values,
// so that a step can be held until the next exchange.
class PostgresPipeline
{
  public:
    PostgresPipeline() = default;
    ~PostgresPipeline();
    PostgresPipeline(const PostgresPipeline&) = delete;
    PostgresPipeline& operator=(const PostgresPipeline&) = delete;

    // A command without values (BEGIN, SAVEPOINT, COMMIT).
    void addCommand(const QByteArray& command);
    // A statement prepared under `name`; a non-empty `prepareText` prepares it first, in
    // the same exchange. A null value is NULL; formats[i] 1 is the server's binary form.
    void addStatement(const QByteArray& name, const QByteArray& prepareText, int count,
                      const char* const* values, const int* lengths, const int* formats);
    // A statement sent with its values and not kept on the server (the unnamed statement).
    void addOneOffStatement(const QByteArray& text, int count, const char* const* values, const int* lengths,
                            const int* formats);
    qsizetype size() const { return qsizetype(m_steps.size()); }
    bool isEmpty() const { return m_steps.empty(); }
    // Moves every step of `other` behind these.
    void append(PostgresPipeline&& other);

    // Sends every step and waits for every answer. False when the connection failed.
    bool run(pg_conn* conn);

    // After run: the step's result (owned by the pipeline), null when it has none.
    pg_result* result(qsizetype step) const { return m_steps[size_t(step)].result; }
    // Hands the step's result over to the caller.
    pg_result* takeResult(qsizetype step);
    // The step's statement was prepared by this exchange, or needed no preparing.
    bool isPrepared(qsizetype step) const { return m_steps[size_t(step)].prepared; }
    const QByteArray& name(qsizetype step) const { return m_steps[size_t(step)].name; }
    bool isStatement(qsizetype step) const
    {
        return !m_steps[size_t(step)].name.isEmpty() || m_steps[size_t(step)].oneOff;
    }
    bool prepares(qsizetype step) const { return !m_steps[size_t(step)].prepareText.isEmpty(); }
    // The first step the server refused, -1 when none was.
    qsizetype firstFailure() const;

  private:
    struct Step {
        QByteArray command;
        QByteArray name;
        QByteArray prepareText;
        QList<QByteArray> values;
        std::vector<bool> nulls;
        std::vector<int> lengths;
        std::vector<int> formats;
        pg_result* result = nullptr;
        bool prepared = true;
        bool oneOff = false;
    };
    static void copyValues(Step& step, int count, const char* const* values, const int* lengths,
                           const int* formats);
    std::vector<Step> m_steps;
};
