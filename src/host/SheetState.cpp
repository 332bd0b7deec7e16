/*
 * Holds the sheet's state and signals a text or import change only when the value differs.
 * postedRows runs parallel to liveCalls, with row n at index n - 1, so removing grid rows must
 * remove their marks too.
 */
#include "SheetState.h"

#include <algorithm>

SheetState::SheetState(QObject* parent)
    : QObject(parent), roomPhones(DataObjects::roomPhones()), callHistory(DataObjects::callHistory()),
      roomPhoneCodes(DataObjects::roomPhones()), liveCalls(DataObjects::liveCalls())
{
    m_texts[int(Field::ReadCount)] = QStringLiteral("1");
}

void SheetState::setText(Field f, const QString& text)
{
    if (m_texts[int(f)] == text)
        return;
    m_texts[int(f)] = text;
    emit textChanged(f, text);
}

void SheetState::setImporting(bool importing)
{
    if (m_importing == importing)
        return;
    m_importing = importing;
    emit importingChanged(importing);
}

void SheetState::markPosted(long row)
{
    if (row < 1)
        return;
    // Grows only to the highest posted row; isPosted takes rows beyond the end as unposted.
    if (postedRows.size() < size_t(row))
        postedRows.resize(row, false);
    postedRows[row - 1] = true;
}

void SheetState::forgetRealTimeRows(long first, long count)
{
    if (first < 1 || count <= 0)
        return;
    liveCalls.forgetRows(first, count);
    // The marks may be fewer than the grid's rows, so both ends are clamped: with 3 marks, first 3
    // and count 4 erase only index 2.
    const size_t from = std::min(postedRows.size(), size_t(first - 1));
    const size_t to = std::min(postedRows.size(), size_t(first - 1 + count));
    postedRows.erase(postedRows.begin() + from, postedRows.begin() + to);
}
