#include "reader/parse_file.hpp"

#include "core/error.hpp"

namespace qv {

std::pair<DataMap, Metadata> parse_file(const std::string& file_path, StatusSink*, const std::string&) {
    throw Error("The SES output reader is not available in this build [" + file_path + "]");
}

}  // namespace qv
