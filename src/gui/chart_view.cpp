/*
 * Draws a chart spec as Qt line series, with vertical marks, zooming, panning and a tooltip on the
 * curves. show_spec() compares the new spec with the one kept in spec_: the same lines get only
 * new points, anything else goes through rebuild(), and both paths end in fit_axes(). The series
 * in the chart are the curves in spec_ order followed by the marks, an order on which the index
 * arithmetic relies.
 */
#include "gui/chart_view.hpp"

#include <algorithm>
#include <cmath>

#include <QChart>
#include <QLegendMarker>
#include <QLineSeries>
#include <QMouseEvent>
#include <QPen>
#include <QToolTip>
#include <QValueAxis>
#include <QWheelEvent>

#include "core/numfmt.hpp"

namespace qv::gui {

namespace {

// Ten colours that stay apart on screen and in print.
const QColor kColours[] = {QColor(0x1f, 0x77, 0xb4), QColor(0xd6, 0x27, 0x28), QColor(0x2c, 0xa0, 0x2c),
                           QColor(0xff, 0x7f, 0x0e), QColor(0x94, 0x67, 0xbd), QColor(0x8c, 0x56, 0x4b),
                           QColor(0xe3, 0x77, 0xc2), QColor(0x17, 0xbe, 0xcf), QColor(0xbc, 0xbd, 0x22),
                           QColor(0x40, 0x40, 0x40)};
// Dashes, cycled at a different pace from the colours so that no two of ten lines look alike.
const Qt::PenStyle kDashes[] = {Qt::SolidLine, Qt::DashLine, Qt::DotLine, Qt::DashDotLine, Qt::DashDotDotLine};

QString text(const std::string& s) { return QString::fromStdString(s); }

// The pen of line `i`.
QPen line_pen(size_t i) {
    QPen pen(kColours[i % std::size(kColours)]);
    pen.setWidthF(2.0);
    pen.setStyle(kDashes[(i / 2) % std::size(kDashes)]);
    return pen;
}

// The points of a curve, the gaps (NaN) left out.
QList<QPointF> points_of(const ChartSpec& spec, const Curve& c) {
    // Stops at the shorter of x and y. Infinite values are dropped as well, and Qt joins the
    // points on either side of a gap with a straight line.
    QList<QPointF> points;
    points.reserve(qsizetype(c.y.size()));
    for (size_t i = 0; i < c.y.size() && i < spec.x.size(); ++i)
        if (std::isfinite(c.y[i])) points.append(QPointF(spec.x[i], c.y[i]));
    return points;
}

// A long value-axis title on two lines, broken at the space nearest its
// middle, so that a low chart shows it whole ("Air velocity in the
// direction of travel (fpm)").
QString wrapped_title(const QString& title) {
    // The title quoted above has 45 characters, so its middle is 22 and the nearest space is at
    // 19: the break falls after "the". On a tie the earlier space wins. The line-break tag makes
    // the result rich text, hence the escaping of both halves.
    constexpr qsizetype kLong = 32;
    if (title.size() <= kLong) return title;
    const qsizetype middle = title.size() / 2;
    qsizetype best = -1;
    for (qsizetype i = 0; i < title.size(); ++i)
        if (title[i] == ' ' && (best < 0 || std::abs(i - middle) < std::abs(best - middle))) best = i;
    if (best < 0) return title;
    return title.left(best).toHtmlEscaped() + "<br>" + title.mid(best + 1).toHtmlEscaped();
}

// An axis range on round steps over [lo, hi]; from zero when the data are near it and `spans` is false.
AxisRange range_of(double lo, double hi, bool spans) {
    // Falls back in steps: the range asked for, then one stretched to include zero, then one unit
    // either side. Without data lo is +inf and hi is -inf, which the second step turns into 0 and
    // 0 and the last into 0 to 1.
    if (auto r = data_axis_range(lo, hi, spans)) return *r;
    if (auto r = data_axis_range(std::min(lo, 0.0), std::max(hi, 0.0), true)) return *r;
    return {std::isfinite(lo) ? lo - 1 : 0, std::isfinite(hi) ? hi + 1 : 1, 0};
}

void set_range(QValueAxis* axis, const AxisRange& r) {
    axis->setRange(r.min, r.max);
    // A step of 0, as in the last fallback of range_of(), leaves the tick settings as they were.
    if (r.major > 0) {
        axis->setTickType(QValueAxis::TicksDynamic);
        axis->setTickAnchor(r.min);
        axis->setTickInterval(r.major);
    }
}

}  // namespace

// Strong focus lets the view receive the keys handled in keyPressEvent(), by click as well as by
// Tab. The rubber band is the left-button zoom; the mouse handlers keep the middle and right
// buttons from it.
ResultChartView::ResultChartView(QWidget* parent) : QChartView(new QChart(), parent) {
    setRenderHint(QPainter::Antialiasing);
    setRubberBand(QChartView::RectangleRubberBand);
    setFocusPolicy(Qt::StrongFocus);
    chart()->legend()->setAlignment(Qt::AlignBottom);
    chart()->setMargins(QMargins(4, 4, 4, 4));
    setMinimumSize(360, 240);
}

int ResultChartView::line_count() const { return int(chart()->series().size()) - int(marks_); }

// Emptying spec_ makes hover_at() return at once, and the removed series leave show_spec() nothing
// to reuse.
void ResultChartView::show_text(const QString& message) {
    spec_ = ChartSpec{};
    clear(message);
}

// removeAllSeries() deletes the series, so no pointer to one may be kept across this call. The
// axes are hidden, not removed, for rebuild() to use again.
void ResultChartView::clear(const QString& title) {
    marks_ = 0;
    chart()->removeAllSeries();
    for (QAbstractAxis* axis : chart()->axes()) axis->setVisible(false);
    chart()->setTitle(title);
}

void ResultChartView::show_spec(const ChartSpec& spec, const std::vector<ChartMark>& marks) {
    // Titles are compared up to " at ", so "Flow at 10" and "Flow at 20" count as the same chart;
    // without " at " the whole title counts. Curve names must match one by one, whereas for the
    // marks their number is enough, since their names and places are renewed below.
    bool same = spec.curves.size() == spec_.curves.size() && marks.size() == marks_ && !chart()->series().empty() &&
                spec.title.substr(0, spec.title.find(" at ")) == spec_.title.substr(0, spec_.title.find(" at "));
    for (size_t i = 0; same && i < spec.curves.size(); ++i) same = spec.curves[i].name == spec_.curves[i].name;
    // Must follow the comparison, which needs the previous spec.
    spec_ = spec;
    if (!same) {
        rebuild(marks);
        return;
    }
    // The same lines: only their points change (a slider step), which Qt redraws cheaply.
    const QList<QAbstractSeries*> series = chart()->series();
    for (size_t i = 0; i < spec_.curves.size(); ++i)
        static_cast<QLineSeries*>(series[qsizetype(i)])->replace(points_of(spec_, spec_.curves[i]));
    for (size_t k = 0; k < marks.size(); ++k) {
        auto* mark = static_cast<QLineSeries*>(series[qsizetype(spec_.curves.size() + k)]);
        mark->setName(marks[k].name);
    }
    chart()->setTitle(text(spec_.title));
    fit_axes(marks);
}

void ResultChartView::rebuild(const std::vector<ChartMark>& marks) {
    clear(text(spec_.title));
    // The two axes live as long as the chart: only their titles and ranges change.
    if (chart()->axes().isEmpty()) {
        auto* x = new QValueAxis;
        auto* y = new QValueAxis;
        for (QValueAxis* axis : {x, y}) {
            axis->setLabelFormat("%g");
            QFont title_font = axis->titleFont();
            // The floor of 7 points also covers a font sized in pixels, whose pointSizeF() is -1.
            title_font.setPointSizeF(std::max(7.0, title_font.pointSizeF() - 1));
            axis->setTitleFont(title_font);
        }
        chart()->addAxis(x, Qt::AlignBottom);
        chart()->addAxis(y, Qt::AlignLeft);
    }
    QAbstractAxis* x_axis = chart()->axes(Qt::Horizontal).first();
    QAbstractAxis* y_axis = chart()->axes(Qt::Vertical).first();
    x_axis->setTitleText(text(spec_.x_title));
    y_axis->setTitleText(wrapped_title(text(spec_.y_title)));
    x_axis->setVisible(true);
    y_axis->setVisible(true);
    for (size_t i = 0; i < spec_.curves.size(); ++i) {
        const Curve& c = spec_.curves[i];
        auto* series = new QLineSeries;
        series->setName(text(c.name));
        series->setPen(line_pen(i));
        series->setPointsVisible(!c.markers.empty());
        series->replace(points_of(spec_, c));
        // A series has to be in the chart before it can be attached to an axis.
        chart()->addSeries(series);
        series->attachAxis(x_axis);
        series->attachAxis(y_axis);
        // The index is captured, not the data, and looked up in spec_ at hover time, so the text
        // follows points replaced later.
        connect(series, &QLineSeries::hovered, this, [this, i](const QPointF& p, bool state) {
            if (state) hover_at(int(i), p);
        });
    }
    for (const ChartMark& m : marks) {
        // A mark gets no points here, since its height depends on the value axis that fit_axes()
        // sets.
        auto* series = new QLineSeries;
        series->setName(m.name);
        QPen pen(QColor(0x70, 0x70, 0x70));
        pen.setStyle(Qt::DashLine);
        pen.setWidthF(1.5);
        series->setPen(pen);
        chart()->addSeries(series);
        series->attachAxis(x_axis);
        series->attachAxis(y_axis);
    }
    marks_ = marks.size();
    fit_axes(marks);
}

void ResultChartView::fit_axes(const std::vector<ChartMark>& marks) {
    const QList<QAbstractAxis*> x_axes = chart()->axes(Qt::Horizontal);
    const QList<QAbstractAxis*> y_axes = chart()->axes(Qt::Vertical);
    if (x_axes.isEmpty() || y_axes.isEmpty()) return;
    const std::optional<ValueSpan> span = value_span(spec_);
    // Inverted infinities let min and max below take the y_holds limits alone when the curves have
    // no value.
    double lo = span ? span->lo : INFINITY, hi = span ? span->hi : -INFINITY;
    if (spec_.y_holds) {
        lo = std::min(lo, spec_.y_holds->lo);
        hi = std::max(hi, spec_.y_holds->hi);
    }
    const AxisRange y = range_of(lo, hi, spec_.y_spans_data);
    set_range(static_cast<QValueAxis*>(y_axes.first()), y);
    if (!spec_.x.empty()) {
        // x is taken as ascending, so its ends are the limits. A single print at 5 gives 5 to 6,
        // as a range needs some width.
        const double x0 = spec_.x.front(), x1 = spec_.x.back();
        if (auto x = data_axis_range(x0, x1 > x0 ? x1 : x0 + 1, true)) set_range(static_cast<QValueAxis*>(x_axes.first()), *x);
    }
    // The marks run from the bottom of the value axis to its top.
    const QList<QAbstractSeries*> series = chart()->series();
    for (size_t k = 0; k < marks.size(); ++k) {
        auto* mark = static_cast<QLineSeries*>(series[qsizetype(spec_.curves.size() + k)]);
        mark->replace({QPointF(marks[k].x, y.min), QPointF(marks[k].x, y.max)});
    }
}

// Finds the print by x distance alone: between prints at 10 and 20, a pointer at 14 reports 10,
// and on a tie the earlier one. If best is still the size of x after the loop, the curve has no
// value to report.
void ResultChartView::hover_at(int curve, const QPointF& point) {
    if (curve < 0 || size_t(curve) >= spec_.curves.size() || spec_.x.empty()) return;
    const Curve& c = spec_.curves[size_t(curve)];
    // The nearest print with a value.
    size_t best = spec_.x.size();
    double gap = INFINITY;
    for (size_t i = 0; i < spec_.x.size() && i < c.y.size(); ++i) {
        if (!std::isfinite(c.y[i])) continue;
        const double d = std::fabs(spec_.x[i] - point.x());
        if (d < gap) {
            gap = d;
            best = i;
        }
    }
    if (best == spec_.x.size()) return;
    // The unit of the value axis, from its title "Airflow (kcfm)".
    QString unit;
    const QString y_title = text(spec_.y_title);
    if (y_title.endsWith(')') && y_title.contains('(')) unit = " " + y_title.mid(y_title.lastIndexOf('(') + 1).chopped(1);
    const QString x_title = text(spec_.x_title);
    QString x_unit;
    if (x_title.endsWith(')') && x_title.contains('(')) x_unit = " " + x_title.mid(x_title.lastIndexOf('(') + 1).chopped(1);
    hover_text_ = text(c.name) + ": " + text(format_shortest(c.y[best])) + unit + " at " +
                  text(format_shortest(spec_.x[best])) + x_unit;
    QToolTip::showText(QCursor::pos(), hover_text_, this);
    emit hovered(hover_text_);
}

void ResultChartView::wheelEvent(QWheelEvent* event) {
    // One wheel notch is 120 units: up zooms by 1.25, down by 0.8, and finer steps by a matching
    // fraction. Purely horizontal scrolling gives 0 and leaves the zoom alone.
    const double steps = event->angleDelta().y() / 120.0;
    if (steps != 0) chart()->zoom(std::pow(1.25, steps));
    event->accept();
}

void ResultChartView::keyPressEvent(QKeyEvent* event) {
    // Keys not listed go to the base class and return before accept(), so that it decides whether
    // the event travels on.
    switch (event->key()) {
        case Qt::Key_Plus: case Qt::Key_Equal: chart()->zoomIn(); break;
        case Qt::Key_Minus: chart()->zoomOut(); break;
        case Qt::Key_Home: case Qt::Key_0: chart()->zoomReset(); break;
        case Qt::Key_Left: chart()->scroll(-20, 0); break;
        case Qt::Key_Right: chart()->scroll(20, 0); break;
        case Qt::Key_Up: chart()->scroll(0, 20); break;
        case Qt::Key_Down: chart()->scroll(0, -20); break;
        default: QChartView::keyPressEvent(event); return;
    }
    event->accept();
}

void ResultChartView::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::MiddleButton) {
        panning_ = true;
        pan_from_ = event->position().toPoint();
        event->accept();
        return;
    }
    if (event->button() == Qt::RightButton) {
        chart()->zoomReset();
        event->accept();
        return;
    }
    QChartView::mousePressEvent(event);
}

void ResultChartView::mouseMoveEvent(QMouseEvent* event) {
    if (panning_) {
        const QPoint now = event->position().toPoint();
        const QPoint d = now - pan_from_;
        // QChart scrolls up for positive dy while widget y grows downwards, so only x is negated:
        // dragging 10 to the right calls scroll(-10, 0) and the plot follows the pointer.
        chart()->scroll(-d.x(), d.y());
        pan_from_ = now;
        event->accept();
        return;
    }
    QChartView::mouseMoveEvent(event);
}

void ResultChartView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::MiddleButton) {
        panning_ = false;
        event->accept();
        return;
    }
    if (event->button() == Qt::RightButton) {
        event->accept();  // the reset happened on the press; the rubber band must not zoom out as well
        return;
    }
    QChartView::mouseReleaseEvent(event);
}

}  // namespace qv::gui
