// The Blosc compression filter, registered with HDF5 inside the program, and
// the checks that every Blosc buffer read from a file passes before Blosc
// decodes it.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace qv::store {

// Registered filter id of Blosc in HDF5.
inline constexpr unsigned kBloscFilterId = 32001;
// Slot of the chunk size in bytes among the Blosc filter parameters.
inline constexpr size_t kBloscChunkBytesSlot = 3;

// Registers our Blosc filter and silences HDF5's own error printing; runs once
// per process. Throws Error when HDF5 refuses the filter.
void ensure_hdf5_ready();

// The seven filter parameters for a dataset of `record_size`-byte records in
// chunks of `chunk_bytes`, at compression `level`.
std::vector<unsigned> blosc_filter_values(size_t record_size, size_t chunk_bytes, unsigned level);

// Compresses `n` bytes of `record_size`-byte records into the start of `out`,
// as the filter does with the parameters above; returns the compressed size.
// `out` only grows (room for a checksum after the compressed bytes included),
// so a buffer used for chunk after chunk is not cleared each time.
size_t blosc_compress_records(const char* src, size_t n, size_t record_size, unsigned level, std::vector<char>& out);

// What is wrong with a Blosc buffer of `n` bytes that must unpack to exactly
// `plain` bytes: its header, the sizes it names against the buffer and
// `plain`, its block offsets. Empty when nothing is.
std::string blosc_buffer_fault(const char* src, size_t n, size_t plain);
// Decompresses a Blosc buffer that must unpack to exactly `plain` bytes into
// `out` (resized to `plain`); throws Error with the fault when it is damaged.
void blosc_decompress_buffer(const char* src, size_t n, size_t plain, std::vector<char>& out);

}  // namespace qv::store
