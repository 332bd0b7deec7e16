#include "Sqlca.h"

#include <QDateTime>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlRecord>
#include <QUrl>
#include <QUrlQuery>

namespace
{
constexpr qint64 ReconnectIntervalMs = 2000;
}

Sqlca::Sqlca(QString connectionName) : m_name(std::move(connectionName)) {}

Sqlca::~Sqlca()
{
    disconnect();
}

bool Sqlca::connect(const QString& url)
{
    disconnect();
    QSqlDatabase db;
    if (url.startsWith(QLatin1String("sqlite:"))) {
        m_engine = Engine::SQLite;
        db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
        db.setDatabaseName(url.mid(7));
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=10000"));
        m_displayUrl = url;
    } else if (url.startsWith(QLatin1String("postgresql://")) ||
               url.startsWith(QLatin1String("postgres://"))) {
        m_engine = Engine::PostgreSQL;
        const QUrl u(url);
        const QUrlQuery query(u);
        db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), m_name);
        const QString socketDir = query.queryItemValue(QStringLiteral("host"), QUrl::FullyDecoded);
        db.setHostName(socketDir.isEmpty() ? u.host() : socketDir);
        if (u.port() > 0)
            db.setPort(u.port());
        db.setUserName(u.userName());
        db.setDatabaseName(u.path().mid(1));
        // libpq reads PGPASSWORD or the pgpass file itself; a password written into the
        // URL is still honoured but never shown again.
        if (!u.password().isEmpty())
            db.setPassword(u.password());
        QUrl shown = u;
        shown.setPassword(QString());
        m_displayUrl = shown.toString();
    } else if (url.startsWith(QLatin1String("odbc:"))) {
        m_engine = Engine::Odbc;
        db = QSqlDatabase::addDatabase(QStringLiteral("QODBC"), m_name);
        db.setDatabaseName(url.mid(5));
        m_displayUrl = QStringLiteral("odbc:(connection string hidden)");
    } else {
        setError(
            QStringLiteral("unknown database URL (use sqlite:PATH or postgresql://user@host:port/dbname)"));
        return false;
    }
    if (!db.isValid()) {
        setError(QStringLiteral("the Qt SQL driver for %1 is not installed").arg(m_displayUrl));
        QSqlDatabase::removeDatabase(m_name);
        return false;
    }
    db.setNumericalPrecisionPolicy(QSql::HighPrecision);
    if (!db.open()) {
        setError(db.lastError().text());
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(m_name);
        return false;
    }
    m_lost = false;
    setUpSession();
    setOk();
    return true;
}

void Sqlca::setUpSession()
{
    if (m_engine == Engine::SQLite) {
        // WAL lets the window read while another process writes; with NORMAL sync a
        // commit stays atomic across a crash of the program, and what a power cut may
        // take back is read again from the call-record file.
        executeDirect(QStringLiteral("PRAGMA journal_mode=WAL"));
        executeDirect(QStringLiteral("PRAGMA synchronous=NORMAL"));
    } else if (m_engine == Engine::PostgreSQL) {
        executeDirect(QStringLiteral("SET DateStyle = ISO"));
    }
}

void Sqlca::noticeLostConnection()
{
    if (m_lost || m_engine == Engine::SQLite)
        return;
    QSqlQuery probe(database());
    // After a failed statement in a transaction the server refuses the probe with 25P02
    // (transaction aborted): it answered, so the connection is there.
    if (probe.exec(QStringLiteral("SELECT 1")) ||
        probe.lastError().nativeErrorCode() == QLatin1String("25P02"))
        return;
    m_lost = true;
    m_lastReconnectTry = QDateTime::currentMSecsSinceEpoch();
    // Should the session still be there after all, it must not keep the unit's locks.
    database().rollback();
    m_inTransaction = false;
    m_transactionHasWork = false;
    m_savepointSet = false;
    m_connectionNews =
        QStringLiteral("数据库连接中断（%1）：%2。程序会继续运行并自动重连，重连后补上期间的通话。")
            .arg(m_displayUrl, m_sqlerrtext);
}

bool Sqlca::reconnectIfLost()
{
    if (!m_lost)
        return true;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    if (now - m_lastReconnectTry < ReconnectIntervalMs) {
        setError(QStringLiteral("no connection to the database (reconnecting)"));
        return false;
    }
    m_lastReconnectTry = now;
    qDeleteAll(m_cache);
    m_cache.clear();
    QSqlDatabase db = database();
    db.close();
    if (!db.open()) {
        setError(db.lastError().text());
        return false;
    }
    m_lost = false;
    setUpSession();
    m_connectionNews = QStringLiteral("数据库连接已恢复（%1）。").arg(m_displayUrl);
    setOk();
    return true;
}

QString Sqlca::takeConnectionNews()
{
    return std::exchange(m_connectionNews, QString());
}

void Sqlca::disconnect()
{
    qDeleteAll(m_cache);
    m_cache.clear();
    m_inTransaction = false;
    m_transactionHasWork = false;
    m_savepointSet = false;
    if (QSqlDatabase::contains(m_name)) {
        {
            QSqlDatabase db = QSqlDatabase::database(m_name, false);
            db.close();
        }
        QSqlDatabase::removeDatabase(m_name);
    }
}

bool Sqlca::isConnected() const
{
    return QSqlDatabase::contains(m_name) && QSqlDatabase::database(m_name, false).isOpen();
}

QSqlDatabase Sqlca::database() const
{
    return QSqlDatabase::database(m_name, false);
}

void Sqlca::setOk()
{
    m_sqlcode = Ok;
    m_sqlerrtext.clear();
}

void Sqlca::setError(const QString& text)
{
    m_sqlcode = Error;
    m_sqlerrtext = text;
}

QSqlQuery* Sqlca::prepared(const QString& sql)
{
    if (!reconnectIfLost())
        return nullptr;
    if (auto it = m_cache.constFind(sql); it != m_cache.constEnd())
        return *it;
    auto* q = new QSqlQuery(database());
    q->setForwardOnly(true);
    if (!q->prepare(sql)) {
        setError(q->lastError().text());
        delete q;
        return nullptr;
    }
    m_cache.insert(sql, q);
    return q;
}

namespace
{
QVariant toDriver(const Value& v)
{
    if (v.isNull())
        return QVariant(QMetaType::fromType<QString>());
    if (v.type() == ColumnType::Long)
        return QVariant(*v.toLongLong());
    // The drivers bind a null QString as NULL: an empty text is a value and stays one.
    const QString text = v.display();
    return QVariant(text.isNull() ? QString(QLatin1String("")) : text);
}
} // namespace

bool Sqlca::run(QSqlQuery* q, const QList<Value>& binds)
{
    for (int i = 0; i < binds.size(); ++i)
        q->bindValue(i, toDriver(binds[i]));
    if (!q->exec()) {
        setError(q->lastError().text());
        noticeLostConnection();
        return false;
    }
    setOk();
    return true;
}

Value Sqlca::fromDriver(const QVariant& v, ColumnType type)
{
    if (v.isNull())
        return {};
    return Value(v.toString()).convertedTo(type);
}

bool Sqlca::beginIfNeeded()
{
    if (m_inTransaction)
        return true;
    if (!reconnectIfLost())
        return false;
    QSqlDatabase db = database();
    if (!db.transaction()) {
        setError(db.lastError().text());
        noticeLostConnection();
        return false;
    }
    m_inTransaction = true;
    m_transactionHasWork = false;
    m_savepointSet = false;
    return true;
}

// A statement's savepoint is not released on its own: the next statement's release and
// savepoint go to the server in one round trip, and COMMIT or ROLLBACK ends the last one.
// That is one round trip per guarded statement where a savepoint and a release were two.
void Sqlca::setStatementSavepoint()
{
    m_savepointSet =
        executeDirect(m_savepointSet
                          ? QStringLiteral("RELEASE SAVEPOINT sqlca_statement; SAVEPOINT sqlca_statement")
                          : QStringLiteral("SAVEPOINT sqlca_statement")) == Ok;
}

// Takes back the failed statement alone; the savepoint stays set.
void Sqlca::undoStatement()
{
    executeDirect(QStringLiteral("ROLLBACK TO SAVEPOINT sqlca_statement"));
}

int Sqlca::execute(const QString& sql, const QList<Value>& binds)
{
    m_rowsAffected = 0;
    if (!beginIfNeeded())
        return m_sqlcode;
    // PostgreSQL refuses every later statement of a transaction in which one failed; a
    // savepoint confines the failure to this statement. The first statement needs none:
    // there is nothing before it to keep. The prepare is inside the savepoint too: the
    // server rejects an unknown table or column when it prepares the statement.
    const bool guard = m_engine == Engine::PostgreSQL && m_transactionHasWork && m_unguarded == 0;
    if (guard)
        setStatementSavepoint();
    QSqlQuery* q = prepared(sql);
    const bool ok = q && run(q, binds);
    const QString error = m_sqlerrtext;
    if (ok) {
        m_rowsAffected = q->numRowsAffected();
        m_transactionHasWork = true;
    } else if (guard) {
        undoStatement();
    } else if (m_engine == Engine::PostgreSQL) {
        database().rollback();
        m_inTransaction = false;
    }
    if (q)
        q->finish();
    if (!ok)
        setError(error);
    return m_sqlcode;
}

int Sqlca::selectInto(const QString& sql, const QList<Value>& binds, const QList<ColumnType>& types,
                      QList<Value>& out, ManyRows many)
{
    const bool guarded =
        m_inTransaction && m_engine == Engine::PostgreSQL && m_transactionHasWork && m_unguarded == 0;
    if (guarded)
        setStatementSavepoint();
    QSqlQuery* q = prepared(sql);
    bool ok = q && run(q, binds);
    QString error = m_sqlerrtext;
    int code = Error;
    if (ok) {
        if (!q->next()) {
            code = NotFound;
        } else {
            QList<Value> row;
            row.reserve(types.size());
            for (int i = 0; i < types.size(); ++i)
                row.append(fromDriver(q->value(i), types[i]));
            if (many == ManyRows::Fail && q->next()) {
                error = QStringLiteral("the select returned more than one row");
            } else {
                out = std::move(row);
                code = Ok;
            }
        }
    }
    if (q)
        q->finish();
    if (guarded && !ok)
        undoStatement();
    m_sqlcode = code;
    m_sqlerrtext = code == Error ? error : QString();
    return m_sqlcode;
}

int Sqlca::selectRows(const QString& sql, const QList<Value>& binds, const QList<ColumnType>& types,
                      const std::function<void(QList<Value>&&)>& perRow)
{
    // Guarded as selectInto is; the rows are handed over once the select is done, so that
    // statements perRow runs have savepoints of their own.
    const bool guarded =
        m_inTransaction && m_engine == Engine::PostgreSQL && m_transactionHasWork && m_unguarded == 0;
    if (guarded)
        setStatementSavepoint();
    QSqlQuery* q = prepared(sql);
    bool ok = q && run(q, binds);
    QString error = m_sqlerrtext;
    QList<QList<Value>> rows;
    if (ok) {
        while (q->next()) {
            QList<Value> row;
            row.reserve(types.size());
            for (int i = 0; i < types.size(); ++i)
                row.append(fromDriver(q->value(i), types[i]));
            rows.append(std::move(row));
        }
        if (const QSqlError err = q->lastError(); err.isValid()) {
            ok = false;
            error = err.text();
        }
    }
    if (q)
        q->finish();
    if (guarded && !ok)
        undoStatement();
    if (!ok) {
        setError(error);
        return m_sqlcode;
    }
    setOk();
    for (QList<Value>& row : rows)
        perRow(std::move(row));
    return Ok;
}

int Sqlca::executeDirect(const QString& sql)
{
    QSqlQuery q(database());
    if (!q.exec(sql))
        setError(q.lastError().text());
    else
        setOk();
    return m_sqlcode;
}

int Sqlca::commit()
{
    if (!m_inTransaction) {
        setOk();
        return m_sqlcode;
    }
    QSqlDatabase db = database();
    const bool ok = db.commit();
    m_inTransaction = false;
    m_transactionHasWork = false;
    m_savepointSet = false;
    if (ok) {
        setOk();
    } else {
        setError(db.lastError().text());
        db.rollback();
        noticeLostConnection();
    }
    return m_sqlcode;
}

int Sqlca::rollback()
{
    if (!m_inTransaction) {
        setOk();
        return m_sqlcode;
    }
    QSqlDatabase db = database();
    const bool ok = db.rollback();
    m_inTransaction = false;
    m_transactionHasWork = false;
    m_savepointSet = false;
    if (ok)
        setOk();
    else
        setError(db.lastError().text());
    return m_sqlcode;
}

DateTimeV Sqlca::serverTime()
{
    const QString sql = m_engine == Engine::SQLite
                            ? QStringLiteral("SELECT strftime('%Y-%m-%d %H:%M:%f', 'now', 'localtime')")
                            : QStringLiteral("SELECT CAST(CAST(clock_timestamp() AS timestamp) AS TEXT)");
    QList<Value> out;
    if (selectInto(sql, {}, {ColumnType::DateTime}, out) != Ok)
        return std::nullopt;
    return out[0].toDateTime();
}
