// The titled frames the windows are built of.
#pragma once

#include <QGroupBox>
#include <QString>

namespace qv::gui {

// A titled frame, named for the window's rules and the tests that look it up.
inline QGroupBox* titled_frame(const QString& title, const char* name) {
    auto* box = new QGroupBox(title);
    box->setObjectName(name);
    return box;
}

}  // namespace qv::gui
