#pragma once

#include <QPointer>
#include <QRect>
#include <QSize>
#include <QString>
#include <QWidget>
#include <functional>
#include <vector>

// The sheet's resize service: registered controls follow the work area's change in size
// since the starting size, each by its mode. Every size maps to one layout, so a window
// made smaller and enlarged again gets back exactly its former layout.
class ResizeService
{
  public:
    enum class Mode { ScaleToBottom, ScaleToRight, ScaleToRightAndBottom };

    // The work area's size the controls were laid out for.
    void of_setorigsize(int w, int h);
    // 1, or -1 for a null control or an unknown mode ("ScaleToBottom", "ScaleToRight",
    // "ScaleToRight&Bottom"). Registering a control again replaces its mode.
    int of_register(QWidget* control, const QString& mode);
    // The work area now has this size: the owner lays the controls out again through
    // `relayout`; without one, each registered control takes its scaled place itself.
    void of_resize(int w, int h);

    // Where a control laid out at `rect` for the starting size goes at the current size;
    // a control not registered stays.
    QRect scaled(const QWidget* control, const QRect& rect) const;
    // The current size less the starting size.
    QSize growth() const;
    std::function<void()> relayout;

  private:
    struct Entry {
        QPointer<QWidget> control;
        Mode mode;
        QRect registered;
    };

    QSize m_orig;
    QSize m_current;
    std::vector<Entry> m_entries;
};
