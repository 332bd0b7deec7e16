#pragma once

#include "u_appwin_tabbutton.h"

#include <QPointer>
#include <QWidget>
#include <memory>
#include <vector>

class QTabBar;

// A row of tabs, each showing one control of the sheet and hiding the other tabs'
// controls. The controls stay where the sheet put them; the pager only switches them.
class u_appwin_tabpager : public QWidget
{
    Q_OBJECT
  public:
    explicit u_appwin_tabpager(QWidget* parent = nullptr);

    // Adds a tab and shows its control; 1, or -1 for a null control. `button` receives
    // the tab, owned by the pager.
    int of_opentab(const QString& title, int number, QWidget* control, u_appwin_tabbutton*& button);
    // Shows the first tab added with this number; 1, or -1 when there is none.
    int of_opentabid(int number);

    QTabBar* tabBar() const { return m_tabs; }
    int currentIndex() const;
    // The height of the tab row, which the pager takes.
    int naturalHeight() const;

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    struct Page {
        std::unique_ptr<u_appwin_tabbutton> button;
        QPointer<QWidget> control;
    };
    void showPage(int index);

    QTabBar* m_tabs;
    std::vector<Page> m_pages;
};
