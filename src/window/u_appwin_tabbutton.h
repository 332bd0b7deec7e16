#pragma once

#include <QString>

// One tab of a tab pager, as its opener gets it back.
class u_appwin_tabbutton
{
  public:
    u_appwin_tabbutton(int index, int number, const QString& title);

    int index() const { return m_index; }
    int number() const { return m_number; }
    QString title() const { return m_title; }

  private:
    int m_index;
    int m_number;
    QString m_title;
};
