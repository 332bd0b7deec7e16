#include "u_appwin_tabpager.h"

#include <QResizeEvent>
#include <QTabBar>

u_appwin_tabpager::u_appwin_tabpager(QWidget* parent) : QWidget(parent), m_tabs(new QTabBar(this))
{
    m_tabs->setExpanding(false);
    m_tabs->setDrawBase(false);
    connect(m_tabs, &QTabBar::currentChanged, this, &u_appwin_tabpager::showPage);
}

int u_appwin_tabpager::naturalHeight() const
{
    return m_tabs->sizeHint().height();
}

int u_appwin_tabpager::currentIndex() const
{
    return m_tabs->currentIndex();
}

int u_appwin_tabpager::of_opentab(const QString& title, int number, QWidget* control,
                                  u_appwin_tabbutton*& button)
{
    button = nullptr;
    if (!control)
        return -1;
    const int index = int(m_pages.size());
    m_pages.push_back({std::make_unique<u_appwin_tabbutton>(index, number, title), control});
    button = m_pages.back().button.get();
    {
        // The first tab becomes current as it is added; its page is shown below either way.
        const QSignalBlocker block(m_tabs);
        m_tabs->addTab(title);
        m_tabs->setCurrentIndex(index);
    }
    showPage(index);
    // The pager is as high as its row of tabs, known once it has a tab.
    resize(width(), naturalHeight());
    return 1;
}

int u_appwin_tabpager::of_opentabid(int number)
{
    for (const Page& page : m_pages) {
        if (page.button->number() != number)
            continue;
        const QSignalBlocker block(m_tabs);
        m_tabs->setCurrentIndex(page.button->index());
        showPage(page.button->index());
        return 1;
    }
    return -1;
}

void u_appwin_tabpager::showPage(int index)
{
    // Hide first, so two pages never show at once.
    for (size_t i = 0; i < m_pages.size(); ++i)
        if (int(i) != index && m_pages[i].control)
            m_pages[i].control->hide();
    if (index >= 0 && size_t(index) < m_pages.size() && m_pages[index].control)
        m_pages[index].control->show();
}

void u_appwin_tabpager::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    m_tabs->setGeometry(0, 0, event->size().width(), naturalHeight());
}
