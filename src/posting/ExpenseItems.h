#pragma once

#include <QElapsedTimer>
#include <QString>
#include <optional>

class HostServices;
class HotelDb;
class Notice;
class SheetState;

// The telephone expense item: the system parameter "qtxf_telcode" names its code, and
// pay_currency_class gives its name and class.
class ExpenseItems
{
  public:
    static QString parameterKey() { return QStringLiteral("qtxf_telcode"); }
    static QString parameterMissingText()
    {
        return QStringLiteral("请在系统参数中设置电话接口qtxf_telcode 为指定的消费代码");
    }

    ExpenseItems(SheetState& state, HotelDb& db, HostServices& host, Notice& notice)
        : m_state(state), m_db(db), m_host(host), m_notice(notice)
    {
    }

    // 1 and the item's name and class when exactly one item has the code (stored codes
    // compared trimmed); otherwise the message, -1, and both outputs unchanged.
    int lookUpExpenseItem(const QString& code, QString& name, QString& expenseClass);
    // The same lookup without the message, for callers that say it once for many calls.
    bool lookUp(const QString& code, QString& name, QString& expenseClass);
    static QString unknownCodeText() { return QStringLiteral("代码错误，请重新输入!    "); }
    // Reads the parameter into telephoneCode and looks its item up into telephoneItemName and
    // telephoneItemClass.
    void setUp();

    // What a setUp found: whether the parameter was read, and whether its item was found.
    struct SetUpResult {
        bool codeSet = false;
        bool itemFound = false;
        QString code;
        QString name;
        QString expenseClass;
    };
    // The last setUp's result, once, when it is at most a moment old: a posting right after
    // a read takes the item the read looked up instead of asking the database again.
    std::optional<SetUpResult> takeRecentSetUp();

  private:
    bool setUpAtOnce(SetUpResult& result);

    SheetState& m_state;
    HotelDb& m_db;
    HostServices& m_host;
    Notice& m_notice;
    std::optional<SetUpResult> m_lastSetUp;
    QElapsedTimer m_sinceSetUp;
};
