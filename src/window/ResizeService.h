#pragma once

#include <QPointer>
#include <QSize>
#include <QString>
#include <QWidget>
#include <vector>

// The sheet's resize service: registered controls follow the work area's growth. Each
// resize moves the controls' current edges by the change since the previous resize, so it
// composes with whatever else moved them (the splitter) in between.
class ResizeService
{
  public:
    enum class Mode { ScaleToBottom, ScaleToRight, ScaleToRightAndBottom };

    // The work area's size the controls were laid out for. The controls never shrink
    // below it: a window made smaller than that clips them rather than collapsing them,
    // so that enlarging it again brings back exactly the former layout.
    void of_setorigsize(int w, int h);
    // 1, or -1 for a null control or an unknown mode ("ScaleToBottom", "ScaleToRight",
    // "ScaleToRight&Bottom"). Registering a control again replaces its mode.
    int of_register(QWidget* control, const QString& mode);
    // The work area now has this size.
    void of_resize(int w, int h);

  private:
    struct Entry {
        QPointer<QWidget> control;
        Mode mode;
    };
    QSize effective(int w, int h) const;

    QSize m_orig;
    QSize m_previous;
    std::vector<Entry> m_entries;
};
