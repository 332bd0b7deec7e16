#pragma once

#include "records/Value.h"

#include <QList>
#include <QString>

struct ColumnDef {
    QString name;     // the name the code uses on the grid
    QString dbColumn; // the table's column
    ColumnType type;
    bool key = false; // identifies the table row when a save updates or deletes it
};

// The definition behind a grid: its columns, the table it retrieves from and saves to,
// and the order and size of its retrieval.
struct DataObjectDef {
    QString name;
    QString table; // empty: the grid is neither retrieved nor saved
    QList<ColumnDef> columns;
    QString orderBy;     // retrieval order, as shown
    QString newestFirst; // with a limit: the order that picks the newest rows
    int indexOf(const QString& column) const;
};

namespace DataObjects
{
const DataObjectDef& liveCalls();
const DataObjectDef& callHistory();
const DataObjectDef& roomPhones();
// The thirteen call columns, in line order.
const QList<ColumnDef>& callColumns();
} // namespace DataObjects
