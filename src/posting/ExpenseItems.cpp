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
    name = item.name.value_or(QString());
    expenseClass = item.expense_class.value_or(QString());
    return true;
}

void ExpenseItems::setUp()
{
    m_lastSetUp.reset();
    SetUpResult result;
    result.codeSet = m_host.gf_getsystemvalue(parameterKey(), m_state.ls_telcode) != -1;
    if (!result.codeSet) {
        // Not a missing parameter: the item stays as last read until the connection is back.
        if (m_db.sqlca().isConnectionLost())
            return;
        m_notice.show(noticeTitle(), parameterMissingText());
    }
    result.itemFound =
        of_input_expense_items(m_state.ls_telcode, m_state.las_name, m_state.las_expense_class) == 1;
    if (!result.codeSet || m_db.sqlca().isConnectionLost())
        return;
    result.code = m_state.ls_telcode;
    if (result.itemFound) {
        result.name = m_state.las_name;
        result.expenseClass = m_state.las_expense_class;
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
