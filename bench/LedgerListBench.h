#pragma once

#include <QList>
#include <QString>

// The clerk's lists on a ledger of each size: mostly charged calls, a tenth not charged and
// a thousandth waiting. Times the waiting list's first page (as the dialog opens it), its
// next page, clerk list's first page, a stay's statement and the cycle's waiting summary,
// beside the statements the lists ran before they were paged.
class LedgerListBench
{
  public:
    static int run(const QString& name, const QString& url, const QList<long long>& sizes, int runs);
};
