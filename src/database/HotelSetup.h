#pragma once

#include "records/Value.h"

class Sqlca;

// The statements that set a hotel up: rooms with their extensions, guest accounts and the
// telephone expense item. Used to prepare the demo hotel; each returns the sqlcode.
class HotelSetup
{
  public:
    explicit HotelSetup(Sqlca& sqlca) : m_sqlca(sqlca) {}

    int roomCount(long long& count);
    int addRoom(const QString& roomno, const QString& telno, const DateTime& lasttime,
                const DateTimeV& acnotime);
    int addAccount(const QString& acno, const QString& room, bool open);
    // The system parameter and its expense item, each only when the hotel has none yet.
    int addTelephoneItem(const QString& parameter, const QString& code, const QString& name,
                         const QString& expenseClass);

  private:
    Sqlca& m_sqlca;
};
