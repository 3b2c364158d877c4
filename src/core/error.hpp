// The one failure type of the program: a message text.
#pragma once

#include <stdexcept>
#include <string>

namespace qv {

struct Error : std::runtime_error {
    explicit Error(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace qv
