#include "ChargeListModel.h"

#include "CallGridStyle.h"
#include "ChargeDetailsDialog.h"
#include "database/Connection.h"
#include "database/DataObject.h"

namespace
{
QString callText(const CallValues& call, const char* column)
{
    return call.value(DataObjects::liveCalls().indexOf(QString::fromLatin1(column))).display().trimmed();
}

QStandardItem* readOnlyCell(const QString& text)
{
    auto* i = new QStandardItem(text);
    i->setEditable(false);
    return i;
}
} // namespace

ChargeListModel::ChargeListModel(Connection& connection, int columns, QObject* parent)
    : QStandardItemModel(0, columns, parent), m_connection(connection)
{
}

bool ChargeListModel::restart()
{
    removeRows(0, rowCount());
    m_position = {};
    m_atEnd = false;
    return readPage();
}

bool ChargeListModel::canFetchMore(const QModelIndex& parent) const
{
    return !parent.isValid() && !m_atEnd && m_error.isEmpty();
}

void ChargeListModel::fetchMore(const QModelIndex& parent)
{
    if (canFetchMore(parent))
        readPage();
}

bool ChargeListModel::readPage()
{
    m_error.clear();
    HotelDb db(m_connection);
    QList<LedgerCall> page;
    LedgerListPosition next = m_position;
    if (db.ledgerListPage(LedgerList::Unsettled, PageSize, next, page) != Connection::Ok) {
        m_error = m_connection.errorText();
        emit pageRead(false);
        return false;
    }
    m_position = next;
    m_atEnd = page.size() < PageSize;
    for (const LedgerCall& c : std::as_const(page))
        appendCall(c);
    emit pageRead(true);
    return true;
}

void ChargeListModel::appendCall(const LedgerCall& c)
{
    using Col = ChargeDetailsDialog::Column;
    const std::optional<ChargeState> charge = c.charge;
    QList<QStandardItem*> row{readOnlyCell(CallGridModel::stateText(charge)),
                              readOnlyCell(CallGridModel::detailText(charge)),
                              readOnlyCell(c.charge.room.value_or(QString()).trimmed()),
                              readOnlyCell(callText(c.call, "telno")),
                              readOnlyCell(callText(c.call, "teldate")),
                              readOnlyCell(callText(c.call, "teltime")),
                              readOnlyCell(callText(c.call, "telsno")),
                              readOnlyCell(CallGridModel::moneyText(c.call.value(
                                  DataObjects::liveCalls().indexOf(QStringLiteral("teltotal")))))};
    row[Col::StateCol]->setData(c.id, Qt::UserRole);
    row[Col::StateCol]->setBackground(CallGridModel::stateBackground(charge));
    row[Col::ReasonCol]->setToolTip(row[Col::ReasonCol]->text());
    row[Col::AmountCol]->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    appendRow(row);
}
