#include "SchemaIndexes.h"

#include "Connection.h"

#include <QHash>
#include <algorithm>
#include <optional>

namespace
{
struct IndexDefinition {
    const char* name;
    const char* table;
    // What follows ON in the statement: the table as the statements name it, the key and
    // any condition.
    const char* on;
    // Without it a lookup of the import reads the whole table, once per line or per room.
    bool neededForImport;
};

const QList<IndexDefinition>& definitions()
{
    static const QList<IndexDefinition> all{
        {"tel_posting_state", "tel_posting", "tel_posting (state)", true},
        // The call statement finds an extension's calls of a period in the ledger too.
        {"tel_posting_call", "tel_posting", "tel_posting (trim(telno), teldate, teltime)", true},
        // The night audit reads a day's calls by their time, a day's charges by when they
        // were posted, and a day's telephone entries by their expense_time.
        {"tel_posting_time", "tel_posting", "tel_posting (teldate, teltime)", true},
        {"tel_posting_posted", "tel_posting", "tel_posting (posted_at)", true},
        // The clerk's lists page down from the newest call, and every cycle counts the waiting
        // calls by reason: over the few calls still open, whatever the ledger holds. An
        // upgraded hotel keeps importing until init-db adds them: without them the lists are
        // slower, and tel_posting_state still serves the count.
        {"tel_posting_waiting", "tel_posting",
         "tel_posting (teldate, teltime, id) WHERE state IN ('pending', 'late', 'uncertain')", false},
        {"tel_posting_unsettled", "tel_posting",
         "tel_posting (teldate, teltime, id) WHERE state IN ('pending', 'late', 'uncertain', 'not_charged')",
         false},
        {"tel_posting_waiting_reason", "tel_posting",
         "tel_posting (state, reason) WHERE state IN ('pending', 'late', 'uncertain')", false},
        // The duplicate check, the account lookup, the mapping lookup by extension and the
        // item lookup each compare trimmed texts: expression indexes keep them off full scans.
        {"h_frt_tel_call", "h_frt_tel", "h_frt_tel (trim(telno), teldate, teltime)", true},
        // The duplicate check of a long file asks in the file's order, which is time order:
        // with the time first its lookups read this index and the history's rows in the
        // order they were written. The history grid's newest rows come from it too.
        {"h_frt_tel_time", "h_frt_tel", "h_frt_tel (teldate, teltime, trim(telno))", true},
        {"fcount_open_room", "fcount", "fcount (trim(room), checkout, acno)", false},
        // Every cycle looks up the open account of each room: a hotel's open accounts are a
        // few of the years of accounts fcount holds, and an index of them alone is the
        // lookup's, small enough to stay in the cache.
        {"fcount_open_accounts", "fcount", "fcount (trim(room), acno) WHERE checkout = '0'", true},
        // A few hundred rooms and items: these save little, and the import goes on without.
        {"frt_roomtel_telno", "frt_roomtel", "frt_roomtel (telno)", false},
        {"mecount_expense_time", "mecount", "\"mecount\" (\"expense_time\")", false},
        {"pay_currency_class_code", "pay_currency_class", "\"pay_currency_class\" (trim(\"code\"))", false},
    };
    return all;
}

QString keyOf(const QString& table, const QString& index)
{
    return table.toLower() + u'.' + index.toLower();
}

// The interface's tables' indexes by table and name, with whether each is usable.
bool existingIndexes(Connection& connection, QHash<QString, bool>& validByKey, bool mayTakeLearned = false)
{
    validByKey.clear();
    // An ODBC source has no catalog we know: CREATE INDEX IF NOT EXISTS decides there.
    if (connection.engine() == Engine::Odbc)
        return true;
    QString sql;
    QList<Value> binds;
    if (connection.engine() == Engine::PostgreSQL) {
        QStringList tables;
        for (const IndexDefinition& d : definitions()) {
            const QString table = QString::fromLatin1(d.table);
            if (!tables.contains(table))
                tables << table;
        }
        // Learned with the columns in the start-up's check: no exchange of its own.
        QList<Connection::IndexFacts> learned;
        if (mayTakeLearned && connection.takeLearnedIndexes(tables, learned)) {
            for (const Connection::IndexFacts& index : std::as_const(learned))
                validByKey.insert(keyOf(index.table, index.name), index.valid);
            return true;
        }
        QStringList placeholders;
        for (const QString& table : std::as_const(tables)) {
            placeholders << QStringLiteral("to_regclass(CAST(? AS text))");
            binds << Value(table);
        }
        sql = QStringLiteral("SELECT t.relname, i.relname, CASE WHEN x.indisvalid THEN 1 ELSE 0 END"
                             " FROM pg_index x JOIN pg_class i ON i.oid = x.indexrelid"
                             " JOIN pg_class t ON t.oid = x.indrelid WHERE x.indrelid IN (%1)")
                  .arg(placeholders.join(QStringLiteral(", ")));
    } else {
        sql = QStringLiteral("SELECT tbl_name, name, 1 FROM sqlite_master WHERE type = 'index'");
    }
    return connection.selectRows(sql, binds, {ColumnType::Text, ColumnType::Text, ColumnType::Long},
                                 [&](QList<Value>&& row) {
                                     validByKey.insert(keyOf(row[0].display(), row[1].display()),
                                                       row[2].toLongLong().value_or(0) == 1);
                                 }) == Connection::Ok;
}

// An upper bound of the table's rows that costs no scan where the table has rowids.
long long rowsOf(Connection& connection, const QString& table)
{
    QList<Value> out;
    for (const QString& sql : {QStringLiteral("SELECT COALESCE(max(rowid), 0) FROM %1"),
                               QStringLiteral("SELECT COUNT(*) FROM %1")}) {
        if (connection.selectInto(sql.arg(table), {}, {ColumnType::Long}, out) == Connection::Ok)
            return out.value(0).toLongLong().value_or(0);
    }
    return -1;
}

QString createStatement(const QString& name, bool concurrently)
{
    for (const IndexDefinition& d : definitions())
        if (name == QLatin1String(d.name))
            return QStringLiteral("CREATE INDEX %1IF NOT EXISTS %2 ON %3")
                .arg(concurrently ? QStringLiteral("CONCURRENTLY ") : QString(), name,
                     QString::fromLatin1(d.on));
    return {};
}

// The session's statement bound is lifted for the builds and set back after them.
class StatementTimeoutLifted
{
  public:
    explicit StatementTimeoutLifted(Connection& connection)
        : m_connection(connection), m_kept(connection.timeouts())
    {
        Connection::Timeouts lifted = m_kept;
        lifted.statementS = 0;
        m_connection.setTimeouts(lifted);
        setServerBound(0);
    }
    ~StatementTimeoutLifted()
    {
        m_connection.setTimeouts(m_kept);
        setServerBound(m_kept.statementS);
    }
    StatementTimeoutLifted(const StatementTimeoutLifted&) = delete;
    StatementTimeoutLifted& operator=(const StatementTimeoutLifted&) = delete;

  private:
    void setServerBound(int seconds)
    {
        // A bound left in place makes the build fail on it, saying so.
        (void)m_connection.selectRows(QStringLiteral("SELECT set_config('statement_timeout', ?, false)"),
                                      {QString::number(qint64(seconds) * 1000)}, {ColumnType::Text},
                                      [](QList<Value>&&) {});
    }
    Connection& m_connection;
    Connection::Timeouts m_kept;
};

bool isInvalidNow(Connection& connection, const SchemaIndexes::PlannedBuild& b)
{
    QHash<QString, bool> existing;
    if (!existingIndexes(connection, existing))
        return false;
    const auto it = existing.constFind(keyOf(b.table, b.name));
    return it != existing.cend() && !*it;
}
} // namespace

QStringList SchemaIndexes::missingForImport(Connection& connection)
{
    QHash<QString, bool> existing;
    if (connection.engine() == Engine::Odbc || !existingIndexes(connection, existing, true))
        return {};
    QStringList out;
    for (const IndexDefinition& d : definitions()) {
        if (!d.neededForImport)
            continue;
        const QString name = QString::fromLatin1(d.name);
        const auto it = existing.constFind(keyOf(QString::fromLatin1(d.table), name));
        if (it == existing.cend())
            out << name;
        else if (!*it)
            out << name + QStringLiteral(" (invalid)");
    }
    return out;
}

bool SchemaIndexes::plan(Connection& connection, QList<PlannedBuild>& out)
{
    out.clear();
    QHash<QString, bool> existing;
    if (!existingIndexes(connection, existing))
        return false;
    QHash<QString, long long> rowsByTable;
    for (const IndexDefinition& d : definitions()) {
        PlannedBuild b{QString::fromLatin1(d.name), QString::fromLatin1(d.table)};
        const auto it = existing.constFind(keyOf(b.table, b.name));
        if (it != existing.cend() && *it)
            continue;
        b.invalidLeftover = it != existing.cend();
        if (connection.engine() == Engine::SQLite) {
            if (!rowsByTable.contains(b.table))
                rowsByTable.insert(b.table, rowsOf(connection, b.table));
            b.rows = rowsByTable.value(b.table);
        }
        out << b;
    }
    return true;
}

bool SchemaIndexes::build(Connection& connection, const QList<PlannedBuild>& builds, Build how,
                          QString& error, const std::function<void(const PlannedBuild&)>& starting)
{
    error.clear();
    const bool online =
        how == Build::Online && connection.engine() == Engine::PostgreSQL && !connection.inTransaction();
    std::optional<StatementTimeoutLifted> lifted;
    if (online)
        lifted.emplace(connection);
    for (const PlannedBuild& b : builds) {
        if (starting)
            starting(b);
        if (b.invalidLeftover &&
            connection.executeDirect(
                QStringLiteral("DROP INDEX %1IF EXISTS %2")
                    .arg(online ? QStringLiteral("CONCURRENTLY ") : QString(), b.name)) != Connection::Ok) {
            error = connection.errorText();
            return false;
        }
        if (connection.executeDirect(createStatement(b.name, online)) == Connection::Ok)
            continue;
        error = connection.errorText();
        // A CONCURRENTLY build that fails leaves its index invalid: not left for the next run.
        if (online && isInvalidNow(connection, b))
            // Already failing: the build's own error is the one to report.
            (void)connection.executeDirect(
                QStringLiteral("DROP INDEX CONCURRENTLY IF EXISTS %1").arg(b.name));
        return false;
    }
    return true;
}

double SchemaIndexes::estimatedSeconds(const QList<PlannedBuild>& builds)
{
    long long rows = 0;
    for (const PlannedBuild& b : builds)
        rows += std::max<long long>(b.rows, 0);
    return double(rows) / double(SqliteRowsPerSecond);
}
