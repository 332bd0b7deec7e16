#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <vector>

// Parameters and row fields as text, the way both engines take them; a null QByteArray
// (QByteArray()) is SQL NULL, an empty one is the empty text.
using RawRow = std::vector<QByteArray>;

// A connection through the engine's own C API (sqlite3, libpq), without Qt in between:
// it loads the generated hotel fast and gives the floor the interface is measured against.
class RawDb
{
  public:
    enum class Kind { SQLite, PostgreSQL };

    // "sqlite:PATH" or "postgresql://user@host[:port]/db[?host=/socket/dir]"; null with
    // the reason in *error when the connection fails.
    static std::unique_ptr<RawDb> open(const QString& url, QString* error);
    virtual ~RawDb() = default;

    virtual Kind kind() const = 0;
    QString lastError() const { return m_error; }

    // A statement without parameters (schema work, BEGIN, COMMIT).
    virtual bool exec(const QByteArray& sql) = 0;
    // Prepares once; placeholders are written "?". Returns a handle for run(), or -1.
    virtual int prepare(const QByteArray& sql) = 0;
    // Runs a prepared statement; the number of rows returned or changed, -1 on an error.
    // With `firstRow`, the first row's columns (left empty when there is no row).
    virtual int run(int statement, const RawRow& params, RawRow* firstRow = nullptr) = 0;
    // Appends the rows `next` fills in until it returns false, in one transaction: a
    // reused prepared INSERT on SQLite, COPY on PostgreSQL. The number of rows, or -1.
    virtual long long bulkInsert(const QByteArray& table, const QList<QByteArray>& columns,
                                 const std::function<bool(RawRow&)>& next) = 0;
    // The plan the engine chooses for the statement with these parameters, one line each.
    // PostgreSQL gives the generic plan of the prepared statement, which is the one a
    // reused statement ends up with, and the plan for these values.
    virtual QStringList explain(const QByteArray& sql, const RawRow& params) = 0;

  protected:
    bool fail(const QString& text)
    {
        m_error = text;
        return false;
    }
    QString m_error;
};
