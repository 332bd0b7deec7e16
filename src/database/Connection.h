#pragma once

#include "BoundTexts.h"
#include "ConnectionUrl.h"
#include "records/Value.h"

#include <QHash>
#include <QList>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

class PostgresPipeline;
class PostgresSession;
class StatementWatchdog;
struct sqlite3;
struct sqlite3_stmt;
struct pg_conn;
struct pg_result;

// The host's transaction `sqlca`: one connection, one transaction state. Work since the
// last COMMIT or ROLLBACK is one transaction on every engine: the first write opens it.
// Every statement leaves its outcome in resultCode (0 success, 100 no row, -1 error) and
// errorText; nothing here talks to the user.
class Connection
{
  public:
    static constexpr int Ok = 0;
    static constexpr int NotFound = 100;
    static constexpr int Error = -1;

    enum class ManyRows { Fail, TakeFirst };

    explicit Connection(QString connectionName = QStringLiteral("sqlca"));
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // How long the database may keep us waiting, in seconds; 0 waits without bound.
    // Connect: the server's answer to a new connection (a connect_timeout in the URL wins).
    // Statement: one statement on PostgreSQL; a server that does not answer at all is cut
    // off a little later and the connection counts as lost. Lock wait: a row or table lock
    // another program holds (PostgreSQL), the database's write lock (SQLite).
    // A statement past its bound fails as any other (resultCode -1, the text says why).
    struct Timeouts {
        int connectS = 10;
        int statementS = 30;
        int lockWaitS = 10;
    };
    // Set before connect: the server's own bounds are set as the session opens.
    void setTimeouts(const Timeouts& timeouts);
    const Timeouts& timeouts() const { return m_timeouts; }

    // "sqlite:PATH", "postgresql://user@host:port/dbname[?host=/socket/dir&param=value...]"
    // or "odbc:DSN". The PostgreSQL parameters are libpq's (sslmode, application_name, ...);
    // an unknown one is refused. A PostgreSQL password comes from PGPASSWORD or a pgpass
    // file, never from the URL text that is shown or logged.
    [[nodiscard]] bool connect(const QString& url);
    void disconnect();
    bool isConnected() const;
    Engine engine() const { return m_engine; }
    // The URL without any password, for messages.
    QString displayUrl() const { return m_displayUrl; }
    // The URL as connect was given it, with any password: never shown, only for a second
    // connection to the same database.
    QString url() const { return m_url; }

    int resultCode() const { return m_resultCode; }
    const QString& errorText() const { return m_errorText; }
    // The operating system's error number (errno) behind SQLite's latest failure to read or
    // write its files since the last successful COMMIT of changed rows: EROFS for a file system that turned
    // read-only, ENOSPC for a full disk, ... 0 when there was none, and on other engines.
    int fileErrorSinceCommit() const { return m_fileErrorSinceCommit; }
    int rowsAffected() const { return m_rowsAffected; }
    bool inTransaction() const { return m_inTransaction; }
    // The last failure was the database refusing the statement's values (a constraint, a
    // value its column's type does not take), not the database's state or the connection:
    // the same statement with other values would have gone through.
    bool lastErrorRefusedValues() const { return m_refusedValues; }
    // Counts the connections opened (connect and every reconnect): what a caller learned of
    // the database's tables holds while it is unchanged.
    int connectionNumber() const { return m_connectionNumber; }

    // A write (insert, update, delete); opens the transaction when none is open. A failed
    // statement alone is undone, on every engine, so the unit of work stays usable up to
    // its COMMIT or ROLLBACK (see UnitOfWork); inside a Batch it leaves the unit fit only
    // for the ROLLBACK.
    [[nodiscard]] int execute(const QString& sql, const QList<Value>& binds);
    // The same for a statement of many values, given as they are bound.
    [[nodiscard]] int executeBound(const QString& sql, const BoundTexts& binds);
    // A write whose rows are wanted (a data-modifying CTE, RETURNING): a write as execute
    // is, its rows handed over as selectRows does once it succeeded.
    [[nodiscard]] int executeReturning(const QString& sql, const QList<Value>& binds,
                                       const QList<ColumnType>& types,
                                       const std::function<void(QList<Value>&&)>& perRow);
    // A single-row select into values of the given types. No row gives 100; more than one
    // row gives -1 unless TakeFirst is asked for.
    [[nodiscard]] int selectInto(const QString& sql, const QList<Value>& binds,
                                 const QList<ColumnType>& types, QList<Value>& out,
                                 ManyRows many = ManyRows::Fail);
    // A select of many rows; each row is handed over converted to the given types.
    [[nodiscard]] int selectRows(const QString& sql, const QList<Value>& binds,
                                 const QList<ColumnType>& types,
                                 const std::function<void(QList<Value>&&)>& perRow);
    // The same for a statement of many values, given as they are bound.
    [[nodiscard]] int selectBoundRows(const QString& sql, const BoundTexts& binds,
                                      const QList<ColumnType>& types,
                                      const std::function<void(QList<Value>&&)>& perRow);
    // Runs a statement outside the transaction rules (schema work, settings of the session).
    [[nodiscard]] int executeDirect(const QString& sql);
    // A select outside the transaction rules, for checks and tools that do not know its
    // columns: every column of every row as its text, a null value as a null QString.
    [[nodiscard]] int selectDirect(const QString& sql, QList<QStringList>& rows);

    [[nodiscard]] int commit();
    [[nodiscard]] int rollback();

    // A named point inside the unit of work (opened if none is), to take back what followed
    // it without ending the unit: the import's lock and what came before stay. Rolling back
    // to it also clears a Batch's failure. Names are the program's own, never outside text.
    [[nodiscard]] int setSavepoint(const QString& name);
    [[nodiscard]] int rollbackToSavepoint(const QString& name);
    [[nodiscard]] int releaseSavepoint(const QString& name);

    // Opens a unit of work that no other importer of this database runs at the same time,
    // on this machine or another: SQLite's write lock (BEGIN IMMEDIATE), PostgreSQL's
    // transaction-level advisory lock. Waits at most waitMs for an importer that holds it;
    // the lock ends with the unit's COMMIT or ROLLBACK, or with the connection.
    enum class Lock { Taken, Busy, Failed };
    // The unit's first select, run once the lock is taken (on PostgreSQL in the lock's own
    // exchange, as a statement of its own, so that it sees what the importer before
    // committed): its rows, and its code as selectRows gives it.
    struct OpeningSelect {
        QString sql;
        QList<Value> binds;
        QList<ColumnType> types;
        QList<QList<Value>> rows;
        int code = Error;
    };
    [[nodiscard]] Lock beginImportUnit(int waitMs, OpeningSelect* opening = nullptr);

    // The database server's clock in its local time, read afresh on every call.
    DateTimeV serverTime();

    // The table's columns as the database spells them, in table order; empty when it has
    // no such table. Learned once per connection and table; Error when it cannot say.
    [[nodiscard]] int tableColumns(const QString& table, QStringList& out);
    // Learns the columns of tables not learned yet, all in one exchange on PostgreSQL, for
    // tableColumns() to answer from; with them each column's type and the tables' indexes.
    [[nodiscard]] int learnTableColumns(const QStringList& tables);
    // After the tables changed (schema work): the next tableColumns() asks again.
    void forgetLearnedColumns();
    // A column as information_schema describes it.
    struct ColumnFacts {
        QString name;
        QString dataType;
        Value precision;
        Value scale;
    };
    // PostgreSQL: the table's columns with their types, as learnTableColumns learned them on
    // this connection; false when it did not.
    bool learnedColumnFacts(const QString& table, QList<ColumnFacts>& out) const;
    // An index as the catalog has it: its table, its name, and whether it is usable.
    struct IndexFacts {
        QString table;
        QString name;
        bool valid = false;
    };
    // The indexes the last learnTableColumns found, once: the check that follows it takes
    // them, and every later one asks the server again. False when they were not learned on
    // this connection for all of `tables`.
    bool takeLearnedIndexes(const QStringList& tables, QList<IndexFacts>& out);
    // The column as a statement must name it to reach the table's own: a host table made
    // with a quoted "lastTotal" or "LASTTOTAL" is named so on PostgreSQL. SQLite compares
    // names without regard to case. A column the table lacks is named as given, so that
    // the statement fails saying which.
    QString hostColumn(const QString& table, const QString& column);

    // Dialect pieces for the statement layer.
    static QString asText(const QString& column) { return QStringLiteral("CAST(%1 AS TEXT)").arg(column); }
    // PostgreSQL's type for values of a column type, for casts of bound values that the
    // server would otherwise take for text (VALUES lists, JSON fields).
    static QString postgresType(ColumnType type);
    // The elements of one bound array of values of a column type, as a column of a select
    // list: "unnest(CAST(? AS type[]))". Arrays taken apart in the same select list are
    // stepped through together, row by row; unnest in FROM would first copy each array
    // into a store of its own.
    static QString postgresElements(ColumnType type);
    // How many rows a statement of one bound array per column (unnest) takes at most.
    static constexpr qsizetype ArrayRowsPerStatement = 1024;
    // How many of `remaining` rows the next statement of a batch takes: the largest power of
    // two up to `most`, so that a batch's statement texts, prepared and cached, stay few.
    static qsizetype batchSize(qsizetype remaining, qsizetype most);

    // The Qt connection behind SQLite and ODBC; PostgreSQL's is libpq's own, and this is none.
    QSqlDatabase database() const;
    // PostgreSQL: the server process that serves this connection; 0 on other engines.
    int serverProcessId() const;

    // Within its scope a failed statement is not confined: for a batch (a grid save) whose
    // caller rolls the whole unit back on any failure, where a savepoint per row would
    // only cost round trips and server-side subtransactions. After such a failure every
    // statement of the unit and its COMMIT fail until it is rolled back, on every engine.
    class Batch
    {
      public:
        explicit Batch(Connection& connection) : m_connection(connection) { ++m_connection.m_unguarded; }
        ~Batch() { --m_connection.m_unguarded; }
        Batch(const Batch&) = delete;
        Batch& operator=(const Batch&) = delete;

      private:
        Connection& m_connection;
    };

    // Within its scope, and inside a Batch, a PostgreSQL write that returns no rows is held and
    // sent with the unit's next statement or its COMMIT, in the same exchange; it reports
    // success, and a failure is that statement's or the COMMIT's. A COMMIT that a held
    // write failed leaves the unit open, fit only for a rollback (to a savepoint set before
    // the write, or of the whole unit). Other engines write at once.
    // How many writes the unit holds now; which of them (counted so, from 0) the last exchange
    // found failing, -1 when none did.
    qsizetype heldWriteCount() const { return m_heldWrites; }
    qsizetype failedHeldWrite() const { return m_failedHeldWrite; }
    class HeldWrites
    {
      public:
        explicit HeldWrites(Connection& connection) : m_connection(connection)
        {
            ++m_connection.m_holdWrites;
        }
        ~HeldWrites() { --m_connection.m_holdWrites; }
        HeldWrites(const HeldWrites&) = delete;
        HeldWrites& operator=(const HeldWrites&) = delete;

      private:
        Connection& m_connection;
    };

    // What became of the connection, as facts: whoever talks to the user words them.
    struct ConnectionNews {
        // FileReplaced: the SQLite file at the database's path is no longer the one the
        // connection has open; see isFileReplaced.
        enum class Kind { None, Lost, Restored, FileReplaced };
        Kind kind = Kind::None;
        QString url;   // the database as shown to people, without a password
        QString error; // the driver's text, for a loss
        bool isEmpty() const { return kind == Kind::None; }
    };
    // A lost connection is noticed after a failed statement and reopened before a later
    // one (at most every few seconds); the open transaction is gone with it. Each change
    // is reported once: the latest, then none.
    bool isConnectionLost() const { return m_lost; }
    ConnectionNews takeConnectionNews();

    // The SQLite file at the database's path was removed, or replaced by another file (a
    // backup restored, the file renamed aside), after the connection opened it. Noticed as a
    // unit of work begins; from then on no unit begins: writing on would go into a file no
    // one reads again. Only a new connection (a restart) takes the file now at the path.
    bool isFileReplaced() const { return m_fileReplaced; }
    // The SQLite database's file as an absolute path; empty on other engines and in memory.
    QString databaseFile() const { return m_databaseFile; }

  private:
    // Keeps the watchdog armed over one blocking exchange with a PostgreSQL server; nested
    // scopes each start a fresh bound.
    class Watch
    {
      public:
        explicit Watch(Connection& connection);
        ~Watch();
        Watch(const Watch&) = delete;
        Watch& operator=(const Watch&) = delete;

      private:
        Connection& m_connection;
    };

    QByteArray postgresConninfo(const ConnectionUrl& url);
    bool openPostgres(QString* error);
    void rollbackOnServer();
    QString notADatabaseText(const QString& path);
    void rememberDatabaseFile(const QString& path);
    bool refuseIfFileReplaced();
    void emptyTheOpenFilesLog();
    void rememberSocket();
    void forgetSocket();
    void armWatchdog();
    void noticeLostConnection();
    bool reconnectIfLost();
    void setUpSession();
    QSqlQuery* prepared(const QString& sql);
    bool run(QSqlQuery* q, const QList<Value>& binds);
    bool runStatement(const QString& sql, const QList<Value>& binds, const QList<ColumnType>& types,
                      QList<QList<Value>>* rows, QString& error);
    bool runStatement(const QString& sql, const BoundTexts& binds, const QList<ColumnType>& types,
                      QList<QList<Value>>* rows, QString& error);
    bool runNativeStatement(const QString& sql, const BoundTexts& binds, const QList<ColumnType>& types,
                            QList<QList<Value>>* rows, QString& error);
    int executeBy(const std::function<bool(QString& error)>& run);
    int selectIntoNatively(const QString& sql, const QList<Value>& binds, const QList<ColumnType>& types,
                           QList<Value>& out, ManyRows many, bool guarded);
    using StatementRun = std::function<bool(QList<QList<Value>>* rows, QString& error)>;
    int selectRowsBy(const StatementRun& run, const std::function<void(QList<Value>&&)>& perRow);
    // Statements of many values go through the engine's own API: SQLite's driver looks each
    // bound value's placeholder up by name, which costs a walk of the statement's names per
    // value, and PostgreSQL's writes every value into the statement's text as a literal for
    // the server to parse again (a long text too). Rows, when asked for, are converted as
    // the driver's would be.
    bool bindsNatively(const QList<Value>& binds) const;
    bool hasNativeHandle() const;
    sqlite3* sqliteHandle() const;
    sqlite3_stmt* nativePrepared(const QString& sql);
    bool runNative(sqlite3_stmt* statement, const BoundTexts& binds, const QList<ColumnType>& types,
                   QList<QList<Value>>* rows);
    pg_conn* postgresHandle() const;
    bool runNativePostgres(const QString& sql, const BoundTexts& binds, const QList<ColumnType>& types,
                           QList<QList<Value>>* rows);
    void finalizeNative();
    // PostgreSQL: BEGIN and a statement's savepoint wait here to travel with the next
    // statement, in the same exchange with the server.
    bool defersCommands() const;
    void deferCommand(const QByteArray& command);
    void dropDeferredUnit();
    QByteArray withDeferredCommands(const QByteArray& statement);
    void setUnitState(bool inTransaction);
    void addPostgresStep(PostgresPipeline& pipeline, const QString& sql, const BoundTexts& binds);
    bool runPostgresPipeline(PostgresPipeline&& steps, PostgresPipeline& full, qsizetype& first);
    static void readPostgresRows(pg_result* result, const QList<ColumnType>& types,
                                 QList<QList<Value>>* rows);
    bool flushHeldWrites();
    int commitPostgres();
    Lock lockImportsPostgres(int waitMs, OpeningSelect* opening);
    bool beginIfNeeded();
    void setStatementSavepoint();
    void undoStatement();
    void confineFailure(bool guarded);
    bool refuseInFailedUnit();
    void setOk();
    void setError(const QString& text);
    void noteRefusedValues(const QString& code);
    void noteFileError();
    static Value fromDriver(const QVariant& v, ColumnType type);

    QString m_name;
    Engine m_engine = Engine::SQLite;
    QString m_displayUrl;
    QString m_url;
    int m_resultCode = 0;
    QString m_errorText;
    int m_rowsAffected = 0;
    int m_fileErrorSinceCommit = 0;
    bool m_inTransaction = false;
    bool m_transactionHasWork = false;
    // The unit changed rows: its COMMIT writes the database's files.
    bool m_unitChangedRows = false;
    // PostgreSQL: the last statement's savepoint is still set.
    bool m_savepointSet = false;
    // A statement of a Batch failed: the unit's owner must roll it back.
    bool m_mustRollBack = false;
    bool m_refusedValues = false;
    int m_connectionNumber = 0;
    QHash<QString, QSqlQuery*> m_cache;
    QHash<QString, sqlite3_stmt*> m_nativeCache;
    // PostgreSQL: the statements prepared on the server through libpq, by their text; they
    // end with the connection.
    QHash<QString, QByteArray> m_postgresPrepared;
    // Statements first sent by the exchange to come, prepared in it; and the names given.
    QHash<QString, QByteArray> m_postgresPreparing;
    int m_preparedNames = 0;
    // Writes held for the next exchange (HeldWrites), with the commands deferred before
    // them; m_heldBegin: the unit's BEGIN is among them.
    std::unique_ptr<PostgresPipeline> m_held;
    bool m_heldBegin = false;
    int m_holdWrites = 0;
    // Statements sent as the unnamed statement while it is above 0: asked once per connection.
    int m_oneOffStatements = 0;
    // The step of the last exchange that failed; -1 when the connection did.
    qsizetype m_failedStep = -1;
    qsizetype m_heldWrites = 0;
    qsizetype m_failedHeldWrite = -1;
    // Commands deferred to the next statement's exchange, and where the unit's BEGIN is
    // among them (-1: the unit has reached the server, or none is open).
    QList<QByteArray> m_deferred;
    qsizetype m_deferredBeginAt = -1;
    bool m_lost = false;
    int m_unguarded = 0;
    Timeouts m_timeouts;
    int m_busyTimeoutMs = 10000;
    // PostgreSQL: the session's settings were given in the connection's start-up packet.
    bool m_settingsAtStartUp = false;
    std::unique_ptr<StatementWatchdog> m_watchdog;
    // PostgreSQL: the connection, and the connection string it was opened with (password
    // included: only for reopening it).
    std::unique_ptr<PostgresSession> m_postgres;
    QByteArray m_postgresConninfo;
    // The connection's socket while it is open (PostgreSQL), for the watchdog to cut.
    int m_socket = -1;
    int m_watchDepth = 0;
    qint64 m_lastReconnectTry = 0;
    ConnectionNews m_connectionNews;
    // tableColumns() by table, for the connection that is open.
    QHash<QString, QStringList> m_tableColumns;
    QHash<QString, QList<ColumnFacts>> m_columnFacts;
    QList<IndexFacts> m_learnedIndexes;
    QStringList m_indexesLearnedFor;
    int m_indexesLearnedOn = -1;
    // Which file SQLite opened at the path (device and inode, from stat: only SQLite opens
    // the database's files).
    struct FileIdentity {
        quint64 device = 0;
        quint64 inode = 0;
        bool operator==(const FileIdentity&) const = default;
    };
    static std::optional<FileIdentity> identityOf(const QString& path);
    QString m_databaseFile;
    std::optional<FileIdentity> m_fileIdentity;
    bool m_fileReplaced = false;
};
