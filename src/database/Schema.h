#pragma once

#include <QString>
#include <QStringList>

class Connection;

// Creates what is missing of the tables, indexes and the parameter table the interface
// uses; leaves existing tables and their rows alone, and may run twice.
class Schema
{
  public:
    // Tables and indexes, the indexes built as plain statements (a new database, a test's):
    // on a live hotel, createTables and an online SchemaIndexes::build keep writers going.
    // Returns false with the reason in connection.errorText() when a statement failed.
    static bool create(Connection& connection);
    // The tables and their added columns only (SchemaIndexes builds the indexes).
    static bool createTables(Connection& connection);
    // The tables (or their columns) the interface needs and cannot read, e.g. on a hotel
    // database that was not set up after an upgrade; empty when all are there. Run it
    // outside a unit of work.
    static QStringList missing(Connection& connection);
};
