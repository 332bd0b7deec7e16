#include "DataGrid.h"

#include "EditorKeepingDelegate.h"
#include "database/DataStore.h"
#include "host/Notice.h"

#include <QAbstractProxyModel>
#include <QHeaderView>
#include <QLineEdit>
#include <QScrollBar>
#include <QTimer>

DataGrid::DataGrid(DataStore& store, Notice& notice, QWidget* parent)
    : QTableView(parent), m_store(store), m_notice(notice)
{
    setModel(&m_store);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
    setItemDelegate(new EditorKeepingDelegate(this));
    setEditable(false);
    connectSelection();

    // A retrieve resets the view's current row while the row set keeps its own; a cell the
    // clerk was typing in is opened again with what was typed.
    connect(&m_store, &QAbstractItemModel::modelAboutToBeReset, this, &DataGrid::keepOpenEditor);
    connect(&m_store, &QAbstractItemModel::modelReset, this, &DataGrid::selectStoreRow);
    connect(&m_store, &DataStore::rowScrolled, this, &DataGrid::showRow);
    connect(&m_store, &DataStore::focusRequested, this, [this] { setFocus(); });
    connect(&m_store, &DataStore::dbError, this,
            [this](const QString& text) { m_notice.show(noticeTitle(), dbErrorText(), text); });
    connect(&m_store, &QAbstractItemModel::rowsAboutToBeInserted, this, &DataGrid::beforeRowsInserted);
    connect(&m_store, &QAbstractItemModel::rowsInserted, this,
            [this](const QModelIndex&, int, int last) { afterRowsInserted(last); });
}

// The driver's words go to the details: the clerk reads what failed, IT reads why.
QString DataGrid::dbErrorText()
{
    return QStringLiteral("数据库错误：表格的数据未能从数据库读取或写入数据库。");
}

void DataGrid::setEditable(bool editable)
{
    m_editable = editable;
    m_store.setEditable(editable);
    setEditTriggers(editable ? QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                                   QAbstractItemView::AnyKeyPressed
                             : QAbstractItemView::NoEditTriggers);
}

void DataGrid::setPresentation(QAbstractProxyModel* model)
{
    if (model->sourceModel() != &m_store)
        model->setSourceModel(&m_store);
    setModel(model);
    connectSelection();
}

// A new model comes with a new selection model.
void DataGrid::connectSelection()
{
    connect(selectionModel(), &QItemSelectionModel::currentChanged, this, [this](const QModelIndex& current) {
        if (current.isValid())
            m_store.setRow(current.row() + 1);
    });
}

// A following grid opens on its newest rows: at its top it would never follow.
void DataGrid::setFollowsNewRows(bool follow)
{
    m_follow = follow;
    if (follow)
        queueScrollToBottom();
}

bool DataGrid::isEditing() const
{
    return state() == QAbstractItemView::EditingState && indexWidget(currentIndex()) != nullptr;
}

void DataGrid::commitOpenEditor()
{
    if (!isEditing())
        return;
    QWidget* editor = indexWidget(currentIndex());
    commitData(editor);
    closeEditor(editor, QAbstractItemDelegate::NoHint);
}

void DataGrid::keepOpenEditor()
{
    m_keptEditor.reset();
    if (!isEditing())
        return;
    const auto* line = qobject_cast<const QLineEdit*>(indexWidget(currentIndex()));
    if (!line)
        return;
    m_keptEditor =
        KeptEditor{currentIndex().row(), currentIndex().column(), line->text(), line->cursorPosition()};
}

// After a reset: the clerk's cell again, its editor open with the text as it was.
bool DataGrid::reopenKeptEditor()
{
    if (!m_keptEditor)
        return false;
    const KeptEditor kept = *m_keptEditor;
    m_keptEditor.reset();
    const QModelIndex index = model()->index(kept.row, kept.column);
    if (!index.isValid())
        return false;
    selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    edit(index);
    if (auto* line = qobject_cast<QLineEdit*>(indexWidget(index))) {
        line->setText(kept.text);
        line->setCursorPosition(kept.cursor);
        line->setFocus();
    }
    return true;
}

void DataGrid::selectStoreRow()
{
    if (reopenKeptEditor())
        return;
    if (m_store.getRow() > 0)
        showRow(m_store.getRow());
    if (m_follow)
        queueScrollToBottom();
}

// After the view has laid out the rows it was just given.
void DataGrid::queueScrollToBottom()
{
    if (m_followQueued)
        return;
    m_followQueued = true;
    QTimer::singleShot(0, this, [this] {
        m_followQueued = false;
        scrollToBottom();
    });
}

// Moving to another row takes what the clerk typed with it first.
void DataGrid::showRow(long row)
{
    const QModelIndex index = model()->index(int(row - 1), 0);
    if (!index.isValid())
        return;
    commitOpenEditor();
    scrollTo(index);
    selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

bool DataGrid::isAtBottom() const
{
    const QScrollBar* bar = verticalScrollBar();
    return bar->value() >= bar->maximum();
}

// A read appends its calls one by one: whether the grid follows is decided by where the
// user was before the first of them, and it scrolls once, after the last.
void DataGrid::beforeRowsInserted()
{
    if (m_follow && !m_followQueued)
        m_wasAtBottom = isAtBottom();
}

void DataGrid::afterRowsInserted(int last)
{
    if (!m_follow || !m_wasAtBottom || last != m_store.rowCount() - 1 || m_followQueued)
        return;
    queueScrollToBottom();
}
