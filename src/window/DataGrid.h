#pragma once

#include <QTableView>
#include <optional>

class DataStore;
class Notice;
class QAbstractProxyModel;

// A grid over one of the sheet's row sets. The row set's current row follows the view's
// current row and the other way round; its database errors are told to the user here,
// as every grid of the host does.
class DataGrid : public QTableView
{
    Q_OBJECT
  public:
    DataGrid(DataStore& store, Notice& notice, QWidget* parent = nullptr);

    DataStore& store() { return m_store; }
    // Read-only unless made editable.
    void setEditable(bool editable);
    bool isEditable() const { return m_editable; }
    // Shows the row set through a model that keeps its rows (one row of the set per row)
    // and may add columns of its own.
    void setPresentation(QAbstractProxyModel* model);
    // Rows appended at the end are scrolled into view, unless the user has scrolled away
    // from the last row.
    void setFollowsNewRows(bool follow);

    static QString dbErrorText();

    // A cell's editor is open.
    bool isEditing() const;
    // Writes what the open editor holds into its cell and closes it.
    void commitOpenEditor();

  private:
    struct KeptEditor {
        int row;
        int column;
        QString text;
        int cursor;
    };
    void keepOpenEditor();
    bool reopenKeptEditor();
    void connectSelection();
    void selectStoreRow();
    void showRow(long row);
    void beforeRowsInserted();
    void afterRowsInserted(int last);
    bool isAtBottom() const;
    void queueScrollToBottom();

    DataStore& m_store;
    Notice& m_notice;
    bool m_editable = false;
    bool m_follow = false;
    bool m_wasAtBottom = false;
    bool m_followQueued = false;
    std::optional<KeptEditor> m_keptEditor;
};
