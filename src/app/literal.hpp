// Reads a settings record written as a literal map: {'key': value, ...}.
// Only literals are accepted (quoted texts, numbers, True, False, None, lists);
// nothing in the text is evaluated.
#pragma once

#include <string_view>

#include "core/settings.hpp"

namespace qv {

// Throws Error with a message naming the problem and its position.
Settings parse_settings_literal(std::string_view text);

}  // namespace qv
