#pragma once

#include <QFrame>
#include <QPointer>
#include <functional>
#include <vector>

// A vertical bar the user drags sideways to share the width between the controls on its
// left (side 1, they get wider or narrower) and on its right (side 2, they move and get
// narrower or wider); controls of side 3 move with the bar and keep their width. The bar
// keeps within a range its owner sets, so that neither pane loses its controls. What the
// user asked for is kept: a window made too small for it moves the bar back, and the bar
// returns when the window is enlarged again.
class st_spliter_we : public QFrame
{
    Q_OBJECT
  public:
    static constexpr int MinWidth = 16;
    static constexpr int MovesWithBar = 3;

    explicit st_spliter_we(QWidget* parent = nullptr);

    // 1, or -1 for a null control or a side other than 1, 2 or MovesWithBar.
    int of_register(QWidget* control, int side);
    // Moves the bar by dx pixels, less where it would leave its range; returns the
    // distance moved.
    int dragBy(int dx);

    // How far the bar stands from where it was laid out, within its range.
    int offset() const;
    // The place asked for, kept until the next drag.
    void setOffset(int wanted);
    void setRange(int minOffset, int maxOffset);
    // Where a control at `rect` goes with the bar at offset(); a control not registered
    // stays.
    QRect shifted(const QWidget* control, const QRect& rect) const;
    // Lays the controls out again after the bar moved; without it the bar moves them
    // itself.
    std::function<void()> relayout;

  protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

  private:
    struct Entry {
        QPointer<QWidget> control;
        int side;
    };
    void moveControls(int dx);

    std::vector<Entry> m_entries;
    int m_wanted = 0;
    int m_min = -1'000'000;
    int m_max = 1'000'000;
    int m_lastX = 0;
};
