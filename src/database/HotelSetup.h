#pragma once

#include "records/Value.h"

class Connection;

// The statements that set a hotel up: rooms with their extensions, guest accounts and the
// telephone expense item. Used to prepare the demo hotel; each returns the resultCode.
class HotelSetup
{
  public:
    explicit HotelSetup(Connection& connection) : m_connection(connection) {}

    int roomCount(long long& count);
    int addRoom(const QString& roomno, const QString& telno, const DateTime& lasttime,
                const DateTimeV& acnotime);
    int addAccount(const QString& acno, const QString& room, bool open);
    // The system parameter and its expense item, each only when the hotel has none yet.
    int addTelephoneItem(const QString& parameter, const QString& code, const QString& name,
                         const QString& expenseClass);

  private:
    Connection& m_connection;
};
