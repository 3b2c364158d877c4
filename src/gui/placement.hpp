// Where the windows and their boxes go and how small they may be made: centred
// over the window they belong to and inside the screen, never larger than the
// screen, with content that scrolls when the window is smaller than it.
#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

class QScreen;
class QScrollArea;
class QWidget;

namespace qv::gui {

// The top-left corner that centres a frame of `size` over `over`, moved inside
// `screen` as far as it fits (the top-left corner stays on the screen).
QPoint centred_position(QSize size, QRect over, QRect screen);

// The room a window has on its screen: the screen's available area less the
// window's frame (an estimate of a title bar while the window is not shown).
QSize room_for_window(const QWidget* window);

// Moves `window` so that it is centred over the window of `over`, or over the
// centre of the screen when `over` is null or not shown. Message boxes and
// dialogs go through here too, so none opens away from its window.
void place_centred(QWidget* window, const QWidget* over);

// Puts `content` into `window` through a scroll area without a frame: above
// the content's minimum size the content stretches with the window; below it
// (a screen smaller than the window's minimum) it scrolls instead of being cut.
QScrollArea* scrolling_content(QWidget* window, QWidget* content);

// Sets the window's minimum size to `wanted`, as far as its screen has room.
void fit_minimum_size(QWidget* window, QSize wanted);

// Gives a window that is about to be shown for the first time its preferred
// size as far as the screen has room.
void fit_to_screen(QWidget* window, QSize preferred);

}  // namespace qv::gui
