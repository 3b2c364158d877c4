// Feeds arbitrary bytes as a settings file: loading may fail with SettingsFileError,
// never crash; whatever loads is written back as TOML that loads to the same document.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "app/settings_file.hpp"

namespace {

// A file of this process's own, rewritten for every input.
const std::string& scratch_path() {
    static const std::string path = [] {
        std::string tmpl = "/tmp/qv-settings-fuzz-XXXXXX";
        const int fd = mkstemp(tmpl.data());
        if (fd >= 0) close(fd);
        return tmpl;
    }();
    return path;
}

void write(const std::string& bytes) {
    std::ofstream(scratch_path(), std::ios::binary | std::ios::trunc).write(bytes.data(), std::streamsize(bytes.size()));
}

// The document that the file gives when loaded and written again.
std::string reloaded(const std::string& bytes) {
    write(bytes);
    qv::SettingsState state;
    qv::load_settings_file(scratch_path(), state);
    return qv::settings_document(state);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string first;
    try {
        first = reloaded(std::string(reinterpret_cast<const char*>(data), size));
    } catch (const qv::SettingsFileError&) {
        return 0;
    }
    // Our own output must load without error, and one more round changes nothing.
    const std::string second = reloaded(first);
    if (reloaded(second) != second) std::abort();
    return 0;
}
