// The message of the program's error a piece of a test throws.
#pragma once

#include <functional>
#include <string>

#include "core/error.hpp"

namespace qv::test {

// The text of the Error `f` throws, or "(no error)" when it throws none.
inline std::string error_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const Error& e) {
        return e.what();
    }
    return "(no error)";
}

}  // namespace qv::test
