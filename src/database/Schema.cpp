#include "Schema.h"

#include "Connection.h"
#include "SchemaIndexes.h"

#include <QScopeGuard>
#include <QStringList>

namespace
{
// SQLite keeps dates and times as ISO-8601 text, as its date functions read them, and
// amounts as numbers so that SUM() works; PostgreSQL uses its own types.
QStringList statements(Engine engine)
{
    const bool lite = engine == Engine::SQLite;
    const QString date = lite ? QStringLiteral("TEXT") : QStringLiteral("date");
    const QString time = lite ? QStringLiteral("TEXT") : QStringLiteral("time(6)");
    const QString stamp = lite ? QStringLiteral("TEXT") : QStringLiteral("timestamp(6)");
    const QString money = lite ? QStringLiteral("NUMERIC") : QStringLiteral("numeric(18,4)");
    const QString text = QStringLiteral("TEXT");
    const QString real = lite ? QStringLiteral("REAL") : QStringLiteral("double precision");
    const QString small = QStringLiteral("smallint");
    const QString big = lite ? QStringLiteral("INTEGER") : QStringLiteral("bigint");
    auto t = [&](const char* sql) {
        return QString::fromLatin1(sql)
            .replace(QLatin1String("$TEXT"), text)
            .replace(QLatin1String("$DATE"), date)
            .replace(QLatin1String("$TIME"), time)
            .replace(QLatin1String("$STAMP"), stamp)
            .replace(QLatin1String("$MONEY"), money)
            .replace(QLatin1String("$REAL"), real)
            .replace(QLatin1String("$SMALL"), small)
            .replace(QLatin1String("$BIGINT"), big);
    };
    return {
        t("CREATE TABLE IF NOT EXISTS h_frt_tel (starttel $TEXT, telno $TEXT, telname $TEXT, telzx $TEXT,"
          " teldate $DATE, teltime $TIME, telthtime $TIME, teltype $TEXT, telsno $TEXT, telprc $MONEY,"
          " teltotal $MONEY, telmemo $TEXT, endtel $TEXT)"),
        t("CREATE TABLE IF NOT EXISTS frt_roomtel (roomno $TEXT, telno $TEXT, lasttime $STAMP,"
          " lasttelno $TEXT, lastTotal $MONEY, acno $TEXT, acnotime $STAMP)"),
        t("CREATE TABLE IF NOT EXISTS fcount (acno $TEXT, room $TEXT, checkout $TEXT)"),
        t("CREATE TABLE IF NOT EXISTS \"mecount\" (\"acno\" $TEXT, \"cashier\" $TEXT, \"expense_time\" "
          "$STAMP,"
          " \"items_sequence\" $SMALL, \"code\" $TEXT, \"name\" $TEXT, \"expenditure\" $MONEY,"
          " \"deposit\" $MONEY, \"room\" $TEXT, \"turn\" $TEXT, \"checkout\" $TEXT, \"virement\" $TEXT,"
          " \"expense_class\" $TEXT, \"input_time\" $STAMP)"),
        t("CREATE TABLE IF NOT EXISTS \"pay_currency_class\" (\"code\" $TEXT, \"name\" $TEXT,"
          " \"register_class\" $TEXT, \"expense_class\" $TEXT, \"prc\" $REAL)"),
        t("CREATE TABLE IF NOT EXISTS sys_parameter (name $TEXT PRIMARY KEY, value $TEXT)"),
        // The interface's own table: every call it stores in h_frt_tel, in the same
        // transaction, with whether its charge is still to be posted. A posting marks the
        // call posted in the same transaction as its expense entry, so a call is charged
        // once across restarts, kills and workstations.
        t("CREATE TABLE IF NOT EXISTS tel_posting (id $TEXT PRIMARY KEY, starttel $TEXT, telno $TEXT,"
          " telname $TEXT, telzx $TEXT, teldate $DATE, teltime $TIME, telthtime $TIME, teltype $TEXT,"
          " telsno $TEXT, telprc $MONEY, teltotal $MONEY, telmemo $TEXT, endtel $TEXT,"
          " state $TEXT NOT NULL, reason $TEXT, imported_at $STAMP, posted_at $STAMP, acno $TEXT, room "
          "$TEXT)"),
        // Where each importer's last committed read of its call-record file ended, written in
        // the same transaction as the calls that read stored: the next read starts there.
        t("CREATE TABLE IF NOT EXISTS tel_readpoint (importer $TEXT PRIMARY KEY, file_key $TEXT NOT NULL,"
          " read_to $BIGINT NOT NULL, head_sum $TEXT NOT NULL, tail_sum $TEXT NOT NULL, saved_at $STAMP)"),
        // Each stay the interface has seen on an extension, by its account and check-in, with
        // the last time it was seen open and the first time it was seen ended (null while
        // open), both by the database's clock: a call whose record arrives later is charged to
        // the stay it was made in, and one made between those two times to nobody by itself.
        t("CREATE TABLE IF NOT EXISTS tel_stay (telno $TEXT NOT NULL, roomno $TEXT, acno $TEXT NOT NULL,"
          " acnotime $STAMP NOT NULL, ended_at $STAMP, first_seen $STAMP, last_seen_open $STAMP,"
          " end_watched $SMALL, PRIMARY KEY (telno, acno, acnotime))"),
        t("CREATE INDEX IF NOT EXISTS tel_stay_open ON tel_stay (ended_at)"),
        // The hotel's telephone tariff as its text, so every workstation prices calls alike.
        t("CREATE TABLE IF NOT EXISTS tel_tariff (name $TEXT PRIMARY KEY, body $TEXT NOT NULL, source $TEXT,"
          " saved_at $STAMP)"),
    };
}

// Columns added to tables of earlier versions: a ledger made before the charge's account
// and room were kept gets them empty; the interface works without them until then. Stays
// kept before their times were: each was seen open until it was seen ended, as the
// interface then took it.
bool addMissingColumns(Connection& connection)
{
    const QString stamp =
        connection.engine() == Engine::SQLite ? QStringLiteral("TEXT") : QStringLiteral("timestamp(6)");
    struct Added {
        QString table, column, type, fill;
    };
    const QList<Added> added{
        {QStringLiteral("tel_posting"), QStringLiteral("acno"), QStringLiteral("TEXT"), {}},
        {QStringLiteral("tel_posting"), QStringLiteral("room"), QStringLiteral("TEXT"), {}},
        {QStringLiteral("tel_stay"), QStringLiteral("first_seen"), stamp, {}},
        {QStringLiteral("tel_stay"), QStringLiteral("last_seen_open"), stamp,
         QStringLiteral("UPDATE tel_stay SET last_seen_open = ended_at")},
        {QStringLiteral("tel_stay"), QStringLiteral("end_watched"), QStringLiteral("smallint"),
         QStringLiteral("UPDATE tel_stay SET end_watched = 1 WHERE ended_at = last_seen_open")},
    };
    for (const Added& a : added) {
        const QString probe = QStringLiteral("SELECT %1 FROM %2 WHERE 1 = 0").arg(a.column, a.table);
        if (connection.selectRows(probe, {}, {}, [](QList<Value>&&) {}) == Connection::Ok)
            continue;
        if (connection.executeDirect(
                QStringLiteral("ALTER TABLE %1 ADD COLUMN %2 %3").arg(a.table, a.column, a.type)) !=
            Connection::Ok)
            return false;
        if (!a.fill.isEmpty() && connection.executeDirect(a.fill) != Connection::Ok)
            return false;
    }
    return true;
}

// A stay made before open stays were kept could only be an ended one. SQLite cannot drop a
// column's NOT NULL: the table is made again with its rows.
bool allowOpenStays(Connection& connection)
{
    if (connection.engine() == Engine::PostgreSQL)
        return connection.executeDirect(QStringLiteral(
                   "ALTER TABLE tel_stay ALTER COLUMN ended_at DROP NOT NULL")) == Connection::Ok;
    QList<Value> out;
    if (connection.selectInto(
            QStringLiteral("SELECT sql FROM sqlite_master WHERE type = 'table' AND name = 'tel_stay'"), {},
            {ColumnType::Text}, out) != Connection::Ok)
        return false;
    if (!out[0].display().contains(QLatin1String("ended_at TEXT NOT NULL")))
        return true;
    const QStringList steps{
        QStringLiteral("ALTER TABLE tel_stay RENAME TO tel_stay_before"),
        QStringLiteral("CREATE TABLE tel_stay (telno TEXT NOT NULL, roomno TEXT, acno TEXT NOT NULL,"
                       " acnotime TEXT NOT NULL, ended_at TEXT, first_seen TEXT, last_seen_open TEXT,"
                       " end_watched INTEGER, PRIMARY KEY (telno, acno, acnotime))"),
        QStringLiteral("INSERT INTO tel_stay (telno, roomno, acno, acnotime, ended_at, first_seen,"
                       " last_seen_open, end_watched) SELECT telno, roomno, acno, acnotime, ended_at,"
                       " first_seen, last_seen_open, end_watched"
                       " FROM tel_stay_before"),
        QStringLiteral("DROP TABLE tel_stay_before"),
        QStringLiteral("CREATE INDEX IF NOT EXISTS tel_stay_open ON tel_stay (ended_at)"),
    };
    for (const QString& sql : steps)
        if (connection.executeDirect(sql) != Connection::Ok)
            return false;
    return true;
}
} // namespace

bool Schema::createTables(Connection& connection)
{
    // What the connection learned of the tables before no longer holds once they change.
    const auto forget = qScopeGuard([&connection] { connection.forgetLearnedColumns(); });
    for (const QString& sql : statements(connection.engine())) {
        if (connection.executeDirect(sql) != Connection::Ok)
            return false;
    }
    return addMissingColumns(connection) && allowOpenStays(connection);
}

bool Schema::create(Connection& connection)
{
    QList<SchemaIndexes::PlannedBuild> builds;
    QString error;
    return createTables(connection) && SchemaIndexes::plan(connection, builds) &&
           SchemaIndexes::build(connection, builds, SchemaIndexes::Build::Plain, error);
}

namespace
{
struct NeededColumn {
    QString name;
    // The statements name it as the host spelled it (Connection::hostColumn): any case will do.
    bool anyCase = false;
};

// What the statements name, as they name it: unquoted names reach PostgreSQL's lower-case
// columns only, the quoted ones on mecount and pay_currency_class exactly those.
const QList<QPair<QString, QList<NeededColumn>>>& neededColumns()
{
    static const auto needed = [] {
        const auto columns = [](const char* list) {
            QList<NeededColumn> out;
            for (const QString& name : QString::fromLatin1(list).split(u' '))
                out.append({name, name == QLatin1String("lastTotal")});
            return out;
        };
        return QList<QPair<QString, QList<NeededColumn>>>{
            {QStringLiteral("h_frt_tel"),
             columns("starttel telno telname telzx teldate teltime telthtime teltype"
                     " telsno telprc teltotal telmemo endtel")},
            {QStringLiteral("frt_roomtel"),
             columns("roomno telno lasttime lasttelno lastTotal acno acnotime")},
            {QStringLiteral("fcount"), columns("acno room checkout")},
            {QStringLiteral("mecount"),
             columns("acno cashier expense_time items_sequence code name expenditure"
                     " deposit room turn checkout virement expense_class input_time")},
            {QStringLiteral("pay_currency_class"), columns("code name register_class expense_class prc")},
            {QStringLiteral("tel_posting"), columns("id state reason imported_at posted_at")},
            {QStringLiteral("tel_stay"),
             columns("telno roomno acno acnotime ended_at first_seen last_seen_open end_watched")},
            {QStringLiteral("tel_readpoint"),
             columns("importer file_key read_to head_sum tail_sum saved_at")},
        };
    }();
    return needed;
}

bool hasColumn(const QStringList& columns, const NeededColumn& needed, Engine engine)
{
    const bool anyCase = needed.anyCase || engine != Engine::PostgreSQL;
    for (const QString& c : columns)
        if (c.compare(needed.name, anyCase ? Qt::CaseInsensitive : Qt::CaseSensitive) == 0)
            return true;
    return false;
}
} // namespace

QStringList Schema::missing(Connection& connection)
{
    QStringList out;
    QStringList tables;
    for (const auto& entry : neededColumns())
        tables << entry.first;
    // One exchange for all of them; a failure here leaves each to be asked on its own.
    (void)connection.learnTableColumns(tables);
    for (const auto& [table, needed] : neededColumns()) {
        QStringList columns;
        if (connection.tableColumns(table, columns) != Connection::Ok || columns.isEmpty()) {
            out << table;
            continue;
        }
        for (const NeededColumn& column : needed)
            if (!hasColumn(columns, column, connection.engine()))
                out << table + u'.' + column.name;
    }
    return out;
}
