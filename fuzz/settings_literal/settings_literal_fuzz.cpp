// Feeds arbitrary text to the settings literal parser: it may fail with qv::Error, never crash or hang.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/literal.hpp"
#include "core/error.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    try {
        qv::parse_settings_literal(std::string_view(reinterpret_cast<const char*>(data), size));
    } catch (const qv::Error&) {
    }
    return 0;
}
