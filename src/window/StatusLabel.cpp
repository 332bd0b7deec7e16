#include "StatusLabel.h"

#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>

StatusLabel::StatusLabel(const QString& name, QWidget* parent) : QLabel(parent)
{
    setObjectName(name);
    setTextFormat(Qt::PlainText);
    // Each text takes the width it needs while the bar has it; past that it is cut, so that
    // a long text never widens the window.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
}

void StatusLabel::setClickable(bool clickable)
{
    m_clickable = clickable;
    setCursor(clickable ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

QString StatusLabel::shownText() const
{
    return fontMetrics().elidedText(text(), Qt::ElideRight, contentsRect().width());
}

bool StatusLabel::isElided() const
{
    return shownText() != text();
}

QSize StatusLabel::minimumSizeHint() const
{
    // Four ellipses wide whatever the text says, so the hint does not grow with it.
    return QSize(fontMetrics().horizontalAdvance(QStringLiteral("…")) * 4,
                 QLabel::minimumSizeHint().height());
}

void StatusLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    QFont f = font();
    f.setUnderline(m_clickable);
    painter.setFont(f);
    painter.setPen(palette().color(m_clickable ? QPalette::Link : QPalette::WindowText));
    painter.drawText(contentsRect(), Qt::AlignLeft | Qt::AlignVCenter, shownText());
}

// The whole text where it was cut, followed by whatever the owner put in the tooltip.
bool StatusLabel::event(QEvent* event)
{
    if (event->type() != QEvent::ToolTip)
        return QLabel::event(event);
    // A cut text with a tooltip gives two lines, the text first; a text that fits gives the
    // tooltip alone.
    QStringList parts;
    if (isElided())
        parts << text();
    if (!toolTip().isEmpty())
        parts << toolTip();
    if (parts.isEmpty())
        QToolTip::hideText();
    else
        QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(), parts.join(u'\n'), this);
    return true;
}

void StatusLabel::mouseReleaseEvent(QMouseEvent* event)
{
    // Letting go outside the label cancels the click, as with a button.
    if (m_clickable && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        emit clicked();
    QLabel::mouseReleaseEvent(event);
}
