/*
 * Runs SQL straight on the SQLite C library, as the floor that the interface's times are compared
 * with. connect() comes first; prepare() then compiles a statement and returns its index, which
 * run() takes together with the values. bulkInsert() and explain() are built on the same
 * statements. Failures go through fail(), and the methods report them as false, -1 or a line of
 * text.
 */
#include "SqliteRawDb.h"

#include <sqlite3.h>

SqliteRawDb::~SqliteRawDb()
{
    // Statements go before the connection: sqlite3_close refuses to close one that still has
    // unfinalized statements.
    for (sqlite3_stmt* s : m_statements)
        sqlite3_finalize(s);
    if (m_db)
        sqlite3_close(m_db);
}

QString SqliteRawDb::engineError() const
{
    return QString::fromUtf8(sqlite3_errmsg(m_db));
}

bool SqliteRawDb::connect(const QString& path)
{
    // SQLite normally hands back a handle even when opening fails, so the error text can be read
    // from it and the destructor closes it.
    if (sqlite3_open_v2(path.toUtf8().constData(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                        nullptr) != SQLITE_OK)
        return fail(QStringLiteral("cannot open %1: %2").arg(path, engineError()));
    // The interface's connection runs with these; the floor must not be faster for lack of them.
    sqlite3_busy_timeout(m_db, 10000);
    return exec("PRAGMA journal_mode=WAL") && exec("PRAGMA synchronous=NORMAL");
}

bool SqliteRawDb::exec(const QByteArray& sql)
{
    char* message = nullptr;
    if (sqlite3_exec(m_db, sql.constData(), nullptr, nullptr, &message) == SQLITE_OK)
        return true;
    // The message is SQLite's own allocation: it is copied first, then freed with sqlite3_free. It
    // may be null, and freeing null does nothing.
    const QString text = QString::fromUtf8(message ? message : "unknown error");
    sqlite3_free(message);
    return fail(text + QStringLiteral(" in ") + QString::fromUtf8(sql));
}

int SqliteRawDb::prepare(const QByteArray& sql)
{
    sqlite3_stmt* stmt = nullptr;
    // The persistent flag tells SQLite that the statement will be kept and used many times.
    if (sqlite3_prepare_v3(m_db, sql.constData(), int(sql.size()), SQLITE_PREPARE_PERSISTENT, &stmt,
                           nullptr) != SQLITE_OK) {
        fail(engineError() + QStringLiteral(" in ") + QString::fromUtf8(sql));
        return -1;
    }
    m_statements.push_back(stmt);
    return int(m_statements.size() - 1);
}

bool SqliteRawDb::bind(sqlite3_stmt* stmt, const RawRow& params)
{
    for (size_t i = 0; i < params.size(); ++i) {
        const QByteArray& p = params[i];
        // A null QByteArray becomes NULL, an empty one an empty text. SQLite counts parameters
        // from 1. SQLITE_STATIC means that the bytes are not copied, so params must live until the
        // stepping is over; run() and explain() both step before they return.
        const int rc = p.isNull()
                           ? sqlite3_bind_null(stmt, int(i + 1))
                           : sqlite3_bind_text(stmt, int(i + 1), p.constData(), int(p.size()), SQLITE_STATIC);
        if (rc != SQLITE_OK)
            return fail(engineError());
    }
    return true;
}

// Returns the number of rows for a statement with result columns, otherwise the number of rows
// changed, and -1 on failure. All rows are stepped through even though only the first is kept, so
// the time covers the whole query.
int SqliteRawDb::run(int statement, const RawRow& params, RawRow* firstRow)
{
    sqlite3_stmt* stmt = m_statements[size_t(statement)];
    if (firstRow)
        firstRow->clear();
    if (!bind(stmt, params))
        return -1;
    int rows = 0;
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        if (rows == 0 && firstRow) {
            for (int c = 0; c < sqlite3_column_count(stmt); ++c)
                firstRow->push_back(
                    sqlite3_column_type(stmt, c) == SQLITE_NULL
                        ? QByteArray()
                        : QByteArray(reinterpret_cast<const char*>(sqlite3_column_text(stmt, c)),
                                     sqlite3_column_bytes(stmt, c)));
        }
        ++rows;
    }
    // Reset on success and failure alike: the statement can then be bound again, and a query no
    // longer holds its read lock.
    sqlite3_reset(stmt);
    if (rc != SQLITE_DONE) {
        fail(engineError());
        return -1;
    }
    return sqlite3_column_count(stmt) > 0 ? rows : sqlite3_changes(m_db);
}

long long SqliteRawDb::bulkInsert(const QByteArray& table, const QList<QByteArray>& columns,
                                  const std::function<bool(RawRow&)>& next)
{
    QByteArray marks;
    // Three columns give "?, ?, ?".
    for (qsizetype i = 0; i < columns.size(); ++i)
        marks += i == 0 ? "?" : ", ?";
    const int insert =
        prepare("INSERT INTO " + table + " (" + columns.join(", ") + ") VALUES (" + marks + ")");
    // One transaction around all rows spares a commit for each, and a failed row takes back the
    // whole load.
    if (insert < 0 || !exec("BEGIN"))
        return -1;
    long long count = 0;
    RawRow row;
    // The same row is passed each time without being cleared, so next must replace its values, not
    // append to them. It ends the load by returning false.
    while (next(row)) {
        if (run(insert, row) < 0) {
            exec("ROLLBACK");
            return -1;
        }
        ++count;
    }
    return exec("COMMIT") ? count : -1;
}

QStringList SqliteRawDb::explain(const QByteArray& sql, const RawRow& params)
{
    const int stmt = prepare("EXPLAIN QUERY PLAN " + sql);
    if (stmt < 0)
        return {QStringLiteral("EXPLAIN failed: ") + lastError()};
    sqlite3_stmt* s = m_statements[size_t(stmt)];
    QStringList lines;
    if (!bind(s, params))
        return {QStringLiteral("EXPLAIN failed: ") + lastError()};
    // Column 3 of EXPLAIN QUERY PLAN is the readable detail; the columns before it hold the step's
    // numbers.
    while (sqlite3_step(s) == SQLITE_ROW)
        lines << QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(s, 3)));
    sqlite3_reset(s);
    return lines;
}
