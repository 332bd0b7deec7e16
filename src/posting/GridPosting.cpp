#include "GridPosting.h"

#include "ExpenseItems.h"
#include "database/HotelDb.h"
#include "database/Sqlca.h"
#include "host/HostServices.h"
#include "host/Notice.h"
#include "host/SheetState.h"

namespace {
const QString GridCashier = QStringLiteral("系统增加");
}

int GridPosting::of_inserttel()
{
    m_stats = {};
    // A posted row is never posted again: running the posting twice must not charge a
    // guest twice. Rows that failed or were not chargeable stay eligible.
    for (long row = 1; row <= m_state.dw_tel.rowCount(); ++row) {
        if (m_state.isPosted(row)) {
            ++m_stats.skipped;
            continue;
        }
        switch (post(row)) {
        case Outcome::Posted:
            ++m_stats.posted;
            break;
        case Outcome::NotCharged:
            ++m_stats.skipped;
            break;
        case Outcome::Failed:
            ++m_stats.failed;
            break;
        }
    }
    return 1;
}

int GridPosting::of_telrecord(long ai_row)
{
    if (m_state.isPosted(ai_row))
        return 1;
    return post(ai_row) == Outcome::Failed ? -1 : 1;
}

GridPosting::Outcome GridPosting::post(long row)
{
    const DataStore& grid = m_state.dw_tel;
    const Text telsno = grid.getItem(row, QStringLiteral("telsno")).toText();
    const Dec teltotal = grid.getItem(row, QStringLiteral("teltotal")).toDecimal();
    const Text telno = grid.getItem(row, QStringLiteral("telno")).toText();
    const Date teldate = grid.getItem(row, QStringLiteral("teldate")).toDate();
    const Time teltime = grid.getItem(row, QStringLiteral("teltime")).toTime();
    const DateTimeV callTime = teldate && teltime ? DateTimeV(DateTime(*teldate, *teltime)) : std::nullopt;

    MappingLookup mapping;
    if (m_db.mappingForExtension(telno, mapping) != Sqlca::Ok)
        return Outcome::Failed;
    const DateTimeV expenseTime = m_host.gf_getservertime();
    QString code;
    if (m_host.gf_getsystemvalue(ExpenseItems::parameterKey(), code) == -1) {
        m_notice.show(noticeTitle(), ExpenseItems::parameterMissingText());
        return Outcome::Failed;
    }
    QString name, expenseClass;
    m_items.of_input_expense_items(code, name, expenseClass);

    ExpenseEntry e;
    e.acno = mapping.acno;
    e.cashier = GridCashier;
    e.expense_time = expenseTime;
    e.items_sequence = 0;
    e.code = code;
    e.name = name;
    e.expenditure = teltotal;
    e.deposit = Decimal::fromInt(0);
    e.room = mapping.roomno;
    e.turn = e.checkout = e.virement = QStringLiteral("0");
    e.expense_class = expenseClass;
    e.input_time = m_host.gf_getservertime();

    if (!callTime || !mapping.acnotime || *callTime <= *mapping.acnotime)
        return Outcome::NotCharged;

    Sqlca& sqlca = m_db.sqlca();
    if (m_db.insertExpense(e) != Sqlca::Ok) {
        sqlca.rollback();
        return Outcome::Failed;
    }
    m_db.updateLastCall(telno, expenseTime, telsno, teltotal);
    if (sqlca.commit() != Sqlca::Ok)
        return Outcome::Failed;
    m_state.markPosted(row);
    return Outcome::Posted;
}
