/*
 * Runs the bench's statements on PostgreSQL through libpq, with values passed as text. connect()
 * must succeed before anything else, since the other calls work on m_conn. prepare() numbers the
 * placeholders and creates a server statement named after its handle, and run() builds the same
 * name again from that handle. bulkInsert() streams rows through COPY, and explain() asks for the
 * plan in two planner modes. Results are cleared by the method that obtained them, after the
 * values and error texts have been copied out.
 */
#include "PgRawDb.h"

#include "database/ConnectionUrl.h"

#include <libpq-fe.h>

namespace
{
// COPY's text format: backslash, tab and line ends escaped, \N for null.
void appendCopyField(QByteArray& out, const QByteArray& field)
{
    // Only a null array becomes SQL NULL; an empty one adds nothing between the tabs and arrives
    // as empty text.
    if (field.isNull()) {
        out += "\\N";
        return;
    }
    for (char c : field) {
        // Unescaped, a tab in a value would start the next column and a line end the next row. The
        // backslash is doubled so that a value of backslash and N is not read as null.
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            out += c;
        }
    }
}
} // namespace

PgRawDb::~PgRawDb()
{
    // Also needed after a failed connect(), because libpq returns a connection object then too.
    if (m_conn)
        PQfinish(m_conn);
}

QByteArray PgRawDb::numbered(const QByteArray& sql)
{
    QByteArray out;
    bool inQuote = false;
    int n = 0;
    for (char c : sql) {
        // A doubled quote inside a literal flips the flag twice and so changes nothing. With a = ?
        // AND b = '?' AND c = ? the result has $1 for a, the literal untouched and $2 for c.
        if (c == '\'')
            inQuote = !inQuote;
        if (c == '?' && !inQuote)
            out += "$" + QByteArray::number(++n);
        else
            out += c;
    }
    return out;
}

bool PgRawDb::connect(const QString& url)
{
    QString error;
    const std::optional<ConnectionUrl> parts = ConnectionUrl::parse(url, &error);
    if (!parts || parts->engine != Engine::PostgreSQL)
        return fail(parts ? QStringLiteral("not a PostgreSQL URL: %1").arg(parts->shown) : error);
    m_conn = PQconnectdb(parts->conninfo().constData());
    if (PQstatus(m_conn) != CONNECTION_OK)
        return fail(QString::fromUtf8(PQerrorMessage(m_conn)).trimmed());
    // The interface's connection sets the same.
    return exec("SET DateStyle = ISO") && exec("SET client_encoding = 'UTF8'");
}

bool PgRawDb::check(pg_result* result, int expected)
{
    // The caller keeps the result and has to clear it, whatever the outcome.
    const bool ok = PQresultStatus(result) == expected;
    if (!ok)
        fail(QString::fromUtf8(PQresultErrorMessage(result)).trimmed());
    return ok;
}

bool PgRawDb::exec(const QByteArray& sql)
{
    PGresult* r = PQexec(m_conn, sql.constData());
    const ExecStatusType status = PQresultStatus(r);
    // Both statuses count as success, so a statement that returns rows passes and its rows are
    // dropped.
    const bool ok = status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
    if (!ok)
        fail(QString::fromUtf8(PQresultErrorMessage(r)).trimmed() + QStringLiteral(" in ") +
             QString::fromUtf8(sql));
    PQclear(r);
    return ok;
}

int PgRawDb::prepare(const QByteArray& sql)
{
    // The counter moves on only after success: handles run 0, 1, 2 without gaps, and the number of
    // a failed prepare is used again.
    const QByteArray name = "bench_" + QByteArray::number(m_statements);
    PGresult* r = PQprepare(m_conn, name.constData(), numbered(sql).constData(), 0, nullptr);
    const bool ok = check(r, PGRES_COMMAND_OK);
    PQclear(r);
    return ok ? m_statements++ : -1;
}

int PgRawDb::run(int statement, const RawRow& params, RawRow* firstRow)
{
    const QByteArray name = "bench_" + QByteArray::number(statement);
    // These are pointers into params, not copies, so params must stay unchanged until the call
    // returns. A null pointer stands for SQL NULL.
    std::vector<const char*> values(params.size());
    for (size_t i = 0; i < params.size(); ++i)
        values[i] = params[i].isNull() ? nullptr : params[i].constData();
    PGresult* r =
        PQexecPrepared(m_conn, name.constData(), int(values.size()), values.data(), nullptr, nullptr, 0);
    int rows = -1;
    if (PQresultStatus(r) == PGRES_TUPLES_OK) {
        rows = PQntuples(r);
        if (firstRow) {
            firstRow->clear();
            // The fields are copied because PQclear() frees them. Without a row the loop does not
            // start, and firstRow stays empty.
            for (int c = 0; rows > 0 && c < PQnfields(r); ++c)
                firstRow->push_back(PQgetisnull(r, 0, c) ? QByteArray() : QByteArray(PQgetvalue(r, 0, c)));
        }
    } else if (PQresultStatus(r) == PGRES_COMMAND_OK) {
        // libpq gives the number of changed rows as text, empty for commands that have none;
        // toInt() makes that 0.
        rows = QByteArray(PQcmdTuples(r)).toInt();
    } else {
        fail(QString::fromUtf8(PQresultErrorMessage(r)).trimmed());
    }
    PQclear(r);
    return rows;
}

long long PgRawDb::bulkInsert(const QByteArray& table, const QList<QByteArray>& columns,
                              const std::function<bool(RawRow&)>& next)
{
    PGresult* r = PQexec(m_conn, ("COPY " + table + " (" + columns.join(", ") + ") FROM STDIN").constData());
    const bool started = check(r, PGRES_COPY_IN);
    PQclear(r);
    if (!started)
        return -1;
    long long count = 0;
    QByteArray buffer;
    RawRow row;
    bool sent = true;
    // The same row object goes to every call of next, still holding the previous fields, so next
    // has to replace them all.
    while (sent && next(row)) {
        for (size_t i = 0; i < row.size(); ++i) {
            if (i > 0)
                buffer += '\t';
            appendCopyField(buffer, row[i]);
        }
        buffer += '\n';
        ++count;
        // Rows are gathered to just over 65536 bytes before sending, which saves a libpq call per
        // row; the rest goes out after the loop.
        if (buffer.size() > (1 << 16)) {
            sent = PQputCopyData(m_conn, buffer.constData(), int(buffer.size())) == 1;
            buffer.clear();
        }
    }
    if (sent && !buffer.isEmpty())
        sent = PQputCopyData(m_conn, buffer.constData(), int(buffer.size())) == 1;
    // A message instead of null makes the server fail the COPY, so no part of the rows remains.
    PQputCopyEnd(m_conn, sent ? nullptr : "the bench stopped sending");
    r = PQgetResult(m_conn);
    const bool ok = check(r, PGRES_COMMAND_OK);
    PQclear(r);
    // libpq takes no new command until the results have been read up to the null.
    while ((r = PQgetResult(m_conn)))
        PQclear(r);
    return ok && sent ? count : -1;
}

QStringList PgRawDb::planLines(const QByteArray& sql)
{
    QStringList lines;
    PGresult* r = PQexec(m_conn, sql.constData());
    if (PQresultStatus(r) == PGRES_TUPLES_OK) {
        for (int i = 0; i < PQntuples(r); ++i)
            lines << QString::fromUtf8(PQgetvalue(r, i, 0));
    } else {
        lines << QStringLiteral("EXPLAIN failed: ") + QString::fromUtf8(PQresultErrorMessage(r)).trimmed();
    }
    PQclear(r);
    return lines;
}

QStringList PgRawDb::explain(const QByteArray& sql, const RawRow& params)
{
    // Prepared as the Qt driver prepares: parameter types left to the server.
    if (!exec("PREPARE bench_explain AS " + numbered(sql)))
        return {QStringLiteral("PREPARE failed: ") + lastError()};
    QByteArray args;
    for (const QByteArray& p : params) {
        if (!args.isEmpty())
            args += ", ";
        if (p.isNull()) {
            args += "NULL";
            continue;
        }
        // EXECUTE is sent as plain text here, so each value must be a quoted literal. libpq
        // allocates it, and PQfreemem() must release it.
        char* literal = PQescapeLiteral(m_conn, p.constData(), size_t(p.size()));
        args += literal;
        PQfreemem(literal);
    }
    const QByteArray execute =
        "EXPLAIN EXECUTE bench_explain" + (args.isEmpty() ? QByteArray() : "(" + args + ")");
    QStringList lines;
    // Left to itself, the server plans the first runs for their values, so the generic plan would
    // not show; each mode is therefore forced in turn.
    exec("SET plan_cache_mode = force_generic_plan");
    for (const QString& l : planLines(execute))
        lines << QStringLiteral("generic: ") + l;
    exec("SET plan_cache_mode = force_custom_plan");
    for (const QString& l : planLines(execute))
        lines << QStringLiteral("custom:  ") + l;
    // Puts the session back: later statements are planned as before, and the name is free for the
    // next explain().
    exec("RESET plan_cache_mode");
    exec("DEALLOCATE bench_explain");
    return lines;
}
