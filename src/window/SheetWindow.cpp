#include "SheetWindow.h"

SheetWindow::SheetWindow(QWidget* parent) : QWidget(parent) {}

void SheetWindow::create()
{
    ancestorCreate();
    onCreate();
}

void SheetWindow::open()
{
    onOpen();
}

void SheetWindow::destroy()
{
    if (m_destroyed)
        return;
    m_destroyed = true;
    ancestorDestroy();
    onDestroy();
}

// Every sheet of the family shows the button face behind its controls.
void SheetWindow::ancestorCreate()
{
    setBackgroundRole(QPalette::Button);
    setAutoFillBackground(true);
}

// A destroyed sheet takes no more toolbar events.
void SheetWindow::ancestorDestroy()
{
    setBaseService(false);
}

void SheetWindow::setBaseService(bool on)
{
    if (m_base == on)
        return;
    m_base = on;
    emit baseChanged(on);
}
