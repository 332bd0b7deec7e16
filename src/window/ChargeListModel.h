#pragma once

#include "database/HotelDb.h"

#include <QStandardItemModel>

class Connection;

// The calls awaiting posting or the clerk and those not charged, the newest first, read from
// the ledger a page at a time: the first page when the list is read, the next one when the
// view is scrolled to its end (QAbstractItemView asks through canFetchMore and fetchMore).
class ChargeListModel : public QStandardItemModel
{
    Q_OBJECT
  public:
    static constexpr int PageSize = 200;

    ChargeListModel(Connection& connection, int columns, QObject* parent = nullptr);

    // Empties the list and reads its first page; false with the reason in lastError().
    bool restart();
    // Every call of the list is shown.
    bool atEnd() const { return m_atEnd; }
    QString lastError() const { return m_error; }

    bool canFetchMore(const QModelIndex& parent) const override;
    void fetchMore(const QModelIndex& parent) override;

  signals:
    // A page was read, or could not be (lastError() says why).
    void pageRead(bool ok);

  private:
    bool readPage();
    void appendCall(const LedgerCall& call);

    Connection& m_connection;
    LedgerListPosition m_position;
    bool m_atEnd = false;
    QString m_error;
};
