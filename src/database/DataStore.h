#pragma once

#include "DataObject.h"

#include <QAbstractTableModel>
#include <QHash>
#include <QList>
#include <span>
#include <vector>

class Connection;

// A grid's row set: rows retrieved from the data object's table plus the edits made since,
// kept as a change log of our own so that a failed save followed by a ROLLBACK can be
// saved again in full. Rows are numbered from 1, as the window's code numbers them.
class DataStore : public QAbstractTableModel
{
    Q_OBJECT
  public:
    explicit DataStore(const DataObjectDef& def, QObject* parent = nullptr);

    const DataObjectDef& definition() const { return m_def; }
    void setTransObject(Connection* connection) { m_connection = connection; }
    // For data objects that show only the newest rows; 0 retrieves all.
    void setRetrieveLimit(int rows) { m_retrieveLimit = rows; }

    // Replaces the rows with the table's; the number of rows, or -1.
    long retrieve();
    // Inserts an empty row before `row`; 0 appends. Returns the new row's number.
    long insertRow(long row);
    // Appends a new row holding these values (converted to the columns' types, as setItem
    // converts them) and this tag; its number.
    long appendNewRow(const QList<Value>& values, const QString& tag);
    int deleteRow(long row);
    // Takes `count` rows from `first` on out of the grid only: no deletion is recorded, a
    // saved row stays in the table and a new row is never written.
    void forgetRows(long first, long count);
    void reset();
    long rowCount() const { return long(m_rows.size()); }
    long getRow() const { return m_currentRow; }
    void setRow(long row);
    void scrollToRow(long row);
    void setFocus() { emit focusRequested(); }

    Value getItem(long row, const QString& column) const;
    Value getItem(long row, int column) const;
    // Converts the value to the column's type; a value equal to the cell's changes nothing.
    int setItem(long row, const QString& column, const Value& value);
    int setItem(long row, int column, const Value& value);
    bool isModified() const;
    // The cell was changed since the last save.
    bool isItemModified(long row, int column) const
    {
        return validRow(row) && column >= 0 && size_t(column) < m_rows[row - 1].modified.size() &&
               m_rows[row - 1].modified[column];
    }
    // Reads the named columns of the grid's saved rows from the table again, in place: the
    // rows, their order and the current row stay, and so does every cell changed since the
    // last save. 1, or -1.
    int refreshColumns(const QStringList& columns);
    // Takes these values of one column as the table's for the saved rows of these keys (the
    // key columns' texts in column order, trailing blanks aside), in place; a cell changed
    // since the last save stays as it is.
    void showStoredColumn(int column, const QHash<QStringList, Value>& valuesByKey);
    // Brings the grid in line with the table as it is now, in place: rows other programs
    // added are appended, rows they deleted or gave another key leave the grid, and every
    // cell the clerk has not changed takes the table's value. Rows the clerk inserted,
    // changed or deleted and has not saved stay as the clerk left them. 1, or -1.
    int followTable();
    // As followTable, with the table's rows as another connection read them.
    int followRows(const QList<QList<Value>>& stored);
    // The rows' values as they stand, for another thread to show.
    QList<QList<Value>> rowValues() const;
    class Edits;
    // The rows with every change not saved yet (deletions, held rows and their reasons),
    // for a store of the same definition on another connection to save or show.
    Edits edits() const;
    // Takes these rows and changes in place of its own; the current row stays where it is.
    void adoptEdits(const Edits& edits);
    QStringList rowTags() const;
    // Shows these rows as the table's, in place of all others, without a statement: the
    // rows another connection read and saved.
    void showRows(const QList<QList<Value>>& rows, const QStringList& tags);
    // A row inserted since the last successful save.
    bool isNewRow(long row) const { return validRow(row) && m_rows[row - 1].isNew; }
    // Takes a new row as saved without writing it: it is already in the table.
    void markRowSaved(long row);
    // An identity the program attaches to a row; not a column, never shown or saved.
    QString rowTag(long row) const { return validRow(row) ? m_rows[row - 1].tag : QString(); }
    void setRowTag(long row, const QString& tag)
    {
        if (validRow(row))
            m_rows[row - 1].tag = tag;
    }
    // A row held back from saves, with the reason the clerk reads; an empty reason lets it
    // be saved again. A save writes the other rows and leaves a held row's changes pending.
    void holdRow(long row, const QString& reason);
    QString holdReason(long row) const { return validRow(row) ? m_rows[row - 1].holdReason : QString(); }
    // The cell as the table holds it since the last save; null for a new row.
    Value originalItem(long row, int column) const;

    // Writes deletions, then changed and new rows in row order (held rows aside), in the
    // transaction of connection. 1 on success, -1 on failure; on failure every pending change stays pending.
    // With resetFlags false the changes stay pending until resetUpdate(), for a caller
    // that clears them only once its COMMIT succeeded.
    int update(bool resetFlags = true);
    void resetUpdate();
    // The most rows a save joins into one statement; 1 writes each row by itself in row
    // order, the plain form a joined save must match.
    void setRowsPerStatement(int rows);
    QString lastError() const { return m_lastError; }

    // QAbstractItemModel
    int rowCount(const QModelIndex& parent) const override;
    int columnCount(const QModelIndex& parent) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    void setEditable(bool editable) { m_editable = editable; }

  signals:
    void dbError(const QString& text);
    void rowScrolled(long row);
    void rowHoldChanged(long row);
    void focusRequested();

  private:
    struct Row {
        QList<Value> current;
        QList<Value> original;
        std::vector<bool> modified;
        bool isNew = true;
        QString tag;
        QString holdReason;
        bool held() const { return !holdReason.isEmpty(); }
    };
    bool validRow(long row) const { return row >= 1 && row <= long(m_rows.size()); }
    // The column as the table spells it, for the statements.
    QString dbColumn(int column) const;
    QString selectedColumn(int column) const;
    QString selectList() const;
    // The rows the statement selects, as stored and unchanged.
    int selectStoredRows(const QString& sql, std::vector<Row>& rows);
    Row storedRow(QList<Value> values) const;
    bool showRowsInPlace(const QList<QList<Value>>& rows, const QStringList& tags);
    int mergeStoredRows(std::vector<Row>& stored);
    using Chunk = std::span<const Row* const>;
    bool saveRows();
    bool saveRun(const std::vector<const Row*>& run);
    bool saveChunk(Chunk chunk);
    bool insertChunk(Chunk chunk);
    bool insertArrays(Chunk chunk);
    bool updateChunk(Chunk chunk);
    bool rowsStillThere(Chunk chunk, int updated);
    bool saveRow(const Row& row);
    bool deleteFromTable(const Row& row);
    bool joinable(const Row& row) const;
    QStringList keyOf(const Row& row) const;
    QString keyCondition(QList<Value>& binds, const Row& row) const;
    QString goneError(const Row& row) const;
    int fail(const QString& text);

    const DataObjectDef& m_def;
    Connection* m_connection = nullptr;
    int m_retrieveLimit = 0;
    // Well under both engines' limits on bound parameters (a call row binds 13); chunks of
    // powers of two below it keep the statement texts, each prepared once, to a handful.
    static constexpr int MaxRowsPerStatement = 64;
    int m_rowsPerStatement = MaxRowsPerStatement;
    std::vector<Row> m_rows;
    std::vector<Row> m_deleted;
    long m_currentRow = 0;
    bool m_editable = false;
    QString m_lastError;

  public:
    class Edits
    {
        friend class DataStore;
        std::vector<Row> rows;
        std::vector<Row> deleted;
        long currentRow = 0;
    };
};
