/*
 * Compares the mapping rows and their accounts with the stays kept as open, and writes the
 * difference. Both ways of reading use sortRows() to split the rows into stays seen open and stays
 * whose named account is no longer open, and write() matches these with the kept ones by
 * stayKey(). On PostgreSQL outside a transaction one snapshot brings it all and write() is skipped
 * when nothing changed; otherwise separate queries run between two server times. m_lastLookBegan
 * carries the start of the last successful look into the next, so write() must run before it is
 * replaced.
 */
#include "StayWatch.h"

#include "database/Connection.h"
#include "database/HotelDb.h"
#include "database/UnitOfWork.h"

#include <QSet>
#include <algorithm>

namespace
{
// Two stays are the same when trimmed extension, trimmed account and check-in agree; null and
// empty text count as equal. The separator keeps extension 12 with account 3 apart from extension
// 1 with account 23.
QString stayKey(const KnownStay& stay)
{
    return stay.telno.value_or(QString()).trimmed() + u'\x1f' + stay.acno.value_or(QString()).trimmed() +
           u'\x1f' + (stay.acnotime ? stay.acnotime->toString() : QString());
}

// Each stay's key made once: a look compares a thousand stays of a hotel both ways.
QStringList stayKeys(const QList<KnownStay>& stays)
{
    QStringList keys;
    keys.reserve(stays.size());
    for (const KnownStay& s : stays)
        keys << stayKey(s);
    return keys;
}
} // namespace

bool StayWatch::readOpenStays(QList<KnownStay>& seen, QList<KnownStay>& unseenEnded, DateTimeV& before,
                              DateTimeV& after)
{
    // The clock is asked on both sides of the queries: write() dates open stays by the earlier
    // time and ended ones by the later.
    before = m_db.connection().serverTime();
    QList<MappingRow> rows;
    QList<OpenAccount> accounts;
    if (!before || m_db.mappingRowsWithAccounts(rows, accounts) != Connection::Ok)
        return false;
    after = m_db.connection().serverTime();
    if (!after)
        return false;
    // The empty list makes namedAccountKept.value(i) false for each row, so unseenEnded comes back
    // unfiltered and look() has to pass it through keepOnlyUnknown().
    sortRows(rows, accounts, {}, seen, unseenEnded);
    return true;
}

void StayWatch::sortRows(const QList<MappingRow>& rows, const QList<OpenAccount>& accounts,
                         const QList<bool>& namedAccountKept, QList<KnownStay>& seen,
                         QList<KnownStay>& unseenEnded)
{
    // A pass of its own, as the loop below skips rows without extension or check-in, whose rooms
    // are noted all the same. Of two rows with the same room text the later one's account stays.
    for (qsizetype i = 0; i < rows.size(); ++i)
        if (rows[i].roomno)
            m_accountsByRoom.insert(*rows[i].roomno, accounts.value(i));
    for (qsizetype i = 0; i < rows.size(); ++i) {
        const OpenAccount account = accounts.value(i);
        const MappingRow& row = rows[i];
        if (!row.acnotime || row.telno.value_or(QString()).trimmed().isEmpty())
            continue;
        const QString open = account.found ? account.acno.value_or(QString()).trimmed() : QString();
        const QString named = row.acno.value_or(QString()).trimmed();
        // A row naming account 7 while 9 is open gives just a seen stay for 9; 7 is listed as
        // ended only when no open account is found.
        if (!named.isEmpty() && open.isEmpty() && !namedAccountKept.value(i))
            unseenEnded.append({row.telno, row.roomno, row.acno, row.acnotime, {}, {}});
        if (!open.isEmpty())
            seen.append({row.telno, row.roomno, account.acno, row.acnotime, {}, {}});
    }
}

// The row's check-in is the named account's only while no other guest has come: with a
// guest in the room now it is theirs, and a stay kept on the extension is known already.
bool StayWatch::keepOnlyUnknown(QList<KnownStay>& unseenEnded)
{
    QList<KnownStay> unknown;
    for (const KnownStay& s : std::as_const(unseenEnded)) {
        QList<KnownStay> onExtension;
        if (m_db.staysOfExtension(s.telno, onExtension) != Connection::Ok)
            return false;
        // Compares by account alone, so an account kept on this extension under another check-in
        // counts as known.
        const QString acno = s.acno.value_or(QString()).trimmed();
        if (std::none_of(onExtension.cbegin(), onExtension.cend(),
                         [&](const KnownStay& k) { return k.acno.value_or(QString()).trimmed() == acno; }))
            unknown.append(s);
    }
    unseenEnded = unknown;
    return true;
}

bool StayWatch::watchedSinceSeenOpen(const KnownStay& stay) const
{
    // Equality counts as watched: a look that began at 10:00:00 dates its open stays 10:00:00, and
    // the next look finds that same value in m_lastLookBegan. A stay last seen at 09:58:00 gives
    // false, as does a null on either side.
    return m_lastLookBegan && stay.lastSeenOpen && *stay.lastSeenOpen >= *m_lastLookBegan;
}

// The reads and the writes are units of their own: the writes say under what condition
// they hold, so another workstation's look between them is never undone.
bool StayWatch::look(bool refreshAccounts)
{
    m_accountsByRoom.clear();
    m_accountsRefreshed = false;
    m_accountsWritten.clear();
    if (m_db.connection().engine() == Engine::PostgreSQL && !m_db.connection().inTransaction())
        return lookInOneRead(refreshAccounts);
    QList<KnownStay> seen, unseenEnded;
    DateTimeV before, after;
    QList<KnownStay> kept;
    // The chain stops at the first failed read and write() is then not reached: with an incomplete
    // seen list, kept stays would look ended.
    const bool read = readOpenStays(seen, unseenEnded, before, after) &&
                      m_db.openStays(kept) == Connection::Ok && keepOnlyUnknown(unseenEnded);
    // Only read: ending the read's unit loses nothing, whatever the rollback says.
    (void)m_db.connection().rollback();
    const bool written = read && write(seen, unseenEnded, kept, before, after);
    // Assigned after write(), which still needs the previous look's start for
    // watchedSinceSeenOpen().
    m_lastLookBegan = written ? before : DateTimeV();
    return written;
}

// A tick on a link of tens of milliseconds pays for each exchange: the read marks the stays
// it saw open itself, and the unit of work is only opened for a change.
bool StayWatch::lookInOneRead(bool refreshAccounts)
{
    StaySnapshot snapshot;
    if (m_db.readStaySnapshot(snapshot, refreshAccounts) != Connection::Ok) {
        m_lastLookBegan = {};
        return false;
    }
    // Set as soon as the read succeeds, since the refresh was part of it: both values stay even if
    // write() fails below.
    m_accountsRefreshed = refreshAccounts;
    m_accountsWritten = snapshot.accountsWritten;
    QList<KnownStay> seen, unseenEnded;
    sortRows(snapshot.rows, snapshot.accounts, snapshot.namedAccountKept, seen, unseenEnded);
    const bool written = !changesAnything(seen, unseenEnded, snapshot) ||
                         write(seen, unseenEnded, snapshot.openStays, snapshot.before, snapshot.after);
    m_lastLookBegan = written ? snapshot.before : DateTimeV();
    return written;
}

bool StayWatch::changesAnything(const QList<KnownStay>& seen, const QList<KnownStay>& unseenEnded,
                                const StaySnapshot& snapshot) const
{
    const QStringList seenList = stayKeys(seen);
    const QSet<QString> seenKeys(seenList.cbegin(), seenList.cend());
    QSet<QString> keptKeys;
    long long toMark = 0;
    for (const KnownStay& s : snapshot.openStays) {
        const QString key = stayKey(s);
        if (!seenKeys.contains(key))
            return true;
        keptKeys.insert(key);
        // With three kept stays, two of them dated before this look, a markedSeenOpen of 2 means
        // the read dated them all; 1 leaves one for write().
        if (!s.lastSeenOpen || *s.lastSeenOpen < *snapshot.before)
            ++toMark;
    }
    const auto unkept = [&](const QString& key) { return !keptKeys.contains(key); };
    const QStringList unseenList = stayKeys(unseenEnded);
    return toMark != snapshot.markedSeenOpen || std::any_of(seenList.cbegin(), seenList.cend(), unkept) ||
           std::any_of(unseenList.cbegin(), unseenList.cend(), unkept);
}

bool StayWatch::write(const QList<KnownStay>& seen, const QList<KnownStay>& unseenEnded,
                      const QList<KnownStay>& kept, const DateTimeV& before, const DateTimeV& after)
{
    const QStringList seenList = stayKeys(seen);
    const QStringList keptList = stayKeys(kept);
    const QSet<QString> seenKeys(seenList.cbegin(), seenList.cend());
    const QSet<QString> keptKeys(keptList.cbegin(), keptList.cend());
    UnitOfWork unit(m_db.connection());
    // Each step returns before commit() on failure, so a look's changes are committed together or
    // not at all. keptList[i] is the key of kept[i], so both lists must keep the same order.
    for (qsizetype i = 0; i < kept.size(); ++i)
        if (!seenKeys.contains(keptList[i]) &&
            m_db.seeStayEnded(kept[i], after, watchedSinceSeenOpen(kept[i])) != Connection::Ok)
            return false;
    for (qsizetype i = 0; i < seen.size(); ++i)
        if (!keptKeys.contains(seenList[i]) && m_db.seeStayOpen(seen[i], before) != Connection::Ok)
            return false;
    for (const KnownStay& s : unseenEnded)
        if (!keptKeys.contains(stayKey(s)) && m_db.keepStayEndedUnseen(s, after) != Connection::Ok)
            return false;
    if (m_db.seeOpenStaysOpen(before) != Connection::Ok)
        return false;
    return unit.commit() == Connection::Ok;
}
