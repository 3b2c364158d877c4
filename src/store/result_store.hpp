// The HDF5 result store of one run, and the legacy .qv reader.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "core/metadata.hpp"
#include "core/status.hpp"

namespace qv {

// The result store of an SES report (or of a store given by any of its names):
// the same folder and stem, with the extension ".h5".
std::string store_path_for_report(const std::string& report_path);

// Hands the memory that the store library keeps for later use (its free lists)
// back to the allocator: a process that writes one store after another calls it
// between files.
void release_store_library_memory();

// Writes the store beside the run's output file; false when the target may not be written.
bool save_h5_file(const DataMap& data, const Metadata& output_meta_data, StatusSink* gui = nullptr);

// Reads the store that belongs to `file_path` (.h5, else legacy .qv).
std::pair<DataMap, Metadata> read_h5_file(const std::string& file_path, const std::vector<std::string>& data_keys = {},
                                          const std::vector<std::string>& metadata_keys = {},
                                          bool read_metadata_attributes = true);

// Rewrites the store at `path` (.h5 of any layout, or a legacy .qv) in the
// current layout, which carries checksums, as the .h5 of the same folder and
// stem; the new file replaces any old one only once it is complete. Returns a
// line saying what was done; throws Error when the store cannot be read or
// written (a .qv whose .h5 exists is left alone).
std::string upgrade_store(const std::string& path);

}  // namespace qv
