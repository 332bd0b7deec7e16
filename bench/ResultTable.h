#pragma once

#include <QList>
#include <QString>
#include <optional>

// The figures of a bench run in one table: the interface on each engine, the floor on each
// engine, and how far the interface is from its floor.
class ResultTable
{
  public:
    enum class Unit { Milliseconds, Microseconds, CallsPerSecond, MiB, Count };
    enum class Column { SQLite, PostgreSQL, FloorSQLite, FloorPostgreSQL };

    void set(const QString& figure, Unit unit, Column column, double value);
    // GitHub-flavoured markdown.
    QString markdown() const;

  private:
    struct Row {
        QString figure;
        Unit unit;
        std::optional<double> values[4];
    };
    static QString format(Unit unit, const std::optional<double>& value);
    static QString ratio(Unit unit, const std::optional<double>& value, const std::optional<double>& floor);

    QList<Row> m_rows;
};
