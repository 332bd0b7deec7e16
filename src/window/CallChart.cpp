/*
 * Turns statement points into evenly spaced bars and draws them with a line for the amounts.
 * setSeries decides between hours, days and the bare points, fills m_bars and asks for a repaint;
 * paint then reads only m_bars and m_byHour, so the widget and any other painter get the same
 * picture. Calls and amounts have separate scales, each rounded up by niceTop.
 */
#include "CallChart.h"

#include <QHash>
#include <QPainter>
#include <QPainterPath>
#include <cmath>

namespace
{
// A long period is not drawn day by day: bars would shrink below a pixel.
constexpr qint64 MostDaysDrawn = 92;

const QColor CallsColor(0x4a, 0x7e, 0xbb);
const QColor AmountColor(0xd9, 0x6b, 0x1a);

// A round top for an axis: 1, 2 or 5 times a power of ten, at least `value`.
double niceTop(double value)
{
    // The result is never 0, so paint can divide by it even when there are no calls or amounts.
    if (value <= 0)
        return 1;
    // For 37 the power is 10, and of 10, 20 and 50 the first to reach the value is 50. For 0.3 the
    // power is 0.1 and the top 0.5.
    const double power = std::pow(10.0, std::floor(std::log10(value)));
    for (double step : {1.0, 2.0, 5.0, 10.0})
        if (step * power >= value)
            return step * power;
    return 10 * power;
}

QString axisNumber(double v)
{
    return v == std::floor(v) ? QString::number(qint64(v)) : QString::number(v, 'f', 1);
}
} // namespace

CallChart::CallChart(QWidget* parent) : QWidget(parent)
{
    setMinimumHeight(120);
}

void CallChart::setSeries(const QList<StatementPoint>& points, const StatementQuery& query)
{
    m_byHour = CallStatement::byHour(query);
    // Holds pointers into points, so it must not outlive this call. Of two points with the same
    // key the later one wins.
    QHash<QString, const StatementPoint*> byKey;
    for (const StatementPoint& p : points)
        byKey.insert(p.key, &p);
    // A key without a point gives a bar of zero calls and amount. The amount becomes a double with
    // two decimals, for drawing only.
    const auto bar = [&](const QString& key, const QString& label) {
        const StatementPoint* p = byKey.value(key);
        return Bar{label, p ? p->calls : 0, p ? p->amount.toString(2).toDouble() : 0.0};
    };
    m_bars.clear();
    // Both end days count: from the 1st to the 3rd is daysTo 2 plus 1, so 3 days.
    const qint64 days = query.from.date().daysTo(query.to.date()) + 1;
    if (m_byHour) {
        // The lookup key has two digits, such as 07, while the label under the bar is 7.
        for (int h = 0; h < 24; ++h)
            m_bars << bar(QStringLiteral("%1").arg(h, 2, 10, QLatin1Char('0')), QString::number(h));
    } else if (days > 0 && days <= MostDaysDrawn) {
        for (QDate d = query.from.date(); d <= query.to.date(); d = d.addDays(1))
            m_bars << bar(dateToString(d), d.toString(QStringLiteral("MM-dd")));
    } else {
        // Too long or reversed a period shows only the points given, without filling gaps.
        // Dropping five characters leaves MM-dd from a key written as yyyy-MM-dd.
        for (const StatementPoint& p : points)
            m_bars << bar(p.key, p.key.mid(5));
    }
    update();
}

void CallChart::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), palette().base());
    paint(painter, rect());
}

void CallChart::paint(QPainter& painter, const QRect& area) const
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const QFontMetrics fm(painter.font());
    const int line = fm.height();
    // The margins leave room for the calls' top number on the left, the amounts' on the right, the
    // title above and the labels below.
    const QRect plot = area.adjusted(fm.horizontalAdvance(QStringLiteral("0000")) + 8, line + 8,
                                     -(fm.horizontalAdvance(QStringLiteral("000.0")) + 8), -(line + 6));
    painter.setPen(palette().color(QPalette::Text));
    painter.drawText(QRect(area.left(), area.top(), area.width(), line + 4), Qt::AlignCenter,
                     m_byHour ? QStringLiteral("每小时通话次数（柱）与金额（线）")
                              : QStringLiteral("每日通话次数（柱）与金额（线）"));
    // Past this check there is at least one bar, which the division by m_bars.size() and the call
    // to first() rely on.
    if (m_bars.isEmpty() || plot.width() < 20 || plot.height() < 20) {
        painter.drawText(plot, Qt::AlignCenter, QStringLiteral("所选期间没有通话"));
        painter.restore();
        return;
    }
    long long mostCalls = 0;
    double mostAmount = 0;
    for (const Bar& b : m_bars) {
        mostCalls = std::max(mostCalls, b.calls);
        mostAmount = std::max(mostAmount, b.amount);
    }
    const double callsTop = niceTop(double(mostCalls));
    const double amountTop = niceTop(mostAmount);

    painter.setPen(QColor(0xd0, 0xd0, 0xd0));
    for (int i = 0; i <= 4; ++i) {
        const int y = plot.bottom() - plot.height() * i / 4;
        painter.drawLine(plot.left(), y, plot.right(), y);
    }
    painter.setPen(CallsColor);
    painter.drawText(QRect(area.left(), plot.top() - line / 2, plot.left() - area.left() - 4, line),
                     Qt::AlignRight | Qt::AlignVCenter, axisNumber(callsTop));
    painter.setPen(AmountColor);
    painter.drawText(QRect(plot.right() + 4, plot.top() - line / 2, area.right() - plot.right() - 4, line),
                     Qt::AlignLeft | Qt::AlignVCenter, axisNumber(amountTop));

    // With 480 pixels and 24 bars a slot is 20 wide and its bar 12. A first label 18 wide needs 24
    // with its gap, so 24 / 20 rounds up to 2 and every second bar is labelled.
    const double slot = double(plot.width()) / m_bars.size();
    const double barWidth = std::max(1.0, slot * 0.6);
    // Labels no closer than their own width.
    const int labelEvery =
        std::max(1, int(std::ceil((fm.horizontalAdvance(m_bars.first().label) + 6) / std::max(1.0, slot))));
    QPainterPath amountLine;
    for (int i = 0; i < m_bars.size(); ++i) {
        const Bar& b = m_bars[i];
        const double x = plot.left() + slot * i + slot / 2;
        // 37 calls under a top of 50 fill 74 percent of the plot's height.
        const double h = plot.height() * double(b.calls) / callsTop;
        painter.fillRect(QRectF(x - barWidth / 2, plot.bottom() - h, barWidth, h), CallsColor);
        const QPointF point(x, plot.bottom() - plot.height() * b.amount / amountTop);
        if (i == 0)
            amountLine.moveTo(point);
        else
            amountLine.lineTo(point);
        if (i % labelEvery == 0) {
            painter.setPen(palette().color(QPalette::Text));
            painter.drawText(QRectF(x - slot * labelEvery / 2, plot.bottom() + 3, slot * labelEvery, line),
                             Qt::AlignHCenter | Qt::AlignTop, b.label);
        }
    }
    // The line is drawn after the loop so that no bar covers it, and without a brush because
    // drawPath would otherwise fill the shape it encloses.
    painter.setPen(QPen(AmountColor, 2));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(amountLine);
    painter.setBrush(AmountColor);
    // The path holds one element per bar, so each gets a dot. With a single bar the path has no
    // segment, and the dot alone shows the amount.
    for (int i = 0; i < amountLine.elementCount(); ++i)
        painter.drawEllipse(QPointF(amountLine.elementAt(i).x, amountLine.elementAt(i).y), 2.5, 2.5);
    painter.setPen(palette().color(QPalette::Text));
    painter.drawLine(plot.bottomLeft(), plot.bottomRight());
    painter.restore();
}
