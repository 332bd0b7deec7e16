#include "ResizeService.h"

#include <algorithm>
#include <optional>

namespace
{
std::optional<ResizeService::Mode> parseMode(const QString& mode)
{
    if (mode == QLatin1String("ScaleToBottom"))
        return ResizeService::Mode::ScaleToBottom;
    if (mode == QLatin1String("ScaleToRight"))
        return ResizeService::Mode::ScaleToRight;
    if (mode == QLatin1String("ScaleToRight&Bottom"))
        return ResizeService::Mode::ScaleToRightAndBottom;
    return std::nullopt;
}
} // namespace

void ResizeService::of_setorigsize(int w, int h)
{
    m_orig = QSize(w, h);
    m_previous = m_orig;
}

int ResizeService::of_register(QWidget* control, const QString& mode)
{
    const std::optional<Mode> m = parseMode(mode);
    if (!control || !m)
        return -1;
    for (Entry& e : m_entries) {
        if (e.control == control) {
            e.mode = *m;
            return 1;
        }
    }
    m_entries.push_back({control, *m});
    return 1;
}

QSize ResizeService::effective(int w, int h) const
{
    return QSize(std::max(w, m_orig.width()), std::max(h, m_orig.height()));
}

void ResizeService::of_resize(int w, int h)
{
    const QSize now = effective(w, h);
    if (!m_previous.isValid()) {
        m_previous = now;
        return;
    }
    const int dw = now.width() - m_previous.width();
    const int dh = now.height() - m_previous.height();
    m_previous = now;
    if (dw == 0 && dh == 0)
        return;
    for (const Entry& e : m_entries) {
        if (!e.control)
            continue;
        QRect g = e.control->geometry();
        if (e.mode != Mode::ScaleToBottom)
            g.setWidth(g.width() + dw);
        if (e.mode != Mode::ScaleToRight)
            g.setHeight(g.height() + dh);
        e.control->setGeometry(g);
    }
}
