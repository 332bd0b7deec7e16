#pragma once

#include "database/HotelDb.h"

#include <QStandardItemModel>

class BackgroundReader;

// The calls awaiting posting or the clerk and those not charged, the newest first, read from
// the ledger a page at a time: the first page when the list is read, the next one when the
// view is scrolled to its end (QAbstractItemView asks through canFetchMore and fetchMore).
// Each page is read by `reader`, off this thread, and added when it arrives.
class ChargeListModel : public QStandardItemModel
{
    Q_OBJECT
  public:
    static constexpr int PageSize = 200;

    ChargeListModel(BackgroundReader& reader, int columns, QObject* parent = nullptr);

    // Empties the list and asks for its first page.
    void restart();
    // A page asked for has not arrived yet.
    bool isFetching() const { return m_fetching; }
    // Every call of the list is shown.
    bool atEnd() const { return m_atEnd; }
    QString lastError() const { return m_error; }

    bool canFetchMore(const QModelIndex& parent) const override;
    void fetchMore(const QModelIndex& parent) override;

  signals:
    // A page was read, or could not be (lastError() says why).
    void pageRead(bool ok);

  private:
    void askForPage();
    void appendCall(const LedgerCall& call);

    BackgroundReader& m_reader;
    LedgerListPosition m_position;
    bool m_atEnd = false;
    bool m_fetching = false;
    // Pages asked for before the last restart are dropped when they arrive.
    int m_listNumber = 0;
    QString m_error;
};
