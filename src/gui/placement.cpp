/*
 * Works out where a window goes and how large it may be, then applies it. The arithmetic of
 * centring is kept in a function of plain rectangles; the others measure the screen and the
 * window's frame and feed it. Without a screen, sizes are unbounded and windows stay where they
 * are.
 */
#include "gui/placement.hpp"

#include <algorithm>

#include <QGuiApplication>
#include <QScreen>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QWidget>

namespace qv::gui {

namespace {

// The frame a window manager adds around a window not shown yet: a title bar.
constexpr int TITLE_BAR_ESTIMATE = 32;

const QScreen* screen_of(const QWidget* window) {
    if (window && window->screen()) return window->screen();
    return QGuiApplication::primaryScreen();
}

QSize frame_extra(const QWidget* window) {
    if (window->isVisible()) {
        // A visible window may still report a frame no larger than itself; the estimate below then
        // serves.
        const QSize extra = window->frameGeometry().size() - window->size();
        if (extra.width() > 0 || extra.height() > 0) return extra;
    }
    return {0, TITLE_BAR_ESTIMATE};
}

}  // namespace

QPoint centred_position(QSize size, QRect over, QRect screen) {
    QPoint at(over.x() + (over.width() - size.width()) / 2, over.y() + (over.height() - size.height()) / 2);
    // Moved in from the right first, then from the left, so a frame too wide for the screen keeps
    // its left edge visible. QRect::right() is the last pixel inside, hence the +1: on a screen
    // 1920 wide from 0, a frame of 800 starts at 1120 at most.
    at.setX(std::max(screen.left(), std::min(at.x(), screen.right() + 1 - size.width())));
    at.setY(std::max(screen.top(), std::min(at.y(), screen.bottom() + 1 - size.height())));
    return at;
}

QSize room_for_window(const QWidget* window) {
    const QScreen* screen = screen_of(window);
    if (!screen) return {QWIDGETSIZE_MAX, QWIDGETSIZE_MAX};
    return screen->availableGeometry().size() - frame_extra(window);
}

void place_centred(QWidget* window, const QWidget* over) {
    const QWidget* opener = over ? over->window() : nullptr;
    if (opener && !opener->isVisible()) opener = nullptr;
    const QScreen* screen = screen_of(opener ? opener : window);
    if (!screen) return;
    const QRect available = screen->availableGeometry();
    // move() places the frame's corner, so the frame counts in the size.
    const QSize size = window->size() + frame_extra(window);
    window->move(centred_position(size, opener ? opener->frameGeometry() : available, available));
}

QScrollArea* scrolling_content(QWidget* window, QWidget* content) {
    auto* outer = new QVBoxLayout(window);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea;
    scroll->setObjectName("window_scroll");
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setWidget(content);
    outer->addWidget(scroll);
    return scroll;
}

void fit_minimum_size(QWidget* window, QSize wanted) {
    window->setMinimumSize(wanted.boundedTo(room_for_window(window)));
}

void fit_to_screen(QWidget* window, QSize preferred) {
    // Bounded last, so the screen's room wins over the preferred size.
    window->resize(preferred.expandedTo(window->minimumSize()).boundedTo(room_for_window(window)));
}

}  // namespace qv::gui
