#pragma once

#include "records/Value.h"

#include <QStringList>

class Connection;

// The host application's global functions.
class HostServices
{
  public:
    explicit HostServices(Connection& connection) : m_connection(connection) {}

    // The system parameter's value from sys_parameter; -1 when the parameter has no row
    // (the value is then left as it was), 1 otherwise.
    int readSystemParameter(const QString& key, QString& value);
    // The database server's clock in its local time; null when the server cannot tell.
    DateTimeV serverTime();
    // Splits at runs of blanks or tabs; fields[1] is the first piece (fields[0] stays
    // empty so the pieces keep their numbers). Returns the number of pieces.
    static int splitFields(const QString& line, QStringList& fields);
    // The same pieces handed to `piece` in order, as views into the line, without a string
    // each; stops early when `piece` returns false.
    template <class Piece> static void forEachPiece(QStringView line, Piece&& piece)
    {
        const auto blank = [](QChar c) { return c == u' ' || c == u'\t'; };
        for (qsizetype i = 0, n = line.size(); i < n;) {
            while (i < n && blank(line[i]))
                ++i;
            const qsizetype start = i;
            while (i < n && !blank(line[i]))
                ++i;
            if (i > start && !piece(line.sliced(start, i - start)))
                return;
        }
    }

  private:
    Connection& m_connection;
};
