#include "inputgen/feldane.hpp"

#include "core/error.hpp"

namespace qv {

void create_input_files(const std::string&, const std::string&, const std::string&) {
    throw Error("Writing input files from a workbook is not available in this build");
}

void create_iterations_from_feldane(const std::string&, const std::string&, const std::string&) {
    throw Error("Iterations from a workbook are not available in this build");
}

}  // namespace qv
