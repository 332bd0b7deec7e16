#pragma once

#include "Value.h"

// One call as read from the call-record file; the fields are the thirteen pieces of a line.
struct str_hoteltxt {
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
struct str_init_frm_roomtel {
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
struct str_write_mecount {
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
    Text tel_code;
    Text tel_name;
    Text tel_expense_class;
};
