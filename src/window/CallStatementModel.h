#pragma once

#include "database/CallStatement.h"

#include <QAbstractTableModel>
#include <QColor>

// The statement's calls for a view, read from the database a page at a time as the view
// scrolls: a period of a busy extension may hold many thousands of calls.
class CallStatementModel : public QAbstractTableModel
{
    Q_OBJECT
  public:
    enum Column {
        DateCol,
        TimeCol,
        ExtensionCol,
        DialledCol,
        DurationCol,
        TypeCol,
        AmountCol,
        StateCol,
        ColumnCount
    };
    static constexpr int DefaultPageSize = 500;

    explicit CallStatementModel(CallStatement& statement, int pageSize = DefaultPageSize,
                                QObject* parent = nullptr);

    // Forgets the rows and reads the first page; false when the read failed (lastError).
    bool setQuery(const StatementQuery& query);
    const StatementQuery& query() const { return m_query; }
    const StatementCall& call(int row) const { return m_calls.at(row); }
    QString lastError() const { return m_error; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    bool canFetchMore(const QModelIndex& parent) const override;
    void fetchMore(const QModelIndex& parent) override;

    static QStringList headers();
    // A call's cells as the clerk reads them, for the view, the CSV file and the printout.
    static QString cellText(const StatementCall& call, int column);
    // The charge state in a clerk's words: where the charge went, or why it did not.
    static QString stateText(const StatementCall& call);
    static QColor stateColor(const StatementCall& call);
    // The charge on the copy a guest is handed: the state's name alone, without accounts
    // or the database's words.
    static QString guestStateText(const StatementCall& call);

  private:
    bool nextPage(QList<StatementCall>& page);

    CallStatement& m_statement;
    int m_pageSize;
    StatementQuery m_query;
    QList<StatementCall> m_calls;
    bool m_atEnd = true;
    QString m_error;
};
