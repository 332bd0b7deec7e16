#include "w_tavro_basesheet.h"

w_tavro_basesheet::w_tavro_basesheet(QWidget* parent) : QWidget(parent) {}

void w_tavro_basesheet::create()
{
    ancestorCreate();
    onCreate();
}

void w_tavro_basesheet::open()
{
    onOpen();
}

void w_tavro_basesheet::destroy()
{
    if (m_destroyed)
        return;
    m_destroyed = true;
    ancestorDestroy();
    onDestroy();
}

// Every sheet of the family shows the button face behind its controls.
void w_tavro_basesheet::ancestorCreate()
{
    setBackgroundRole(QPalette::Button);
    setAutoFillBackground(true);
}

// A destroyed sheet takes no more toolbar events.
void w_tavro_basesheet::ancestorDestroy()
{
    of_setbase(false);
}

void w_tavro_basesheet::of_setbase(bool on)
{
    if (m_base == on)
        return;
    m_base = on;
    emit baseChanged(on);
}
