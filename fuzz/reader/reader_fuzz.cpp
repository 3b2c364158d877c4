// Feeds arbitrary report text to the reader: it may fail with qv::Error, never crash or hang.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/error.hpp"
#include "core/status.hpp"
#include "reader/parse_file.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qv::CollectingSink sink;
    try {
        qv::parse_report_text(std::string(reinterpret_cast<const char*>(data), size), "fuzz.OUT", &sink);
    } catch (const qv::Error&) {
    }
    return 0;
}
