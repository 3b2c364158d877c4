// The legacy single-file result format (.qv): gzip-compressed JSON of the
// result-table map and the run metadata record. Read by read_h5_file; the
// writer exists so that tests can make such files.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "core/metadata.hpp"

namespace qv::store {

// Bounds on the unpacked content of a .qv file, far above any real file; they
// stop a small damaged or hostile file from unpacking without end.
struct InflateLimits {
    size_t max_bytes = size_t(512) << 20;  // unpacked bytes at most
    size_t max_ratio = 200;                // unpacked bytes per compressed byte at most ...
    size_t ratio_from = size_t(64) << 20;  // ... once this many are unpacked
};

// Unpacks the gzip (or zlib) stream of a .qv file within `limits`; throws
// Error naming the limit that was hit, or the damage.
std::string inflate_qv(std::string_view bytes, const InflateLimits& limits = {});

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
