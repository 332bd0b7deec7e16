#pragma once

#include "records/Value.h"

#include <QStringList>

class Sqlca;

// The host application's global functions.
class HostServices
{
  public:
    explicit HostServices(Sqlca& sqlca) : m_sqlca(sqlca) {}

    // The system parameter's value from sys_parameter; -1 when the parameter has no row
    // (the value is then left as it was), 1 otherwise.
    int gf_getsystemvalue(const QString& key, QString& value);
    // The database server's clock in its local time; null when the server cannot tell.
    DateTimeV gf_getservertime();
    // Splits at runs of blanks or tabs; fields[1] is the first piece (fields[0] stays
    // empty so the pieces keep their numbers). Returns the number of pieces.
    static int gf_arrarystrspace(const QString& line, QStringList& fields);

  private:
    Sqlca& m_sqlca;
};
