#pragma once

#include "RawDb.h"

struct pg_conn;
struct pg_result;

// RawDb on libpq: statements prepared on the server once and run with text parameters,
// bulk loads through COPY.
class PgRawDb : public RawDb
{
  public:
    ~PgRawDb() override;
    bool connect(const QString& url);

    Kind kind() const override { return Kind::PostgreSQL; }
    bool exec(const QByteArray& sql) override;
    int prepare(const QByteArray& sql) override;
    int run(int statement, const RawRow& params, RawRow* firstRow = nullptr) override;
    long long bulkInsert(const QByteArray& table, const QList<QByteArray>& columns,
                         const std::function<bool(RawRow&)>& next) override;
    QStringList explain(const QByteArray& sql, const RawRow& params) override;

    // "?" placeholders numbered as PostgreSQL wants them: $1, $2, ...
    static QByteArray numbered(const QByteArray& sql);

  private:
    bool check(pg_result* result, int expected);
    QStringList planLines(const QByteArray& sql);

    pg_conn* m_conn = nullptr;
    int m_statements = 0;
};
