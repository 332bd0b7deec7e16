#pragma once

#include "database/HotelDb.h"

#include <QHash>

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
    // which case no stay is taken to have ended. With refreshAccounts, where the look reads
    // in one statement it refreshes the mapping's accounts in it too (see accountsRefreshed).
    bool look(bool refreshAccounts = false);
    // Whether the last look refreshed the accounts as HotelDb::refreshOpenAccounts does, and
    // the rows it wrote.
    bool accountsRefreshed() const { return m_accountsRefreshed; }
    const QList<MappingRow>& accountsWritten() const { return m_accountsWritten; }
    // The open account the last look found for each room it asked about, by the room's
    // text as the mapping holds it; empty after a look that failed. The cycle's account
    // refresh right after the look takes them instead of asking again.
    const QHash<QString, OpenAccount>& accountsByRoom() const { return m_accountsByRoom; }

  private:
    bool readOpenStays(QList<KnownStay>& seen, QList<KnownStay>& unseenEnded, DateTimeV& before,
                       DateTimeV& after);
    // The stays the rows show open, and those of accounts rows name that are no longer open
    // (less those namedAccountKept[i] says the row's extension keeps); notes each room's account.
    void sortRows(const QList<MappingRow>& rows, const QList<OpenAccount>& accounts,
                  const QList<bool>& namedAccountKept, QList<KnownStay>& seen, QList<KnownStay>& unseenEnded);
    // The same look with its reads in one statement and its unit of work only for a change.
    bool lookInOneRead(bool refreshAccounts);
    // Whether the read left anything to write: a stay begun or ended, or one seen open that
    // the read could not mark so.
    bool changesAnything(const QList<KnownStay>& seen, const QList<KnownStay>& unseenEnded,
                         const StaySnapshot& snapshot) const;
    // Of the accounts rows name that are no longer open, the ones never kept on their
    // extension, in a vacant room: nothing else tells of those stays.
    bool keepOnlyUnknown(QList<KnownStay>& unseenEnded);
    // Whether this process ran through the whole time since the stay was last seen open.
    bool watchedSinceSeenOpen(const KnownStay& stay) const;
    bool write(const QList<KnownStay>& seen, const QList<KnownStay>& unseenEnded,
               const QList<KnownStay>& kept, const DateTimeV& before, const DateTimeV& after);

    HotelDb& m_db;
    // When this process's last look began; null before its first look and after a look
    // that failed, as what happened since then was not watched.
    DateTimeV m_lastLookBegan;
    QHash<QString, OpenAccount> m_accountsByRoom;
    bool m_accountsRefreshed = false;
    QList<MappingRow> m_accountsWritten;
};
