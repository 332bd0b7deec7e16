#include "st_spliter_we.h"

#include <QMouseEvent>
#include <algorithm>

st_spliter_we::st_spliter_we(QWidget* parent) : QFrame(parent)
{
    setFrameStyle(QFrame::Panel | QFrame::Raised);
    setCursor(Qt::SplitHCursor);
}

int st_spliter_we::of_register(QWidget* control, int side)
{
    if (!control || (side != 1 && side != 2))
        return -1;
    m_entries.push_back({control, side});
    return 1;
}

int st_spliter_we::limited(int dx) const
{
    for (const Entry& e : m_entries) {
        if (!e.control)
            continue;
        const int w = e.control->width();
        if (e.side == 1)
            dx = std::max(dx, std::min(0, MinWidth - w));
        else
            dx = std::min(dx, std::max(0, w - MinWidth));
    }
    return dx;
}

int st_spliter_we::dragBy(int dx)
{
    dx = limited(dx);
    if (dx == 0)
        return 0;
    for (const Entry& e : m_entries) {
        if (!e.control)
            continue;
        QRect g = e.control->geometry();
        if (e.side == 1)
            g.setWidth(g.width() + dx);
        else
            g.setLeft(g.left() + dx);
        e.control->setGeometry(g);
    }
    move(x() + dx, y());
    return dx;
}

void st_spliter_we::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        m_lastX = int(event->globalPosition().x());
    QFrame::mousePressEvent(event);
}

void st_spliter_we::mouseMoveEvent(QMouseEvent* event)
{
    if (!(event->buttons() & Qt::LeftButton))
        return QFrame::mouseMoveEvent(event);
    const int x = int(event->globalPosition().x());
    m_lastX += dragBy(x - m_lastX);
}
