/*
 * Keeps the offset asked for apart from the one in effect, which is clamped to the range on each
 * read. A mouse move goes through dragBy(), which stores a new wanted offset and then either calls
 * the owner's relayout, which can place controls with shifted(), or moves the registered controls
 * directly.
 */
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
    if (!control || (side != 1 && side != 2 && side != MovesWithBar))
        return -1;
    m_entries.push_back({control, side});
    return 1;
}

int st_spliter_we::offset() const
{
    // std::clamp is undefined when its low bound exceeds the high one, so an inverted range yields
    // m_min.
    return m_min <= m_max ? std::clamp(m_wanted, m_min, m_max) : m_min;
}

void st_spliter_we::setOffset(int wanted)
{
    const int before = offset();
    m_wanted = wanted;
    if (relayout)
        relayout();
    else
        moveControls(offset() - before);
}

void st_spliter_we::setRange(int minOffset, int maxOffset)
{
    m_min = minOffset;
    m_max = maxOffset;
}

QRect st_spliter_we::shifted(const QWidget* control, const QRect& rect) const
{
    const int dx = offset();
    if (control == this)
        return rect.translated(dx, 0);
    for (const Entry& e : m_entries) {
        if (e.control != control)
            continue;
        if (e.side == 1)
            return rect.adjusted(0, 0, dx, 0);
        if (e.side == 2)
            return rect.adjusted(dx, 0, 0, 0);
        return rect.translated(dx, 0);
    }
    return rect;
}

// Without an owner that lays the sheet out, the bar moves its controls by the change.
void st_spliter_we::moveControls(int dx)
{
    if (dx == 0)
        return;
    for (const Entry& e : m_entries) {
        if (!e.control)
            continue;
        QRect g = e.control->geometry();
        if (e.side == 1)
            g.setWidth(g.width() + dx);
        else if (e.side == 2)
            g.setLeft(g.left() + dx);
        else
            g.translate(dx, 0);
        e.control->setGeometry(g);
    }
    move(x() + dx, y());
}

int st_spliter_we::dragBy(int dx)
{
    const int before = offset();
    // Starts from the visible offset, not m_wanted, so a bar held back by its range responds at
    // once.
    m_wanted = std::clamp(before + dx, m_min, std::max(m_min, m_max));
    if (relayout)
        relayout();
    else
        moveControls(offset() - before);
    return offset() - before;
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
    // Advances only by the distance moved: at offset 90 with maximum 100, a 30-pixel drag adds 10,
    // and the pointer must come back 20 before the bar reverses.
    m_lastX += dragBy(x - m_lastX);
}
