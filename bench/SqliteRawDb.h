/*
 * Declares the SQLite form of RawDb, which owns its connection and every statement prepared on it
 * until it is destroyed.
 */
#pragma once

#include "RawDb.h"

// Declared here so that users of this header do not need sqlite3.h.
struct sqlite3;
struct sqlite3_stmt;

// RawDb on libsqlite3, with the pragmas the interface's own connection sets.
class SqliteRawDb : public RawDb
{
  public:
    ~SqliteRawDb() override;
    bool connect(const QString& path);

    Kind kind() const override { return Kind::SQLite; }
    bool exec(const QByteArray& sql) override;
    int prepare(const QByteArray& sql) override;
    int run(int statement, const RawRow& params, RawRow* firstRow = nullptr) override;
    long long bulkInsert(const QByteArray& table, const QList<QByteArray>& columns,
                         const std::function<bool(RawRow&)>& next) override;
    QStringList explain(const QByteArray& sql, const RawRow& params) override;

  private:
    bool bind(sqlite3_stmt* stmt, const RawRow& params);
    QString engineError() const;

    sqlite3* m_db = nullptr;
    // The index is the number prepare() gave out, so entries must not be removed or reordered.
    std::vector<sqlite3_stmt*> m_statements;
};
