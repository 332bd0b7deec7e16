#include "Connection.h"

#include "PostgresPipeline.h"
#include "PostgresSession.h"
#include "StatementWatchdog.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlRecord>
#include <QThread>
#include <algorithm>
#include <libpq-fe.h>
#include <limits>
#include <sqlite3.h>
#include <sys/stat.h>

namespace
{
constexpr qint64 ReconnectIntervalMs = 2000;
// The advisory lock that serializes imports into one database; any fixed number will do,
// as long as every importer uses the same one.
constexpr qint64 ImportLockKey = 0x74656C696D706F72; // "telimpor"
constexpr int SqliteBusy = 5;
constexpr int SqliteCorrupt = 11;
constexpr int SqliteNotADatabase = 26;
// From this many bound values on, a SQLite statement is bound through SQLite's own API.
constexpr qsizetype NativeBindsFrom = 32;
// PostgreSQL: a text this long (an array of many calls' values) is written into the
// driver's statement text as an escaped literal, for the server to parse again.
constexpr qsizetype NativeTextFrom = 1024;
// Past this a bound in milliseconds no longer fits an int (about 24 days).
constexpr int MaxTimeoutS = std::numeric_limits<int>::max() / 1000;

int boundMs(int seconds)
{
    return seconds * 1000;
}
} // namespace

Connection::Connection(QString connectionName)
    : m_name(std::move(connectionName)), m_postgres(std::make_unique<PostgresSession>())
{
}

Connection::~Connection()
{
    disconnect();
}

void Connection::setTimeouts(const Timeouts& timeouts)
{
    const Timeouts defaults;
    // A negative number is a slip, not a wish to wait for ever: the default holds.
    const auto sane = [](int seconds, int fallback) {
        return seconds < 0 ? fallback : std::min(seconds, MaxTimeoutS);
    };
    m_timeouts.connectS = sane(timeouts.connectS, defaults.connectS);
    m_timeouts.statementS = sane(timeouts.statementS, defaults.statementS);
    m_timeouts.lockWaitS = sane(timeouts.lockWaitS, defaults.lockWaitS);
    // SQLite has no "no bound": 0 there gives up at once.
    m_busyTimeoutMs =
        m_timeouts.lockWaitS > 0 ? boundMs(m_timeouts.lockWaitS) : std::numeric_limits<int>::max();
}

bool Connection::connect(const QString& url)
{
    disconnect();
    QString error;
    const std::optional<ConnectionUrl> parts = ConnectionUrl::parse(url, &error);
    if (!parts) {
        setError(error);
        return false;
    }
    m_engine = parts->engine;
    m_displayUrl = parts->shown;
    m_url = url;
    if (m_engine == Engine::PostgreSQL) {
        m_postgresConninfo = postgresConninfo(*parts);
        if (!openPostgres(&error)) {
            setError(error);
            return false;
        }
        m_lost = false;
        ++m_connectionNumber;
        rememberSocket();
        setUpSession();
        setOk();
        return true;
    }
    QSqlDatabase db;
    switch (m_engine) {
    case Engine::SQLite:
        db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
        db.setDatabaseName(parts->path);
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(m_busyTimeoutMs));
        break;
    case Engine::PostgreSQL:
        // Opened through libpq above.
        break;
    case Engine::Odbc:
        db = QSqlDatabase::addDatabase(QStringLiteral("QODBC"), m_name);
        db.setDatabaseName(parts->path);
        break;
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
    ++m_connectionNumber;
    rememberSocket();
    setUpSession();
    if (m_engine == Engine::SQLite) {
        if (const QString notADatabase = notADatabaseText(parts->path); !notADatabase.isEmpty()) {
            db = QSqlDatabase();
            disconnect();
            setError(notADatabase);
            return false;
        }
        rememberDatabaseFile(parts->path);
    }
    setOk();
    return true;
}

// SQLite opens any file and only its first read finds that it holds no database; without
// this the file would pass for a database that lacks the interface's tables.
QString Connection::notADatabaseText(const QString& path)
{
    QSqlQuery probe(database());
    if (probe.exec(QStringLiteral("SELECT count(*) FROM sqlite_master")))
        return {};
    const QSqlError error = probe.lastError();
    const int code = error.nativeErrorCode().toInt() & 0xff;
    if (code != SqliteNotADatabase && code != SqliteCorrupt)
        return {};
    return QStringLiteral("%1 is not an SQLite database, or it is damaged (%2); give the path of the hotel's "
                          "database, or restore the file from a backup")
        .arg(QFileInfo(path).absoluteFilePath(), error.databaseText());
}

std::optional<Connection::FileIdentity> Connection::identityOf(const QString& path)
{
    struct stat st = {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return std::nullopt;
    return FileIdentity{quint64(st.st_dev), quint64(st.st_ino)};
}

// SQLite keeps the path it was given; a relative one is taken against the working
// directory of the moment the file was opened.
void Connection::rememberDatabaseFile(const QString& path)
{
    const bool inMemory = path.isEmpty() || path == QLatin1String(":memory:");
    m_databaseFile = inMemory ? QString() : QFileInfo(path).absoluteFilePath();
    m_fileIdentity = inMemory ? std::nullopt : identityOf(m_databaseFile);
}

bool Connection::refuseIfFileReplaced()
{
    if (!m_fileIdentity)
        return false;
    if (!m_fileReplaced) {
        const std::optional<FileIdentity> now = identityOf(m_databaseFile);
        if (now == m_fileIdentity)
            return false;
        m_fileReplaced = true;
        emptyTheOpenFilesLog();
        m_connectionNews = {ConnectionNews::Kind::FileReplaced, m_databaseFile,
                            now ? QStringLiteral("replaced by another file") : QStringLiteral("removed")};
    }
    setError(
        QStringLiteral("the database file %1 was removed or replaced by another file after it was opened; "
                       "nothing more is written into the file that was open. Restart to use the file now "
                       "at that path")
            .arg(m_databaseFile));
    return true;
}

// SQLite does not checkpoint a moved file's log when the connection closes, and leaves the
// log under its name, where the file now at the path would take it for its own and replay
// it. The checkpoint writes the log into the file that is open and empties the log through
// the descriptor SQLite holds; a log that came back with a restored file is not touched.
void Connection::emptyTheOpenFilesLog()
{
    // Nothing is left to write into this file: a failed checkpoint only leaves the log as it was.
    (void)executeDirect(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
}

// The connection is libpq's own: Qt's driver sends five statements as it opens, each a
// round trip. What the session needs set travels in the start-up packet instead.
QByteArray Connection::postgresConninfo(const ConnectionUrl& url)
{
    // A password written into the URL is honoured but never shown again; without one libpq
    // reads PGPASSWORD or the pgpass file itself.
    QStringList options = url.conninfoParameters(ConnectionUrl::Secrets::Included);
    const auto given = [&url](QLatin1StringView key) {
        return std::any_of(url.parameters.begin(), url.parameters.end(),
                           [key](const auto& p) { return p.first == key; });
    };
    if (!given(QLatin1StringView("connect_timeout")) && m_timeouts.connectS > 0)
        options << QStringLiteral("connect_timeout=%1").arg(m_timeouts.connectS);
    // Texts are read and sent as UTF-8, whatever the URL or the environment says.
    options << QStringLiteral("client_encoding=UTF8");
    // The session's settings travel in the start-up packet, with no exchange of their own.
    // Options the URL gives are left as they are, and the settings are then set as the
    // session opens. JIT would compile the stays' look afresh at every tick.
    m_settingsAtStartUp = !given(QLatin1StringView("options"));
    if (m_settingsAtStartUp)
        options << QStringLiteral("options='-c DateStyle=ISO -c client_min_messages=warning "
                                  "-c bytea_output=escape -c jit=off -c statement_timeout=%1 "
                                  "-c lock_timeout=%2'")
                       .arg(boundMs(m_timeouts.statementS))
                       .arg(boundMs(m_timeouts.lockWaitS));
    return options.join(u' ').toUtf8();
}

bool Connection::openPostgres(QString* error)
{
    return m_postgres->open(m_postgresConninfo, error);
}

// What ends the unit on the server when its owner cannot: a lost connection, a failed COMMIT.
void Connection::rollbackOnServer()
{
    if (m_engine == Engine::PostgreSQL)
        // Whatever the server answers, the unit is over for us.
        (void)m_postgres->run(QByteArrayLiteral("ROLLBACK"));
    else
        database().rollback();
}

void Connection::rememberSocket()
{
    m_socket = -1;
    // A cut of the connection before says nothing about this one.
    if (m_watchdog)
        m_watchdog->takeFired();
    if (m_engine == Engine::PostgreSQL && m_postgres->isOpen())
        m_socket = PQsocket(m_postgres->handle());
}

// Before the connection closes: its descriptor may be reused at once.
void Connection::forgetSocket()
{
    if (m_watchdog)
        m_watchdog->disarm();
    m_socket = -1;
}

void Connection::armWatchdog()
{
    if (m_socket < 0 || m_timeouts.statementS == 0)
        return;
    if (!m_watchdog)
        m_watchdog = std::make_unique<StatementWatchdog>();
    // The grace lets the server's own statement_timeout answer first, with its clearer
    // error and the connection kept.
    const qint64 bound = boundMs(m_timeouts.statementS);
    m_watchdog->arm(m_socket, std::chrono::milliseconds(bound + std::max<qint64>(2000, bound / 4)));
}

Connection::Watch::Watch(Connection& connection) : m_connection(connection)
{
    ++m_connection.m_watchDepth;
    m_connection.armWatchdog();
}

Connection::Watch::~Watch()
{
    if (--m_connection.m_watchDepth > 0)
        m_connection.armWatchdog();
    else if (m_connection.m_watchdog)
        m_connection.m_watchdog->disarm();
}

void Connection::forgetLearnedColumns()
{
    m_tableColumns.clear();
    m_columnFacts.clear();
}

void Connection::setUpSession()
{
    forgetLearnedColumns();
    if (m_engine == Engine::SQLite) {
        // WAL lets the window read while another process writes; with NORMAL sync a
        // commit stays atomic across a crash of the program, and what a power cut may
        // take back is read again from the call-record file.
        // A setting refused leaves its default; the statements that follow report their own
        // failures.
        (void)executeDirect(QStringLiteral("PRAGMA journal_mode=WAL"));
        (void)executeDirect(QStringLiteral("PRAGMA synchronous=NORMAL"));
    } else if (m_engine == Engine::PostgreSQL && !m_settingsAtStartUp) {
        // One exchange. libpq prints a server's notices on standard error: "already exists,
        // skipping" for each table init-db finds is none of the user's business. The server
        // cancels a statement or a lock wait past its bound and the session goes on; 0
        // switches the bound off.
        // A setting refused leaves its default; the statements that follow report their own
        // failures.
        (void)executeDirect(QStringLiteral("SET DateStyle = ISO; SET client_min_messages = warning; "
                                           "SET bytea_output = escape; SET statement_timeout = %1; "
                                           "SET lock_timeout = %2")
                                .arg(boundMs(m_timeouts.statementS))
                                .arg(boundMs(m_timeouts.lockWaitS)));
    }
}

void Connection::noticeLostConnection()
{
    if (m_lost || m_engine == Engine::SQLite)
        return;
    const Watch watch(*this);
    // After a failed statement in a transaction the server refuses the probe with 25P02
    // (transaction aborted): it answered, so the connection is there.
    if (m_engine == Engine::PostgreSQL) {
        const PostgresSession::Outcome probe = m_postgres->run(QByteArrayLiteral("SELECT 1"));
        if (probe.ok || probe.sqlState == QLatin1String("25P02"))
            return;
    } else {
        QSqlQuery probe(database());
        if (probe.exec(QStringLiteral("SELECT 1")) ||
            probe.lastError().nativeErrorCode() == QLatin1String("25P02"))
            return;
    }
    m_lost = true;
    m_lastReconnectTry = QDateTime::currentMSecsSinceEpoch();
    // Should the session still be there after all, it must not keep the unit's locks.
    m_deferred.clear();
    m_deferredBeginAt = -1;
    m_held.reset();
    m_heldBegin = false;
    rollbackOnServer();
    setUnitState(false);
    m_connectionNews = {ConnectionNews::Kind::Lost, m_displayUrl, m_errorText};
}

bool Connection::reconnectIfLost()
{
    if (!m_lost)
        return true;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    if (now - m_lastReconnectTry < ReconnectIntervalMs) {
        setError(QStringLiteral("no connection to the database (reconnecting)"));
        return false;
    }
    m_lastReconnectTry = now;
    finalizeNative();
    {
        const Watch watch(*this);
        qDeleteAll(m_cache);
    }
    m_cache.clear();
    forgetSocket();
    if (m_engine == Engine::PostgreSQL) {
        m_postgres->close();
        QString error;
        if (!openPostgres(&error)) {
            setError(error);
            return false;
        }
    } else {
        QSqlDatabase db = database();
        db.close();
        if (!db.open()) {
            setError(db.lastError().text());
            return false;
        }
    }
    m_lost = false;
    ++m_connectionNumber;
    rememberSocket();
    setUpSession();
    m_connectionNews = {ConnectionNews::Kind::Restored, m_displayUrl, QString()};
    setOk();
    return true;
}

Connection::ConnectionNews Connection::takeConnectionNews()
{
    return std::exchange(m_connectionNews, ConnectionNews{});
}

void Connection::disconnect()
{
    finalizeNative();
    {
        // Each cached statement is deallocated on the server.
        const Watch watch(*this);
        qDeleteAll(m_cache);
    }
    m_cache.clear();
    forgetSocket();
    m_deferred.clear();
    m_deferredBeginAt = -1;
    m_held.reset();
    m_heldBegin = false;
    setUnitState(false);
    m_databaseFile.clear();
    m_fileIdentity.reset();
    m_fileReplaced = false;
    m_postgres->close();
    if (QSqlDatabase::contains(m_name)) {
        {
            QSqlDatabase db = QSqlDatabase::database(m_name, false);
            db.close();
        }
        QSqlDatabase::removeDatabase(m_name);
    }
}

bool Connection::isConnected() const
{
    if (m_engine == Engine::PostgreSQL)
        return m_postgres->isOpen();
    return QSqlDatabase::contains(m_name) && QSqlDatabase::database(m_name, false).isOpen();
}

QSqlDatabase Connection::database() const
{
    return QSqlDatabase::database(m_name, false);
}

int Connection::serverProcessId() const
{
    return m_engine == Engine::PostgreSQL && m_postgres->isOpen() ? PQbackendPID(m_postgres->handle()) : 0;
}

void Connection::setOk()
{
    m_resultCode = Ok;
    m_errorText.clear();
}

void Connection::setError(const QString& text)
{
    m_resultCode = Error;
    m_refusedValues = false;
    m_errorText = m_watchdog && m_watchdog->takeFired()
                      ? QStringLiteral("statement timed out: the database server did not answer for more "
                                       "than %1 s, so the connection was closed (%2)")
                            .arg(m_timeouts.statementS)
                            .arg(text)
                      : text;
    noteFileError();
}

// PostgreSQL's SQLSTATE classes 22 (data exception) and 23 (integrity constraint
// violation); SQLite's result codes for a constraint, a type mismatch and a value too big.
void Connection::noteRefusedValues(const QString& code)
{
    if (m_engine == Engine::PostgreSQL) {
        m_refusedValues = code.startsWith(QLatin1String("22")) || code.startsWith(QLatin1String("23"));
    } else if (m_engine == Engine::SQLite) {
        const int primary = code.toInt() & 0xff;
        m_refusedValues =
            primary == SQLITE_CONSTRAINT || primary == SQLITE_MISMATCH || primary == SQLITE_TOOBIG;
    }
}

// SQLite keeps the errno of its latest failed file operation until the next one: it is
// taken only while the failure at hand is such an operation's.
void Connection::noteFileError()
{
    sqlite3* db = m_engine == Engine::SQLite ? sqliteHandle() : nullptr;
    if (!db)
        return;
    const int code = sqlite3_errcode(db) & 0xff;
    if (code == SQLITE_IOERR || code == SQLITE_CANTOPEN)
        m_fileErrorSinceCommit = sqlite3_system_errno(db);
}

QSqlQuery* Connection::prepared(const QString& sql)
{
    if (!reconnectIfLost())
        return nullptr;
    if (auto it = m_cache.constFind(sql); it != m_cache.constEnd())
        return *it;
    auto* q = new QSqlQuery(database());
    q->setForwardOnly(true);
    const Watch watch(*this);
    if (!q->prepare(sql)) {
        setError(q->lastError().text());
        delete q;
        // The server prepares the statement: a connection lost here is lost for the rest.
        noticeLostConnection();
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

bool Connection::run(QSqlQuery* q, const QList<Value>& binds)
{
    for (int i = 0; i < binds.size(); ++i)
        q->bindValue(i, toDriver(binds[i]));
    if (!q->exec()) {
        setError(q->lastError().text());
        noteRefusedValues(q->lastError().nativeErrorCode());
        noticeLostConnection();
        return false;
    }
    setOk();
    return true;
}

bool Connection::bindsNatively(const QList<Value>& binds) const
{
    const auto isLongText = [](const Value& v) {
        return v.type() == ColumnType::Text && v.display().size() >= NativeTextFrom;
    };
    // PostgreSQL: every statement, so that each is prepared once per connection and its
    // BEGIN and savepoint travel with it.
    if (m_engine == Engine::PostgreSQL)
        return true;
    const bool many = binds.size() >= NativeBindsFrom;
    if (!many && std::none_of(binds.begin(), binds.end(), isLongText))
        return false;
    return hasNativeHandle();
}

bool Connection::hasNativeHandle() const
{
    return m_engine == Engine::SQLite ? sqliteHandle() != nullptr
                                      : m_engine == Engine::PostgreSQL && postgresHandle() != nullptr;
}

pg_conn* Connection::postgresHandle() const
{
    return m_postgres->handle();
}

namespace
{
// The statement with PostgreSQL's numbered placeholders for the driver's "?"; quoted texts
// and names are left as they are.
QByteArray numberedPlaceholders(const QString& sql)
{
    QString out;
    out.reserve(sql.size() + sql.size() / 4);
    int number = 0;
    QChar quote;
    for (const QChar c : sql) {
        if (!quote.isNull()) {
            if (c == quote)
                quote = QChar();
        } else if (c == u'\'' || c == u'"') {
            quote = c;
        } else if (c == u'?') {
            out += u'$' + QString::number(++number);
            continue;
        }
        out += c;
    }
    return out.toUtf8();
}
} // namespace

bool Connection::defersCommands() const
{
    return m_engine == Engine::PostgreSQL;
}

void Connection::deferCommand(const QByteArray& command)
{
    m_deferred.append(command);
}

bool Connection::flushHeldWrites()
{
    const Watch watch(*this);
    PostgresPipeline full;
    qsizetype first = 0;
    return runPostgresPipeline(PostgresPipeline(), full, first);
}

// The unit's BEGIN never reached the server: ending the unit costs no exchange. Writes held
// for the unit are given up with it.
void Connection::dropDeferredUnit()
{
    m_held.reset();
    m_heldWrites = 0;
    m_heldBegin = false;
    m_postgresPreparing.clear();
    if (m_deferredBeginAt >= 0)
        m_deferred.resize(m_deferredBeginAt);
    else
        m_deferred.clear();
    m_deferredBeginAt = -1;
}

// A statement of the next exchange, prepared on the server once per connection: the first
// time its text is sent it is prepared in the same exchange, under a name of its own.
void Connection::addPostgresStep(PostgresPipeline& pipeline, const QString& sql, const BoundTexts& binds)
{
    QByteArray name = m_oneOffStatements > 0 ? QByteArray() : m_postgresPrepared.value(sql);
    QByteArray text;
    if (name.isEmpty() && m_oneOffStatements == 0)
        name = m_postgresPreparing.value(sql);
    if (m_oneOffStatements > 0) {
        text = numberedPlaceholders(sql);
    } else if (name.isEmpty()) {
        name = "hoteltel_" + QByteArray::number(++m_preparedNames);
        text = numberedPlaceholders(sql);
        m_postgresPreparing.insert(sql, name);
    }
    QList<QByteArray> numbers;
    std::vector<const char*> values(size_t(binds.size()), nullptr);
    std::vector<int> lengths(size_t(binds.size()), 0);
    std::vector<int> formats(size_t(binds.size()), 0);
    for (qsizetype i = 0; i < binds.size(); ++i) {
        const BoundTexts::Param& p = binds[i];
        if (p.kind == BoundTexts::Param::Kind::Text) {
            values[size_t(i)] = binds.text(p);
        } else if (p.kind == BoundTexts::Param::Kind::Binary) {
            values[size_t(i)] = binds.text(p);
            lengths[size_t(i)] = int(p.size);
            formats[size_t(i)] = 1;
        } else if (p.kind == BoundTexts::Param::Kind::Number) {
            values[size_t(i)] = numbers.emplace_back(QByteArray::number(p.number)).constData();
        }
    }
    if (m_oneOffStatements > 0)
        pipeline.addOneOffStatement(text, int(values.size()), values.data(), lengths.data(), formats.data());
    else
        pipeline.addStatement(name, text, int(values.size()), values.data(), lengths.data(), formats.data());
}

// One exchange: the writes held, the deferred commands and then `steps`, which end up at
// `first` in `full`. False, with the first failure's error, when any of them failed or the
// connection did.
bool Connection::runPostgresPipeline(PostgresPipeline&& steps, PostgresPipeline& full, qsizetype& first)
{
    pg_conn* conn = postgresHandle();
    // A query of the driver's still reading its rows would keep the connection busy.
    for (QSqlQuery* q : std::as_const(m_cache))
        if (q->isActive())
            q->finish();
    if (m_held)
        full.append(std::move(*std::exchange(m_held, nullptr)));
    m_heldBegin = false;
    m_heldWrites = 0;
    for (const QByteArray& command : std::exchange(m_deferred, {}))
        full.addCommand(command);
    m_deferredBeginAt = -1;
    first = full.size();
    full.append(std::move(steps));
    const bool ran = full.run(conn);
    // Prepared on the server, a statement stays there with the connection, whatever became
    // of its first run.
    for (auto it = m_postgresPreparing.cbegin(); it != m_postgresPreparing.cend(); ++it)
        for (qsizetype s = 0; s < full.size(); ++s)
            if (full.prepares(s) && full.name(s) == it.value() && full.isPrepared(s))
                m_postgresPrepared.insert(it.key(), it.value());
    m_postgresPreparing.clear();
    const qsizetype failure = ran ? full.firstFailure() : -1;
    m_failedStep = failure;
    m_failedHeldWrite = -1;
    if (failure >= 0 && failure < first && full.isStatement(failure)) {
        m_failedHeldWrite = 0;
        for (qsizetype step = 0; step < failure; ++step)
            m_failedHeldWrite += full.isStatement(step) ? 1 : 0;
    }
    if (ran && failure < 0)
        return true;
    PGresult* result = failure >= 0 ? full.takeResult(failure) : nullptr;
    setError(QString::fromUtf8(result ? PQresultErrorMessage(result) : PQerrorMessage(conn)).trimmed());
    if (result)
        noteRefusedValues(QString::fromLatin1(PQresultErrorField(result, PG_DIAG_SQLSTATE)));
    PQclear(result);
    noticeLostConnection();
    return false;
}

// The rows' texts converted as the driver's would be.
void Connection::readPostgresRows(pg_result* result, const QList<ColumnType>& types,
                                  QList<QList<Value>>* rows)
{
    const int count = PQntuples(result);
    const int columns = PQnfields(result);
    rows->reserve(rows->size() + count);
    for (int r = 0; r < count; ++r) {
        QList<Value> row;
        row.reserve(types.size());
        // A row has a value for every type asked for, null past the result's columns,
        // as the driver's rows have.
        for (int c = 0; c < int(types.size()); ++c) {
            if (c >= columns || PQgetisnull(result, r, c)) {
                row.append(Value());
                continue;
            }
            const QByteArrayView text(PQgetvalue(result, r, c), PQgetlength(result, r, c));
            // A whole number asked for as one is read as the driver reads it, without a
            // string in between.
            bool whole = false;
            const qlonglong number =
                types[c] == ColumnType::Long || types[c] == ColumnType::Integer ? text.toLongLong(&whole) : 0;
            row.append(whole ? Value(static_cast<long long>(number))
                             : fromDriver(QVariant(QString::fromUtf8(text)), types[c]));
        }
        rows->append(std::move(row));
    }
}

// The same statement through libpq: prepared once on the server, the values sent beside it
// as texts (integers as their digits), as the driver binds them, arrays in the server's
// binary form where BoundTexts wrote them so. Inside HeldWrites a write is held for the
// next exchange instead.
bool Connection::runNativePostgres(const QString& sql, const BoundTexts& binds,
                                   const QList<ColumnType>& types, QList<QList<Value>>* rows)
{
    PostgresPipeline steps;
    addPostgresStep(steps, sql, binds);
    if (m_holdWrites > 0 && m_unguarded > 0 && !rows) {
        if (!m_held)
            m_held = std::make_unique<PostgresPipeline>();
        // What was deferred before the write goes before it.
        m_heldBegin = m_heldBegin || m_deferredBeginAt >= 0;
        for (const QByteArray& command : std::exchange(m_deferred, {}))
            m_held->addCommand(command);
        m_deferredBeginAt = -1;
        m_held->append(std::move(steps));
        ++m_heldWrites;
        m_rowsAffected = 0;
        setOk();
        return true;
    }
    PostgresPipeline full;
    qsizetype first = 0;
    if (!runPostgresPipeline(std::move(steps), full, first))
        return false;
    PGresult* result = full.takeResult(first);
    if (rows)
        readPostgresRows(result, types, rows);
    else
        m_rowsAffected = QByteArray(PQcmdTuples(result)).toInt();
    PQclear(result);
    setOk();
    return true;
}

sqlite3* Connection::sqliteHandle() const
{
    const QVariant handle = database().driver()->handle();
    if (!handle.isValid() || qstrcmp(handle.typeName(), "sqlite3*") != 0)
        return nullptr;
    return *static_cast<sqlite3* const*>(handle.constData());
}

sqlite3_stmt* Connection::nativePrepared(const QString& sql)
{
    if (auto it = m_nativeCache.constFind(sql); it != m_nativeCache.constEnd())
        return *it;
    sqlite3* db = sqliteHandle();
    sqlite3_stmt* statement = nullptr;
    const QByteArray text = sql.toUtf8();
    if (sqlite3_prepare_v2(db, text.constData(), int(text.size()), &statement, nullptr) != SQLITE_OK) {
        setError(QString::fromUtf8(sqlite3_errmsg(db)));
        sqlite3_finalize(statement);
        return nullptr;
    }
    m_nativeCache.insert(sql, statement);
    return statement;
}

// Binds as the driver binds (integers as integers, everything else as its text, null as
// NULL) and hands the rows over as the driver would: integers, reals and texts converted
// through the same QVariant.
bool Connection::runNative(sqlite3_stmt* statement, const BoundTexts& binds, const QList<ColumnType>& types,
                           QList<QList<Value>>* rows)
{
    // Every run ends with its bindings cleared, below. The texts live in `binds` until
    // then: SQLite need not copy them.
    int rc = SQLITE_OK;
    for (int i = 0; i < binds.size() && rc == SQLITE_OK; ++i) {
        const BoundTexts::Param& p = binds[i];
        if (p.kind == BoundTexts::Param::Kind::Null)
            rc = sqlite3_bind_null(statement, i + 1);
        else if (p.kind == BoundTexts::Param::Kind::Number)
            rc = sqlite3_bind_int64(statement, i + 1, p.number);
        else
            rc = sqlite3_bind_text(statement, i + 1, binds.text(p), int(p.size), SQLITE_STATIC);
    }
    while (rc == SQLITE_OK || rc == SQLITE_ROW) {
        rc = sqlite3_step(statement);
        if (rc != SQLITE_ROW || !rows)
            continue;
        QList<Value> row;
        row.reserve(types.size());
        for (int c = 0; c < types.size(); ++c) {
            QVariant value;
            switch (sqlite3_column_type(statement, c)) {
            case SQLITE_NULL:
                break;
            case SQLITE_INTEGER:
                value = QVariant(qint64(sqlite3_column_int64(statement, c)));
                break;
            case SQLITE_FLOAT:
                value = QVariant(sqlite3_column_double(statement, c));
                break;
            default:
                value = QVariant(
                    QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(statement, c)),
                                      sqlite3_column_bytes(statement, c)));
                break;
            }
            row.append(fromDriver(value, types[c]));
        }
        rows->append(std::move(row));
    }
    const bool ok = rc == SQLITE_DONE;
    if (!ok) {
        setError(QString::fromUtf8(sqlite3_errmsg(sqliteHandle())));
        noteRefusedValues(QString::number(rc));
    } else
        setOk();
    // A statement left unreset would hold its read of the database open.
    sqlite3_reset(statement);
    sqlite3_clear_bindings(statement);
    return ok;
}

void Connection::finalizeNative()
{
    for (sqlite3_stmt* statement : std::as_const(m_nativeCache))
        sqlite3_finalize(statement);
    m_nativeCache.clear();
    m_postgresPrepared.clear();
    m_postgresPreparing.clear();
}

Value Connection::fromDriver(const QVariant& v, ColumnType type)
{
    if (v.isNull())
        return {};
    // An integer asked for as a number and a text asked for as a text are what they are;
    // every other value converts through its text, as a decimal must not pass a double.
    const int id = v.typeId();
    const bool whole = id == QMetaType::LongLong || id == QMetaType::Int;
    if ((type == ColumnType::Long || type == ColumnType::Integer) && whole)
        return Value(v.toLongLong());
    if (type == ColumnType::Text && id == QMetaType::QString)
        return Value(v.toString());
    return Value(v.toString()).convertedTo(type);
}

bool Connection::beginIfNeeded()
{
    if (m_inTransaction)
        return true;
    if (refuseIfFileReplaced())
        return false;
    if (!reconnectIfLost())
        return false;
    if (defersCommands()) {
        m_deferredBeginAt = m_deferred.size();
        deferCommand("BEGIN");
    } else {
        QSqlDatabase db = database();
        const Watch watch(*this);
        if (!db.transaction()) {
            setError(db.lastError().text());
            noticeLostConnection();
            return false;
        }
    }
    setUnitState(true);
    return true;
}

// A statement's savepoint is not released on its own: the next statement's release and
// savepoint go to the server in one round trip, and COMMIT or ROLLBACK ends the last one.
// That is one round trip per guarded statement where a savepoint and a release were two.
void Connection::setStatementSavepoint()
{
    if (m_savepointSet)
        deferCommand("RELEASE SAVEPOINT sqlca_statement");
    deferCommand("SAVEPOINT sqlca_statement");
    m_savepointSet = true;
}

// Takes back the failed statement alone; the savepoint stays set.
void Connection::undoStatement()
{
    // The failed statement's error is the one to report; the savepoint stays set either way.
    (void)executeDirect(QStringLiteral("ROLLBACK TO SAVEPOINT sqlca_statement"));
}

int Connection::execute(const QString& sql, const QList<Value>& binds)
{
    return executeBy([&](QString& error) { return runStatement(sql, binds, {}, nullptr, error); });
}

int Connection::executeBound(const QString& sql, const BoundTexts& binds)
{
    return executeBy([&](QString& error) { return runStatement(sql, binds, {}, nullptr, error); });
}

int Connection::executeReturning(const QString& sql, const QList<Value>& binds,
                                 const QList<ColumnType>& types,
                                 const std::function<void(QList<Value>&&)>& perRow)
{
    QList<QList<Value>> rows;
    if (executeBy([&](QString& error) { return runStatement(sql, binds, types, &rows, error); }) != Ok)
        return m_resultCode;
    for (QList<Value>& row : rows)
        perRow(std::move(row));
    return Ok;
}

int Connection::executeBy(const std::function<bool(QString& error)>& run)
{
    m_rowsAffected = 0;
    if (refuseInFailedUnit())
        return m_resultCode;
    if (!beginIfNeeded())
        return m_resultCode;
    // PostgreSQL refuses every later statement of a transaction in which one failed; a
    // savepoint confines the failure to this statement. The first statement needs none:
    // there is nothing before it to keep. The prepare is inside the savepoint too: the
    // server rejects an unknown table or column when it prepares the statement.
    const bool guard = m_engine == Engine::PostgreSQL && m_transactionHasWork && m_unguarded == 0;
    if (guard)
        setStatementSavepoint();
    QString error;
    if (run(error)) {
        m_transactionHasWork = true;
    } else {
        const bool refused = m_refusedValues;
        confineFailure(guard);
        setError(error);
        m_refusedValues = refused;
    }
    return m_resultCode;
}

// One statement through SQLite's own API or the driver, its rows collected when asked for
// and its count of changed rows otherwise; the error text when it fails.
bool Connection::runNativeStatement(const QString& sql, const BoundTexts& binds,
                                    const QList<ColumnType>& types, QList<QList<Value>>* rows, QString& error)
{
    if (m_engine == Engine::PostgreSQL) {
        if (!reconnectIfLost()) {
            error = m_errorText;
            return false;
        }
        if (!postgresHandle()) {
            error = QStringLiteral("no connection to the database");
            return false;
        }
        const Watch watch(*this);
        const bool ok = runNativePostgres(sql, binds, types, rows);
        error = m_errorText;
        return ok;
    }
    sqlite3_stmt* statement = nativePrepared(sql);
    const bool ok = statement && runNative(statement, binds, types, rows);
    if (ok && !rows)
        m_rowsAffected = sqlite3_changes(sqliteHandle());
    m_unitChangedRows = m_unitChangedRows || m_rowsAffected > 0;
    error = m_errorText;
    return ok;
}

bool Connection::runStatement(const QString& sql, const BoundTexts& binds, const QList<ColumnType>& types,
                              QList<QList<Value>>* rows, QString& error)
{
    if (m_engine == Engine::PostgreSQL || hasNativeHandle())
        return runNativeStatement(sql, binds, types, rows, error);
    if (binds.hasBinary()) {
        error = QStringLiteral(
            "the database driver gives no connection of its own for a statement of binary arrays");
        return false;
    }
    return runStatement(sql, binds.values(), types, rows, error);
}

bool Connection::runStatement(const QString& sql, const QList<Value>& binds, const QList<ColumnType>& types,
                              QList<QList<Value>>* rows, QString& error)
{
    if (bindsNatively(binds))
        return runNativeStatement(sql, BoundTexts(binds), types, rows, error);
    QSqlQuery* q = prepared(sql);
    // Over the rows and the finish too: a forward-only query fetches them from the server.
    const Watch watch(*this);
    bool ok = q && run(q, binds);
    error = m_errorText;
    if (ok && rows) {
        while (q->next()) {
            QList<Value> row;
            row.reserve(types.size());
            for (int i = 0; i < types.size(); ++i)
                row.append(fromDriver(q->value(i), types[i]));
            rows->append(std::move(row));
        }
        if (const QSqlError err = q->lastError(); err.isValid()) {
            ok = false;
            error = err.text();
        }
    } else if (ok) {
        m_rowsAffected = q->numRowsAffected();
        m_unitChangedRows = m_unitChangedRows || m_rowsAffected > 0;
    }
    if (q)
        q->finish();
    return ok;
}

// What a failed statement leaves of its unit, the same on every engine, so that only the
// unit's owner ever ends it: under a savepoint the statement alone is undone; in a unit
// with nothing done yet, the unit stays open with nothing done (PostgreSQL's aborted
// transaction is replaced by a fresh one, which holds nothing that could be lost); inside
// a Batch the unit is fit only for the rollback its owner will do.
void Connection::confineFailure(bool guarded)
{
    if (!m_inTransaction)
        return;
    if (guarded) {
        undoStatement();
    } else if (m_unguarded > 0) {
        m_mustRollBack = true;
    } else if (m_engine == Engine::PostgreSQL && !m_transactionHasWork) {
        const bool reachedServer = m_deferredBeginAt < 0 && !m_heldBegin;
        dropDeferredUnit();
        if (reachedServer)
            rollbackOnServer();
        m_inTransaction = false;
        m_savepointSet = false;
    }
}

bool Connection::refuseInFailedUnit()
{
    if (!m_mustRollBack)
        return false;
    setError(
        QStringLiteral("an earlier statement of this unit of work failed; the unit can only be rolled back"));
    return true;
}

int Connection::selectInto(const QString& sql, const QList<Value>& binds, const QList<ColumnType>& types,
                           QList<Value>& out, ManyRows many)
{
    if (refuseInFailedUnit())
        return m_resultCode;
    const bool guarded =
        m_inTransaction && m_engine == Engine::PostgreSQL && m_transactionHasWork && m_unguarded == 0;
    if (guarded)
        setStatementSavepoint();
    if (bindsNatively(binds))
        return selectIntoNatively(sql, binds, types, out, many, guarded);
    QSqlQuery* q = prepared(sql);
    // Over the rows and the finish too: a forward-only query fetches them from the server.
    const Watch watch(*this);
    bool ok = q && run(q, binds);
    QString error = m_errorText;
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
    if (!ok)
        confineFailure(guarded);
    m_resultCode = code;
    m_errorText = code == Error ? error : QString();
    return m_resultCode;
}

int Connection::selectIntoNatively(const QString& sql, const QList<Value>& binds,
                                   const QList<ColumnType>& types, QList<Value>& out, ManyRows many,
                                   bool guarded)
{
    QList<QList<Value>> rows;
    QString error;
    const bool ok = runStatement(sql, binds, types, &rows, error);
    int code = Error;
    if (ok && rows.isEmpty()) {
        code = NotFound;
    } else if (ok && many == ManyRows::Fail && rows.size() > 1) {
        error = QStringLiteral("the select returned more than one row");
    } else if (ok) {
        out = std::move(rows.first());
        code = Ok;
    }
    if (!ok)
        confineFailure(guarded);
    m_resultCode = code;
    m_errorText = code == Error ? error : QString();
    return m_resultCode;
}

int Connection::selectRows(const QString& sql, const QList<Value>& binds, const QList<ColumnType>& types,
                           const std::function<void(QList<Value>&&)>& perRow)
{
    return selectRowsBy([&](QList<QList<Value>>* rows,
                            QString& error) { return runStatement(sql, binds, types, rows, error); },
                        perRow);
}

int Connection::selectBoundRows(const QString& sql, const BoundTexts& binds, const QList<ColumnType>& types,
                                const std::function<void(QList<Value>&&)>& perRow)
{
    return selectRowsBy([&](QList<QList<Value>>* rows,
                            QString& error) { return runStatement(sql, binds, types, rows, error); },
                        perRow);
}

int Connection::selectRowsBy(const StatementRun& run, const std::function<void(QList<Value>&&)>& perRow)
{
    if (refuseInFailedUnit())
        return m_resultCode;
    // Guarded as selectInto is; the rows are handed over once the select is done, so that
    // statements perRow runs have savepoints of their own.
    const bool guarded =
        m_inTransaction && m_engine == Engine::PostgreSQL && m_transactionHasWork && m_unguarded == 0;
    if (guarded)
        setStatementSavepoint();
    QList<QList<Value>> rows;
    QString error;
    if (!run(&rows, error)) {
        const bool refused = m_refusedValues;
        confineFailure(guarded);
        setError(error);
        m_refusedValues = refused;
        return m_resultCode;
    }
    setOk();
    for (QList<Value>& row : rows)
        perRow(std::move(row));
    return Ok;
}

int Connection::executeDirect(const QString& sql)
{
    if (m_held && !flushHeldWrites())
        return m_resultCode;
    const Watch watch(*this);
    const QByteArray text = withDeferredCommands(sql.toUtf8());
    if (m_engine == Engine::PostgreSQL) {
        const PostgresSession::Outcome outcome = m_postgres->run(text);
        if (outcome.ok)
            setOk();
        else
            setError(outcome.error);
        return m_resultCode;
    }
    QSqlQuery q(database());
    if (!q.exec(QString::fromUtf8(text)))
        setError(q.lastError().text());
    else
        setOk();
    return m_resultCode;
}

// The commands deferred so far go first, in the same query as the statement.
QByteArray Connection::withDeferredCommands(const QByteArray& statement)
{
    if (m_deferred.isEmpty())
        return statement;
    const QByteArray text = m_deferred.join("; ") + "; " + statement;
    m_deferred.clear();
    m_deferredBeginAt = -1;
    return text;
}

int Connection::selectDirect(const QString& sql, QList<QStringList>& rows)
{
    rows.clear();
    if (m_held && !flushHeldWrites())
        return m_resultCode;
    const Watch watch(*this);
    if (m_engine == Engine::PostgreSQL) {
        // The query's rows are the select's, whatever commands go ahead of it.
        const PostgresSession::Outcome outcome = m_postgres->select(withDeferredCommands(sql.toUtf8()), rows);
        if (outcome.ok)
            setOk();
        else
            setError(outcome.error);
        return m_resultCode;
    }
    QSqlQuery q(database());
    q.setForwardOnly(true);
    if (!q.exec(sql)) {
        setError(q.lastError().text());
        return m_resultCode;
    }
    while (q.next()) {
        QStringList row;
        for (int i = 0; i < q.record().count(); ++i)
            row << (q.isNull(i) ? QString() : q.value(i).toString());
        rows << row;
    }
    setOk();
    return m_resultCode;
}

// A unit begins or ends: nothing of the one before carries over.
void Connection::setUnitState(bool inTransaction)
{
    m_inTransaction = inTransaction;
    m_transactionHasWork = false;
    m_unitChangedRows = false;
    m_savepointSet = false;
    m_mustRollBack = false;
}

int Connection::commit()
{
    if (!m_inTransaction) {
        setOk();
        return m_resultCode;
    }
    if (m_mustRollBack) {
        // A COMMIT would store the unit without its failed statement (SQLite), or be
        // answered as a quiet ROLLBACK (PostgreSQL): either way not what the caller asked.
        // Already failing: the error set below is the one to report.
        (void)rollback();
        setError(
            QStringLiteral("an earlier statement of this unit of work failed; the unit was rolled back"));
        return m_resultCode;
    }
    if (m_deferredBeginAt >= 0 && !m_held) {
        dropDeferredUnit();
        setUnitState(false);
        setOk();
        return m_resultCode;
    }
    if (defersCommands())
        return commitPostgres();
    dropDeferredUnit();
    QSqlDatabase db = database();
    const Watch watch(*this);
    const bool ok = db.commit();
    // A unit that changed nothing wrote no file: its COMMIT says nothing of an earlier
    // failure to write.
    const bool wrote = m_unitChangedRows;
    setUnitState(false);
    if (ok) {
        setOk();
        if (wrote)
            m_fileErrorSinceCommit = 0;
    } else {
        setError(db.lastError().text());
        db.rollback();
        noticeLostConnection();
    }
    return m_resultCode;
}

// The writes held and the COMMIT in one exchange. A held write that failed leaves the unit
// open and failed on the server, its savepoints still there; a COMMIT that failed, or that
// the server answered as a ROLLBACK, ends the unit as any failed COMMIT does.
int Connection::commitPostgres()
{
    // The statement savepoints deferred since the last write end with the unit.
    if (m_deferredBeginAt < 0)
        m_deferred.clear();
    const Watch watch(*this);
    PostgresPipeline steps;
    steps.addCommand("COMMIT");
    PostgresPipeline full;
    qsizetype first = 0;
    if (!runPostgresPipeline(std::move(steps), full, first)) {
        if (!m_lost && m_failedStep >= 0 && m_failedStep < first) {
            m_mustRollBack = true;
            return m_resultCode;
        }
        const QString error = m_errorText;
        const bool refused = m_refusedValues;
        if (!m_lost)
            rollbackOnServer();
        setUnitState(false);
        setError(error);
        m_refusedValues = refused;
        return m_resultCode;
    }
    const bool rolledBack = qstrcmp(PQcmdStatus(full.result(first)), "ROLLBACK") == 0;
    setUnitState(false);
    if (rolledBack)
        setError(QStringLiteral("the database rolled the unit of work back instead of committing it"));
    else
        setOk();
    return m_resultCode;
}

int Connection::rollback()
{
    if (!m_inTransaction) {
        setOk();
        return m_resultCode;
    }
    const bool reachedServer = m_deferredBeginAt < 0 && !m_heldBegin;
    dropDeferredUnit();
    const Watch watch(*this);
    QString error;
    bool ok = !reachedServer;
    if (reachedServer && m_engine == Engine::PostgreSQL) {
        const PostgresSession::Outcome outcome = m_postgres->run(QByteArrayLiteral("ROLLBACK"));
        ok = outcome.ok;
        error = outcome.error;
    } else if (reachedServer) {
        QSqlDatabase db = database();
        ok = db.rollback();
        error = db.lastError().text();
    }
    setUnitState(false);
    if (ok)
        setOk();
    else
        setError(error);
    return m_resultCode;
}

int Connection::setSavepoint(const QString& name)
{
    if (refuseInFailedUnit() || !beginIfNeeded())
        return m_resultCode;
    // A statement's savepoint left set before this one would, when the next statement
    // releases it, release this one with it.
    if (defersCommands()) {
        // It travels with the next statement.
        if (m_savepointSet)
            deferCommand("RELEASE SAVEPOINT sqlca_statement");
        deferCommand("SAVEPOINT " + name.toUtf8());
        setOk();
    } else {
        const QString sql = m_savepointSet ? QStringLiteral("RELEASE SAVEPOINT sqlca_statement; SAVEPOINT %1")
                                           : QStringLiteral("SAVEPOINT %1");
        if (executeDirect(sql.arg(name)) != Ok)
            return m_resultCode;
    }
    m_savepointSet = false;
    // The unit now holds something to keep: a failure after this point must not end it.
    m_transactionHasWork = true;
    return Ok;
}

int Connection::rollbackToSavepoint(const QString& name)
{
    if (!m_inTransaction) {
        setError(QStringLiteral("no unit of work is open"));
        return m_resultCode;
    }
    if (executeDirect(QStringLiteral("ROLLBACK TO SAVEPOINT %1").arg(name)) != Ok)
        return m_resultCode;
    m_mustRollBack = false;
    // The statement savepoint may have been set after this one and be gone with it.
    m_savepointSet = false;
    return Ok;
}

int Connection::releaseSavepoint(const QString& name)
{
    if (refuseInFailedUnit())
        return m_resultCode;
    if (executeDirect(QStringLiteral("RELEASE SAVEPOINT %1").arg(name)) != Ok)
        return m_resultCode;
    m_savepointSet = false;
    return Ok;
}

QString Connection::postgresType(ColumnType type)
{
    switch (type) {
    case ColumnType::Text:
        return QStringLiteral("text");
    case ColumnType::Integer:
    case ColumnType::Long:
        return QStringLiteral("bigint");
    case ColumnType::Decimal:
        return QStringLiteral("numeric");
    case ColumnType::Real:
        return QStringLiteral("double precision");
    case ColumnType::Date:
        return QStringLiteral("date");
    case ColumnType::Time:
        return QStringLiteral("time");
    case ColumnType::DateTime:
        return QStringLiteral("timestamp");
    case ColumnType::Boolean:
        return QStringLiteral("boolean");
    }
    return QStringLiteral("text");
}

QString Connection::postgresElements(ColumnType type)
{
    return QStringLiteral("unnest(CAST(? AS %1[]))").arg(postgresType(type));
}

qsizetype Connection::batchSize(qsizetype remaining, qsizetype most)
{
    qsizetype size = 1;
    while (size * 2 <= remaining && size * 2 <= most)
        size *= 2;
    return size;
}

Connection::Lock Connection::beginImportUnit(int waitMs, OpeningSelect* opening)
{
    if (m_inTransaction)
        // The unit left open is given up; the new unit's begin reports whether the connection works.
        (void)rollback();
    if (refuseIfFileReplaced())
        return Lock::Failed;
    if (!reconnectIfLost())
        return Lock::Failed;
    const auto open = [&](Lock lock) {
        if (lock != Lock::Taken || !opening)
            return lock;
        opening->rows.clear();
        opening->code = selectRows(opening->sql, opening->binds, opening->types,
                                   [&](QList<Value>&& row) { opening->rows.append(std::move(row)); });
        return lock;
    };
    if (m_engine == Engine::SQLite) {
        // The write lock is taken before the unit's first read, so the duplicate checks see
        // every call another importer committed; busy_timeout bounds the wait for it.
        // A pragma refused leaves the wait as it was; BEGIN IMMEDIATE reports what counts.
        (void)executeDirect(QStringLiteral("PRAGMA busy_timeout = %1").arg(std::max(0, waitMs)));
        QSqlQuery begin(database());
        const bool ok = begin.exec(QStringLiteral("BEGIN IMMEDIATE"));
        const QSqlError error = begin.lastError();
        begin.finish();
        (void)executeDirect(QStringLiteral("PRAGMA busy_timeout = %1").arg(m_busyTimeoutMs));
        if (!ok) {
            setError(error.text());
            return error.nativeErrorCode().toInt() == SqliteBusy ? Lock::Busy : Lock::Failed;
        }
        setUnitState(true);
        setOk();
        return open(Lock::Taken);
    }
    if (!beginIfNeeded())
        return Lock::Failed;
    if (m_engine != Engine::PostgreSQL)
        return open(Lock::Taken);
    return lockImportsPostgres(waitMs, opening);
}

// The unit's BEGIN, the lock and the opening select in one exchange: a select after the
// lock, as a statement of its own, reads what the importer before committed. pg_try_ in a
// loop rather than a blocking lock under lock_timeout: the wait stays ours to bound,
// whatever the session's own lock_timeout is.
Connection::Lock Connection::lockImportsPostgres(int waitMs, OpeningSelect* opening)
{
    const QDeadlineTimer deadline(std::max(0, waitMs));
    const QString sql =
        QStringLiteral("SELECT CASE WHEN pg_try_advisory_xact_lock(%1) THEN 1 ELSE 0 END").arg(ImportLockKey);
    for (;;) {
        const Watch watch(*this);
        PostgresPipeline steps;
        addPostgresStep(steps, sql, BoundTexts());
        if (opening)
            addPostgresStep(steps, opening->sql, BoundTexts(opening->binds));
        PostgresPipeline full;
        qsizetype first = 0;
        if (!runPostgresPipeline(std::move(steps), full, first)) {
            const QString error = m_errorText;
            // Already failing: the lock's error is the one to report.
            (void)rollback();
            setError(error);
            return Lock::Failed;
        }
        QList<QList<Value>> lock;
        readPostgresRows(full.result(first), {ColumnType::Long}, &lock);
        if (!lock.isEmpty() && lock[0].value(0).toLongLong() == 1) {
            // The lock is the unit's first holding: a later failed statement must be
            // undone alone, not take the lock with it.
            m_transactionHasWork = true;
            if (opening) {
                opening->rows.clear();
                readPostgresRows(full.result(first + 1), opening->types, &opening->rows);
                opening->code = Ok;
            }
            setOk();
            return Lock::Taken;
        }
        if (deadline.hasExpired()) {
            (void)rollback();
            setError(QStringLiteral("another importer holds the import lock"));
            return Lock::Busy;
        }
        QThread::msleep(std::min<qint64>(50, std::max<qint64>(1, deadline.remainingTime())));
    }
}

DateTimeV Connection::serverTime()
{
    const QString sql = m_engine == Engine::SQLite
                            ? QStringLiteral("SELECT strftime('%Y-%m-%d %H:%M:%f', 'now', 'localtime')")
                            : QStringLiteral("SELECT CAST(CAST(clock_timestamp() AS timestamp) AS TEXT)");
    QList<Value> out;
    if (selectInto(sql, {}, {ColumnType::DateTime}, out) != Ok)
        return std::nullopt;
    return out[0].toDateTime();
}

// PostgreSQL: the table an unquoted name reaches on the search path, with its columns as
// they were created.
int Connection::tableColumns(const QString& table, QStringList& out)
{
    out.clear();
    if (const auto known = m_tableColumns.constFind(table); known != m_tableColumns.cend()) {
        out = *known;
        return Ok;
    }
    if (m_engine == Engine::Odbc) {
        const QSqlRecord record = database().record(table);
        for (int i = 0; i < record.count(); ++i)
            out << record.fieldName(i);
        setOk();
        return Ok;
    }
    const QString sql = m_engine == Engine::PostgreSQL
                            ? QStringLiteral("SELECT c.column_name FROM information_schema.columns c"
                                             " JOIN pg_class t ON t.oid = to_regclass(?)"
                                             " JOIN pg_namespace n ON n.oid = t.relnamespace"
                                             " WHERE c.table_schema = n.nspname AND c.table_name = t.relname"
                                             " ORDER BY c.ordinal_position")
                            : QStringLiteral("SELECT name FROM pragma_table_info(?) ORDER BY cid");
    QStringList columns;
    const int code = selectRows(sql, {table}, {ColumnType::Text},
                                [&](QList<Value>&& row) { columns << row[0].display(); });
    if (code != Ok)
        return code;
    m_tableColumns.insert(table, columns);
    out = columns;
    return Ok;
}

// PostgreSQL: the columns with their types, and the indexes of the tables, in one statement.
int Connection::learnTableColumns(const QStringList& tables)
{
    QStringList unknown;
    for (const QString& t : tables)
        if (!m_tableColumns.contains(t) && !unknown.contains(t))
            unknown << t;
    if (m_engine != Engine::PostgreSQL || unknown.isEmpty()) {
        setOk();
        return Ok;
    }
    QList<Value> names;
    for (const QString& t : std::as_const(unknown))
        names << Value(t);
    BoundTexts binds;
    binds.addPostgresArrayLiteral(
        names.size(), [&](qsizetype i) -> const Value& { return names[i]; }, false);
    QHash<QString, QStringList> found;
    QHash<QString, QList<ColumnFacts>> facts;
    QList<IndexFacts> indexes;
    // Asked once per connection: not kept on the server.
    ++m_oneOffStatements;
    const int code = selectBoundRows(
        QStringLiteral(
            "WITH q AS (SELECT name, to_regclass(name) AS oid FROM unnest(CAST(? AS text[])) AS u(name))"
            " SELECT 0, q.name, c.column_name, c.data_type, CAST(c.numeric_precision AS text),"
            " CAST(c.numeric_scale AS text), c.ordinal_position FROM q"
            " JOIN pg_class t ON t.oid = q.oid"
            " JOIN pg_namespace n ON n.oid = t.relnamespace"
            " JOIN information_schema.columns c ON c.table_schema = n.nspname AND c.table_name = t.relname"
            " UNION ALL SELECT 1, t.relname, i.relname, CASE WHEN x.indisvalid THEN '1' ELSE '0' END,"
            " NULL, NULL, 0 FROM q JOIN pg_index x ON x.indrelid = q.oid"
            " JOIN pg_class i ON i.oid = x.indexrelid JOIN pg_class t ON t.oid = x.indrelid"
            " ORDER BY 1, 2, 7"),
        binds,
        {ColumnType::Long, ColumnType::Text, ColumnType::Text, ColumnType::Text, ColumnType::Text,
         ColumnType::Text},
        [&](QList<Value>&& row) {
            if (row[0].toLongLong().value_or(0) == 1) {
                indexes << IndexFacts{row[1].display(), row[2].display(),
                                      row[3].display() == QLatin1String("1")};
                return;
            }
            const QString table = row[1].display();
            found[table] << row[2].display();
            facts[table] << ColumnFacts{row[2].display(), row[3].display(), row[4], row[5]};
        });
    --m_oneOffStatements;
    if (code != Ok)
        return code;
    // A table the server has not: no columns, as tableColumns() says of it.
    for (const QString& t : std::as_const(unknown)) {
        m_tableColumns.insert(t, found.value(t));
        m_columnFacts.insert(t, facts.value(t));
    }
    m_learnedIndexes = indexes;
    m_indexesLearnedFor = unknown;
    m_indexesLearnedOn = m_connectionNumber;
    return Ok;
}

bool Connection::learnedColumnFacts(const QString& table, QList<ColumnFacts>& out) const
{
    const auto known = m_columnFacts.constFind(table);
    if (known == m_columnFacts.cend())
        return false;
    out = *known;
    return true;
}

bool Connection::takeLearnedIndexes(const QStringList& tables, QList<IndexFacts>& out)
{
    const bool covered = m_indexesLearnedOn == m_connectionNumber &&
                         std::all_of(tables.begin(), tables.end(),
                                     [&](const QString& t) { return m_indexesLearnedFor.contains(t); });
    m_indexesLearnedOn = -1;
    m_indexesLearnedFor.clear();
    out = std::exchange(m_learnedIndexes, {});
    return covered;
}

QString Connection::hostColumn(const QString& table, const QString& column)
{
    if (m_engine != Engine::PostgreSQL)
        return column;
    QStringList columns;
    if (tableColumns(table, columns) != Ok)
        return column;
    QString found;
    for (const QString& c : std::as_const(columns)) {
        if (c == column || c == column.toLower()) {
            found = c;
            break;
        }
        if (found.isEmpty() && c.compare(column, Qt::CaseInsensitive) == 0)
            found = c;
    }
    if (found.isEmpty())
        return column;
    // Unquoted names are folded to lower case: any other spelling is reached quoted.
    static const QRegularExpression plain(QStringLiteral("^[a-z_][a-z0-9_]*$"));
    if (plain.match(found).hasMatch())
        return found;
    return u'"' + QString(found).replace(u'"', QStringLiteral("\"\"")) + u'"';
}
