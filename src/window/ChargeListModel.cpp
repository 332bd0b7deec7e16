/*
 * Fills a standard item model with the unsettled calls of the ledger, one page per background
 * read. Each read starts from a copy of the current list position and brings back the next one,
 * which is stored only when the page succeeded. restart raises the list number, and a page
 * carrying an older number is dropped on arrival.
 */
#include "ChargeListModel.h"

#include "BackgroundReader.h"
#include "CallGridStyle.h"
#include "ChargeDetailsDialog.h"
#include "database/Connection.h"
#include "database/DataObject.h"

#include <QPointer>
#include <memory>

namespace
{
QString callText(const CallValues& call, const char* column)
{
    return call.value(DataObjects::liveCalls().indexOf(QString::fromLatin1(column))).display().trimmed();
}

// Standard items are editable by default. The model takes ownership once the row is appended.
QStandardItem* readOnlyCell(const QString& text)
{
    auto* i = new QStandardItem(text);
    i->setEditable(false);
    return i;
}
} // namespace

ChargeListModel::ChargeListModel(BackgroundReader& reader, int columns, QObject* parent)
    : QStandardItemModel(0, columns, parent), m_reader(reader)
{
}

void ChargeListModel::restart()
{
    // Removing the rows keeps the header labels, which clear() would drop as well.
    removeRows(0, rowCount());
    ++m_listNumber;
    m_position = {};
    m_atEnd = false;
    m_error.clear();
    askForPage();
}

bool ChargeListModel::canFetchMore(const QModelIndex& parent) const
{
    // After an error the view's scrolling does not ask again; only restart clears it.
    return !parent.isValid() && !m_atEnd && !m_fetching && m_error.isEmpty();
}

void ChargeListModel::fetchMore(const QModelIndex& parent)
{
    if (canFetchMore(parent))
        askForPage();
}

void ChargeListModel::askForPage()
{
    m_fetching = true;
    struct Page {
        bool ok = false;
        QList<LedgerCall> calls;
        LedgerListPosition next;
        QString error;
    };
    QPointer<ChargeListModel> self(this);
    // Position and number are copied into the job because it runs on another thread, where reading
    // the members would race with restart.
    m_reader.read(
        [self, position = m_position, number = m_listNumber](Connection& c) -> BackgroundReader::Shown {
            auto page = std::make_shared<Page>();
            // ledgerListPage takes the position to start from and leaves the following one in its
            // place.
            page->next = position;
            HotelDb db(c);
            page->ok =
                db.ledgerListPage(LedgerList::Unsettled, PageSize, page->next, page->calls) == Connection::Ok;
            if (!page->ok)
                page->error = c.errorText();
            return [self, page, number] {
                // A dropped page must leave m_fetching alone: the flag now belongs to the request
                // made by restart.
                if (!self || number != self->m_listNumber)
                    return;
                self->m_fetching = false;
                if (!page->ok) {
                    self->m_error = page->error;
                    emit self->pageRead(false);
                    return;
                }
                self->m_position = page->next;
                // 200 calls may have more behind them, 199 cannot. A list of exactly 200 ends with
                // an empty second page.
                self->m_atEnd = page->calls.size() < PageSize;
                for (const LedgerCall& call : std::as_const(page->calls))
                    self->appendCall(call);
                // Emitted after the rows and m_atEnd are in place, since the dialog's summary
                // reads both.
                emit self->pageRead(true);
            };
        });
}

void ChargeListModel::appendCall(const LedgerCall& c)
{
    using Col = ChargeDetailsDialog::Column;
    const std::optional<ChargeState> charge = c.charge;
    // The cells must stand in the order of ChargeDetailsDialog::Column, because the lines below
    // pick them by its values.
    QList<QStandardItem*> row{readOnlyCell(CallGridModel::stateText(charge)),
                              readOnlyCell(CallGridModel::detailText(charge)),
                              readOnlyCell(c.charge.room.value_or(QString()).trimmed()),
                              readOnlyCell(callText(c.call, "telno")),
                              readOnlyCell(callText(c.call, "teldate")),
                              readOnlyCell(callText(c.call, "teltime")),
                              readOnlyCell(callText(c.call, "telsno")),
                              readOnlyCell(CallGridModel::moneyText(c.call.value(
                                  DataObjects::liveCalls().indexOf(QStringLiteral("teltotal")))))};
    // ChargeDetailsDialog::idOf reads this id back to repost the call.
    row[Col::StateCol]->setData(c.id, Qt::UserRole);
    row[Col::StateCol]->setBackground(CallGridModel::stateBackground(charge));
    row[Col::ReasonCol]->setToolTip(row[Col::ReasonCol]->text());
    row[Col::AmountCol]->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    appendRow(row);
}
