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

// The parameter and its item read in one statement; anything but one parameter row and one
// item is asked again the way each is asked alone, so that it is found and told as ever.
bool ExpenseItems::setUpAtOnce(SetUpResult& result)
{
    QList<QString> values;
    QList<QPair<QString, ExpenseItem>> items;
    if (m_db.parameterAndItsExpenseItems(parameterKey(), values, items) != Connection::Ok ||
        values.size() != 1)
        return false;
    const QString code = values.first();
    const ExpenseItem* found = nullptr;
    for (const auto& [itemCode, item] : std::as_const(items)) {
        if (itemCode != code)
            continue;
        if (found)
            return false;
        found = &item;
    }
    if (!found)
        return false;
    m_state.telephoneCode = code;
    m_state.telephoneItemName = found->name.value_or(QString());
    m_state.telephoneItemClass = found->expense_class.value_or(QString());
    result = {true, true, code, m_state.telephoneItemName, m_state.telephoneItemClass};
    return true;
}

void ExpenseItems::setUp()
{
    m_lastSetUp.reset();
    SetUpResult result;
    if (setUpAtOnce(result)) {
        m_lastSetUp = result;
        m_sinceSetUp.start();
        return;
    }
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
