/*
 * Fills in the values that the tab's getters return.
 */
#include "u_appwin_tabbutton.h"

u_appwin_tabbutton::u_appwin_tabbutton(int index, int number, const QString& title)
    : m_index(index), m_number(number), m_title(title)
{
}
