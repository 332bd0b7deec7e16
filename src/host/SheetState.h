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
    enum class Field { sle_filename, em_1, em_2, em_3 };

    explicit SheetState(QObject* parent = nullptr);

    QString text(Field f) const { return m_texts[int(f)]; }
    void setText(Field f, const QString& text);
    bool p1Visible() const { return m_p1Visible; }
    void setP1Visible(bool visible);

    DataStore dw_roomtel;
    DataStore dw_tel_history;
    DataStore dw_roomtel_param;
    DataStore dw_tel;

    int li_reftime = 0;
    bool lb_isfirstread = true;
    DateTimeV ls_currentfilemodifydatetime;

    str_hoteltxt lstr_hoteltxttemp;
    str_init_frm_roomtel lstr_init_frm_roomteltemp;
    str_write_mecount lstr_write_mecounttemp;
    // False once the record posting has written the current posting record, so that one
    // filled record is written once, not on every cycle.
    bool m_writeRecordPending = false;

    QString ls_telcode;
    QString las_name;
    QString las_expense_class;

    // Rows of dw_tel already posted; a posted call is never posted again.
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
    void p1VisibleChanged(bool visible);

  private:
    QString m_texts[4];
    bool m_p1Visible = false;
};
