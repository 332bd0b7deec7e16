#pragma once

#include "database/DataStore.h"
#include "records/TelRecords.h"

#include <QObject>
#include <QString>
#include <vector>

// What the sheet's controls and members hold: the texts of the edit fields, whether the
// status picture shows, the four grids, the working records and the expense item. The
// window shows these in its widgets; the service runs on them without any widget.
class SheetState : public QObject
{
    Q_OBJECT
  public:
    enum class Field { FileName, RecordedFileTime, CurrentFileTime, ReadCount };

    explicit SheetState(QObject* parent = nullptr);

    QString text(Field f) const { return m_texts[int(f)]; }
    void setText(Field f, const QString& text);
    bool isImporting() const { return m_importing; }
    void setImporting(bool importing);

    DataStore roomPhones;
    DataStore callHistory;
    DataStore roomPhoneCodes;
    DataStore liveCalls;

    int refreshSeconds = 0;
    bool firstReadPending = true;
    DateTimeV currentFileWriteTime;

    CallRecord workingCall;
    RoomPhoneRecord workingRoomPhone;
    ChargeRecord workingCharge;
    // False once the record posting has written the current posting record, so that one
    // filled record is written once, not on every cycle.
    bool m_writeRecordPending = false;

    QString telephoneCode;
    QString telephoneItemName;
    QString telephoneItemClass;

    // Rows of liveCalls already posted; a posted call is never posted again.
    std::vector<bool> postedRows;
    bool isPosted(long row) const
    {
        return row >= 1 && size_t(row) <= postedRows.size() && postedRows[row - 1];
    }
    void markPosted(long row);
    // Takes real-time rows out of the grid only, with their posted marks.
    void forgetRealTimeRows(long first, long count);

  signals:
    void textChanged(SheetState::Field field, const QString& text);
    void importingChanged(bool importing);

  private:
    QString m_texts[4];
    bool m_importing = false;
};
