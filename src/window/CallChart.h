#pragma once

#include "database/CallStatement.h"

#include <QWidget>

// Calls (bars) and their amount (line) per day, or per hour of a one-day period.
class CallChart : public QWidget
{
    Q_OBJECT
  public:
    struct Bar {
        QString label;
        long long calls = 0;
        double amount = 0;
    };

    explicit CallChart(QWidget* parent = nullptr);

    // Days or hours without calls get an empty bar, so that the axis runs evenly.
    void setSeries(const QList<StatementPoint>& points, const StatementQuery& query);
    const QList<Bar>& bars() const { return m_bars; }
    // Draws into any painter: the widget, and the printout's picture.
    void paint(QPainter& painter, const QRect& area) const;
    QSize sizeHint() const override { return {640, 170}; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QList<Bar> m_bars;
    bool m_byHour = false;
};
