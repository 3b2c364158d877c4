/*
 * Looks for a data file in two places relative to the running program, and gives an empty text,
 * not an error, when neither holds it.
 */
#include "core/resources.hpp"

#include <system_error>

#include "core/install_paths.hpp"
#include "core/platform.hpp"

namespace qv {

std::string resource_file_near(const std::filesystem::path& program_folder, const std::string& name) {
    for (const auto& folder : {program_folder / "resources", program_folder / install::DATA_FROM_PROGRAM}) {
        const auto candidate = (folder / name).lexically_normal();
        // With an error code, a folder that is missing or cannot be read counts as a miss instead
        // of throwing.
        std::error_code ec;
        if (std::filesystem::is_regular_file(candidate, ec)) return candidate.string();
    }
    return {};
}

std::string resource_file(const std::string& name) {
    const std::string self = platform::executable_path();
    if (self.empty()) return {};
    return resource_file_near(std::filesystem::path(self).parent_path(), name);
}

}  // namespace qv
