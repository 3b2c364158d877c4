/*
 * Each entry point builds a translator for a single call, which then writes either one input file
 * or one per named iteration row.
 */
#include "inputgen/feldane.hpp"

#include <filesystem>

#include "inputgen/feldane_translator.hpp"

namespace qv {

void create_input_files(const std::string& feldane_path, const std::string& input_file_path,
                        const std::string& ses_version) {
    Feldane translator(feldane_path, input_file_path, ses_version);
    translator.save_base_file_as_input(std::filesystem::path(input_file_path).make_preferred().string());
}

void create_iterations_from_feldane(const std::string& feldane_path, const std::string& iteration_folder,
                                    const std::string& ses_version) {
    Feldane translator(feldane_path, iteration_folder, ses_version);
    auto written = translator.create_iterations("Iteration");
    // Counts the files written, so rows without a file name are left out; an exception above skips
    // the notice.
    notify_iterations_created(written.size());
}

}  // namespace qv
