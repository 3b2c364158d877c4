/*
 * Saving or reading a result store ends here in an Error that asks for HDF5 support; nothing is
 * written, and no tables or metadata are returned.
 */
#include "app/store/result_store.hpp"

#include "core/error.hpp"

namespace qv {

bool save_h5_file(const DataMap&, const Metadata& meta, const Settings*, StatusSink*) {
    throw Error("Failed to save H5 file to " + meta.text("file_path") + ": HDF5 support is required");
}

std::pair<DataMap, Metadata> read_h5_file(const std::string&, const std::vector<std::string>&,
                                          const std::vector<std::string>&, bool) {
    throw Error("Failed to read H5 file: HDF5 support is required");
}

}  // namespace qv
