#pragma once

#include "database/HotelDb.h"

class HotelDb;

// Keeps the stays the interface has seen (tel_stay) in step with the mapping and the guest
// accounts as the database holds them now. A stay is an extension's account and its
// check-in: it ends when the account leaves the row, closes, or the row's check-in
// changes, whichever is seen first. Each look dates what it saw by the database's clock:
// a stay seen open by the time before the look read, one seen ended by the time after.
class StayWatch
{
  public:
    explicit StayWatch(HotelDb& db) : m_db(db) {}

    // One look, in units of work of its own; false when the database could not answer, in
    // which case no stay is taken to have ended.
    bool look();

  private:
    bool readOpenStays(QList<KnownStay>& seen, QList<KnownStay>& unseenEnded, DateTimeV& before,
                       DateTimeV& after);

    HotelDb& m_db;
};
