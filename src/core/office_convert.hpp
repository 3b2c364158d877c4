// Conversions through LibreOffice headless and poppler's tools: a private
// folder per conversion (its output and its own office profile), helper
// programs run under a time limit, and finished files put in place.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "core/process.hpp"
#include "core/temporaries.hpp"

namespace qv {

// A fresh private folder for one conversion; removed with everything in it
// when the object goes (or at remove()).
class ConversionFolder {
public:
    ConversionFolder();
    ~ConversionFolder();
    ConversionFolder(const ConversionFolder&) = delete;
    ConversionFolder& operator=(const ConversionFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    bool removed() const { return path_.empty(); }
    // Removes the folder now.
    void remove();

private:
    std::filesystem::path path_;
    NotedTemporary noted_;  // removed by a signal that ends the program
};

// The start of the names of the conversion folders of process `pid`
// ("qv-export-<pid>-").
std::string work_folder_prefix(long pid);

// Removes the conversion folders that process `pid` left in the temporary
// folder (it was ended before it could); gives how many went.
int remove_work_folders(long pid);

// Why a helper program did not succeed, in a few words.
std::string tool_failure(const std::string& program, const ProcessResult& r, double timeout);

// Runs a helper program from PATH, output discarded, killed with all it started
// when it takes longer than `timeout` seconds; throws Error unless it exits with 0.
void run_tool(const std::vector<std::string>& argv, double timeout);

// Has LibreOffice convert `source` to `format` ("pdf", or a filter such as
// "pdf:calc_pdf_Export:...") with a profile of its own inside `work`; gives
// the written file (in work/out, named after the source's stem with
// `extension`). Throws Error when the office suite fails, times out, or
// writes nothing (it exits with 0 also when it converted nothing).
std::filesystem::path office_convert(const std::string& source, const std::string& format, const std::string& extension,
                                     const std::filesystem::path& work, double timeout);

// Copies a finished, non-empty file to `target` through a temporary file and a
// rename; throws Error when `from` is missing or empty or cannot be copied.
void place_file(const std::filesystem::path& from, const std::string& target);

}  // namespace qv
