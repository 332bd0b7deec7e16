/*
 * Holds the sheet's texts, grids and posted marks, and signals a change of text or picture only
 * when the value differs. postedRows[n - 1] belongs to row n of dw_tel, so forgetRealTimeRows
 * drops rows and marks together.
 */
#include "SheetState.h"

#include <algorithm>

SheetState::SheetState(QObject* parent)
    : QObject(parent), dw_roomtel(DataObjects::d_frt_roomtel()), dw_tel_history(DataObjects::d_tel_history()),
      dw_roomtel_param(DataObjects::d_frt_roomtel()), dw_tel(DataObjects::d_tel())
{
    m_texts[int(Field::em_3)] = QStringLiteral("1");
}

void SheetState::setText(Field f, const QString& text)
{
    if (m_texts[int(f)] == text)
        return;
    m_texts[int(f)] = text;
    emit textChanged(f, text);
}

void SheetState::setP1Visible(bool visible)
{
    if (m_p1Visible == visible)
        return;
    m_p1Visible = visible;
    emit p1VisibleChanged(visible);
}

void SheetState::markPosted(long row)
{
    if (row < 1)
        return;
    if (postedRows.size() < size_t(row))
        postedRows.resize(row, false);
    postedRows[row - 1] = true;
}

void SheetState::forgetRealTimeRows(long first, long count)
{
    if (first < 1 || count <= 0)
        return;
    dw_tel.forgetRows(first, count);
    // The marks may be fewer than the rows, since markPosted grows them only as far as the marked
    // row. With 3 marks, forgetting rows 3 to 5 erases one.
    const size_t from = std::min(postedRows.size(), size_t(first - 1));
    const size_t to = std::min(postedRows.size(), size_t(first - 1 + count));
    postedRows.erase(postedRows.begin() + from, postedRows.begin() + to);
}
