#pragma once

#include <QLabel>

// A status bar text that never widens the window: a text longer than the label is cut
// with an ellipsis and shown whole in the tooltip. Clickable when it leads somewhere.
class StatusLabel : public QLabel
{
    Q_OBJECT
  public:
    explicit StatusLabel(const QString& name, QWidget* parent = nullptr);

    void setClickable(bool clickable);
    bool isElided() const;
    // The text as drawn.
    QString shownText() const;

    QSize minimumSizeHint() const override;

  signals:
    void clicked();

  protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

  private:
    bool m_clickable = false;
};
