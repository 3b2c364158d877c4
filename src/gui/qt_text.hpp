// Conversions between the program's UTF-8 texts and Qt's strings.
#pragma once

#include <string>

#include <QString>

namespace qv::gui {

inline std::string to_std(const QString& s) { return s.toStdString(); }
inline QString to_q(const std::string& s) { return QString::fromStdString(s); }

}  // namespace qv::gui
