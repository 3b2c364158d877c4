// Checks of the parts of a store of the earlier layout (superblock 0) that
// carry no checksum and that HDF5 trusts: version-1 object headers, whose
// link and attribute messages HDF5 decodes and follows, and the global heap,
// where variable-length texts live. A damaged one made HDF5 loop, follow wild
// addresses, free what it never allocated or copy out of bounds. The reader
// runs these checks before HDF5 uses the part.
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

// Checks the version-1 object header at `header` in the bytes of an HDF5
// file: its chunks lie inside the file, its messages inside their chunks (only
// shareable kinds marked shared), and its link, link-info, attribute-info,
// symbol-table, attribute, datatype, dataspace, layout and filter messages
// decode the way HDF5 decodes them, with every address they hold inside the
// file, index and heap addresses leading to the right structure, names ending
// where they should and values as long as their shape and type. Headers of
// other versions carry checksums of their own and are left alone.
void check_object_header(std::string_view file, uint64_t header, unsigned address_size, unsigned length_size);

// Checks that an object header of either version begins at `header` with its
// first chunk inside the file, then the header as check_object_header does.
// For an object not yet opened: HDF5 allocates a header's first chunk by the
// size written in it before it checks anything else.
void check_header_before_open(std::string_view file, uint64_t header, unsigned address_size, unsigned length_size);

// Checks the heap references (length, collection address, object index) held
// by each variable-length attribute `name` in the version-1 object header at
// `header` (the header of stores written by earlier versions): each names an
// object of `heap` of just that many elements. Headers of other versions carry
// checksums of their own and are left alone, as is an attribute kept outside
// the header.
void check_heap_references(std::string_view file, const GlobalHeap& heap, uint64_t header, std::string_view name,
                           unsigned address_size, unsigned length_size);

}  // namespace qv::store
