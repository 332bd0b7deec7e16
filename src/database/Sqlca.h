#pragma once

#include "records/Value.h"

#include <QHash>
#include <QList>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <functional>

enum class Engine { SQLite, PostgreSQL, Odbc };

// The host's transaction `sqlca`: one connection, one transaction state. Work since the
// last COMMIT or ROLLBACK is one transaction on every engine: the first write opens it.
// Every statement leaves its outcome in sqlcode (0 success, 100 no row, -1 error) and
// sqlerrtext; nothing here talks to the user.
class Sqlca
{
  public:
    static constexpr int Ok = 0;
    static constexpr int NotFound = 100;
    static constexpr int Error = -1;

    enum class ManyRows { Fail, TakeFirst };

    explicit Sqlca(QString connectionName = QStringLiteral("sqlca"));
    ~Sqlca();
    Sqlca(const Sqlca&) = delete;
    Sqlca& operator=(const Sqlca&) = delete;

    // "sqlite:PATH", "postgresql://user@host:port/dbname[?host=/socket/dir]" or "odbc:DSN".
    // A PostgreSQL password comes from PGPASSWORD or a pgpass file, never from the URL text
    // that is shown or logged.
    bool connect(const QString& url);
    void disconnect();
    bool isConnected() const;
    Engine engine() const { return m_engine; }
    // The URL without any password, for messages.
    QString displayUrl() const { return m_displayUrl; }

    int sqlcode() const { return m_sqlcode; }
    const QString& sqlerrtext() const { return m_sqlerrtext; }
    int rowsAffected() const { return m_rowsAffected; }
    bool inTransaction() const { return m_inTransaction; }

    // A write (insert, update, delete); opens the transaction when none is open. On an
    // engine that aborts the whole transaction on an error, the failed statement alone is
    // undone, so the unit of work stays usable up to its COMMIT or ROLLBACK.
    int execute(const QString& sql, const QList<Value>& binds);
    // A single-row select into values of the given types. No row gives 100; more than one
    // row gives -1 unless TakeFirst is asked for.
    int selectInto(const QString& sql, const QList<Value>& binds, const QList<ColumnType>& types,
                   QList<Value>& out, ManyRows many = ManyRows::Fail);
    // A select of many rows; each row is handed over converted to the given types.
    int selectRows(const QString& sql, const QList<Value>& binds, const QList<ColumnType>& types,
                   const std::function<void(QList<Value>&&)>& perRow);
    // Runs a statement outside the transaction rules (schema work, settings of the session).
    int executeDirect(const QString& sql);

    int commit();
    int rollback();

    // The database server's clock in its local time, read afresh on every call.
    DateTimeV serverTime();

    // Dialect pieces for the statement layer.
    static QString asText(const QString& column) { return QStringLiteral("CAST(%1 AS TEXT)").arg(column); }

    QSqlDatabase database() const;

    // Within its scope a failed statement is not confined: for a batch (a grid save) whose
    // caller rolls the whole unit back on any failure, where a savepoint per row would
    // only cost round trips and server-side subtransactions.
    class Batch
    {
      public:
        explicit Batch(Sqlca& sqlca) : m_sqlca(sqlca) { ++m_sqlca.m_unguarded; }
        ~Batch() { --m_sqlca.m_unguarded; }
        Batch(const Batch&) = delete;
        Batch& operator=(const Batch&) = delete;

      private:
        Sqlca& m_sqlca;
    };

    // A lost connection is noticed after a failed statement and reopened before a later
    // one (at most every few seconds); the open transaction is gone with it. Each change
    // is reported once: the text of the latest, then empty.
    bool isConnectionLost() const { return m_lost; }
    QString takeConnectionNews();

  private:
    void noticeLostConnection();
    bool reconnectIfLost();
    void setUpSession();
    QSqlQuery* prepared(const QString& sql);
    bool run(QSqlQuery* q, const QList<Value>& binds);
    bool beginIfNeeded();
    void setStatementSavepoint();
    void undoStatement();
    void setOk();
    void setError(const QString& text);
    static Value fromDriver(const QVariant& v, ColumnType type);

    QString m_name;
    Engine m_engine = Engine::SQLite;
    QString m_displayUrl;
    int m_sqlcode = 0;
    QString m_sqlerrtext;
    int m_rowsAffected = 0;
    bool m_inTransaction = false;
    bool m_transactionHasWork = false;
    // PostgreSQL: the last statement's savepoint is still set.
    bool m_savepointSet = false;
    QHash<QString, QSqlQuery*> m_cache;
    bool m_lost = false;
    int m_unguarded = 0;
    qint64 m_lastReconnectTry = 0;
    QString m_connectionNews;
};
