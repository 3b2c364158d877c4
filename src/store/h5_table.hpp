// HDF5 building blocks of the result store: owned handles, error texts, string
// attributes and tables stored as chunked, Blosc-compressed compound datasets.
#pragma once

#include <hdf5.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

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

// Throws Error("<what>: <innermost HDF5 message>").
[[noreturn]] void fail(const std::string& what);
// Returns `id` as an owned handle, or fails with `what` when it is negative.
Handle check(hid_t id, Handle::Closer close, const std::string& what);
// Fails with `what` when `status` is negative.
void check(herr_t status, const std::string& what);

// A group whose links are listed in creation order.
Handle create_group(hid_t parent, const std::string& name);
// Names of the links of a group, in creation order when the group keeps it,
// else in name order.
std::vector<std::string> list_links(hid_t group);
bool has_link(hid_t parent, const std::string& name);

// Text attributes (variable-length UTF-8).
void write_text_attribute(hid_t object, const std::string& name, const std::string& value);
void write_text_list_attribute(hid_t object, const std::string& name, const std::vector<std::string>& values);
std::string read_text_attribute(hid_t object, const std::string& name);
std::vector<std::string> read_text_list_attribute(hid_t object, const std::string& name);

// Stores `t` in a new group `name` of `parent`: attribute index_levels, and,
// when the table has any field, the dataset "table" of one record per row.
// Returns the group.
Handle write_table(hid_t parent, const std::string& name, const Table& t);
// Reads the table stored in group `name` of `parent` by write_table.
Table read_table(hid_t parent, const std::string& name);

}  // namespace qv::store
