// The data files the programs read at run time, such as the window icon: in a
// build they sit in the "resources" folder beside the program; installed, in
// the program's data folder (/usr/share/quenvale beside /usr/bin/quenvale).
#pragma once

#include <filesystem>
#include <string>

namespace qv {

// The data file `name` for a program in `program_folder`: the build's
// resources folder first, then the installed data folder; empty when neither has it.
std::string resource_file_near(const std::filesystem::path& program_folder, const std::string& name);

// The data file `name` for this program (see resource_file_near).
std::string resource_file(const std::string& name);

}  // namespace qv
