#pragma once

#include <QTableView>

class DataStore;
class Notice;

// A grid over one of the sheet's row sets. The row set's current row follows the view's
// current row and the other way round; its database errors are told to the user here,
// as every grid of the host does.
class u_base_datawindow : public QTableView
{
    Q_OBJECT
  public:
    u_base_datawindow(DataStore& store, Notice& notice, QWidget* parent = nullptr);

    DataStore& store() { return m_store; }
    // Read-only unless made editable.
    void setEditable(bool editable);
    bool isEditable() const { return m_editable; }

    static QString dbErrorText(const QString& text);

  private:
    void selectStoreRow();
    void showRow(long row);

    DataStore& m_store;
    Notice& m_notice;
    bool m_editable = false;
};
