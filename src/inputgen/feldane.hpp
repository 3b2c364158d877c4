// Entry points of the input workbook translator.
#pragma once

#include <string>

namespace qv {

// Writes one SES input file from the workbook.
void create_input_files(const std::string& feldane_path, const std::string& input_file_path,
                        const std::string& ses_version);
// Writes one input file per row of the workbook's "Iteration" sheet into `iteration_folder`.
void create_iterations_from_feldane(const std::string& feldane_path, const std::string& iteration_folder,
                                    const std::string& ses_version);

}  // namespace qv
