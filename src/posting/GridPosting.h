#pragma once

#include "records/Value.h"

#include <QList>
#include <QString>

class ExpenseItems;
struct ExpenseEntry;
class HostServices;
class HotelDb;
class Notice;
class SheetState;

struct PostingStats {
    int posted = 0;  // written as expense entries
    int skipped = 0; // not chargeable (at or before the account's time, no times) or posted before
    int failed = 0;  // no mapping row, no telephone code, or the insert failed
    int earlier = 0; // of these, calls left awaiting posting by an earlier run
};

// Posts the calls of the real-time grid dw_tel as expense entries on their rooms' open
// accounts, each call one unit of work. A call the interface stored is marked posted in
// the same unit of work as its entry, so it is charged once, whoever posts it and however
// often; calls left awaiting posting by an earlier run are posted by the next run.
class GridPosting
{
  public:
    enum class Outcome { Posted, NotCharged, AlreadyPosted, Failed };

    GridPosting(SheetState& state, HotelDb& db, HostServices& host, Notice& notice, ExpenseItems& items)
        : m_state(state), m_db(db), m_host(host), m_notice(notice), m_items(items)
    {
    }

    // Posts every row not posted before, then the calls earlier runs left awaiting
    // posting; always 1.
    int of_inserttel();
    // 1 when the call was posted or is not to be charged, -1 when the posting failed.
    int of_telrecord(long ai_row);
    const PostingStats& stats() const { return m_stats; }

  private:
    struct Call {
        QList<Value> values; // the thirteen call columns
        QString tag;         // its row in tel_posting; empty for a call the interface did not store
    };
    Call gridCall(long row) const;
    Outcome postRow(long row);
    Outcome post(const Call& call);
    Outcome write(const Call& call, const ExpenseEntry& entry, const Text& telsno, const Dec& teltotal);
    Outcome charge(const Call& call, const ExpenseEntry& entry, const Text& telsno, const Dec& teltotal,
                   QString& failure);
    Outcome fail(const Call& call, const QString& reason);
    void postEarlierCalls();
    void count(Outcome outcome);

    SheetState& m_state;
    HotelDb& m_db;
    HostServices& m_host;
    Notice& m_notice;
    ExpenseItems& m_items;
    PostingStats m_stats;
};
