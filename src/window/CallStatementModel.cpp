/*
 * Serves the calls of a statement query to a view as a read-only table that grows page by page.
 * setQuery or showFirstPage replaces the rows, and the view then pulls more through canFetchMore
 * and fetchMore. askForPage hands the request to the page reader and takePage appends what comes
 * back, whether the reader answers at once or later. A query number travels with each request, so
 * an answer to a replaced query is ignored. The static functions turn one call into cell texts and
 * colours and use no model state.
 */
#include "CallStatementModel.h"

#include "database/Connection.h"
#include "database/HotelDb.h"
#include "posting/ChargeStateNames.h"

#include <QPointer>

// Wraps `statement` as a page reader that answers before it returns. The reader holds a reference,
// so `statement` must outlive the model.
CallStatementModel::CallStatementModel(CallStatement& statement, int pageSize, QObject* parent)
    : CallStatementModel(
          [&statement](const StatementQuery& query, int offset, int limit,
                       const std::function<void(const Page&)>& done) {
              Page page;
              page.ok = statement.page(query, offset, limit, page.calls) == Connection::Ok;
              if (!page.ok)
                  page.error = statement.lastError();
              done(page);
          },
          pageSize, parent)
{
}

// The page size is at least 1: with 0 no page would ever count as short, and the list would never
// end.
CallStatementModel::CallStatementModel(PageRead readPage, int pageSize, QObject* parent)
    : QAbstractTableModel(parent), m_readPage(std::move(readPage)), m_pageSize(std::max(1, pageSize))
{
}

// With a reader that answers at once, the result tells whether the first page was read. With one
// that answers later it is true, since no error is known yet, and a failure shows only when
// pageArrived is emitted.
bool CallStatementModel::setQuery(const StatementQuery& query)
{
    // The empty page clears the rows but, being shorter than a page, also marks the list as ended,
    // so m_atEnd is set back before asking.
    showFirstPage(query, Page{true, {}, {}});
    m_atEnd = false;
    askForPage();
    return m_error.isEmpty();
}

void CallStatementModel::showFirstPage(const StatementQuery& query, const Page& page)
{
    beginResetModel();
    ++m_queryNumber;
    // The answer to an outstanding request will be dropped and so cannot clear this flag; left
    // set, it would block fetching for the new query.
    m_fetching = false;
    m_query = query;
    m_calls = page.calls;
    m_error = page.error;
    // A failed page ends the list: the clerk sees the error, and the next query starts afresh.
    m_atEnd = !page.ok || page.calls.size() < m_pageSize;
    endResetModel();
}

void CallStatementModel::askForPage()
{
    // Set before the reader is called, because it may deliver the page before returning; set
    // afterwards, the flag would stay on and stop further fetching.
    m_fetching = true;
    QPointer<CallStatementModel> self(this);
    // The rows held give the offset: with 500 shown, the next page starts at offset 500. The model
    // may be gone or on another query when the answer comes, hence both checks.
    m_readPage(m_query, int(m_calls.size()), m_pageSize, [self, number = m_queryNumber](const Page& page) {
        if (self && number == self->m_queryNumber)
            self->takePage(page);
    });
}

void CallStatementModel::takePage(const Page& page)
{
    m_fetching = false;
    if (!page.ok) {
        // Rows read earlier stay visible, but nothing more is fetched until the next query.
        m_error = page.error;
        m_atEnd = true;
    } else {
        // A total that is an exact multiple of the page size takes one more, empty read: 1000
        // calls at 500 a page end at the third.
        m_atEnd = page.calls.size() < m_pageSize;
        if (!page.calls.isEmpty()) {
            const int first = int(m_calls.size());
            // The last row is inclusive: 500 rows held and 120 arriving insert rows 500 to 619. An
            // empty page would give a last row before the first, so it is skipped above.
            beginInsertRows({}, first, first + int(page.calls.size()) - 1);
            m_calls << page.calls;
            endInsertRows();
        }
    }
    emit pageArrived();
}

bool CallStatementModel::canFetchMore(const QModelIndex& parent) const
{
    return !parent.isValid() && !m_atEnd && !m_fetching;
}

void CallStatementModel::fetchMore(const QModelIndex& parent)
{
    if (canFetchMore(parent))
        askForPage();
}

int CallStatementModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_calls.size());
}

int CallStatementModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QStringList CallStatementModel::headers()
{
    return {QStringLiteral("日期"),     QStringLiteral("时间"),    QStringLiteral("分机"),
            QStringLiteral("被叫号码"), QStringLiteral("时长"),    QStringLiteral("类型"),
            QStringLiteral("金额"),     QStringLiteral("计费状态")};
}

// Values missing from the database give an empty cell, as does an unknown column. The columns must
// keep the order of headers().
QString CallStatementModel::cellText(const StatementCall& c, int column)
{
    switch (column) {
    case DateCol:
        return c.teldate ? dateToString(*c.teldate) : QString();
    case TimeCol:
        return c.teltime ? c.teltime->toString() : QString();
    case ExtensionCol:
        return c.telno.value_or(QString()).trimmed();
    case DialledCol:
        return c.telsno.value_or(QString()).trimmed();
    case DurationCol:
        return c.telthtime ? c.telthtime->toString() : QString();
    case TypeCol:
        return c.teltype.value_or(QString()).trimmed();
    case AmountCol:
        return c.teltotal ? c.teltotal->toString(2) : QString();
    case StateCol:
        return stateText(c);
    }
    return {};
}

QString CallStatementModel::stateText(const StatementCall& c)
{
    const QString name = ChargeStateNames::nameOf(c.state.value_or(QString()));
    const QString reason = c.reason.value_or(QString()).trimmed();
    const QString acno = c.acno.value_or(QString()).trimmed();
    // The state is dereferenced from here on, so a call without one leaves first.
    if (!c.state)
        return name;
    if (*c.state == HotelDb::postedState()) {
        const QString room = c.room.value_or(QString()).trimmed();
        if (acno.isEmpty())
            return name;
        // Passing the values to one arg() call fills the places in a single pass, so a percent
        // sign inside an account or room is not taken for a place.
        return room.isEmpty() ? QStringLiteral("%1，记入账户 %2").arg(name, acno)
                              : QStringLiteral("%1，记入账户 %2（%3 房）").arg(name, acno, room);
    }
    if (ChargeStateNames::isKeptForClerk(*c.state))
        return QStringLiteral("%1，账户 %2").arg(name, acno);
    if (*c.state == HotelDb::pendingState() && reason.isEmpty())
        return QStringLiteral("%1：尚未计费").arg(name);
    return reason.isEmpty() ? name : QStringLiteral("%1：%2").arg(name, reason);
}

QString CallStatementModel::guestStateText(const StatementCall& c)
{
    return ChargeStateNames::nameOf(c.state.value_or(QString()));
}

QColor CallStatementModel::stateColor(const StatementCall& c)
{
    if (!c.state)
        return QColor(0x80, 0x80, 0x80);
    if (*c.state == HotelDb::postedState())
        return QColor(0x1b, 0x7a, 0x2e);
    if (*c.state == HotelDb::notChargedState())
        return QColor(0x80, 0x80, 0x80);
    // States other than posted and not charged share this colour, among them pending.
    return QColor(0xc0, 0x50, 0x00);
}

QVariant CallStatementModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_calls.size())
        return {};
    const StatementCall& c = m_calls[index.row()];
    switch (role) {
    case Qt::DisplayRole:
        return cellText(c, index.column());
    case Qt::ForegroundRole:
        return index.column() == StateCol ? QVariant(stateColor(c)) : QVariant();
    case Qt::TextAlignmentRole:
        return index.column() == AmountCol || index.column() == DurationCol
                   ? QVariant(int(Qt::AlignRight | Qt::AlignVCenter))
                   : QVariant();
    case Qt::ToolTipRole:
        return index.column() == StateCol ? QVariant(stateText(c)) : QVariant();
    default:
        return {};
    }
}

QVariant CallStatementModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // value() gives an empty text for a section past the last header.
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole)
        return headers().value(section);
    if (orientation == Qt::Vertical && role == Qt::DisplayRole)
        return section + 1;
    return {};
}
