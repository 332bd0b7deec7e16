/*
 * Gathers what tells how an importer is doing: its read point, the newest imported and posted
 * calls, the calls still waiting and the database's clock. InterfaceHealth::read clears the facts
 * and runs the helpers in turn, each filling its own fields of the same Facts. The first code that
 * is not Ok ends the read and is returned. The helpers that look for one row turn NotFound into
 * Ok, so a new hotel with nothing imported yet reads as empty facts.
 */
#include "InterfaceHealth.h"

#include "Connection.h"

namespace
{
int readPointOf(Connection& connection, const QString& importer, InterfaceHealth::Facts& out)
{
    QList<Value> row;
    // All columns are asked for as text; read_to is then converted, "4096" giving 4096 and a text
    // that is no number giving 0.
    const int code = connection.selectInto(
        QStringLiteral(
            "SELECT file_key, read_to, head_sum, tail_sum, saved_at FROM tel_readpoint WHERE importer = ?"),
        {importer},
        {ColumnType::Text, ColumnType::Text, ColumnType::Text, ColumnType::Text, ColumnType::Text}, row);
    if (code == Connection::NotFound)
        return Connection::Ok;
    if (code == Connection::Ok) {
        out.readPoint =
            ReadPoint{row[0].display(), row[1].display().toLongLong(), row[2].display(), row[3].display()};
        out.readPointSavedAt = row[4].display().trimmed();
    }
    return code;
}

int lastImported(Connection& connection, InterfaceHealth::Facts& out)
{
    QList<Value> row;
    // Rows without an import time are left out because PostgreSQL sorts nulls first in a
    // descending order, and TakeFirst would then pick one of them.
    const int code =
        connection.selectInto(QStringLiteral("SELECT imported_at, teldate, teltime, telno FROM tel_posting"
                                             " WHERE imported_at IS NOT NULL ORDER BY imported_at DESC"),
                              {}, {ColumnType::Text, ColumnType::Text, ColumnType::Text, ColumnType::Text},
                              row, Connection::ManyRows::TakeFirst);
    if (code == Connection::NotFound)
        return Connection::Ok;
    if (code == Connection::Ok) {
        out.lastImportedAt = row[0].display().trimmed();
        out.lastCallDate = row[1].display().trimmed();
        out.lastCallTime = row[2].display().trimmed();
        out.lastCallExtension = row[3].display().trimmed();
    }
    return code;
}

int lastPosted(Connection& connection, InterfaceHealth::Facts& out)
{
    QList<Value> row;
    // Only rows in the posted state count, the latest posting time first.
    const int code = connection.selectInto(
        QStringLiteral("SELECT posted_at, acno, room, teltotal FROM tel_posting"
                       " WHERE state = ? AND posted_at IS NOT NULL ORDER BY posted_at DESC"),
        {HotelDb::postedState()}, {ColumnType::Text, ColumnType::Text, ColumnType::Text, ColumnType::Text},
        row, Connection::ManyRows::TakeFirst);
    if (code == Connection::NotFound)
        return Connection::Ok;
    if (code == Connection::Ok) {
        out.lastPostedAt = row[0].display().trimmed();
        out.lastPostedAccount = row[1].display().trimmed();
        out.lastPostedRoom = row[2].display().trimmed();
        out.lastPostedAmount = row[3].display().trimmed();
    }
    return code;
}

int waiting(Connection& connection, const QStringList& clerkStates, InterfaceHealth::Facts& out)
{
    // One placeholder per state keeps the states bound: two of them give "IN (?, ?)".
    QList<Value> binds;
    QStringList marks;
    for (const QString& state : clerkStates) {
        binds << state;
        marks << QStringLiteral("?");
    }
    QList<Value> row;
    int code = Connection::Ok;
    // Without clerk states the list would be "IN ()", which PostgreSQL rejects, so the count is
    // skipped and keptForClerk stays as the caller's reset left it.
    if (!clerkStates.isEmpty()) {
        code = connection.selectInto(QStringLiteral("SELECT count(*) FROM tel_posting WHERE state IN (%1)")
                                         .arg(marks.join(QStringLiteral(", "))),
                                     binds, {ColumnType::Text}, row);
        if (code != Connection::Ok)
            return code;
        out.keptForClerk = row[0].display().toLongLong();
    }
    // An aggregate without GROUP BY gives one row even when no call is pending, with a count of 0
    // and a null minimum, so NotFound needs no case here.
    code = connection.selectInto(
        QStringLiteral("SELECT count(*), min(imported_at) FROM tel_posting WHERE state = ?"),
        {HotelDb::pendingState()}, {ColumnType::Text, ColumnType::Text}, row);
    if (code == Connection::Ok) {
        out.awaitingPosting = row[0].display().toLongLong();
        out.oldestAwaitingImportedAt = row[1].display().trimmed();
    }
    return code;
}
} // namespace

int InterfaceHealth::read(Connection& connection, const QString& importer, const QStringList& clerkStates,
                          Facts& out)
{
    // Must come first: a helper that finds no row leaves its fields alone, and values of an
    // earlier read would otherwise remain.
    out = {};
    if (const int code = readPointOf(connection, importer, out); code != Connection::Ok)
        return code;
    if (const int code = lastImported(connection, out); code != Connection::Ok)
        return code;
    if (const int code = lastPosted(connection, out); code != Connection::Ok)
        return code;
    if (const int code = waiting(connection, clerkStates, out); code != Connection::Ok)
        return code;
    // A clock that cannot be read leaves serverTime empty, and the read still returns Ok with the
    // other facts.
    const DateTimeV now = connection.serverTime();
    out.serverTime = now ? now->toString() : QString();
    return Connection::Ok;
}
