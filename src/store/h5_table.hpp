// HDF5 building blocks of the result store: owned handles, error texts, string
// attributes and tables stored as chunked, Blosc-compressed, checksummed
// compound datasets, with the checks that keep damaged files away from HDF5's
// unguarded paths.
#pragma once

#include <hdf5.h>

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "store/earlier_layout.hpp"
#include "core/table.hpp"

namespace qv::store {

// Whole-number missing marker inside stored tables.
inline constexpr int64_t kMissingInt = std::numeric_limits<int64_t>::min();
// Text missing marker: a single byte that no UTF-8 text consists of.
inline constexpr char kMissingText = '\xFF';
// Name of the row dataset inside each table's group.
inline constexpr const char* kTableDataset = "table";
// Group attribute listing the index level names, outermost first.
inline constexpr const char* kIndexLevelsAttr = "index_levels";

// Bounds on what a stored table may declare: far above any real store, they
// stop a damaged file from steering the reader into huge allocations.
inline constexpr size_t kMaxFields = 4096;                 // fields of one record
inline constexpr size_t kMaxTextWidth = size_t(1) << 20;   // bytes of one text field
inline constexpr size_t kMaxChunkBytes = size_t(64) << 20; // bytes of one chunk before compression
inline constexpr size_t kMaxAttributeTexts = 4096;         // texts of one attribute
inline constexpr size_t kMaxAttributeBytes = size_t(64) << 20;
// The rows of a store may unpack to at most this many times the file's size
// (Blosc's own codec never packs better than about 250 to 1) ...
inline constexpr uint64_t kMaxUnpackRatio = 1000;
// ... or to this many bytes, whichever is larger.
inline constexpr uint64_t kMinUnpackLimit = uint64_t(256) << 20;

// An HDF5 identifier closed by its matching close function.
class Handle {
public:
    using Closer = herr_t (*)(hid_t);
    Handle() = default;
    Handle(hid_t id, Closer close) : id_(id), close_(close) {}
    Handle(Handle&& o) noexcept : id_(o.id_), close_(o.close_) { o.id_ = H5I_INVALID_HID; }
    Handle& operator=(Handle&& o) noexcept;
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() { reset(); }

    hid_t get() const { return id_; }
    operator hid_t() const { return id_; }
    bool valid() const { return id_ >= 0; }
    // Closes now; false when HDF5 reports a failure while closing.
    bool reset();

private:
    hid_t id_ = H5I_INVALID_HID;
    Closer close_ = nullptr;
};

// What reading one store file needs besides its handles.
struct ReadGuard {
    std::string path;            // the file, for checks that look at its bytes
    uint64_t file_size = 0;      // its size in bytes
    unsigned address_size = 8;   // bytes of an HDF5 address in this file
    unsigned length_size = 8;    // bytes of an HDF5 length field in this file
    uint64_t userblock = 0;      // bytes before the HDF5 data in the file
    uint64_t unpack_budget = 0;  // bytes of records the rest of the file may still unpack to
    bool checksummed = true;     // the file's structure carries checksums (superblock 2 or later)
    // Loaded and checked before the first variable-length text is read.
    bool heap_checked = false;
    GlobalHeap heap;

    // A guard for the open store `file` at `path`.
    static ReadGuard for_file(hid_t file, const std::string& path);
    // Checks the object header of an open group or dataset before HDF5 follows
    // its links or reads its attributes, where the file carries no checksums.
    void check_object(hid_t object);
    // The same for the object `name` of `parent`, before HDF5 opens it.
    void check_object(hid_t parent, const std::string& name);
    // The file's HDF5 bytes (after any user block), read once.
    std::string_view file_bytes();

private:
    std::string bytes_;
    bool loaded_ = false;
};

// Throws Error("<what>: <innermost HDF5 message>").
[[noreturn]] void fail(const std::string& what);
// Returns `id` as an owned handle, or fails with `what` when it is negative.
Handle check(hid_t id, Handle::Closer close, const std::string& what);
// Fails with `what` when `status` is negative.
void check(herr_t status, const std::string& what);

// A group whose links are listed in creation order.
Handle create_group(hid_t parent, const std::string& name);
// Names of the links of a group, in creation order when the group keeps it,
// else in name order. Fails on any link that is not a plain (hard) link.
std::vector<std::string> list_links(hid_t group);
bool has_link(hid_t parent, const std::string& name);

// Text attributes, written as fixed-length UTF-8 strings (held in the object
// header, under its checksum). Reading also takes the variable-length strings
// of stores written before, after checking the heap that holds them.
void write_text_attribute(hid_t object, const std::string& name, const std::string& value);
void write_text_list_attribute(hid_t object, const std::string& name, const std::vector<std::string>& values);
std::string read_text_attribute(hid_t object, const std::string& name, ReadGuard& guard);
std::vector<std::string> read_text_list_attribute(hid_t object, const std::string& name, ReadGuard& guard);
// A scalar unsigned 32-bit attribute.
void write_u32_attribute(hid_t object, const std::string& name, uint32_t value);
uint32_t read_u32_attribute(hid_t object, const std::string& name);

// Room for one chunk of records and its compressed form, kept by the caller
// for all the tables of one store.
struct ChunkBuffers {
    std::vector<char> plain, packed;
};

// Stores `t` in a new group `name` of `parent`: attribute index_levels, and,
// when the table has any field, the dataset "table" of one record per row.
// Returns the group.
Handle write_table(hid_t parent, const std::string& name, const Table& t, ChunkBuffers& buffers);
// Reads the table stored in group `name` of `parent` by write_table.
Table read_table(hid_t parent, const std::string& name, ReadGuard& guard);

}  // namespace qv::store
