/*
 * Gives the run record's enums their fixed texts, answers small questions about its lists, and
 * derives changed copies, leaving the record itself untouched.
 */
#include "core/run_record.hpp"

#include <algorithm>

namespace qv {

const char* file_type_text(FileType type) {
    switch (type) {
        case FileType::Output: return "output_file";
        case FileType::Input: return "input_file";
        case FileType::Store: return "H5_file";
        case FileType::Feldane: return "feldane";
        case FileType::Iteration: return "iteration";
    }
    // Reached only by a value outside the enum; without a default case, compilers can warn when a
    // new file type has no text here.
    return "output_file";
}

const char* conversion_text(Conversion conversion) {
    switch (conversion) {
        case Conversion::None: return "";
        case Conversion::IpToSi: return "IP_TO_SI";
        case Conversion::SiToIp: return "SI_TO_IP";
    }
    return "";
}

bool RunRecord::has(std::string_view output) const {
    return std::find(outputs.begin(), outputs.end(), output) != outputs.end();
}

std::string RunRecord::first_file() const { return files.empty() ? std::string() : files.front(); }

RunRecord RunRecord::with_files(std::vector<std::string> chosen) const {
    RunRecord copy = *this;
    copy.files = std::move(chosen);
    return copy;
}

RunRecord RunRecord::with_output(std::string_view output) const {
    RunRecord copy = *this;
    // An output already listed keeps its place, so the list stays free of repeats.
    if (!copy.has(output)) copy.outputs.emplace_back(output);
    return copy;
}

RunRecord RunRecord::without_output(std::string_view output) const {
    RunRecord copy = *this;
    std::erase(copy.outputs, std::string(output));
    return copy;
}

}  // namespace qv
