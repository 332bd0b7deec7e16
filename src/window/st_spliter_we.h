#pragma once

#include <QFrame>
#include <QPointer>
#include <vector>

// A vertical bar the user drags sideways to share the width between the controls on its
// left (side 1, they get wider or narrower) and on its right (side 2, they move and get
// narrower or wider). No control is made narrower than MinWidth.
class st_spliter_we : public QFrame
{
    Q_OBJECT
  public:
    static constexpr int MinWidth = 16;

    explicit st_spliter_we(QWidget* parent = nullptr);

    // 1, or -1 for a null control or a side other than 1 or 2.
    int of_register(QWidget* control, int side);
    // Moves the bar by dx pixels, less where a control would get too narrow; returns the
    // distance moved.
    int dragBy(int dx);

  protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

  private:
    struct Entry {
        QPointer<QWidget> control;
        int side;
    };
    int limited(int dx) const;

    std::vector<Entry> m_entries;
    int m_lastX = 0;
};
