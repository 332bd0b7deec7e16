#include "DataObject.h"

int DataObjectDef::indexOf(const QString& column) const
{
    for (int i = 0; i < columns.size(); ++i)
        if (columns[i].name.compare(column, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

namespace DataObjects
{

const QList<ColumnDef>& callColumns()
{
    static const QList<ColumnDef> columns = [] {
        QList<ColumnDef> c;
        auto add = [&](const char* name, ColumnType type) {
            c.append({QString::fromLatin1(name), QString::fromLatin1(name), type});
        };
        add("starttel", ColumnType::Text);
        add("telno", ColumnType::Text);
        add("telname", ColumnType::Text);
        add("telzx", ColumnType::Text);
        add("teldate", ColumnType::Date);
        add("teltime", ColumnType::Time);
        add("telthtime", ColumnType::Time);
        add("teltype", ColumnType::Text);
        add("telsno", ColumnType::Text);
        add("telprc", ColumnType::Decimal);
        add("teltotal", ColumnType::Decimal);
        add("telmemo", ColumnType::Text);
        add("endtel", ColumnType::Text);
        return c;
    }();
    return columns;
}

const DataObjectDef& liveCalls()
{
    static const DataObjectDef def{QStringLiteral("d_tel"), QString(), callColumns(), QString(), QString()};
    return def;
}

// The history grid shows the most recent calls only: a hotel keeps years of history, and
// the window must open as fast on the millionth call as on the first. The order names the
// table's columns: the select list reads them as CAST(teldate AS TEXT), which PostgreSQL
// also calls teldate, and an order by that text would sort the whole table instead of
// reading the newest rows from h_frt_tel_time.
const DataObjectDef& callHistory()
{
    static const DataObjectDef def{QStringLiteral("d_tel_history"), QStringLiteral("h_frt_tel"),
                                   callColumns(), QStringLiteral("h_frt_tel.teldate, h_frt_tel.teltime"),
                                   QStringLiteral("h_frt_tel.teldate DESC, h_frt_tel.teltime DESC")};
    return def;
}

const DataObjectDef& roomPhones()
{
    static const DataObjectDef def{
        QStringLiteral("d_frt_roomtel"),
        QStringLiteral("frt_roomtel"),
        {
            {QStringLiteral("roomno"), QStringLiteral("roomno"), ColumnType::Text, true},
            {QStringLiteral("telno"), QStringLiteral("telno"), ColumnType::Text, true},
            {QStringLiteral("lasttime"), QStringLiteral("lasttime"), ColumnType::DateTime},
            {QStringLiteral("lasttelno"), QStringLiteral("lasttelno"), ColumnType::Text},
            {QStringLiteral("lastteltotal"), QStringLiteral("lastTotal"), ColumnType::Decimal},
            {QStringLiteral("acno"), QStringLiteral("acno"), ColumnType::Text},
            {QStringLiteral("acnotime"), QStringLiteral("acnotime"), ColumnType::DateTime},
        },
        QStringLiteral("roomno, telno"),
        QString(),
    };
    return def;
}

} // namespace DataObjects
