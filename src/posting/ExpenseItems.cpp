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
    m_lastSetUp.reset();
    SetUpResult result;
    result.codeSet = m_host.readSystemParameter(parameterKey(), m_state.telephoneCode) != -1;
    if (!result.codeSet) {
        // Not a missing parameter: the item stays as last read until the connection is back.
        if (m_db.connection().isConnectionLost())
            return;
        m_notice.show(noticeTitle(), parameterMissingText());
    }
    result.itemFound =
        lookUpExpenseItem(m_state.telephoneCode, m_state.telephoneItemName, m_state.telephoneItemClass) == 1;
    if (!result.codeSet || m_db.connection().isConnectionLost())
        return;
    result.code = m_state.telephoneCode;
    if (result.itemFound) {
        result.name = m_state.telephoneItemName;
        result.expenseClass = m_state.telephoneItemClass;
    }
    m_lastSetUp = result;
    m_sinceSetUp.start();
}

// The parameter and the item are changed by hand, rarely: read two seconds ago is as good
// as read now.
std::optional<ExpenseItems::SetUpResult> ExpenseItems::takeRecentSetUp()
{
    constexpr qint64 RecentMs = 2000;
    std::optional<SetUpResult> taken;
    if (m_lastSetUp && m_sinceSetUp.isValid() && m_sinceSetUp.elapsed() <= RecentMs)
        taken = m_lastSetUp;
    m_lastSetUp.reset();
    return taken;
}
