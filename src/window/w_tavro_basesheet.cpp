#include "w_tavro_basesheet.h"

#include <QResizeEvent>

w_tavro_basesheet::w_tavro_basesheet(QWidget* parent) : QWidget(parent) {}

void w_tavro_basesheet::create()
{
    ancestorCreate();
    onCreate();
}

void w_tavro_basesheet::open()
{
    ancestorOpen();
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

// The layout as it stands when the sheet opens is the one the resize service keeps; a
// descendant may name another size.
void w_tavro_basesheet::ancestorOpen()
{
    inv_resize.of_setorigsize(width(), height());
}

// A destroyed sheet takes no more toolbar events, and the resizes of its teardown no
// longer move its controls.
void w_tavro_basesheet::ancestorDestroy()
{
    of_setbase(false);
    of_setresize(false);
}

void w_tavro_basesheet::of_setbase(bool on)
{
    if (m_base == on)
        return;
    m_base = on;
    emit baseChanged(on);
}

void w_tavro_basesheet::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (m_resize)
        inv_resize.of_resize(event->size().width(), event->size().height());
}
