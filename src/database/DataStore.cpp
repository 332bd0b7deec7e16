#include "DataStore.h"

#include "Connection.h"

#include <QHash>
#include <QSet>
#include <algorithm>

namespace
{
bool hasChanges(const std::vector<bool>& modified)
{
    return std::find(modified.begin(), modified.end(), true) != modified.end();
}

// A bound value as a column of a VALUES list: PostgreSQL types an uncast parameter there as
// text, which it neither compares with nor assigns to a date, time or number column. The
// casts keep every digit and microsecond; the column's own type rounds as a plain bind would.
QString valuesMark(Engine engine, ColumnType type)
{
    return engine == Engine::PostgreSQL ? QStringLiteral("CAST(? AS %1)").arg(Connection::postgresType(type))
                                        : QStringLiteral("?");
}
} // namespace

DataStore::DataStore(const DataObjectDef& def, QObject* parent) : QAbstractTableModel(parent), m_def(def) {}

int DataStore::fail(const QString& text)
{
    m_lastError = text;
    emit dbError(text);
    return -1;
}

QString DataStore::dbColumn(int column) const
{
    const QString& name = m_def.columns[column].dbColumn;
    return m_connection && !m_def.table.isEmpty() ? m_connection->hostColumn(m_def.table, name) : name;
}

QString DataStore::selectedColumn(int column) const
{
    return m_def.columns[column].type == ColumnType::Text ? dbColumn(column)
                                                          : Connection::asText(dbColumn(column));
}

QString DataStore::selectList() const
{
    QStringList cols;
    for (int i = 0; i < m_def.columns.size(); ++i)
        cols << selectedColumn(i);
    return cols.join(QStringLiteral(", "));
}

int DataStore::selectStoredRows(const QString& sql, std::vector<Row>& rows)
{
    QList<ColumnType> types;
    for (const ColumnDef& c : m_def.columns)
        types << c.type;
    return m_connection->selectRows(
        sql, {}, types, [&](QList<Value>&& values) { rows.push_back(storedRow(std::move(values))); });
}

DataStore::Row DataStore::storedRow(QList<Value> values) const
{
    Row r;
    r.original = values;
    r.current = std::move(values);
    r.modified.assign(m_def.columns.size(), false);
    r.isNew = false;
    return r;
}

QList<QList<Value>> DataStore::rowValues() const
{
    QList<QList<Value>> rows;
    rows.reserve(qsizetype(m_rows.size()));
    for (const Row& r : m_rows)
        rows << r.current;
    return rows;
}

QStringList DataStore::rowTags() const
{
    QStringList tags;
    tags.reserve(qsizetype(m_rows.size()));
    for (const Row& r : m_rows)
        tags << r.tag;
    return tags;
}

// Rows that only grew at the end and changed some cells are shown in place: the views keep
// their selection and place, and do not lay out every row again.
bool DataStore::showRowsInPlace(const QList<QList<Value>>& rows, const QStringList& tags)
{
    const qsizetype kept = qsizetype(m_rows.size());
    if (!m_deleted.empty() || rows.size() < kept)
        return false;
    for (qsizetype i = 0; i < kept; ++i) {
        const Row& r = m_rows[size_t(i)];
        if (r.isNew || r.tag != tags.value(i) || (r.tag.isEmpty() && r.current != rows[i]))
            return false;
    }
    for (qsizetype i = 0; i < kept; ++i) {
        Row& r = m_rows[size_t(i)];
        if (r.current == rows[i])
            continue;
        r.current = r.original = rows[i];
        r.modified.assign(m_def.columns.size(), false);
        emit dataChanged(index(int(i), 0), index(int(i), int(m_def.columns.size()) - 1));
    }
    if (rows.size() > kept) {
        beginInsertRows({}, int(kept), int(rows.size() - 1));
        for (qsizetype i = kept; i < rows.size(); ++i) {
            m_rows.push_back(storedRow(rows[i]));
            m_rows.back().tag = tags.value(i);
        }
        endInsertRows();
    }
    if (m_currentRow == 0 && !m_rows.empty())
        m_currentRow = 1;
    return true;
}

void DataStore::showRows(const QList<QList<Value>>& rows, const QStringList& tags)
{
    if (showRowsInPlace(rows, tags))
        return;
    std::vector<Row> shown;
    shown.reserve(size_t(rows.size()));
    for (qsizetype i = 0; i < rows.size(); ++i) {
        shown.push_back(storedRow(rows[i]));
        shown.back().tag = tags.value(i);
    }
    beginResetModel();
    m_rows = std::move(shown);
    m_deleted.clear();
    m_currentRow = m_rows.empty() ? 0 : std::clamp(m_currentRow, 1L, long(m_rows.size()));
    endResetModel();
}

DataStore::Edits DataStore::edits() const
{
    Edits edits;
    edits.rows = m_rows;
    edits.deleted = m_deleted;
    edits.currentRow = m_currentRow;
    return edits;
}

// With as many rows as before the cells change in place: a reset would close an editor the
// clerk has open in the grid.
void DataStore::adoptEdits(const Edits& edits)
{
    const bool inPlace = edits.rows.size() == m_rows.size() && !m_rows.empty();
    QStringList heldBefore;
    for (const Row& row : m_rows)
        heldBefore << row.holdReason;
    if (!inPlace)
        beginResetModel();
    m_rows = edits.rows;
    m_deleted = edits.deleted;
    if (m_currentRow == 0)
        m_currentRow = edits.currentRow;
    m_currentRow = m_rows.empty() ? 0 : std::clamp(m_currentRow, 1L, long(m_rows.size()));
    if (!inPlace) {
        endResetModel();
        return;
    }
    const int last = int(m_rows.size()) - 1;
    emit dataChanged(index(0, 0), index(last, columnCount(QModelIndex()) - 1));
    emit headerDataChanged(Qt::Vertical, 0, last);
    for (long row = 1; row <= long(m_rows.size()); ++row)
        if (m_rows[size_t(row - 1)].holdReason != heldBefore.value(row - 1))
            emit rowHoldChanged(row);
}

int DataStore::followRows(const QList<QList<Value>>& rows)
{
    std::vector<Row> stored;
    stored.reserve(size_t(rows.size()));
    for (const QList<Value>& values : rows)
        stored.push_back(storedRow(values));
    return mergeStoredRows(stored);
}

long DataStore::retrieve()
{
    if (!m_connection || m_def.table.isEmpty())
        return fail(QStringLiteral("%1 has no table to retrieve from").arg(m_def.name));
    QString sql = QStringLiteral("SELECT %1 FROM %2").arg(selectList(), m_def.table);
    const bool newest = m_retrieveLimit > 0 && !m_def.newestFirst.isEmpty();
    if (newest)
        sql += QStringLiteral(" ORDER BY %1 LIMIT %2").arg(m_def.newestFirst).arg(m_retrieveLimit);
    else if (!m_def.orderBy.isEmpty())
        sql += QStringLiteral(" ORDER BY ") + m_def.orderBy;
    std::vector<Row> rows;
    if (selectStoredRows(sql, rows) != Connection::Ok)
        return fail(m_connection->errorText());
    if (newest)
        std::reverse(rows.begin(), rows.end());
    beginResetModel();
    m_rows = std::move(rows);
    m_deleted.clear();
    m_currentRow = m_rows.empty() ? 0 : 1;
    endResetModel();
    return long(m_rows.size());
}

long DataStore::insertRow(long row)
{
    const long count = long(m_rows.size());
    const long at = (row <= 0 || row > count) ? count + 1 : row;
    beginInsertRows({}, int(at - 1), int(at - 1));
    Row r;
    r.current.resize(m_def.columns.size());
    r.original = r.current;
    r.modified.assign(m_def.columns.size(), false);
    m_rows.insert(m_rows.begin() + (at - 1), std::move(r));
    endInsertRows();
    return at;
}

// A read appends hundreds of calls: one insertion each, not one change per cell.
long DataStore::appendNewRow(const QList<Value>& values, const QString& tag)
{
    const qsizetype columns = m_def.columns.size();
    Row r;
    r.current.resize(columns);
    r.original = r.current;
    r.modified.assign(size_t(columns), false);
    for (qsizetype c = 0; c < columns && c < values.size(); ++c) {
        Value converted = values[c].convertedTo(m_def.columns[c].type);
        r.modified[size_t(c)] = !(converted == r.current[c]);
        r.current[c] = std::move(converted);
    }
    r.tag = tag;
    const int at = int(m_rows.size());
    beginInsertRows({}, at, at);
    m_rows.push_back(std::move(r));
    endInsertRows();
    return at + 1;
}

int DataStore::deleteRow(long row)
{
    if (!validRow(row))
        return -1;
    beginRemoveRows({}, int(row - 1), int(row - 1));
    Row r = std::move(m_rows[row - 1]);
    m_rows.erase(m_rows.begin() + (row - 1));
    if (!r.isNew)
        m_deleted.push_back(std::move(r));
    endRemoveRows();
    if (m_currentRow > long(m_rows.size()))
        m_currentRow = long(m_rows.size());
    return 1;
}

void DataStore::forgetRows(long first, long count)
{
    const long last = std::min(first + count - 1, long(m_rows.size()));
    if (first < 1 || last < first)
        return;
    beginRemoveRows({}, int(first - 1), int(last - 1));
    m_rows.erase(m_rows.begin() + (first - 1), m_rows.begin() + last);
    endRemoveRows();
    if (m_currentRow > long(m_rows.size()))
        m_currentRow = long(m_rows.size());
    else if (m_currentRow > last)
        m_currentRow -= last - first + 1;
}

void DataStore::reset()
{
    beginResetModel();
    m_rows.clear();
    m_deleted.clear();
    m_currentRow = 0;
    endResetModel();
}

void DataStore::setRow(long row)
{
    if (validRow(row))
        m_currentRow = row;
}

void DataStore::scrollToRow(long row)
{
    if (!validRow(row))
        return;
    m_currentRow = row;
    emit rowScrolled(row);
}

Value DataStore::getItem(long row, const QString& column) const
{
    return getItem(row, m_def.indexOf(column));
}

Value DataStore::getItem(long row, int column) const
{
    if (!validRow(row) || column < 0 || column >= m_def.columns.size())
        return {};
    return m_rows[row - 1].current[column];
}

int DataStore::setItem(long row, const QString& column, const Value& value)
{
    return setItem(row, m_def.indexOf(column), value);
}

int DataStore::setItem(long row, int column, const Value& value)
{
    if (!validRow(row) || column < 0 || column >= m_def.columns.size())
        return -1;
    Row& r = m_rows[row - 1];
    Value converted = value.convertedTo(m_def.columns[column].type);
    if (r.current[column] == converted)
        return 1;
    r.current[column] = std::move(converted);
    r.modified[column] = true;
    const QModelIndex idx = index(int(row - 1), column);
    emit dataChanged(idx, idx);
    return 1;
}

int DataStore::refreshColumns(const QStringList& columns)
{
    if (!m_connection || m_def.table.isEmpty())
        return fail(QStringLiteral("%1 has no table to retrieve from").arg(m_def.name));
    QList<int> which;
    for (const QString& name : columns)
        if (const int c = m_def.indexOf(name); c >= 0)
            which << c;
    // Only the keys and the named columns are read: every other cell stays as the grid has it.
    QList<int> keys;
    for (int i = 0; i < m_def.columns.size(); ++i)
        if (m_def.columns[i].key)
            keys << i;
    QStringList select;
    QList<ColumnType> types;
    for (int c : keys + which) {
        select << selectedColumn(c);
        types << m_def.columns[c].type;
    }
    QHash<QStringList, QList<Value>> stored;
    const int code = m_connection->selectRows(
        QStringLiteral("SELECT %1 FROM %2").arg(select.join(QStringLiteral(", ")), m_def.table), {}, types,
        [&](QList<Value>&& values) {
            QStringList key;
            for (qsizetype k = 0; k < keys.size(); ++k)
                key << values[k].display();
            stored.insert(key, values.mid(keys.size()));
        });
    if (code != Connection::Ok)
        return fail(m_connection->errorText());
    for (size_t i = 0; i < m_rows.size(); ++i) {
        Row& r = m_rows[i];
        const auto found = r.isNew ? stored.cend() : stored.constFind(keyOf(r));
        if (found == stored.cend())
            continue;
        for (qsizetype j = 0; j < which.size(); ++j) {
            const int c = which[j];
            if (r.modified[c] || r.current[c] == found->at(j))
                continue;
            r.current[c] = r.original[c] = found->at(j);
            const QModelIndex idx = index(int(i), c);
            emit dataChanged(idx, idx);
        }
    }
    return 1;
}

// A host's char(n) key reads back blank-padded from the table and without its padding once
// the server has made it a text: keys are compared without trailing blanks, as char(n)
// compares them.
void DataStore::showStoredColumn(int column, const QHash<QStringList, Value>& valuesByKey)
{
    if (column < 0 || column >= m_def.columns.size() || valuesByKey.isEmpty())
        return;
    const auto unpadded = [](QStringList key) {
        for (QString& part : key)
            while (part.endsWith(u' '))
                part.chop(1);
        return key;
    };
    QHash<QStringList, Value> byKey;
    for (auto it = valuesByKey.cbegin(); it != valuesByKey.cend(); ++it)
        byKey.insert(unpadded(it.key()), it.value());
    for (size_t i = 0; i < m_rows.size(); ++i) {
        Row& r = m_rows[i];
        if (r.isNew || r.modified[size_t(column)])
            continue;
        const auto found = byKey.constFind(unpadded(keyOf(r)));
        if (found == byKey.cend() || r.current[column] == *found)
            continue;
        r.current[column] = r.original[column] = found->convertedTo(m_def.columns[column].type);
        const QModelIndex idx = index(int(i), column);
        emit dataChanged(idx, idx);
    }
}

int DataStore::followTable()
{
    if (!m_connection || m_def.table.isEmpty())
        return fail(QStringLiteral("%1 has no table to retrieve from").arg(m_def.name));
    QString sql = QStringLiteral("SELECT %1 FROM %2").arg(selectList(), m_def.table);
    if (!m_def.orderBy.isEmpty())
        sql += QStringLiteral(" ORDER BY ") + m_def.orderBy;
    std::vector<Row> stored;
    if (selectStoredRows(sql, stored) != Connection::Ok)
        return fail(m_connection->errorText());
    return mergeStoredRows(stored);
}

int DataStore::mergeStoredRows(std::vector<Row>& stored)
{
    QHash<QStringList, size_t> storedByKey;
    for (size_t i = 0; i < stored.size(); ++i)
        storedByKey.insert(keyOf(stored[i]), i);
    for (long row = rowCount(); row >= 1; --row) {
        const Row& r = m_rows[row - 1];
        if (r.isNew || hasChanges(r.modified) || r.held() || storedByKey.contains(keyOf(r)))
            continue;
        beginRemoveRows({}, int(row - 1), int(row - 1));
        m_rows.erase(m_rows.begin() + (row - 1));
        endRemoveRows();
        if (m_currentRow > row || m_currentRow > rowCount())
            --m_currentRow;
    }
    QSet<QStringList> held;
    for (size_t i = 0; i < m_rows.size(); ++i) {
        Row& r = m_rows[i];
        if (r.isNew)
            continue;
        const QStringList key = keyOf(r);
        held.insert(key);
        const auto found = storedByKey.constFind(key);
        if (found == storedByKey.cend())
            continue;
        const Row& s = stored[*found];
        for (int c = 0; c < m_def.columns.size(); ++c) {
            if (r.modified[size_t(c)] || r.current[c] == s.current[c])
                continue;
            r.current[c] = r.original[c] = s.current[c];
            const QModelIndex idx = index(int(i), c);
            emit dataChanged(idx, idx);
        }
    }
    for (const Row& r : m_deleted)
        held.insert(keyOf(r));
    for (Row& s : stored) {
        if (held.contains(keyOf(s)))
            continue;
        const int at = int(m_rows.size());
        beginInsertRows({}, at, at);
        m_rows.push_back(std::move(s));
        endInsertRows();
    }
    if (m_currentRow == 0 && !m_rows.empty())
        m_currentRow = 1;
    return 1;
}

bool DataStore::isModified() const
{
    if (!m_deleted.empty())
        return true;
    return std::any_of(m_rows.begin(), m_rows.end(),
                       [](const Row& r) { return r.isNew || hasChanges(r.modified); });
}

// A null key is matched with IS NULL and any other with "=": the rows a null-safe
// comparison finds, but in a form PostgreSQL answers from an index instead of reading the
// whole table for every saved row ("IS NOT DISTINCT FROM" uses no index).
QString DataStore::keyCondition(QList<Value>& binds, const Row& row) const
{
    QStringList conds;
    for (int i = 0; i < m_def.columns.size(); ++i) {
        if (!m_def.columns[i].key)
            continue;
        const QString column = dbColumn(i);
        if (row.original[i].isNull()) {
            conds << column + QStringLiteral(" IS NULL");
        } else {
            conds << column + QStringLiteral(" = ?");
            binds << row.original[i];
        }
    }
    return conds.join(QStringLiteral(" AND "));
}

bool DataStore::deleteFromTable(const Row& row)
{
    QList<Value> binds;
    const QString where = keyCondition(binds, row);
    return m_connection->execute(QStringLiteral("DELETE FROM %1 WHERE %2").arg(m_def.table, where), binds) ==
           Connection::Ok;
}

QString DataStore::goneError(const Row& row) const
{
    return QStringLiteral("%1: the row %2 is no longer in the table")
        .arg(m_def.table, row.original[0].display());
}

bool DataStore::saveRow(const Row& row)
{
    QStringList cols;
    QList<Value> binds;
    if (row.isNew) {
        QStringList marks;
        for (int i = 0; i < m_def.columns.size(); ++i) {
            cols << dbColumn(i);
            marks << QStringLiteral("?");
            binds << row.current[i];
        }
        const QString sql =
            QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                .arg(m_def.table, cols.join(QStringLiteral(", ")), marks.join(QStringLiteral(", ")));
        return m_connection->execute(sql, binds) == Connection::Ok;
    }
    for (int i = 0; i < m_def.columns.size(); ++i) {
        if (!row.modified[i])
            continue;
        cols << dbColumn(i) + QStringLiteral(" = ?");
        binds << row.current[i];
    }
    if (cols.isEmpty())
        return true;
    const QString where = keyCondition(binds, row);
    const QString sql =
        QStringLiteral("UPDATE %1 SET %2 WHERE %3").arg(m_def.table, cols.join(QStringLiteral(", ")), where);
    if (m_connection->execute(sql, binds) != Connection::Ok)
        return false;
    if (m_connection->rowsAffected() == 0) {
        m_lastError = goneError(row);
        return false;
    }
    return true;
}

// A changed row shares a statement only where that cannot change what it finds: its keys
// have no null (the shared form matches with "=", which never matches a null) and stay as
// they are, so no row of the statement finds a table row that another one wrote.
bool DataStore::joinable(const Row& row) const
{
    if (row.isNew)
        return true;
    bool anyKey = false;
    for (int i = 0; i < m_def.columns.size(); ++i) {
        if (!m_def.columns[i].key)
            continue;
        if (row.modified[i] || row.original[i].isNull())
            return false;
        anyKey = true;
    }
    return anyKey;
}

QStringList DataStore::keyOf(const Row& row) const
{
    QStringList key;
    for (int i = 0; i < m_def.columns.size(); ++i)
        if (m_def.columns[i].key)
            key << row.original[i].display();
    return key;
}

bool DataStore::insertChunk(Chunk chunk)
{
    if (m_connection->engine() == Engine::PostgreSQL)
        return insertArrays(chunk);
    QStringList cols;
    QStringList marks;
    for (int i = 0; i < m_def.columns.size(); ++i) {
        cols << dbColumn(i);
        marks << QStringLiteral("?");
    }
    const QString rowMarks = QLatin1Char('(') + marks.join(QStringLiteral(", ")) + QLatin1Char(')');
    QStringList rows;
    QList<Value> binds;
    for (const Row* r : chunk) {
        rows << rowMarks;
        binds << r->current;
    }
    const QString sql =
        QStringLiteral("INSERT INTO %1 (%2) VALUES %3")
            .arg(m_def.table, cols.join(QStringLiteral(", ")), rows.join(QStringLiteral(", ")));
    return m_connection->execute(sql, binds) == Connection::Ok;
}

// PostgreSQL: the rows as one array per column. Each array is typed as the column's values,
// and the insert assigns them to the table's own types (char(n), numeric(p,s), smallint)
// as it assigns bound values.
bool DataStore::insertArrays(Chunk chunk)
{
    QStringList cols;
    QStringList elements;
    BoundTexts binds;
    for (int i = 0; i < m_def.columns.size(); ++i) {
        const ColumnType type = m_def.columns[i].type;
        cols << dbColumn(i);
        elements << Connection::postgresElements(type);
        binds.addPostgresArray(
            qsizetype(chunk.size()),
            [&](qsizetype k) -> const Value& { return chunk[size_t(k)]->current[i]; }, type, false);
    }
    const QString sql =
        QStringLiteral("INSERT INTO %1 (%2) SELECT %3")
            .arg(m_def.table, cols.join(QStringLiteral(", ")), elements.join(QStringLiteral(", ")));
    return m_connection->executeBound(sql, binds) == Connection::Ok;
}

// One statement for rows changed in the same columns: each VALUES row holds a row's original
// keys, then its new values.
bool DataStore::updateChunk(Chunk chunk)
{
    const Row& first = *chunk.front();
    const Engine engine = m_connection->engine();
    QStringList marks;
    QStringList conds;
    QStringList sets;
    QList<int> keys;
    QList<int> changed;
    for (int i = 0; i < m_def.columns.size(); ++i) {
        if (!m_def.columns[i].key)
            continue;
        keys << i;
        marks << valuesMark(engine, m_def.columns[i].type);
        // A host table's char(n) key reads back blank-padded, and PostgreSQL compares a
        // char(n) column with a text value as text without the padding: the padded key
        // would find no row. Trailing blanks are compared away on both sides, as char(n)
        // compares them itself; the mapping already refuses keys that differ only so.
        const bool padded = engine == Engine::PostgreSQL && m_def.columns[i].type == ColumnType::Text;
        conds << (padded ? QStringLiteral("rtrim(CAST(%1.%2 AS text)) = rtrim(v.column%3)")
                         : QStringLiteral("%1.%2 = v.column%3"))
                     .arg(m_def.table, dbColumn(i))
                     .arg(marks.size());
    }
    for (int i = 0; i < m_def.columns.size(); ++i) {
        if (!first.modified[i])
            continue;
        changed << i;
        marks << valuesMark(engine, m_def.columns[i].type);
        sets << QStringLiteral("%1 = v.column%2").arg(dbColumn(i)).arg(marks.size());
    }
    const QString rowMarks = QLatin1Char('(') + marks.join(QStringLiteral(", ")) + QLatin1Char(')');
    QStringList rows;
    QList<Value> binds;
    for (const Row* r : chunk) {
        rows << rowMarks;
        for (int i : keys)
            binds << r->original[i];
        for (int i : changed)
            binds << r->current[i];
    }
    const QString sql = QStringLiteral("UPDATE %1 SET %2 FROM (VALUES %3) AS v WHERE %4")
                            .arg(m_def.table, sets.join(QStringLiteral(", ")),
                                 rows.join(QStringLiteral(", ")), conds.join(QStringLiteral(" AND ")));
    if (m_connection->execute(sql, binds) != Connection::Ok)
        return false;
    const int updated = m_connection->rowsAffected();
    return updated == int(chunk.size()) || rowsStillThere(chunk, updated);
}

// The statement updated another number of table rows than it has rows. More is what a key
// shared by several table rows gives, as it did row by row; fewer means a row is gone. Each
// is looked for in row order, so the error names the row the row-by-row save stopped at.
bool DataStore::rowsStillThere(Chunk chunk, int updated)
{
    for (const Row* r : chunk) {
        QList<Value> binds;
        QList<Value> found;
        const QString sql =
            QStringLiteral("SELECT 1 FROM %1 WHERE %2").arg(m_def.table, keyCondition(binds, *r));
        const int code =
            m_connection->selectInto(sql, binds, {ColumnType::Long}, found, Connection::ManyRows::TakeFirst);
        if (code == Connection::NotFound)
            m_lastError = goneError(*r);
        if (code != Connection::Ok)
            return false;
    }
    if (updated >= int(chunk.size()))
        return true;
    // Every row is there now: one came back after the statement missed it.
    m_lastError = QStringLiteral("%1: %2 of %3 rows saved together were not in the table")
                      .arg(m_def.table)
                      .arg(int(chunk.size()) - updated)
                      .arg(chunk.size());
    return false;
}

bool DataStore::saveChunk(Chunk chunk)
{
    if (chunk.size() == 1)
        return saveRow(*chunk.front());
    return chunk.front()->isNew ? insertChunk(chunk) : updateChunk(chunk);
}

bool DataStore::saveRun(const std::vector<const Row*>& run)
{
    // New rows go to PostgreSQL as arrays, whose statement is the same for any number of rows.
    const bool arrays = !run.empty() && run.front()->isNew && m_connection->engine() == Engine::PostgreSQL;
    for (qsizetype first = 0; first < qsizetype(run.size());) {
        const qsizetype remaining = qsizetype(run.size()) - first;
        const qsizetype count = arrays ? std::min(remaining, Connection::ArrayRowsPerStatement)
                                       : Connection::batchSize(remaining, m_rowsPerStatement);
        if (!saveChunk(Chunk(run.data() + first, size_t(count))))
            return false;
        first += count;
    }
    return true;
}

// Rows share a statement only when they are adjacent in row order (rows with nothing to
// write aside) and are written alike: all new, or all changed in the same columns. Joining
// instead of reordering keeps every table row's writes in the order the row-by-row save
// gave them, also where one row's write decides what a later row's key finds. A changed
// row whose key is already in the run starts the next one: in one statement, which of the
// two wins would be the engine's choice instead of the row order's.
bool DataStore::saveRows()
{
    if (m_rowsPerStatement == 1)
        return std::all_of(m_rows.begin(), m_rows.end(),
                           [this](const Row& r) { return r.held() || saveRow(r); });
    std::vector<const Row*> run;
    QSet<QStringList> runKeys;
    auto alike = [](const Row& a, const Row& b) {
        return a.isNew == b.isNew && (a.isNew || a.modified == b.modified);
    };
    for (const Row& r : m_rows) {
        if (r.held() || (!r.isNew && !hasChanges(r.modified)))
            continue;
        const bool joins = joinable(r);
        const QStringList key = joins && !r.isNew ? keyOf(r) : QStringList();
        if (!run.empty() && (!joins || !alike(*run.front(), r) || runKeys.contains(key))) {
            if (!saveRun(run))
                return false;
            run.clear();
            runKeys.clear();
        }
        if (!joins) {
            if (!saveRow(r))
                return false;
            continue;
        }
        run.push_back(&r);
        if (!r.isNew)
            runKeys.insert(key);
    }
    return saveRun(run);
}

int DataStore::update(bool resetFlags)
{
    if (!m_connection || m_def.table.isEmpty())
        return fail(QStringLiteral("%1 has no table to save to").arg(m_def.name));
    m_lastError.clear();
    const Connection::Batch batch(*m_connection);
    for (const Row& r : m_deleted)
        if (!deleteFromTable(r))
            return fail(m_connection->errorText());
    if (!saveRows())
        return fail(m_lastError.isEmpty() ? m_connection->errorText() : m_lastError);
    if (resetFlags)
        resetUpdate();
    return 1;
}

void DataStore::setRowsPerStatement(int rows)
{
    m_rowsPerStatement = std::clamp(rows, 1, MaxRowsPerStatement);
}

void DataStore::markRowSaved(long row)
{
    if (!validRow(row))
        return;
    Row& r = m_rows[row - 1];
    r.original = r.current;
    std::fill(r.modified.begin(), r.modified.end(), false);
    r.isNew = false;
}

void DataStore::holdRow(long row, const QString& reason)
{
    if (!validRow(row) || m_rows[row - 1].holdReason == reason)
        return;
    m_rows[row - 1].holdReason = reason;
    emit dataChanged(index(int(row - 1), 0), index(int(row - 1), columnCount({}) - 1));
    emit rowHoldChanged(row);
}

Value DataStore::originalItem(long row, int column) const
{
    if (!validRow(row) || column < 0 || column >= m_rows[row - 1].original.size() || m_rows[row - 1].isNew)
        return {};
    return m_rows[row - 1].original[column];
}

void DataStore::resetUpdate()
{
    m_deleted.clear();
    for (Row& r : m_rows) {
        if (r.held())
            continue;
        r.original = r.current;
        std::fill(r.modified.begin(), r.modified.end(), false);
        r.isNew = false;
    }
}

int DataStore::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

int DataStore::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_def.columns.size());
}

QVariant DataStore::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::EditRole))
        return {};
    return m_rows[index.row()].current[index.column()].display();
}

QVariant DataStore::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole)
        return {};
    if (orientation == Qt::Vertical)
        return section + 1;
    return m_def.columns.value(section).name;
}

Qt::ItemFlags DataStore::flags(const QModelIndex& index) const
{
    Qt::ItemFlags f = QAbstractTableModel::flags(index);
    if (m_editable)
        f |= Qt::ItemIsEditable;
    return f;
}

bool DataStore::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (!index.isValid() || role != Qt::EditRole)
        return false;
    const QString text = value.toString();
    const ColumnType type = m_def.columns[index.column()].type;
    const Value v = text.isEmpty() && type != ColumnType::Text ? Value() : Value(text);
    if (!v.isNull() && v.convertedTo(type).isNull())
        return false; // not a valid value for the column: keep the cell as it was
    return setItem(index.row() + 1, index.column(), v) == 1;
}
