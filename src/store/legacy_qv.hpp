// The legacy single-file result format (.qv): gzip-compressed JSON of the
// result-table map and the run metadata record. Read by read_h5_file; the
// writer exists so that tests can make such files.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "core/metadata.hpp"

namespace qv::store {

// Decodes the bytes of a .qv file (gzip or zlib stream of the JSON text).
// Throws Error when they are not a valid legacy file.
std::pair<DataMap, Metadata> decode_qv(std::string_view bytes);
// Encodes the two records as the bytes of a .qv file.
std::string encode_qv(const DataMap& data, const Metadata& output_meta_data);

// Reads a .qv file; tables get their keys as names; file_path is kept as stored.
std::pair<DataMap, Metadata> read_qv_file(const std::string& path);
// Writes a .qv file (for tests; the program itself never writes this format).
void write_qv_file(const std::string& path, const DataMap& data, const Metadata& output_meta_data);

}  // namespace qv::store
