// Checks of the HDF5 global heap, where variable-length texts live. Stores of
// earlier versions keep their attributes there; HDF5 reads the heap without
// any checksum and trusts its sizes, so a damaged heap or a damaged reference
// to it can make HDF5 loop or copy out of bounds. These checks run before any
// variable-length text is read.
#pragma once

#include <cstdint>
#include <map>
#include <string_view>

namespace qv::store {

// The global heap of one file: object sizes by object index, by collection address.
using GlobalHeap = std::map<uint64_t, std::map<uint64_t, uint64_t>>;

// Walks every collection of the global heap in the bytes of an HDF5 file whose
// lengths take `length_size` bytes, the way HDF5 does: each lies inside the
// file and its objects tile it without overrunning it. Throws Error naming
// the first fault.
GlobalHeap check_global_heap(std::string_view file, unsigned length_size);

// Checks the `count` heap references (length, collection address, object
// index) held by attribute `name` in the version-1 object header at `header`
// (the header of stores written by earlier versions): each names an object of
// `heap` of just that length. Headers of other versions carry checksums of
// their own and are left alone, as is an attribute kept outside the header.
void check_heap_references(std::string_view file, const GlobalHeap& heap, uint64_t header, std::string_view name,
                           size_t count, unsigned address_size, unsigned length_size);

}  // namespace qv::store
