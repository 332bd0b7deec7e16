#pragma once

#include "database/CallStatement.h"

#include <QAbstractTableModel>
#include <QColor>
#include <functional>

// The statement's calls for a view, read from the database a page at a time as the view
// scrolls: a period of a busy extension may hold many thousands of calls. The pages may be
// read elsewhere (on a thread of their own) and arrive later.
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

    // A page's calls, or why they could not be read.
    struct Page {
        bool ok = false;
        QList<StatementCall> calls;
        QString error;
    };
    // Reads `limit` calls from `offset` on and gives them to `done`, at once or later, on
    // the model's thread.
    using PageRead = std::function<void(const StatementQuery& query, int offset, int limit,
                                        std::function<void(const Page& page)> done)>;

    // Reads its pages through `statement`, each as it is asked for.
    explicit CallStatementModel(CallStatement& statement, int pageSize = DefaultPageSize,
                                QObject* parent = nullptr);
    CallStatementModel(PageRead readPage, int pageSize = DefaultPageSize, QObject* parent = nullptr);

    // Forgets the rows and asks for the first page; false when the read failed (lastError).
    bool setQuery(const StatementQuery& query);
    // Forgets the rows and shows the first page of `query`, read already.
    void showFirstPage(const StatementQuery& query, const Page& page);
    // A page asked for has not arrived yet.
    bool isFetching() const { return m_fetching; }
    int pageSize() const { return m_pageSize; }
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

  signals:
    // A page asked for arrived (or could not be read: lastError says why).
    void pageArrived();

  private:
    void askForPage();
    void takePage(const Page& page);

    PageRead m_readPage;
    int m_pageSize;
    // Pages asked for a query that has been replaced since are dropped when they arrive.
    int m_queryNumber = 0;
    bool m_fetching = false;
    StatementQuery m_query;
    QList<StatementCall> m_calls;
    bool m_atEnd = true;
    QString m_error;
};
