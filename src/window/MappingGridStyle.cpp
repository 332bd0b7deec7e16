/*
 * Presents a mapping row set to the clerk through an identity proxy, and keeps the columns wide
 * enough. The model answers a few roles itself, from the store's columns, values and hold reasons,
 * and passes the others to the base class. The style object installs the model on the grid and
 * refits the widths when rows arrive or the model is reset; it belongs to the grid, and the model
 * to it.
 */
#include "MappingGridStyle.h"

#include "CallGridStyle.h"
#include "DataGrid.h"
#include "database/DataStore.h"
#include "records/DateTime.h"

#include <QColor>
#include <QHash>
#include <QHeaderView>

MappingGridModel::MappingGridModel(DataStore& store, QObject* parent)
    : QIdentityProxyModel(parent), m_store(store)
{
    setSourceModel(&store);
}

QString MappingGridModel::header(const QString& column)
{
    static const QHash<QString, QString> headers{
        {QStringLiteral("roomno"), QStringLiteral("房间")},
        {QStringLiteral("telno"), QStringLiteral("分机")},
        {QStringLiteral("lasttime"), QStringLiteral("最后计费时间")},
        {QStringLiteral("lasttelno"), QStringLiteral("最后被叫号码")},
        {QStringLiteral("lastteltotal"), QStringLiteral("最后金额")},
        {QStringLiteral("acno"), QStringLiteral("账号")},
        {QStringLiteral("acnotime"), QStringLiteral("开账时间")},
    };
    // A column without an entry shows its own name.
    return headers.value(column, column);
}

QString MappingGridModel::headerToolTip(const QString& column)
{
    static const QHash<QString, QString> tips{
        {QStringLiteral("roomno"), QStringLiteral("房间号")},
        {QStringLiteral("telno"), QStringLiteral("房间电话的分机号，每个分机只占一行")},
        {QStringLiteral("lasttime"), QStringLiteral("这个分机最后一次计费的时间")},
        {QStringLiteral("lasttelno"), QStringLiteral("最后一次计费的通话拨打的号码")},
        {QStringLiteral("lastteltotal"), QStringLiteral("最后一次计费的话费（元）")},
        {QStringLiteral("acno"), QStringLiteral("房间在住客人的账号；为空时话费不能计入")},
        {QStringLiteral("acnotime"), QStringLiteral("账户的开账时间；晚于它的通话才计入这个账户")},
    };
    // Falls back to the header text, and through it to the column's name.
    return tips.value(column, header(column));
}

QColor MappingGridModel::heldBackground()
{
    return QColor(0xff, 0xd8, 0xa0);
}

// The hold reason is looked at first, so on a held row its colour and tooltip apply to every
// column, whatever the type.
QVariant MappingGridModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || sourceModel() == nullptr)
        return {};
    // The store counts rows from 1 and the model from 0: index row 0 is store row 1. Columns count
    // from 0 in both.
    const long row = index.row() + 1;
    const QString held = m_store.holdReason(row);
    if (!held.isEmpty() && role == Qt::BackgroundRole)
        return heldBackground();
    if (!held.isEmpty() && role == Qt::ToolTipRole)
        return QStringLiteral("未保存：") + held;
    const ColumnType type = m_store.definition().columns.value(index.column()).type;
    // To the second: the fractions a posting stores say nothing to the clerk.
    if (type == ColumnType::DateTime && role == Qt::DisplayRole) {
        // The time text is cut to its first 8 characters, so 08:15:42.123 shows as 08:15:42. A
        // null value falls through to the base class.
        const DateTimeV when = m_store.getItem(row, index.column()).toDateTime();
        if (when)
            return dateToString(when->date()) + u' ' + when->time().toString().left(8);
    }
    const bool money = type == ColumnType::Decimal;
    if (money && role == Qt::DisplayRole)
        return CallGridModel::moneyText(m_store.getItem(row, index.column()));
    if (money && role == Qt::TextAlignmentRole)
        return int(Qt::AlignRight | Qt::AlignVCenter);
    return QIdentityProxyModel::data(index, role);
}

QVariant MappingGridModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // Row numbers and roles such as font or alignment stay with the base class.
    if (sourceModel() == nullptr || orientation != Qt::Horizontal ||
        (role != Qt::DisplayRole && role != Qt::ToolTipRole))
        return QIdentityProxyModel::headerData(section, orientation, role);
    const ColumnDef column = m_store.definition().columns.value(section);
    return role == Qt::DisplayRole ? header(column.name) : headerToolTip(column.name);
}

MappingGridStyle* MappingGridStyle::apply(DataGrid& grid)
{
    return new MappingGridStyle(grid);
}

MappingGridStyle::MappingGridStyle(DataGrid& grid) : QObject(&grid), m_grid(grid)
{
    auto* model = new MappingGridModel(grid.store(), this);
    grid.setPresentation(model);
    // Rows can arrive one by one or by a reset of the whole model; both may bring longer content.
    connect(model, &QAbstractItemModel::modelReset, this, &MappingGridStyle::fitColumns);
    connect(model, &QAbstractItemModel::rowsInserted, this, &MappingGridStyle::fitColumns);
    // Fitted to the headers and rows at first: the pane is narrow, and a room number needs
    // less than the view's default width.
    grid.resizeColumnsToContents();
}

// Later widened to new content, never narrowed below what the clerk set.
void MappingGridStyle::fitColumns()
{
    for (int column = 0; column < m_grid.model()->columnCount(); ++column) {
        // Remembered first, because resizeColumnToContents can also shrink. A column at 90 whose
        // content needs 60 goes back to 90; one whose content needs 120 ends at 120.
        const int width = m_grid.columnWidth(column);
        m_grid.resizeColumnToContents(column);
        m_grid.setColumnWidth(column, std::max(width, m_grid.columnWidth(column)));
    }
}
