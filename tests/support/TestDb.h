#pragma once

#include "database/Connection.h"
#include "support/PrintTo.h"

#include <QString>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>

// Which engine a database test runs on; tests are instantiated for both.
enum class TestEngine { SQLite, PostgreSQL };

std::string engineName(const ::testing::TestParamInfo<TestEngine>& info);

// A fresh, empty hotel database per test: a new SQLite file, or on PostgreSQL a database
// of this test binary emptied and recreated with the schema. The PostgreSQL server is the
// one the test command started (TEL_TEST_PG_URL); without it those tests skip with a
// message, except under CI=true, where they fail.
class TestDb
{
  public:
    // Contents::Empty leaves the database without any table, as a hotel's database is
    // before its front-office system made its tables and init-db ran.
    enum class Contents { InterfaceSchema, Empty };
    explicit TestDb(TestEngine engine, Contents contents = Contents::InterfaceSchema);
    ~TestDb();

    bool ok() const { return m_ok; }
    QString skipReason() const { return m_skip; }
    QString url() const { return m_url; }
    Connection& connection() { return *m_connection; }
    QString dir() const { return m_dir.path(); }

    // Runs SQL directly (fixtures and assertions); fails the test on an error.
    void exec(const QString& sql);
    // The first column of the first row, as text; empty for null.
    QString scalar(const QString& sql);
    int count(const QString& sql) { return scalar(sql).toInt(); }

    // The telephone expense item TEL ("电话费", 1.5 a unit) and the system parameter naming it.
    void addTelephoneItem();
    // Room 101 on extension 8101 with its guest's open account A101.
    void addGuestInRoom101();

  private:
    QTemporaryDir m_dir;
    std::unique_ptr<Connection> m_connection;
    QString m_url;
    QString m_skip;
    bool m_ok = false;
};

// Gives the fixture's TestDb and skips the test when the engine is not available.
class DbTest : public ::testing::TestWithParam<TestEngine>
{
  protected:
    void SetUp() override;
    void TearDown() override { db.reset(); }
    std::unique_ptr<TestDb> db;
};

#define HOTELTEL_INSTANTIATE_DB(fixture)                                                                     \
    INSTANTIATE_TEST_SUITE_P(Engines, fixture,                                                               \
                             ::testing::Values(TestEngine::SQLite, TestEngine::PostgreSQL), engineName)
