// Feeds arbitrary bytes to the result-store reader as a store (.h5 when they
// begin like an HDF5 file, else a legacy .qv): it may fail with qv::Error,
// never crash or hang. Seeds: small stores the program writes, the earlier
// layout in tests/store/data/ and the cases of tests/malformed/store/.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/log.hpp"
#include "core/paths.hpp"
#include "store/result_store.hpp"

// HDF5 checks its allocations: a damaged size it tries to allocate is its
// error to report, not a finding.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }

// HDF5 keeps a little memory of an object whose checksum failed, inside the
// library (not instrumented, nothing of ours): leaks from it are not findings.
extern "C" const char* __lsan_default_suppressions() { return "leak:libhdf5_serial.so\n"; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::filesystem::path dir = [] {
        qv::log::set_level(qv::log::Level::Error);
        auto d = std::filesystem::temp_directory_path() / ("qv-store-fuzz-" + std::to_string(::getpid()));
        std::filesystem::create_directories(d);
        return d;
    }();
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto file = dir / (bytes.starts_with("\x89HDF") ? "fuzz.h5" : "fuzz.qv");
    qv::write_file_atomically(file.string(), bytes);
    try {
        qv::read_h5_file((dir / "fuzz.OUT").string());
    } catch (const qv::Error&) {
    }
    std::filesystem::remove(file);
    return 0;
}
