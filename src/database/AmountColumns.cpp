/*
 * Makes a call's price and total fit the database columns that will store them, before anything is
 * written. learn() reads the types of those columns once per connection, by a separate route for
 * PostgreSQL and SQLite, and turns each into limits: decimals kept, a bound on size, digits kept
 * exactly. keep() then rounds each amount once for all its columns, or refuses it with a message
 * naming the column that cannot hold it. learn() has to succeed first, since keep() works from
 * what it stored.
 */
#include "AmountColumns.h"

#include "Connection.h"
#include "DataObject.h"

#include <QStringList>
#include <algorithm>

namespace
{
struct Destination {
    const char* piece; // the call's column
    const char* table;
    const char* column; // as the database names it: unquoted names are lower case
};

// Every column a call's price or total is written to. The mapping's last call is written
// with the total of the call posted.
constexpr Destination Destinations[] = {
    {"telprc", "h_frt_tel", "telprc"},      {"telprc", "tel_posting", "telprc"},
    {"teltotal", "h_frt_tel", "teltotal"},  {"teltotal", "tel_posting", "teltotal"},
    {"teltotal", "mecount", "expenditure"}, {"teltotal", "frt_roomtel", "lasttotal"},
};

// Any 15 significant digits come back unchanged from a double, which is what SQLite's REAL
// and PostgreSQL's double precision keep; real keeps 6.
constexpr int DoubleDigits = 15;
constexpr int FloatDigits = 6;

QStringList destinationTables()
{
    QStringList tables;
    for (const Destination& d : Destinations)
        if (!tables.contains(QLatin1String(d.table)))
            tables << QString::fromLatin1(d.table);
    return tables;
}

// 10^exponent for any exponent a column's precision and scale give.
Decimal tenToThe(int exponent)
{
    // A negative exponent arises when the scale exceeds the precision: numeric(2,4) gives -2,
    // which is written as 0.01, and its largest value is 0.0099.
    if (exponent >= 0)
        return Decimal::powerOfTen(exponent);
    const QString text = QStringLiteral("0.") + QString(-exponent - 1, u'0') + u'1';
    return Decimal::parse(text).value_or(Decimal());
}

// Taken as text because bigint's bound is one more than a 64-bit integer can hold.
std::optional<Decimal> integerBound(const char* text)
{
    return Decimal::parse(QString::fromLatin1(text));
}
} // namespace

int AmountColumns::learn()
{
    // What was learned holds for one connection; a new connection number makes the next call read
    // the columns again.
    if (m_learnedOn == m_connection.connectionNumber())
        return Connection::Ok;
    QList<Column> found;
    const int code = m_connection.engine() == Engine::PostgreSQL ? learnPostgres(found) : learnSqlite(found);
    // A failure leaves the earlier limits and connection number untouched, so the next call tries
    // again.
    if (code != Connection::Ok)
        return code;
    m_amounts.clear();
    for (const char* piece : {"telprc", "teltotal"}) {
        Amount amount;
        // The position is -1 when the call has no such column, and keep() then skips the amount.
        amount.piece = DataObjects::liveCalls().indexOf(QString::fromLatin1(piece));
        for (const Destination& d : Destinations) {
            const QString name = QStringLiteral("%1.%2").arg(QLatin1String(d.table), QLatin1String(d.column));
            if (qstrcmp(d.piece, piece) != 0)
                continue;
            const auto column =
                std::find_if(found.cbegin(), found.cend(), [&](const Column& c) { return c.name == name; });
            // A column the database does not have is left out and sets no limit.
            if (column != found.cend())
                amount.columns << *column;
        }
        m_amounts << amount;
    }
    m_learnedOn = m_connection.connectionNumber();
    return Connection::Ok;
}

// The tables as the statements find them: the first schema of the search path that has
// them.
int AmountColumns::learnPostgres(QList<Column>& found)
{
    // First uses what the connection already knows about the tables, and queries the catalogue
    // when that fails or any table is unknown.
    const QStringList tables = destinationTables();
    // Learned with the start-up's check of the tables, or now, in one exchange.
    if (m_connection.learnTableColumns(tables) == Connection::Ok) {
        QList<Column> learned;
        bool known = true;
        for (const QString& table : tables) {
            QList<Connection::ColumnFacts> facts;
            known = known && m_connection.learnedColumnFacts(table, facts);
            for (const Connection::ColumnFacts& c : std::as_const(facts))
                learned << postgresColumn(table + u'.' + c.name, c.dataType, c.precision, c.scale);
        }
        if (known) {
            // Handed over only when complete, so a partial result does not mix with the rows of
            // the query below.
            found = learned;
            return Connection::Ok;
        }
    }
    QList<Value> binds;
    for (const QString& t : tables)
        binds << t;
    // One placeholder is written out and the rest repeated, so four tables give ?, ?, ?, ? to
    // match the binds.
    return m_connection.selectRows(
        QStringLiteral("SELECT table_name, column_name, data_type, CAST(numeric_precision AS text),"
                       " CAST(numeric_scale AS text) FROM information_schema.columns"
                       " WHERE table_schema = ANY (current_schemas(false)) AND table_name IN (?%1)"
                       " ORDER BY array_position(current_schemas(false), CAST(table_schema AS name))")
            .arg(QStringLiteral(", ?").repeated(tables.size() - 1)),
        binds, QList<ColumnType>(5, ColumnType::Text), [&](QList<Value>&& row) {
            const QString name = row[0].display() + u'.' + row[1].display();
            // Rows come in search-path order, so the first row for a name wins and the same column
            // in a later schema is skipped.
            const bool known =
                std::any_of(found.cbegin(), found.cend(), [&](const Column& c) { return c.name == name; });
            if (!known)
                found << postgresColumn(name, row[2].display(), row[3], row[4]);
        });
}

int AmountColumns::learnSqlite(QList<Column>& found)
{
    // A table that does not exist gives no rows rather than an error. On a failure the columns
    // found so far are dropped by learn().
    for (const QString& table : destinationTables()) {
        const int code =
            m_connection.selectRows(QStringLiteral("SELECT name, type FROM pragma_table_info(?)"), {table},
                                    {ColumnType::Text, ColumnType::Text}, [&](QList<Value>&& row) {
                                        // SQLite reports names as they were declared, while
                                        // Destinations spells them in lower case.
                                        const QString name = table + u'.' + row[0].display().toLower();
                                        found << sqliteColumn(name, row[1].display());
                                    });
        if (code != Connection::Ok)
            return code;
    }
    return Connection::Ok;
}

// A bound is the first size that no longer fits: keepAmount() wants amounts below it, so smallint
// takes 32767 and refuses 32768. A type not listed here gets no limits.
AmountColumns::Column AmountColumns::postgresColumn(const QString& name, const QString& dataType,
                                                    const Value& precision, const Value& scale)
{
    Column c;
    c.name = name;
    c.type = dataType;
    if (dataType == QLatin1String("numeric")) {
        const std::optional<long long> p = precision.convertedTo(ColumnType::Long).toLongLong();
        const std::optional<long long> s = scale.convertedTo(ColumnType::Long).toLongLong();
        // A plain numeric has neither precision nor scale and stays unlimited. For numeric(10,2)
        // the scale is 2 and the bound 10^8, so 99999999.99 is the largest amount.
        if (p && s && *s >= 0) {
            c.type = QStringLiteral("numeric(%1,%2)").arg(*p).arg(*s);
            c.scale = int(*s);
            c.bound = tenToThe(int(*p - *s));
        }
    } else if (dataType == QLatin1String("smallint")) {
        c.scale = 0;
        c.bound = integerBound("32768");
    } else if (dataType == QLatin1String("integer")) {
        c.scale = 0;
        c.bound = integerBound("2147483648");
    } else if (dataType == QLatin1String("bigint")) {
        c.scale = 0;
        c.bound = integerBound("9223372036854775808");
    } else if (dataType == QLatin1String("money")) {
        // PostgreSQL keeps money as a 64-bit count of its smallest unit, so with two decimals the
        // bound is bigint's divided by 100.
        c.scale = 2;
        c.bound = integerBound("92233720368547758.08");
    } else if (dataType == QLatin1String("double precision")) {
        // Floating-point columns do not round to a fixed scale; what limits them is how many
        // digits survive.
        c.exactDigits = DoubleDigits;
    } else if (dataType == QLatin1String("real")) {
        c.exactDigits = FloatDigits;
    }
    return c;
}

// SQLite ignores a declared precision and scale; what it keeps follows the column's
// affinity, which its declared type gives by SQLite's own rules, in their order.
AmountColumns::Column AmountColumns::sqliteColumn(const QString& name, const QString& declared)
{
    Column c;
    c.name = name;
    c.type = declared.isEmpty() ? QStringLiteral("BLOB") : declared;
    const QString type = declared.toUpper();
    const auto has = [&](const char* part) { return type.contains(QLatin1String(part)); };
    // The order of the tests matters: a declared type holding both INT and CHAR has integer
    // affinity, so INT must be looked for first.
    if (has("INT")) {
        c.exactDigits = DoubleDigits;
        // Whole numbers are stored as 64-bit integers and stay exact beyond 15 digits; amounts
        // with a fraction are stored as REAL.
        c.wholeNumbersExact = true;
    } else if (has("CHAR") || has("CLOB") || has("TEXT") || has("BLOB") || type.isEmpty()) {
        // Kept as the text bound.
    } else if (has("REAL") || has("FLOA") || has("DOUB")) {
        c.exactDigits = DoubleDigits;
    } else {
        // Everything else, such as DECIMAL(10,2), has numeric affinity, which treats whole numbers
        // and fractions the same way.
        c.exactDigits = DoubleDigits;
        c.wholeNumbersExact = true;
    }
    return c;
}

// Replaces the amounts in the call itself. When the total is refused, the price before it may
// already have been rounded.
bool AmountColumns::keep(QList<Value>& call, QString& refusal) const
{
    for (const Amount& amount : m_amounts) {
        if (amount.piece < 0 || amount.piece >= call.size())
            continue;
        const Dec value = call[amount.piece].toDecimal();
        // A value that is no number, such as an empty one, is left as it is.
        if (!value)
            continue;
        Decimal kept = *value;
        if (!keepAmount(amount, kept, refusal))
            return false;
        call[amount.piece] = Value(kept);
    }
    return true;
}

// Rounded once, to the fewest decimals any of the columns keeps: rounding twice (to four
// decimals, then to two) could end one cent away from what a single rounding gives.
bool AmountColumns::keepAmount(const Amount& amount, Decimal& value, QString& refusal) const
{
    // Stays -1 while no column has a fixed scale. Scales of 4 and 2 give 2: 0.13496 becomes 0.13,
    // where going through 0.1350 would end at 0.14.
    int scale = -1;
    for (const Column& c : amount.columns)
        if (c.scale >= 0)
            scale = scale < 0 ? c.scale : std::min(scale, c.scale);
    const Decimal kept = value.rounded(scale);
    for (const Column& c : amount.columns) {
        // Tested after rounding, because rounding can carry over the bound: 99999999.996 for
        // numeric(10,2) becomes 100000000.00 and is refused.
        if (c.bound && !kept.isBelowInSize(*c.bound)) {
            refusal = QStringLiteral("金额 %1 超出数据库列 %2（%3）能保存的范围")
                          .arg(value.toString(), c.name, c.type);
            return false;
        }
        const int digits = kept.significantDigits();
        // A zero in exactDigits means the column sets no such limit. Whole numbers that fit 64
        // bits are let through where the column keeps them as integers.
        if (c.exactDigits > 0 && digits > c.exactDigits && !(c.wholeNumbersExact && kept.isInt64())) {
            refusal = QStringLiteral("金额 %1 有 %2 位有效数字，数据库列 %3（%4）只能准确保存 %5 位")
                          .arg(value.toString())
                          .arg(digits)
                          .arg(c.name, c.type)
                          .arg(c.exactDigits);
            return false;
        }
    }
    // Assigned after every column has accepted the amount, so a refusal leaves the caller's value
    // unchanged.
    value = kept;
    return true;
}
