/*
 * Keeps the full text apart from the text QLabel shows, and cuts the shown one again whenever the
 * text or the width changes. Size hints are measured from the full text, so a shortened label
 * still asks for the room to show everything.
 */
#include "gui/elided_label.hpp"

#include <QFontMetrics>
#include <QResizeEvent>

namespace qv::gui {

namespace {

// The room a label's frame, margin and indent take from its text.
int chrome_width(const QLabel& label) {
    const QMargins m = label.contentsMargins();
    return m.left() + m.right() + 2 * label.margin() + 2 * label.frameWidth() + 2;
}

}  // namespace

ElidedLabel::ElidedLabel(int minimum_characters, QWidget* parent)
    : QLabel(parent), minimum_characters_(minimum_characters) {}

void ElidedLabel::set_full_text(const QString& text) {
    if (text == full_) return;
    full_ = text;
    updateGeometry();
    show_elided();
}

QSize ElidedLabel::sizeHint() const {
    const QFontMetrics metrics(font());
    return {metrics.horizontalAdvance(full_) + chrome_width(*this), QLabel::sizeHint().height()};
}

QSize ElidedLabel::minimumSizeHint() const {
    const QFontMetrics metrics(font());
    // Short text lowers the minimum: at 7 pixels a character and 10 characters the limit is 70,
    // but text 40 wide needs just 40.
    const int width = std::min(metrics.averageCharWidth() * minimum_characters_, metrics.horizontalAdvance(full_));
    return {width + chrome_width(*this), QLabel::minimumSizeHint().height()};
}

void ElidedLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    show_elided();
}

void ElidedLabel::show_elided() {
    const int room = width() - chrome_width(*this);
    const QString shown = QFontMetrics(font()).elidedText(full_, Qt::ElideMiddle, std::max(room, 0));
    // Skipping equal text avoids a needless new layout from setText().
    if (shown != text()) QLabel::setText(shown);
}

}  // namespace qv::gui
