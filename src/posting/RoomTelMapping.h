#pragma once

#include "StayWatch.h"
#include "database/HotelDb.h"

#include <QMap>
#include <QString>
#include <QStringList>

class DataStore;
class ExpenseItems;
class HostServices;
class HotelDb;
class Notice;
class SheetState;

// The room-telephone mapping grid roomPhones: each cycle writes every room's open account
// onto its rows; the staff insert, delete and save rows. A row without a room or an
// extension, or a second row for an extension, never reaches the table: the posting finds
// a room by its extension and could charge no call of that extension. Such a row is held
// in the grid with its reason while the other rows are saved.
class RoomTelMapping
{
  public:
    RoomTelMapping(SheetState& state, HotelDb& db, HostServices& host, Notice& notice, ExpenseItems& items)
        : m_state(state), m_db(db), m_host(host), m_notice(notice), m_items(items), m_stays(db)
    {
    }

    void refreshRoomAccounts();
    // The mapping as the table holds it now, every row with its room's open account and
    // saved, and the stays seen on it: what a posting needs before it decides.
    void followAccounts();
    // The stays seen on the mapping as the table holds it now, on a tick without a read.
    bool lookAtStays() { return m_stays.look(); }
    // Whether the grid shows the table after each refresh; a service shows no grid, and the
    // refresh then only writes the table.
    void setRowsShown(bool shown) { m_rowsShown = shown; }
    void insertRow();
    // The same with the server's time known already (read elsewhere, not on this connection).
    void insertRowAt(const DateTimeV& serverNow);
    void deleteRow();
    void save();

    // One line per row the table must not get as it stands, naming the row; empty when
    // the grid may be saved. Only rows inserted or changed since the last save are judged.
    QStringList rowProblems() const;
    // The reason by row for each row judged as above.
    QMap<long, QString> rowHoldReasons() const;
    // "第 3 行（房间 101，分机 8101）", the row as the clerk sees it.
    QString rowName(long row) const;
    // The mapping as the postings left it: the last-call figures on roomPhones, everything
    // on roomPhoneCodes. Cells the clerk changed and has not saved stay as they are.
    void followTable();

  private:
    // The clerk's rows that may be saved and every row's account, in one unit; on a failed
    // save or commit rolls back and keeps the grid's changes pending for the next try.
    // `written`: the rows whose account the unit changed, empty when it was rolled back.
    bool saveWithAccounts(QList<MappingRow>& written);
    // The accounts written on the grid's saved rows, and the rows the clerk has not saved
    // with their rooms' accounts; `looked`: the open accounts the stays' look has just
    // read, the other rooms are asked.
    void showAccounts(const QList<MappingRow>& written, const QHash<QString, OpenAccount>& looked);
    // Saves roomPhones and commits; on a failed save or commit rolls back and keeps the
    // grid's changes pending for the next try.
    bool saveAndCommit();
    // The accounts of the rows the table holds, without the clerk's pending edits, in a
    // unit of their own.
    bool saveAccountsOnly(QList<MappingRow>& written);
    // Marks the rows of rowHoldReasons() as held in the grid and releases the others; the
    // lines of rowProblems().
    QStringList holdUnsavableRows();
    QStringList problemLines(const QMap<long, QString>& reasons) const;
    bool hasHeldRows() const;
    // Saves what may be saved: the rows not held, and the accounts of every row in the table.
    bool saveHoldingBack();

    SheetState& m_state;
    HotelDb& m_db;
    HostServices& m_host;
    Notice& m_notice;
    ExpenseItems& m_items;
    StayWatch m_stays;
    bool m_rowsShown = true;
};
