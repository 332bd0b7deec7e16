#pragma once

#include "NightAudit.h"

#include <QList>
#include <QStringList>

// One titled table of the night audit, as the screen, the paper, the CSV file and the
// command show it.
struct AuditTable {
    QString title;
    QStringList headers;
    QList<QStringList> rows;
    // The row that sums the others, shown in bold; -1 for none.
    int totalRow = -1;
};

// The report's tables, every figure worded once for all its forms.
namespace NightAuditTables
{
QString title();
// "营业日 2026-12-30（2026-12-30 00:00 至 2026-12-31 00:00）"
QString period(const NightAuditReport& report);
// "一致", or how many differences the folios show.
QString reconciliationVerdict(const NightAuditReport& report);
QList<AuditTable> tables(const NightAuditReport& report);
QString amount(const Decimal& amount);
QString duration(long long seconds);
} // namespace NightAuditTables
