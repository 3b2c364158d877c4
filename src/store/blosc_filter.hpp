// The Blosc compression filter, registered with HDF5 inside the program.
#pragma once

#include <cstddef>
#include <vector>

namespace qv::store {

// Registered filter id of Blosc in HDF5.
inline constexpr unsigned kBloscFilterId = 32001;

// Registers our Blosc filter and silences HDF5's own error printing; runs once
// per process. Throws Error when HDF5 refuses the filter.
void ensure_hdf5_ready();

// The seven filter parameters for a dataset of `record_size`-byte records in
// chunks of `chunk_bytes`, at compression `level`.
std::vector<unsigned> blosc_filter_values(size_t record_size, size_t chunk_bytes, unsigned level);

// Compresses `n` bytes of `record_size`-byte records into `out` (resized to the
// compressed size), as the filter does with the parameters above.
void blosc_compress_records(const char* src, size_t n, size_t record_size, unsigned level, std::vector<char>& out);
// Decompresses a Blosc buffer into `out` (resized to the plain size); false
// when the buffer is damaged.
bool blosc_decompress_buffer(const char* src, size_t n, std::vector<char>& out);

}  // namespace qv::store
