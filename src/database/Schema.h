#pragma once

#include <QString>

class Sqlca;

// Creates what is missing of the tables, indexes and the parameter table the interface
// uses; leaves existing tables and their rows alone, so it is safe to run on a hotel's
// live database and to run twice.
class Schema
{
  public:
    // Returns false with the reason in sqlca.sqlerrtext() when a statement failed.
    static bool create(Sqlca& sqlca);
};
