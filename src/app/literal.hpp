// Reads a settings record written as a literal map: {'key': value, ...}.
// Only literals are accepted (quoted texts, numbers, True, False, None, lists);
// nothing in the text is evaluated.
#pragma once

#include <string>
#include <string_view>

#include "core/settings.hpp"

namespace qv {

// Throws Error with a message naming the problem and its position.
Settings parse_settings_literal(std::string_view text);

// Writes a settings record as a literal map that parse_settings_literal reads
// back to the same values (texts keep their bytes; decimals keep their point).
// Throws Error for a decimal that is not finite.
std::string format_settings_literal(const Settings& settings);

}  // namespace qv
