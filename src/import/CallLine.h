#pragma once

#include "records/Value.h"

#include <QByteArray>
#include <QList>
#include <QString>

// The conversions of a call line's pieces: pieces 5, 6 and 7 to a date and times of day,
// pieces 10 and 11 to decimals, the others kept as the split gave them. A piece that does
// not convert becomes null.
class CallLine
{
  public:
    static constexpr int Pieces = 13;
    // No switchboard writes lines this long; such a line is noise, not a call, and its
    // fields would not fit the database's indexes.
    static constexpr int MaxLineBytes = 1024;

    // The line's bytes decoded: UTF-8 when they are valid UTF-8, else GB18030, which is
    // what Chinese switchboards write. NUL characters are dropped: no database stores
    // them in text. `undecodable`, when given, tells whether the bytes are neither.
    static QString decode(QByteArrayView bytes, bool* undecodable = nullptr);
    // The line's bytes without its line end and without NUL bytes, which a file holds
    // where a power cut zeroed what had not reached the disk; a view into `raw`, or into
    // `storage` where bytes had to be removed.
    static QByteArrayView withoutDamage(QByteArrayView raw, QByteArray& storage);
    // How many pieces the split finds in the line.
    static int pieceCount(QStringView line);
    // The thirteen column values of a split line (fields numbered from 1).
    static QList<Value> values(const QStringList& fields);
    // The line split at blanks and tabs as HostServices::splitFields splits it, and
    // its pieces converted as values() converts them; false, with `call` unchanged, when it
    // has another number of pieces.
    static bool split(QStringView line, QList<Value>& call);
    // As split(), but the texts of `call` are views into `line`'s characters instead of
    // copies, valid while `line` lives unchanged: a long file's lines are checked against
    // the history without a string per piece, and only the new calls are copied (owned()).
    static bool splitViewing(const QString& line, QList<Value>& call);
    // The call with texts of its own.
    static QList<Value> owned(const QList<Value>& call);
    // A key equal for two calls that the duplicate check takes for one: texts trimmed.
    static QString key(const QList<Value>& values);
};
