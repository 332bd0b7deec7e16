/*
 * Ties a table view to a DataStore in both directions: a new current row in the view is passed to
 * setRow, and the store's reset and scroll signals come back through showRow. The store counts
 * rows from 1 and the model from 0, so each crossing shifts by one. Store and notice are held by
 * reference and must outlive their use here.
 */
#include "u_base_datawindow.h"

#include "database/DataStore.h"
#include "host/Notice.h"

#include <QHeaderView>

u_base_datawindow::u_base_datawindow(DataStore& store, Notice& notice, QWidget* parent)
    : QTableView(parent), m_store(store), m_notice(notice)
{
    // Comes before the connections below, because setModel gives the view a new selection model.
    setModel(&m_store);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
    setEditable(false);

    // An invalid current index leaves the store's row as it was.
    connect(selectionModel(), &QItemSelectionModel::currentChanged, this, [this](const QModelIndex& current) {
        if (current.isValid())
            m_store.setRow(current.row() + 1);
    });
    // A retrieve resets the view's current row while the row set keeps its own.
    connect(&m_store, &QAbstractItemModel::modelReset, this, &u_base_datawindow::selectStoreRow);
    connect(&m_store, &DataStore::rowScrolled, this, &u_base_datawindow::showRow);
    connect(&m_store, &DataStore::focusRequested, this, [this] { setFocus(); });
    connect(&m_store, &DataStore::dbError, this,
            [this](const QString& text) { m_notice.show(noticeTitle(), dbErrorText(text)); });
}

QString u_base_datawindow::dbErrorText(const QString& text)
{
    return QStringLiteral("数据库错误：") + text;
}

void u_base_datawindow::setEditable(bool editable)
{
    // The flag goes to the store as well, so constructing a grid also sets its store to read-only.
    m_editable = editable;
    m_store.setEditable(editable);
    setEditTriggers(editable ? QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                                   QAbstractItemView::AnyKeyPressed
                             : QAbstractItemView::NoEditTriggers);
}

void u_base_datawindow::selectStoreRow()
{
    if (m_store.getRow() > 0)
        showRow(m_store.getRow());
}

void u_base_datawindow::showRow(long row)
{
    const QModelIndex index = m_store.index(int(row - 1), 0);
    if (!index.isValid())
        return;
    scrollTo(index);
    // This comes back through currentChanged with the same number: row 5 selects index 4, which
    // calls setRow(5).
    selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}
