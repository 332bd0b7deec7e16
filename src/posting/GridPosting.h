#pragma once

#include "records/Value.h"

class ExpenseItems;
class HostServices;
class HotelDb;
class Notice;
class SheetState;

struct PostingStats {
    int posted = 0;  // written as expense entries
    int skipped = 0; // not chargeable (before the account's time, no times) or posted before
    int failed = 0;  // no mapping row, no telephone code, or the insert failed
};

// Posts the calls of the real-time grid dw_tel as expense entries on their rooms' open
// accounts, each call one unit of work.
class GridPosting
{
public:
    enum class Outcome { Posted, NotCharged, Failed };

    GridPosting(SheetState& state, HotelDb& db, HostServices& host, Notice& notice, ExpenseItems& items)
        : m_state(state), m_db(db), m_host(host), m_notice(notice), m_items(items)
    {
    }

    // Posts every row not posted before; always 1.
    int of_inserttel();
    // 1 when the call was posted or is not to be charged, -1 when the posting failed.
    int of_telrecord(long ai_row);
    const PostingStats& stats() const { return m_stats; }

private:
    Outcome post(long row);

    SheetState& m_state;
    HotelDb& m_db;
    HostServices& m_host;
    Notice& m_notice;
    ExpenseItems& m_items;
    PostingStats m_stats;
};
