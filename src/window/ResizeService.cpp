/*
 * Fits registered controls to the work area by adding the change in size since the start to the
 * rectangle each had when registered. No result is fed back into the next one, so repeated
 * resizing cannot drift. The owner sets the starting size and registers the controls first; a
 * later resize then either calls the owner's callback or moves the controls directly.
 */
#include "ResizeService.h"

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
    m_current = m_orig;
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
    // The geometry held at this moment counts as the layout for the starting size; registering
    // again leaves it as it was.
    m_entries.push_back({control, *m, control->geometry()});
    return 1;
}

QSize ResizeService::growth() const
{
    if (!m_orig.isValid() || !m_current.isValid())
        return QSize(0, 0);
    return m_current - m_orig;
}

QRect ResizeService::scaled(const QWidget* control, const QRect& rect) const
{
    const QSize g = growth();
    for (const Entry& e : m_entries) {
        if (e.control != control)
            continue;
        QRect r = rect;
        // With a growth of 200 x 100, a 300 x 50 control becomes 500 x 50 under ScaleToRight and
        // 300 x 150 under ScaleToBottom.
        if (e.mode != Mode::ScaleToBottom)
            r.setWidth(r.width() + g.width());
        if (e.mode != Mode::ScaleToRight)
            r.setHeight(r.height() + g.height());
        return r;
    }
    return rect;
}

void ResizeService::of_resize(int w, int h)
{
    const QSize now(w, h);
    if (now == m_current)
        return;
    // Stored before the callback runs, as scaled() works from it.
    m_current = now;
    if (relayout) {
        relayout();
        return;
    }
    for (const Entry& e : m_entries)
        if (e.control)
            e.control->setGeometry(scaled(e.control, e.registered));
}
