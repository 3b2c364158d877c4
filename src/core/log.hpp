// Diagnostic log on standard error: " <date time> -  <LEVEL> -  <message>".
#pragma once

#include <string>

namespace qv::log {

enum class Level { Debug, Info, Warning, Error };

// Lines below this level are not printed (default: Info).
void set_level(Level level);
void write(Level level, const std::string& message);
// Formats one log line without printing it (no trailing line break).
std::string format_line(Level level, const std::string& message);

inline void debug(const std::string& m) { write(Level::Debug, m); }
inline void info(const std::string& m) { write(Level::Info, m); }
inline void warning(const std::string& m) { write(Level::Warning, m); }
inline void error(const std::string& m) { write(Level::Error, m); }

}  // namespace qv::log
