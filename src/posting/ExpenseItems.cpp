/*
 * Finds the name and class of an expense item by its code and keeps the telephone item's in the
 * shared sheet state, from which RecordPosting fills its posting record.
 */
#include "ExpenseItems.h"

#include "database/HotelDb.h"
#include "database/Sqlca.h"
#include "host/HostServices.h"
#include "host/Notice.h"
#include "host/SheetState.h"

int ExpenseItems::of_input_expense_items(const QString& input_code, QString& as_name,
                                         QString& as_expense_class)
{
    if (lookUp(input_code, as_name, as_expense_class))
        return 1;
    m_notice.show(noticeTitle(), unknownCodeText());
    return -1;
}

bool ExpenseItems::lookUp(const QString& code, QString& name, QString& expenseClass)
{
    ExpenseItem item;
    if (m_db.expenseItem(code, item) != Sqlca::Ok)
        return false;
    // Outputs are assigned only after a successful read; a null name or class becomes empty text.
    name = item.name.value_or(QString());
    expenseClass = item.expense_class.value_or(QString());
    return true;
}

void ExpenseItems::setUp()
{
    if (m_host.gf_getsystemvalue(parameterKey(), m_state.ls_telcode) == -1) {
        // Not a missing parameter: the item stays as last read until the connection is back.
        if (m_db.sqlca().isConnectionLost())
            return;
        m_notice.show(noticeTitle(), parameterMissingText());
    }
    // Also runs after the missing-parameter notice, with whatever ls_telcode then holds.
    of_input_expense_items(m_state.ls_telcode, m_state.las_name, m_state.las_expense_class);
}
