#pragma once

#include "database/DataStore.h"
#include "database/HotelDb.h"
#include "import/CallRecordReader.h"
#include "posting/GridPosting.h"
#include "records/Value.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <vector>

// What the import cycle left in its grids and figures after a read or a posting, copied
// for the window's thread to show: nothing in it refers to the cycle's connection.
struct CycleSnapshot {
    // A tick that read nothing reports the mapping alone.
    bool withCalls = false;
    QList<QList<Value>> calls;
    QStringList callTags;
    std::vector<bool> postedCalls;
    QList<QList<Value>> history;
    QStringList historyTags;
    QList<QList<Value>> mapping;
    // The last of the window's mapping saves the worker had followed when it took the copy.
    int mappingGeneration = 0;
    bool afterRead = false;
    ReadStats read;
    int saveResult = 0;
    QString readError;
    bool afterPosting = false;
    PostingStats posting;
    QString pendingReport;
    // The charges of the calls in both grids, by their ledger id.
    QHash<QString, ChargeState> charges;
    // False when they could not be read: the window keeps those it knew.
    bool chargesRead = false;
    // After the clerk's save of the mapping: the grid as the save left it (the rows held
    // back keep their changes and reasons) and the second view of the table.
    bool afterMappingSave = false;
    DataStore::Edits savedMapping;
    // After a mapping save and when the worker opened: the second view of the table.
    bool withMappingCodes = false;
    QList<QList<Value>> mappingCodes;
    QStringList mappingCodeTags;
};
