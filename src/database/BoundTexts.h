#pragma once

#include "records/Value.h"

#include <QByteArray>
#include <QList>
#include <QStringEncoder>
#include <functional>
#include <vector>

// A statement's bound values in the form the engines take them: texts as UTF-8, back to
// back in one buffer, whole numbers as numbers, nulls as nulls, and PostgreSQL's arrays in
// its binary form. A statement of thousands of values then costs one buffer instead of a
// Value and a string per value.
class BoundTexts
{
  public:
    struct Param {
        // Binary: bytes in the buffer that PostgreSQL reads with the type's binary input.
        enum class Kind { Null, Number, Text, Binary };
        Kind kind = Kind::Null;
        long long number = 0;
        qsizetype start = 0; // of the text or bytes in the buffer
        qsizetype size = 0;
    };

    BoundTexts() = default;
    // The values as the drivers bind them: whole numbers as numbers, every other value as
    // its display text, null as NULL.
    explicit BoundTexts(const QList<Value>& values);

    void reserve(qsizetype params, qsizetype bytes);
    void addNull();
    void addNumber(long long number);
    void add(const Value& value);
    // A text without the blanks SQL's trim() takes off its ends (blanks only, not tabs or
    // line ends); any other value as add() binds it.
    void addTrimmed(const Value& value);
    // PostgreSQL's array of `count` values for CAST(? AS type[]), where the type is
    // Connection::postgresType(elementType): in the server's binary form, which it takes in
    // without parsing every element's text (dates and times cost it most). An array with a
    // value that has no binary form of that type (a text in a date column, a date past year
    // 9999) goes as the literal below, for the server to read as it reads any text. Texts
    // are trimmed as addTrimmed() trims them where asked.
    void addPostgresArray(qsizetype count, const std::function<const Value&(qsizetype)>& element,
                          ColumnType elementType, bool trimTexts);
    // The array as a literal: every element quoted, so that a text's blanks, commas, quotes
    // and braces stay its own, and null as NULL.
    void addPostgresArrayLiteral(qsizetype count, const std::function<const Value&(qsizetype)>& element,
                                 bool trimTexts);

    qsizetype size() const { return qsizetype(m_params.size()); }
    const Param& operator[](qsizetype i) const { return m_params[size_t(i)]; }
    // The text of a Text parameter, followed by a NUL as libpq wants it; the bytes of a
    // Binary one.
    const char* text(const Param& p) const { return m_bytes.constData() + p.start; }
    bool hasBinary() const;
    // The parameters as Values, for a driver that binds Values; none may be Binary.
    QList<Value> values() const;

  private:
    char* room(qsizetype bytes);
    void appendText(const Value& value, bool trimBlanks);
    void writeText(const Value& value, bool trimBlanks);
    void writeBytes(QByteArrayView bytes);
    void endText(qsizetype start);
    bool writeBinaryArray(qsizetype count, const std::function<const Value&(qsizetype)>& element,
                          ColumnType elementType, bool trimTexts);
    bool writeBinaryElement(const Value& value, ColumnType elementType, bool trimTexts);
    void writeNumeric(const Value& value);

    // The texts, each followed by a NUL, and the binary arrays, in the first m_used bytes.
    QByteArray m_bytes;
    qsizetype m_used = 0;
    std::vector<Param> m_params;
    QStringEncoder m_utf8{QStringEncoder::Utf8};
};
