#include "InterfaceHealth.h"

#include "Sqlca.h"

namespace
{
int readPointOf(Sqlca& sqlca, const QString& importer, InterfaceHealth::Facts& out)
{
    QList<Value> row;
    const int code = sqlca.selectInto(
        QStringLiteral(
            "SELECT file_key, read_to, head_sum, tail_sum, saved_at FROM tel_readpoint WHERE importer = ?"),
        {importer},
        {ColumnType::Text, ColumnType::Text, ColumnType::Text, ColumnType::Text, ColumnType::Text}, row);
    if (code == Sqlca::NotFound)
        return Sqlca::Ok;
    if (code == Sqlca::Ok) {
        out.readPoint =
            ReadPoint{row[0].display(), row[1].display().toLongLong(), row[2].display(), row[3].display()};
        out.readPointSavedAt = row[4].display().trimmed();
    }
    return code;
}

int lastImported(Sqlca& sqlca, InterfaceHealth::Facts& out)
{
    QList<Value> row;
    const int code =
        sqlca.selectInto(QStringLiteral("SELECT imported_at, teldate, teltime, telno FROM tel_posting"
                                        " WHERE imported_at IS NOT NULL ORDER BY imported_at DESC"),
                         {}, {ColumnType::Text, ColumnType::Text, ColumnType::Text, ColumnType::Text}, row,
                         Sqlca::ManyRows::TakeFirst);
    if (code == Sqlca::NotFound)
        return Sqlca::Ok;
    if (code == Sqlca::Ok) {
        out.lastImportedAt = row[0].display().trimmed();
        out.lastCallDate = row[1].display().trimmed();
        out.lastCallTime = row[2].display().trimmed();
        out.lastCallExtension = row[3].display().trimmed();
    }
    return code;
}

int lastPosted(Sqlca& sqlca, InterfaceHealth::Facts& out)
{
    QList<Value> row;
    const int code = sqlca.selectInto(
        QStringLiteral("SELECT posted_at, acno, room, teltotal FROM tel_posting"
                       " WHERE state = ? AND posted_at IS NOT NULL ORDER BY posted_at DESC"),
        {HotelDb::postedState()}, {ColumnType::Text, ColumnType::Text, ColumnType::Text, ColumnType::Text},
        row, Sqlca::ManyRows::TakeFirst);
    if (code == Sqlca::NotFound)
        return Sqlca::Ok;
    if (code == Sqlca::Ok) {
        out.lastPostedAt = row[0].display().trimmed();
        out.lastPostedAccount = row[1].display().trimmed();
        out.lastPostedRoom = row[2].display().trimmed();
        out.lastPostedAmount = row[3].display().trimmed();
    }
    return code;
}

int waiting(Sqlca& sqlca, const QStringList& clerkStates, InterfaceHealth::Facts& out)
{
    QList<Value> binds;
    QStringList marks;
    for (const QString& state : clerkStates) {
        binds << state;
        marks << QStringLiteral("?");
    }
    QList<Value> row;
    int code = Sqlca::Ok;
    if (!clerkStates.isEmpty()) {
        code = sqlca.selectInto(QStringLiteral("SELECT count(*) FROM tel_posting WHERE state IN (%1)")
                                    .arg(marks.join(QStringLiteral(", "))),
                                binds, {ColumnType::Text}, row);
        if (code != Sqlca::Ok)
            return code;
        out.keptForClerk = row[0].display().toLongLong();
    }
    code =
        sqlca.selectInto(QStringLiteral("SELECT count(*), min(imported_at) FROM tel_posting WHERE state = ?"),
                         {HotelDb::pendingState()}, {ColumnType::Text, ColumnType::Text}, row);
    if (code == Sqlca::Ok) {
        out.awaitingPosting = row[0].display().toLongLong();
        out.oldestAwaitingImportedAt = row[1].display().trimmed();
    }
    return code;
}
} // namespace

int InterfaceHealth::read(Sqlca& sqlca, const QString& importer, const QStringList& clerkStates, Facts& out)
{
    out = {};
    if (const int code = readPointOf(sqlca, importer, out); code != Sqlca::Ok)
        return code;
    if (const int code = lastImported(sqlca, out); code != Sqlca::Ok)
        return code;
    if (const int code = lastPosted(sqlca, out); code != Sqlca::Ok)
        return code;
    if (const int code = waiting(sqlca, clerkStates, out); code != Sqlca::Ok)
        return code;
    const DateTimeV now = sqlca.serverTime();
    out.serverTime = now ? now->toString() : QString();
    return Sqlca::Ok;
}
