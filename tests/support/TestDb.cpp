/*
 * Prepares the database a test works on and fills in small fixtures. The constructor picks the
 * address by engine, connects, clears what an earlier test left on PostgreSQL and creates the
 * schema if asked; each early return leaves m_ok false and the reason in m_skip, which
 * DbTest::SetUp() turns into a skip or a failure. All tests of a binary share one PostgreSQL
 * database, while a SQLite test has a file in its own temporary folder.
 */
#include "TestDb.h"

#include "database/Schema.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QUrl>

std::string engineName(const ::testing::TestParamInfo<TestEngine>& info)
{
    // GoogleTest appends this to the test's name, where only letters, digits and underscores are
    // allowed.
    return info.param == TestEngine::SQLite ? "SQLite" : "PostgreSQL";
}

namespace
{
int connectionSerial = 0;

// Each test binary works in a database of its own, so that CTest may run binaries in
// parallel against one server.
QString pgUrlForThisBinary(QString* error)
{
    const QString base = qEnvironmentVariable("TEL_TEST_PG_URL");
    if (base.isEmpty()) {
        *error = QStringLiteral("TEL_TEST_PG_URL is not set (the test command starts PostgreSQL)");
        return {};
    }
    // Filled after the first success, so the database is created once per process and later tests
    // reuse it. A failure is not remembered; the next test tries again.
    static QString url;
    if (!url.isEmpty())
        return url;
    QUrl u(base);
    // The binary test_audit gives t_test_audit. Lower case matters: PostgreSQL folds the unquoted
    // name in CREATE DATABASE, but not the one in the URL.
    const QString name =
        QStringLiteral("t_%1").arg(QFileInfo(QCoreApplication::applicationFilePath()).baseName().toLower());
    Connection admin(QStringLiteral("pg_admin"));
    if (!admin.connect(base)) {
        *error = admin.errorText();
        return {};
    }
    // A database that could not be dropped makes the CREATE below fail, saying why.
    (void)admin.executeDirect(QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(name));
    if (admin.executeDirect(QStringLiteral("CREATE DATABASE %1").arg(name)) != Connection::Ok) {
        *error = admin.errorText();
        return {};
    }
    // Only the path changes; server, port and user stay those of the base URL.
    u.setPath(u'/' + name);
    url = u.toString();
    return url;
}
} // namespace

TestDb::TestDb(TestEngine engine, Contents contents)
{
    m_connection = std::make_unique<Connection>(QStringLiteral("test_%1").arg(++connectionSerial));
    if (engine == TestEngine::SQLite) {
        m_url = QStringLiteral("sqlite:") + m_dir.filePath(QStringLiteral("hotel.db"));
    } else {
        m_url = pgUrlForThisBinary(&m_skip);
        if (m_url.isEmpty())
            return;
    }
    if (!m_connection->connect(m_url)) {
        m_skip = m_connection->errorText();
        return;
    }
    // The tables of the previous test in this binary go with the schema.
    if (engine == TestEngine::PostgreSQL &&
        (m_connection->executeDirect(QStringLiteral("DROP SCHEMA public CASCADE")) != Connection::Ok ||
         m_connection->executeDirect(QStringLiteral("CREATE SCHEMA public")) != Connection::Ok)) {
        m_skip = m_connection->errorText();
        return;
    }
    if (contents == Contents::InterfaceSchema && !Schema::create(*m_connection)) {
        m_skip = m_connection->errorText();
        return;
    }
    m_ok = true;
}

TestDb::~TestDb()
{
    // Whatever a test left open is given up; a destructor has no one to tell.
    (void)m_connection->rollback();
}

void TestDb::exec(const QString& sql)
{
    // ASSERT leaves exec() alone; the calling test continues after the failure.
    ASSERT_EQ(m_connection->executeDirect(sql), Connection::Ok)
        << sql.toStdString() << ": " << m_connection->errorText().toStdString();
}

QString TestDb::scalar(const QString& sql)
{
    QList<QStringList> found;
    if (m_connection->selectDirect(sql, found) != Connection::Ok || found.isEmpty() || found[0].isEmpty()) {
        ADD_FAILURE() << sql.toStdString() << ": " << m_connection->errorText().toStdString();
        return {};
    }
    return found[0][0];
}

void DbTest::SetUp()
{
    db = std::make_unique<TestDb>(GetParam());
    if (!db->ok()) {
        // Both macros return from this SetUp() only, so a derived fixture has to check IsSkipped()
        // and HasFatalFailure() before it uses db.
        if (GetParam() == TestEngine::PostgreSQL && qEnvironmentVariable("CI") != QLatin1String("true"))
            GTEST_SKIP() << "PostgreSQL not available: " << db->skipReason().toStdString();
        FAIL() << "database not available: " << db->skipReason().toStdString();
    }
}

using namespace Qt::StringLiterals;

void TestDb::addTelephoneItem()
{
    exec(u"INSERT INTO sys_parameter (name, value) VALUES ('qtxf_telcode', 'TEL')"_s);
    exec(u"INSERT INTO pay_currency_class (code, name, register_class, expense_class, prc)"
         " VALUES ('TEL', '电话费', 'R1', 'C1', 1.5)"_s);
}

void TestDb::addGuestInRoom101()
{
    // The frt_roomtel row names no account; the room number 101 is what both rows share.
    exec(u"INSERT INTO fcount (room, checkout, acno) VALUES ('101', '0', 'A101')"_s);
    exec(u"INSERT INTO frt_roomtel (roomno, telno, lasttelno, acnotime)"
         " VALUES ('101', '8101', '', '2024-01-01 00:00:00')"_s);
}
