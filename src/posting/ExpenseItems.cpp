#include "ExpenseItems.h"

#include "database/Connection.h"
#include "database/HotelDb.h"
#include "host/HostServices.h"
#include "host/Notice.h"
#include "host/SheetState.h"

int ExpenseItems::lookUpExpenseItem(const QString& code, QString& name, QString& expenseClass)
{
    if (lookUp(code, name, expenseClass))
        return 1;
    m_notice.show(noticeTitle(), unknownCodeText());
    return -1;
}

bool ExpenseItems::lookUp(const QString& code, QString& name, QString& expenseClass)
{
    ExpenseItem item;
    if (m_db.expenseItem(code, item) != Connection::Ok)
        return false;
    name = item.name.value_or(QString());
    expenseClass = item.expense_class.value_or(QString());
    return true;
}

void ExpenseItems::setUp()
{
    if (m_host.readSystemParameter(parameterKey(), m_state.telephoneCode) == -1) {
        // Not a missing parameter: the item stays as last read until the connection is back.
        if (m_db.connection().isConnectionLost())
            return;
        m_notice.show(noticeTitle(), parameterMissingText());
    }
    lookUpExpenseItem(m_state.telephoneCode, m_state.telephoneItemName, m_state.telephoneItemClass);
}
