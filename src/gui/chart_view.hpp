// A chart of the results viewer: a ChartSpec drawn with Qt Charts, with zoom
// (wheel, rubber band, + and -), pan (middle button, arrow keys), a reset
// (Home or a right click) and the exact value of the nearest print shown on hover.
#pragma once

#include <vector>

#include <QChartView>
#include <QString>

#include "reports/chart_data.hpp"

namespace qv::gui {

// A vertical mark on a chart (a train on a route profile).
struct ChartMark {
    double x;
    QString name;
};

class ResultChartView : public QChartView {
    Q_OBJECT

public:
    explicit ResultChartView(QWidget* parent = nullptr);

    // Draws `spec`: one line per curve with its own colour and dash, markers
    // where the print is sparse, axes titled with their units, the value axis
    // fitted to the data, and the vertical marks. A chart of the same lines as
    // the last only has its points replaced (a slider step).
    void show_spec(const ChartSpec& spec, const std::vector<ChartMark>& marks = {});
    // Empties the chart and shows `text` as its title.
    void show_text(const QString& text);
    const ChartSpec& spec() const { return spec_; }
    // The text of the last hover: "101 Portal: 12.5 kcfm at 600.0 s".
    QString hover_text() const { return hover_text_; }
    // The line count drawn (marks not counted).
    int line_count() const;

    // Where the pointer is over a line: the nearest print of that line.
    void hover_at(int curve, const QPointF& point);

signals:
    void hovered(const QString& text);

protected:
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    ChartSpec spec_;
    size_t marks_ = 0;
    QString hover_text_;
    QPoint pan_from_;
    bool panning_ = false;

    void clear(const QString& title);
    void rebuild(const std::vector<ChartMark>& marks);
    void fit_axes(const std::vector<ChartMark>& marks);
};

}  // namespace qv::gui
