// Checksums of the result store: HDF5's Fletcher32 filter (stored after each
// compressed chunk) and the CRC-32 of the metadata text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace qv::store {

// Registered filter id of HDF5's Fletcher32 checksum filter.
inline constexpr unsigned kFletcher32FilterId = 3;
// Bytes the Fletcher32 filter appends to a chunk.
inline constexpr size_t kFletcher32Bytes = 4;

// The Fletcher32 sum as HDF5 computes it (big-endian 16-bit words).
uint32_t fletcher32(const char* data, size_t n);
// Appends the 4-byte checksum of `buf`, little-endian, as the HDF5 filter stores it.
void append_fletcher32(std::vector<char>& buf);
// Writes the checksum of `buf[0, n)` at `buf + n`, as `append_fletcher32` appends it.
void put_fletcher32(char* buf, size_t n);
// Whether the last 4 bytes of `buf[0, n)` hold the checksum of the bytes before
// them (in either byte order HDF5 accepts).
bool fletcher32_matches(const char* buf, size_t n);

// CRC-32 (zlib's, as Python's zlib.crc32) of a text.
uint32_t crc32_of(std::string_view text);
// The CRC-32 of bytes that follow those whose CRC-32 is `crc_so_far` (0 to start).
uint32_t crc32_update(uint32_t crc_so_far, std::string_view text);

}  // namespace qv::store
