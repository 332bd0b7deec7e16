/*
 * Presents a row set of calls with Chinese headers and three added columns: room, charge state,
 * and account or reason. The model passes call cells through to the store and answers the added
 * cells from m_charges and m_roomOfExtension, which refresh fills from the ledger and the mapping.
 * A row finds its charge by its row tag, the ledger's id, so after a reset untagged rows are
 * tagged before refresh runs. The style object ties the sheet's signals to refresh and widens the
 * columns once refreshed is emitted. Model rows count from 0, store and mapping rows from 1.
 */
#include "CallGridStyle.h"

#include "DataGrid.h"
#include "database/Connection.h"
#include "database/DataStore.h"
#include "posting/ChargeStateNames.h"
#include "sheet/TelSheet.h"

#include <QColor>
#include <QHeaderView>
#include <QSet>

namespace
{
// Keyed by the column's name in the row set. A column missing here still gets a heading, because
// header falls back to the name itself.
const QHash<QString, QString>& chineseHeaders()
{
    static const QHash<QString, QString> headers{
        {QStringLiteral("starttel"), QStringLiteral("起始标记")},
        {QStringLiteral("telno"), QStringLiteral("分机")},
        {QStringLiteral("telname"), QStringLiteral("名称")},
        {QStringLiteral("telzx"), QStringLiteral("中继")},
        {QStringLiteral("teldate"), QStringLiteral("日期")},
        {QStringLiteral("teltime"), QStringLiteral("时间")},
        {QStringLiteral("telthtime"), QStringLiteral("时长")},
        {QStringLiteral("teltype"), QStringLiteral("类型")},
        {QStringLiteral("telsno"), QStringLiteral("被叫号码")},
        {QStringLiteral("telprc"), QStringLiteral("单价")},
        {QStringLiteral("teltotal"), QStringLiteral("金额")},
        {QStringLiteral("telmemo"), QStringLiteral("备注")},
        {QStringLiteral("endtel"), QStringLiteral("结束标记")},
    };
    return headers;
}

QString extraHeader(CallGridModel::Extra extra)
{
    switch (extra) {
    case CallGridModel::RoomExtra:
        return QStringLiteral("房间");
    case CallGridModel::StateExtra:
        return QStringLiteral("计费状态");
    // Stands for DetailExtra, whose cell holds an account or a reason depending on the charge's
    // state.
    default:
        return QStringLiteral("账号/原因");
    }
}

// What each column holds, in the words of the front desk.
const QHash<QString, QString>& columnToolTips()
{
    static const QHash<QString, QString> tips{
        {QStringLiteral("starttel"), QStringLiteral("话单行开头的标记")},
        {QStringLiteral("telno"), QStringLiteral("打出电话的分机号")},
        {QStringLiteral("telname"), QStringLiteral("交换机记下的分机名称")},
        {QStringLiteral("telzx"), QStringLiteral("通话所用的中继线")},
        {QStringLiteral("teldate"), QStringLiteral("通话日期")},
        {QStringLiteral("teltime"), QStringLiteral("通话开始时间")},
        {QStringLiteral("telthtime"), QStringLiteral("通话时长（时:分:秒）")},
        {QStringLiteral("teltype"), QStringLiteral("通话类型，如市话、长途")},
        {QStringLiteral("telsno"), QStringLiteral("客人拨打的号码")},
        {QStringLiteral("telprc"), QStringLiteral("每计费单位的价格（元）")},
        {QStringLiteral("teltotal"), QStringLiteral("这次通话的话费（元），计费时记入客人账户")},
        {QStringLiteral("telmemo"), QStringLiteral("交换机写下的备注")},
        {QStringLiteral("endtel"), QStringLiteral("话单行结尾的标记")},
    };
    return tips;
}

QString extraToolTip(CallGridModel::Extra extra)
{
    switch (extra) {
    case CallGridModel::RoomExtra:
        return QStringLiteral("分机所在的房间");
    case CallGridModel::StateExtra:
        return QStringLiteral("话费是否已记入客人账户");
    default:
        return QStringLiteral("已计费的：记入的账号；未计费的：原因");
    }
}

// The detail column stays readable beside the call's columns; the whole text is in its tooltip.
constexpr int DetailMaxChars = 24;
} // namespace

CallGridModel::CallGridModel(DataStore& store, Connection& connection, QObject* parent)
    : QIdentityProxyModel(parent), m_store(store), m_db(connection)
{
    // Set before modelReset is connected below, so the reset this call causes does not yet query
    // the ledger.
    setSourceModel(&store);
    // After the view has taken the reset: a retrieve brings rows the ledger is asked about.
    connect(this, &QAbstractItemModel::modelReset, this, [this] {
        // Tagging has to come first: refresh skips rows without a tag, so retrieved history would
        // otherwise show no charge.
        tagRetrievedRows();
        refresh();
    });
}

// The store belongs to the sheet, which a window may outlive while it closes: once the store
// is gone the proxy has lost its source, and this model is empty.
bool CallGridModel::hasStore() const
{
    return sourceModel() != nullptr;
}

int CallGridModel::callColumns() const
{
    return hasStore() ? int(m_store.definition().columns.size()) : 0;
}

// The added columns follow the call's own in the order of the enum. With 13 call columns RoomExtra
// is 13, StateExtra 14 and DetailExtra 15; these logical numbers stay the same when the header
// shows the columns elsewhere.
int CallGridModel::extraColumn(Extra extra) const
{
    return callColumns() + int(extra);
}

QString CallGridModel::header(const QString& column)
{
    return chineseHeaders().value(column, column);
}

QString CallGridModel::headerToolTip(const QString& column)
{
    // Two fallbacks in turn: a column without a tooltip shows its heading, and one without a
    // heading shows its name.
    return columnToolTips().value(column, header(column));
}

QString CallGridModel::stateText(const std::optional<ChargeState>& charge)
{
    return ChargeStateNames::nameOf(charge ? charge->state : QString());
}

// The state decides which field is shown: the account for a posted call, the account with a word
// before it for one kept for the clerk, and the reason for the rest. A pending call without a
// reason gets a fixed text, so that its cell does not look like missing data.
QString CallGridModel::detailText(const std::optional<ChargeState>& charge)
{
    if (!charge)
        return {};
    if (charge->state == HotelDb::postedState())
        return charge->acno.value_or(QString()).trimmed();
    // Kept with its stay's account, for the clerk to post it there.
    if (ChargeStateNames::isKeptForClerk(charge->state))
        return QStringLiteral("账户 %1").arg(charge->acno.value_or(QString()).trimmed());
    const QString reason = charge->reason.value_or(QString()).trimmed();
    if (charge->state == HotelDb::pendingState() && reason.isEmpty())
        return QStringLiteral("尚未计费");
    return reason;
}

// A failure's reason carries the driver's words after "失败："; the cell says what failed
// and its tooltip keeps the whole text for IT.
QString CallGridModel::shortDetail(const QString& detail)
{
    // The +2 keeps the two characters 失败 and drops the colon with all that follows. For
    // "入账失败：timeout" the match is at 2, so left(4) gives "入账失败"; a text without the marker is
    // returned whole.
    const qsizetype failed = detail.indexOf(QStringLiteral("失败："));
    return failed < 0 ? detail : detail.left(failed + 2);
}

QColor CallGridModel::stateBackground(const std::optional<ChargeState>& charge)
{
    if (!charge)
        return {};
    if (charge->state == HotelDb::postedState())
        return QColor(0xcd, 0xec, 0xcd);
    if (charge->state == HotelDb::notChargedState())
        return QColor(0xe0, 0xe0, 0xe0);
    // Every other state gets the warning colour, so a state added later stands out until it is
    // given a colour of its own.
    return QColor(0xff, 0xd8, 0xa0);
}

QString CallGridModel::moneyText(const Value& amount)
{
    const Dec d = amount.toDecimal();
    if (!d)
        return amount.display();
    const QString plain = d->toString();
    const qsizetype point = plain.indexOf(u'.');
    // Counts the digits after the point: "12.5" has 4 - 2 - 1 = 1 and is shown with 2 decimals,
    // "0.125" has 3 and keeps them, "8" has no point and counts as 0. A unit price below one cent
    // is thus not rounded away.
    const int decimals = point < 0 ? 0 : int(plain.size() - point - 1);
    return d->toString(std::max(2, decimals));
}

// Answers from memory, without a query, as this is called for each added cell the view draws. An
// untagged row finds nothing, since refresh never stores an empty key. The store must still exist;
// data checks that before it comes here.
std::optional<ChargeState> CallGridModel::charge(long row) const
{
    const auto it = m_charges.constFind(m_store.rowTag(row));
    if (it == m_charges.cend())
        return std::nullopt;
    return *it;
}

void CallGridModel::refresh()
{
    if (!hasStore())
        return;
    // Two sets of tags are gathered in one pass: inGrid to drop charges whose rows have left the
    // grid, ask to limit the query to calls that are new or not yet posted.
    QStringList ask;
    QSet<QString> inGrid;
    for (long row = 1; row <= m_store.rowCount(); ++row) {
        const QString tag = m_store.rowTag(row);
        if (tag.isEmpty())
            continue;
        inGrid.insert(tag);
        const auto known = m_charges.constFind(tag);
        // A posted call stays posted: only the others can have changed.
        if (known == m_charges.cend() || known->state != HotelDb::postedState())
            ask << tag;
    }
    for (auto it = m_charges.begin(); it != m_charges.end();)
        it = inGrid.contains(it.key()) ? std::next(it) : m_charges.erase(it);
    // Read anew at each refresh, even when no call is asked about, so a changed mapping shows in
    // the room column from the next refresh on.
    readRooms();
    QHash<QString, ChargeState> found;
    // Unreadable now (the connection is down): the grid shows what it knew.
    if (!ask.isEmpty() && m_db.chargeStates(ask, found) == Connection::Ok) {
        // Goes through the ids asked, not the ones found: an id the ledger no longer returns must
        // lose its old charge, which a walk over the results would miss.
        for (const QString& id : std::as_const(ask)) {
            const auto it = found.constFind(id);
            if (it == found.cend())
                m_charges.remove(id);
            else
                m_charges.insert(id, *it);
        }
    }
    // Only the added columns are announced, as the call columns have not changed. This is sent
    // even when the ledger could not be read, because the rooms may differ.
    if (m_store.rowCount() > 0)
        emit dataChanged(index(0, extraColumn(RoomExtra)),
                         index(int(m_store.rowCount()) - 1, extraColumn(DetailExtra)));
    emit refreshed();
}

// Only an extension on one row names a room: with two the posting charges neither.
void CallGridModel::readRooms()
{
    m_roomOfExtension.clear();
    if (!m_mapping)
        return;
    // Repeated extensions are collected and removed after the loop. Removing one on the spot would
    // let a third row with the same extension put it back. If 801 stands on rows 3 and 7 it ends
    // up with no room, even where both rows name the same one.
    QSet<QString> twice;
    for (long row = 1; row <= m_mapping->rowCount(); ++row) {
        const QString tel = m_mapping->getItem(row, QStringLiteral("telno")).display().trimmed();
        const QString room = m_mapping->getItem(row, QStringLiteral("roomno")).display().trimmed();
        if (tel.isEmpty())
            continue;
        if (m_roomOfExtension.contains(tel))
            twice.insert(tel);
        m_roomOfExtension.insert(tel, room);
    }
    for (const QString& tel : std::as_const(twice))
        m_roomOfExtension.remove(tel);
}

// The ledger's room where the call was charged; otherwise the room the mapping gives its
// extension, whatever the call's state.
QString CallGridModel::roomOf(int row, const std::optional<ChargeState>& charge) const
{
    const QString charged = charge ? charge->room.value_or(QString()).trimmed() : QString();
    if (!charged.isEmpty())
        return charged;
    // Trimmed just as readRooms trims its keys, or the lookup would miss. An extension that is
    // unknown or mapped twice gives an empty cell.
    const QString tel = m_store.getItem(row + 1, QStringLiteral("telno")).display().trimmed();
    return m_roomOfExtension.value(tel);
}

// Rows retrieved from the history carry no ledger id; the ledger's row of each is found
// by its values.
void CallGridModel::tagRetrievedRows()
{
    if (!hasStore())
        return;
    // rows, calls and ids run in parallel: entry i of each belongs to the same call. The query
    // therefore has to give one id for each call in the order asked, with an empty one where the
    // ledger has no match.
    QList<long> rows;
    QList<CallValues> calls;
    for (long row = 1; row <= m_store.rowCount(); ++row) {
        if (!m_store.rowTag(row).isEmpty())
            continue;
        CallValues call;
        for (int c = 0; c < callColumns(); ++c)
            call << m_store.getItem(row, c);
        rows << row;
        calls << call;
    }
    QStringList ids;
    if (calls.isEmpty() || m_db.ledgerIdsForCalls(calls, ids) != Connection::Ok)
        return;
    for (qsizetype i = 0; i < rows.size(); ++i) {
        if (!ids[i].isEmpty())
            m_store.setRowTag(rows[i], ids[i]);
    }
}

int CallGridModel::columnCount(const QModelIndex& parent) const
{
    // A valid parent has no columns because the rows are a flat table. ExtraCount is the last
    // value of the enum, so a new added column placed before it is counted here by itself.
    return parent.isValid() || !hasStore() ? 0 : callColumns() + ExtraCount;
}

QModelIndex CallGridModel::index(int row, int column, const QModelIndex& parent) const
{
    if (parent.isValid() || row < 0 || row >= rowCount() || column < 0 || column >= columnCount())
        return {};
    if (column < callColumns())
        return QIdentityProxyModel::index(row, column, parent);
    // The store has no such column to map from, so the index is made here, without going through
    // the source model.
    return createIndex(row, column);
}

QModelIndex CallGridModel::parent(const QModelIndex&) const
{
    return {};
}

// The base class would go by way of the source model, where the added columns do not exist, and
// moving to one of them would give an invalid index.
QModelIndex CallGridModel::sibling(int row, int column, const QModelIndex&) const
{
    return index(row, column);
}

QModelIndex CallGridModel::mapToSource(const QModelIndex& proxyIndex) const
{
    // An added column maps to an invalid index. Code that goes through the source must be ready
    // for that, and so data, flags and headerData answer for these columns before the base class
    // is asked.
    if (!proxyIndex.isValid() || proxyIndex.column() >= callColumns())
        return {};
    return QIdentityProxyModel::mapToSource(proxyIndex);
}

Qt::ItemFlags CallGridModel::flags(const QModelIndex& index) const
{
    // Selectable like the call's own cells, but not editable: the values are worked out from the
    // ledger and the mapping, with nowhere to write them back.
    if (index.isValid() && index.column() >= callColumns())
        return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    return QIdentityProxyModel::flags(index);
}

QVariant CallGridModel::extraData(int row, Extra extra, int role) const
{
    const std::optional<ChargeState> c = charge(row + 1);
    switch (role) {
    case Qt::DisplayRole:
        if (extra == RoomExtra)
            return roomOf(row, c);
        if (extra == StateExtra)
            return stateText(c);
        return shortDetail(detailText(c));
    case Qt::BackgroundRole:
        if (extra == StateExtra && c)
            return stateBackground(c);
        return {};
    case Qt::ToolTipRole:
        if (extra == RoomExtra || !c)
            return {};
        // Uses the full detail, not the shortened one of the cell, so the driver's words can be
        // read here. The colon is left out when there is no detail to follow it.
        return detailText(c).isEmpty() ? stateText(c) : stateText(c) + QStringLiteral("：") + detailText(c);
    default:
        return {};
    }
}

QVariant CallGridModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || !hasStore())
        return {};
    if (index.column() >= callColumns())
        return extraData(index.row(), Extra(index.column() - callColumns()), role);
    // Goes by the column's type, not its name, so each decimal column is formatted and set to the
    // right. Other roles of these columns still go to the base class.
    const bool money = m_store.definition().columns[index.column()].type == ColumnType::Decimal;
    if (money && role == Qt::DisplayRole)
        return moneyText(m_store.getItem(index.row() + 1, index.column()));
    if (money && role == Qt::TextAlignmentRole)
        return int(Qt::AlignRight | Qt::AlignVCenter);
    return QIdentityProxyModel::data(index, role);
}

QVariant CallGridModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (!hasStore() || orientation != Qt::Horizontal || (role != Qt::DisplayRole && role != Qt::ToolTipRole))
        return QIdentityProxyModel::headerData(section, orientation, role);
    if (section >= callColumns() && section < columnCount()) {
        const Extra extra = Extra(section - callColumns());
        return role == Qt::DisplayRole ? extraHeader(extra) : extraToolTip(extra);
    }
    // value gives a default column for a section out of range, where an index operator would read
    // past the end.
    const ColumnDef column = m_store.definition().columns.value(section);
    return role == Qt::DisplayRole ? header(column.name) : headerToolTip(column.name);
}

CallGridStyle* CallGridStyle::apply(DataGrid& grid, TelSheet& sheet)
{
    // The grid is the parent of the new object and deletes it, and the model with it; the caller
    // must not.
    return new CallGridStyle(grid, sheet);
}

CallGridStyle::CallGridStyle(DataGrid& grid, TelSheet& sheet)
    : QObject(&grid), m_grid(grid), m_model(new CallGridModel(grid.store(), sheet.connection(), this))
{
    // Kept as a pointer, not a copy, so each refresh sees the rows as they then are. It is set
    // before the signals below can start a refresh.
    m_model->setMapping(&sheet.state().roomPhoneCodes);
    // Comes before arrangeColumns and fitColumns, which work on the header sections of this model.
    grid.setPresentation(m_model);
    grid.setFollowsNewRows(true);
    // Widths from the rows in view and a sample of the others, not from every row.
    grid.horizontalHeader()->setResizeContentsPrecision(100);
    // These refreshes do not tag rows; the model does that only after a reset. A row that arrives
    // without a tag shows no charge until it has one.
    connect(&sheet, &TelSheet::readFinished, m_model, &CallGridModel::refresh);
    connect(&sheet, &TelSheet::postingFinished, m_model, &CallGridModel::refresh);
    connect(m_model, &CallGridModel::refreshed, this, &CallGridStyle::afterRefresh);
    // A reset forgets the order of the header's sections.
    connect(m_model, &QAbstractItemModel::modelReset, this, [this] {
        // The model connected its own reset handler earlier, in its constructor, so charges and
        // rooms are already read when the widths are fitted here.
        arrangeColumns();
        fitColumns();
    });
    arrangeColumns();
    fitColumns();
}

// The room and the charge come first: what the clerk looks for without scrolling.
void CallGridStyle::arrangeColumns()
{
    QHeaderView* header = m_grid.horizontalHeader();
    for (int e = 0; e < CallGridModel::ExtraCount; ++e) {
        const int logical = m_model->extraColumn(CallGridModel::Extra(e));
        // The present position is looked up each time because earlier moves shift the sections.
        // Run again on a header already arranged, each section moves to where it stands and
        // nothing changes.
        header->moveSection(header->visualIndex(logical), e);
    }
}

void CallGridStyle::fitColumns()
{
    m_grid.resizeColumnsToContents();
    const int detail = m_model->extraColumn(CallGridModel::DetailExtra);
    // The limit is measured in the grid's own font, as DetailMaxChars copies of one Chinese
    // character, so it grows with the font.
    const int most = m_grid.fontMetrics().horizontalAdvance(QString(DetailMaxChars, QChar(0x4e2d)));
    if (m_grid.columnWidth(detail) > most)
        m_grid.setColumnWidth(detail, most);
}

// Fitted to the headers at first; the columns then widen as calls and their charges arrive,
// never narrowing what the clerk set.
void CallGridStyle::afterRefresh()
{
    // With no rows the fit would go by the headers alone, which fitColumns has already done.
    if (m_model->rowCount() == 0)
        return;
    const int detail = m_model->extraColumn(CallGridModel::DetailExtra);
    const int most = m_grid.fontMetrics().horizontalAdvance(QString(DetailMaxChars, QChar(0x4e2d)));
    for (int column = 0; column < m_model->columnCount(); ++column) {
        // The old width is taken first because the resize overwrites it. At 80 with content
        // needing 120 the column becomes 120; with content needing 60 it goes back to 80. The
        // limit on the detail column applies only to the fitted width, so a wider one set by hand
        // stays.
        const int width = m_grid.columnWidth(column);
        m_grid.resizeColumnToContents(column);
        const int fitted =
            column == detail ? std::min(most, m_grid.columnWidth(column)) : m_grid.columnWidth(column);
        m_grid.setColumnWidth(column, std::max(width, fitted));
    }
}
