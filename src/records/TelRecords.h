#pragma once

#include "Value.h"

// One call as read from the call-record file; the fields are the thirteen pieces of a line.
struct CallRecord {
    Text starttel;
    Text telno;
    Text telname;
    Text telzx;
    Date teldate;
    Time teltime;
    Time telthtime;
    Text teltype;
    Text telsno;
    Dec telprc;
    Dec teltotal;
    Text telmemo;
    Text endtel;
};

// One row of the room-telephone mapping.
struct RoomPhoneRecord {
    Text roomno;
    Text telno;
    DateTimeV lasttime;
    Text lasttelno;
    Dec lastteltotal;
    Text acno;
    DateTimeV acnotime;
};

// One call ready to be posted: the mapping fields, the call fields but telno, and the
// telephone expense item.
struct ChargeRecord {
    Text roomno;
    Text telno;
    DateTimeV lasttime;
    Text lasttelno;
    Dec lastteltotal;
    Text acno;
    DateTimeV acnotime;
    Text starttel;
    Text telname;
    Text telzx;
    Date teldate;
    Time teltime;
    Time telthtime;
    Text teltype;
    Text telsno;
    Dec telprc;
    Dec teltotal;
    Text telmemo;
    Text endtel;
    Text expenseCode;
    Text expenseName;
    Text expenseClass;
};
