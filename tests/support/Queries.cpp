#include "Queries.h"

#include "database/Sqlca.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <gtest/gtest.h>

void run(Sqlca& sqlca, const QString& sql)
{
    QSqlQuery q(sqlca.database());
    EXPECT_TRUE(q.exec(sql)) << sql.toStdString() << ": " << q.lastError().text().toStdString();
}

QStringList rows(Sqlca& sqlca, const QString& sql, const QString& nullText)
{
    QSqlQuery q(sqlca.database());
    if (!q.exec(sql)) {
        ADD_FAILURE() << sql.toStdString() << ": " << q.lastError().text().toStdString();
        return {};
    }
    QStringList out;
    while (q.next()) {
        QStringList cells;
        for (int i = 0; i < q.record().count(); ++i)
            cells << (q.isNull(i) ? nullText : q.value(i).toString());
        out << cells.join(u'|');
    }
    return out;
}

void rejectInserts(Sqlca& sqlca, const QString& table, const QString& when)
{
    if (sqlca.engine() == Engine::SQLite) {
        const QString condition = when.isEmpty() ? QString() : QStringLiteral(" WHEN ") + when;
        // An error of the statement, not a constraint (RAISE would be one): SQLite's word for
        // a failure that is not the row's.
        run(sqlca, QStringLiteral("CREATE TRIGGER reject_%1 BEFORE INSERT ON %1%2"
                                  " BEGIN SELECT json('rejected by the test'); END")
                       .arg(table, condition));
        return;
    }
    const QString condition = when.isEmpty() ? QString() : QStringLiteral(" WHEN (%1)").arg(when);
    run(sqlca, QStringLiteral("CREATE OR REPLACE FUNCTION reject_row() RETURNS trigger LANGUAGE plpgsql"
                              " AS $$BEGIN RAISE EXCEPTION 'rejected by the test'; END$$"));
    run(sqlca, QStringLiteral("CREATE TRIGGER reject_%1 BEFORE INSERT ON %1 FOR EACH ROW%2"
                              " EXECUTE FUNCTION reject_row()")
                   .arg(table, condition));
}

void acceptInserts(Sqlca& sqlca, const QString& table)
{
    run(sqlca, sqlca.engine() == Engine::SQLite ? QStringLiteral("DROP TRIGGER reject_%1").arg(table)
                                                : QStringLiteral("DROP TRIGGER reject_%1 ON %1").arg(table));
}
