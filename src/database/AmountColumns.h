#pragma once

#include "records/Value.h"

#include <QList>
#include <QString>
#include <optional>

class Connection;

// How the database keeps a call's amounts: the type of every column a price or a total is
// written to (the history, the ledger, the expense entry, the mapping's last call), learned
// from the database once per connection. An amount is turned into the one value all of
// them keep exactly, rounded as numeric(p,s) rounds, so that the duplicate check compares
// what is stored and the expense entry carries what the history holds; an amount one of
// them cannot hold, or would keep only approximately, is refused with the reason.
class AmountColumns
{
  public:
    explicit AmountColumns(Connection& connection) : m_connection(connection) {}

    // Connection's code: Ok once the columns are known for this connection.
    int learn();
    // The call's price and total as the database keeps them, in place. False, with the
    // reason in the clerk's words, when one of them cannot be kept.
    bool keep(QList<Value>& call, QString& refusal) const;

  private:
    // One column and what it does with an amount bound as text.
    struct Column {
        QString name;                   // table.column
        QString type;                   // as the database names it
        int scale = -1;                 // the decimals it keeps; -1: all
        std::optional<Decimal> bound;   // the size every value kept must stay below
        int exactDigits = 0;            // a binary floating-point column keeps this many digits; 0: all
        bool wholeNumbersExact = false; // SQLite keeps whole numbers as 64-bit integers
    };
    struct Amount {
        int piece = 0; // index in the call
        QList<Column> columns;
    };
    int learnPostgres(QList<Column>& found);
    int learnSqlite(QList<Column>& found);
    static Column postgresColumn(const QString& name, const QString& dataType, const Value& precision,
                                 const Value& scale);
    static Column sqliteColumn(const QString& name, const QString& declared);
    bool keepAmount(const Amount& amount, Decimal& value, QString& refusal) const;

    Connection& m_connection;
    int m_learnedOn = -1;
    QList<Amount> m_amounts;
};
