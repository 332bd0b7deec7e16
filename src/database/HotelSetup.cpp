/*
 * Prepares a hotel's tables through the caller's connection: rooms with their extensions, guest
 * accounts and the telephone item. Each method stands alone and hands back the code of its last
 * statement run, so the caller decides whether to go on.
 */
#include "HotelSetup.h"

#include "Connection.h"

int HotelSetup::roomCount(long long& count)
{
    // The count is written only on Ok, so after a failure the caller's variable keeps its old
    // value.
    QList<Value> out;
    const int code = m_connection.selectInto(QStringLiteral("SELECT COUNT(*) FROM frt_roomtel"), {},
                                             {ColumnType::Long}, out);
    if (code == Connection::Ok)
        count = out[0].toLongLong().value_or(0);
    return code;
}

int HotelSetup::addRoom(const QString& roomno, const QString& telno, const DateTime& lasttime,
                        const DateTimeV& acnotime)
{
    // A column name cannot be a bound parameter, so it goes into the text through %1 while the
    // seven values stay bound.
    const QString total = m_connection.hostColumn(QStringLiteral("frt_roomtel"), QStringLiteral("lastTotal"));
    // The new row shows no call and no account: empty texts and a zero total.
    return m_connection.execute(
        QStringLiteral("INSERT INTO frt_roomtel (roomno, telno, lasttime, lasttelno, %1, acno,"
                       " acnotime) VALUES (?, ?, ?, ?, ?, ?, ?)")
            .arg(total),
        {roomno, telno, lasttime, QStringLiteral(""), Decimal::fromInt(0), QStringLiteral(""), acnotime});
}

int HotelSetup::addAccount(const QString& acno, const QString& room, bool open)
{
    // An open account gets checkout "0", a closed one "1".
    return m_connection.execute(QStringLiteral("INSERT INTO fcount (acno, room, checkout) VALUES (?, ?, ?)"),
                                {acno, room, open ? QStringLiteral("0") : QStringLiteral("1")});
}

int HotelSetup::addTelephoneItem(const QString& parameter, const QString& code, const QString& name,
                                 const QString& expenseClass)
{
    // The parameter's name is bound twice, to insert it and to look for it; an existing parameter
    // keeps its value.
    const int rc =
        m_connection.execute(QStringLiteral("INSERT INTO sys_parameter (name, value) SELECT ?, ?"
                                            " WHERE NOT EXISTS (SELECT 1 FROM sys_parameter WHERE name = ?)"),
                             {parameter, code, parameter});
    if (rc != Connection::Ok)
        return rc;
    // Stored codes are compared trimmed, so one padded as "T1  " already counts as "T1" and no
    // second item is added.
    return m_connection.execute(
        QStringLiteral(
            "INSERT INTO \"pay_currency_class\" (\"code\", \"name\", \"register_class\", \"expense_class\","
            " \"prc\") SELECT ?, ?, ?, ?, ? WHERE NOT EXISTS"
            " (SELECT 1 FROM \"pay_currency_class\" WHERE trim(\"code\") = ?)"),
        {code, name, QStringLiteral("1"), expenseClass, Decimal::fromInt(0), code});
}
