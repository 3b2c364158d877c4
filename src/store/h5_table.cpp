#include "store/h5_table.hpp"

#include <algorithm>
#include <cstring>
#include <memory>

#include "store/blosc_filter.hpp"
#include "core/error.hpp"

namespace qv::store {
namespace {

// Compression level of every stored table.
constexpr unsigned kCompressionLevel = 3;
// Aimed size of one compressed chunk before compression.
constexpr size_t kChunkBytes = 512 * 1024;
// Aimed size of the row buffer handed to HDF5 in one write or read.
constexpr size_t kBlockBytes = 1024 * 1024;

herr_t collect_error(unsigned, const H5E_error2_t* err, void* data) {
    auto* out = static_cast<std::string*>(data);
    if (err && err->desc && *err->desc) *out = err->desc;  // the innermost message comes last
    return 0;
}

// Text of the innermost entry of HDF5's current error stack (then cleared).
std::string hdf5_error_text() {
    std::string text;
    H5Ewalk2(H5E_DEFAULT, H5E_WALK_DOWNWARD, collect_error, &text);
    H5Eclear2(H5E_DEFAULT);
    return text.empty() ? "HDF5 call failed" : text;
}

Handle text_type(size_t width) {
    Handle t = check(H5Tcopy(H5T_C_S1), H5Tclose, "cannot create a text type");
    check(H5Tset_size(t, width == 0 ? H5T_VARIABLE : width), "cannot size a text type");
    check(H5Tset_strpad(t, H5T_STR_NULLPAD), "cannot set text padding");
    check(H5Tset_cset(t, H5T_CSET_UTF8), "cannot set the text encoding");
    return t;
}

// Place of a field in a record read back.
struct Slot {
    size_t offset, width;
};

// One stored field: a level or column, its place in the record and its width.
struct FieldSlot {
    const Column* col = nullptr;
    size_t offset = 0;
    size_t width = 0;
};

bool valid_at(const Column& c, size_t i) { return i >= c.valid.size() || c.valid[i]; }

size_t text_width(const Column& c) {
    size_t w = 1;
    for (size_t i = 0; i < c.texts.size(); ++i)
        if (valid_at(c, i)) w = std::max(w, c.texts[i].size());
    return w;
}

Handle simple_space(hsize_t n, bool unlimited = false) {
    const hsize_t max = unlimited ? H5S_UNLIMITED : n;
    return check(H5Screate_simple(1, &n, &max), H5Sclose, "cannot create a dataspace");
}

// Fills rows [r0, r0 + m) of the record buffer from one field.
void fill_field(const FieldSlot& f, size_t r0, size_t m, size_t rec, char* buf, const std::string& where) {
    const Column& c = *f.col;
    char* p = buf + f.offset;
    switch (c.kind) {
        case Kind::Int:
            for (size_t i = 0; i < m; ++i, p += rec) {
                int64_t v = c.ints[r0 + i];
                if (!valid_at(c, r0 + i)) {
                    v = kMissingInt;
                } else if (v == kMissingInt) {
                    throw Error(where + ", column " + c.name + ": the whole number " + std::to_string(v) +
                                " is reserved for missing values and cannot be stored");
                }
                std::memcpy(p, &v, sizeof v);
            }
            break;
        case Kind::Double:
            for (size_t i = 0; i < m; ++i, p += rec) std::memcpy(p, &c.dbls[r0 + i], sizeof(double));
            break;
        case Kind::Text:
            for (size_t i = 0; i < m; ++i, p += rec) {
                if (!valid_at(c, r0 + i)) {
                    *p = kMissingText;
                    continue;
                }
                const std::string& s = c.texts[r0 + i];
                if (s.size() == 1 && s[0] == kMissingText)
                    throw Error(where + ", column " + c.name +
                                ": the one-byte text 0xFF is reserved for missing values and cannot be stored");
                std::memcpy(p, s.data(), s.size());
            }
            break;
    }
}

// Appends rows of one field from the record buffer to its column.
void take_field(Column& c, size_t offset, size_t width, size_t m, size_t rec, const char* buf) {
    const char* p = buf + offset;
    switch (c.kind) {
        case Kind::Int:
            for (size_t i = 0; i < m; ++i, p += rec) {
                int64_t v;
                std::memcpy(&v, p, sizeof v);
                const bool ok = v != kMissingInt;
                c.ints.push_back(ok ? v : 0);
                c.valid.push_back(ok);
            }
            break;
        case Kind::Double:
            for (size_t i = 0; i < m; ++i, p += rec) {
                double v;
                std::memcpy(&v, p, sizeof v);
                c.dbls.push_back(v);
            }
            break;
        case Kind::Text:
            for (size_t i = 0; i < m; ++i, p += rec) {
                size_t len = width;
                while (len > 0 && p[len - 1] == '\0') --len;
                if (len == 1 && p[0] == kMissingText) {
                    c.texts.emplace_back();
                    c.valid.push_back(0);
                } else {
                    c.texts.emplace_back(p, len);
                    c.valid.push_back(1);
                }
            }
            break;
    }
}

herr_t collect_link(hid_t, const char* name, const H5L_info_t*, void* data) {
    static_cast<std::vector<std::string>*>(data)->emplace_back(name);
    return 0;
}

std::string member_name(hid_t type, unsigned i) {
    char* raw = H5Tget_member_name(type, i);
    if (!raw) fail("cannot read a field name");
    std::string name(raw);
    H5free_memory(raw);
    return name;
}

}  // namespace

Handle& Handle::operator=(Handle&& o) noexcept {
    if (this != &o) {
        reset();
        id_ = o.id_;
        close_ = o.close_;
        o.id_ = H5I_INVALID_HID;
    }
    return *this;
}

bool Handle::reset() {
    bool ok = true;
    if (id_ >= 0 && close_) ok = close_(id_) >= 0;
    id_ = H5I_INVALID_HID;
    return ok;
}

void fail(const std::string& what) { throw Error(what + ": " + hdf5_error_text()); }

Handle check(hid_t id, Handle::Closer close, const std::string& what) {
    if (id < 0) fail(what);
    return Handle(id, close);
}

void check(herr_t status, const std::string& what) {
    if (status < 0) fail(what);
}

Handle create_group(hid_t parent, const std::string& name) {
    Handle gcpl = check(H5Pcreate(H5P_GROUP_CREATE), H5Pclose, "cannot create group properties");
    check(H5Pset_link_creation_order(gcpl, H5P_CRT_ORDER_TRACKED | H5P_CRT_ORDER_INDEXED),
          "cannot keep the order of group " + name);
    return check(H5Gcreate2(parent, name.c_str(), H5P_DEFAULT, gcpl, H5P_DEFAULT), H5Gclose,
                 "cannot create group " + name);
}

std::vector<std::string> list_links(hid_t group) {
    Handle gcpl = check(H5Gget_create_plist(group), H5Pclose, "cannot read group properties");
    unsigned order = 0;
    check(H5Pget_link_creation_order(gcpl, &order), "cannot read group properties");
    const H5_index_t index = (order & H5P_CRT_ORDER_INDEXED) ? H5_INDEX_CRT_ORDER : H5_INDEX_NAME;
    std::vector<std::string> names;
    check(H5Literate(group, index, H5_ITER_INC, nullptr, collect_link, &names), "cannot list a group");
    return names;
}

bool has_link(hid_t parent, const std::string& name) {
    const htri_t r = H5Lexists(parent, name.c_str(), H5P_DEFAULT);
    if (r < 0) fail("cannot look up " + name);
    return r > 0;
}

void write_text_attribute(hid_t object, const std::string& name, const std::string& value) {
    Handle type = text_type(0);
    Handle space = check(H5Screate(H5S_SCALAR), H5Sclose, "cannot create a dataspace");
    Handle attr = check(H5Acreate2(object, name.c_str(), type, space, H5P_DEFAULT, H5P_DEFAULT), H5Aclose,
                        "cannot create attribute " + name);
    const char* p = value.c_str();
    check(H5Awrite(attr, type, &p), "cannot write attribute " + name);
}

void write_text_list_attribute(hid_t object, const std::string& name, const std::vector<std::string>& values) {
    Handle type = text_type(0);
    Handle space = simple_space(values.size());
    Handle attr = check(H5Acreate2(object, name.c_str(), type, space, H5P_DEFAULT, H5P_DEFAULT), H5Aclose,
                        "cannot create attribute " + name);
    std::vector<const char*> ptrs;
    for (const auto& v : values) ptrs.push_back(v.c_str());
    if (!ptrs.empty()) check(H5Awrite(attr, type, ptrs.data()), "cannot write attribute " + name);
}

namespace {

// Reads every text of a string attribute, fixed or variable length.
std::vector<std::string> read_texts(hid_t object, const std::string& name) {
    Handle attr = check(H5Aopen(object, name.c_str(), H5P_DEFAULT), H5Aclose, "cannot open attribute " + name);
    Handle ftype = check(H5Aget_type(attr), H5Tclose, "cannot read the type of attribute " + name);
    if (H5Tget_class(ftype) != H5T_STRING) throw Error("attribute " + name + " does not hold text");
    Handle space = check(H5Aget_space(attr), H5Sclose, "cannot read the shape of attribute " + name);
    const hssize_t n = H5Sget_simple_extent_npoints(space);
    if (n < 0) fail("cannot read the shape of attribute " + name);
    std::vector<std::string> out;
    if (n == 0 || H5Sget_simple_extent_type(space) == H5S_NULL) return out;
    if (H5Tis_variable_str(ftype) > 0) {
        Handle mtype = text_type(0);
        std::vector<char*> ptrs(size_t(n), nullptr);
        check(H5Aread(attr, mtype, ptrs.data()), "cannot read attribute " + name);
        for (char* p : ptrs) out.emplace_back(p ? p : "");
        H5Dvlen_reclaim(mtype, space, H5P_DEFAULT, ptrs.data());
        return out;
    }
    const size_t width = H5Tget_size(ftype);
    Handle mtype = check(H5Tcopy(ftype), H5Tclose, "cannot copy a text type");
    std::vector<char> buf(size_t(n) * width);
    check(H5Aread(attr, mtype, buf.data()), "cannot read attribute " + name);
    for (hssize_t i = 0; i < n; ++i) {
        const char* p = buf.data() + size_t(i) * width;
        out.emplace_back(p, strnlen(p, width));
    }
    return out;
}

}  // namespace

std::string read_text_attribute(hid_t object, const std::string& name) {
    auto texts = read_texts(object, name);
    if (texts.size() != 1) throw Error("attribute " + name + " does not hold one text");
    return texts.front();
}

std::vector<std::string> read_text_list_attribute(hid_t object, const std::string& name) {
    return read_texts(object, name);
}

Handle write_table(hid_t parent, const std::string& name, const Table& t) {
    const std::string where = "table " + name;
    const size_t n = t.rows();

    std::vector<FieldSlot> slots;
    std::vector<std::string> names;
    size_t rec = 0;
    auto add = [&](const Column& c) {
        if (c.name.empty()) throw Error(where + ": a field has no name");
        if (std::find(names.begin(), names.end(), c.name) != names.end())
            throw Error(where + ": the name " + c.name + " is used twice among its index levels and columns");
        if (c.size() != n)
            throw Error(where + ", column " + c.name + ": " + std::to_string(c.size()) + " values for " +
                        std::to_string(n) + " rows");
        FieldSlot f{&c, rec, c.kind == Kind::Text ? text_width(c) : 8};
        rec += f.width;
        slots.push_back(f);
        names.push_back(c.name);
    };
    for (const auto& c : t.index) add(c);
    for (const auto& c : t.columns) add(c);

    Handle group = create_group(parent, name);
    write_text_list_attribute(group, kIndexLevelsAttr, t.level_names());
    if (slots.empty()) return group;  // nothing to hold in rows

    Handle type = check(H5Tcreate(H5T_COMPOUND, rec), H5Tclose, "cannot create the record type of " + where);
    for (const auto& f : slots) {
        Handle text;
        hid_t member = f.col->kind == Kind::Int ? H5T_NATIVE_INT64 : H5T_NATIVE_DOUBLE;
        if (f.col->kind == Kind::Text) {
            text = text_type(f.width);
            member = text;
        }
        check(H5Tinsert(type, f.col->name.c_str(), f.offset, member), "cannot add field " + f.col->name);
    }

    const hsize_t chunk_rows = std::clamp<hsize_t>(kChunkBytes / rec, 1, std::max<hsize_t>(n, 1));
    Handle dcpl = check(H5Pcreate(H5P_DATASET_CREATE), H5Pclose, "cannot create dataset properties");
    check(H5Pset_chunk(dcpl, 1, &chunk_rows), "cannot set the chunk size of " + where);
    const auto values = blosc_filter_values(rec, size_t(chunk_rows) * rec, kCompressionLevel);
    check(H5Pset_filter(dcpl, kBloscFilterId, H5Z_FLAG_OPTIONAL, values.size(), values.data()),
          "cannot set the Blosc filter on " + where);
    check(H5Pset_fill_time(dcpl, H5D_FILL_TIME_NEVER), "cannot set the fill rule of " + where);

    Handle fspace = simple_space(n, true);
    Handle dset = check(H5Dcreate2(group, kTableDataset, type, fspace, H5P_DEFAULT, dcpl, H5P_DEFAULT), H5Dclose,
                        "cannot create the dataset of " + where);
    if (n == 0) return group;

    // Each chunk is compressed here and written whole: the same bytes as the
    // filter pipeline would store, with less copying.
    const size_t chunk_bytes = size_t(chunk_rows) * rec;
    std::vector<char> plain(chunk_bytes), packed;
    for (size_t r0 = 0; r0 < n; r0 += chunk_rows) {
        const size_t m = std::min<size_t>(chunk_rows, n - r0);
        std::memset(plain.data(), 0, chunk_bytes);
        for (const auto& f : slots) fill_field(f, r0, m, rec, plain.data(), where);
        blosc_compress_records(plain.data(), chunk_bytes, rec, kCompressionLevel, packed);
        const hsize_t offset = r0;
        check(H5Dwrite_chunk(dset, H5P_DEFAULT, 0, &offset, packed.size(), packed.data()),
              "cannot write the rows of " + where);
    }
    return group;
}

namespace {

// Reads the rows chunk by chunk, decompressing straight into one reused
// buffer, when the dataset is laid out as write_table lays it out (one Blosc
// filter, records as in memory). False when it is not, or when a chunk was
// never written; the caller then reads through HDF5 (the columns may hold
// part of the rows by then).
bool read_chunks_directly(hid_t dset, hid_t ftype, hid_t mtype, size_t n, size_t rec, std::vector<Column>& cols,
                          const std::vector<Slot>& slots, const std::string& where) {
    if (H5Tequal(ftype, mtype) <= 0) return false;
    Handle dcpl = check(H5Dget_create_plist(dset), H5Pclose, "cannot read the properties of " + where);
    if (H5Pget_layout(dcpl) != H5D_CHUNKED || H5Pget_nfilters(dcpl) != 1) return false;
    unsigned flags = 0;
    size_t nvalues = 0;
    if (H5Pget_filter2(dcpl, 0, &flags, &nvalues, nullptr, 0, nullptr, nullptr) != H5Z_filter_t(kBloscFilterId))
        return false;
    hsize_t chunk_rows = 0;
    if (H5Pget_chunk(dcpl, 1, &chunk_rows) != 1 || chunk_rows == 0) return false;

    std::vector<char> packed, plain;
    for (size_t r0 = 0; r0 < n; r0 += chunk_rows) {
        const size_t m = std::min<size_t>(chunk_rows, n - r0);
        const hsize_t offset = r0;
        hsize_t stored = 0;
        check(H5Dget_chunk_storage_size(dset, &offset, &stored), "cannot look up the rows of " + where);
        if (stored == 0) return false;
        packed.resize(stored);
        uint32_t skipped = 0;
        check(H5Dread_chunk(dset, H5P_DEFAULT, &offset, &skipped, packed.data()), "cannot read the rows of " + where);
        const std::vector<char>* rows = &packed;
        if (!(skipped & 1u)) {
            if (!blosc_decompress_buffer(packed.data(), packed.size(), plain))
                throw Error(where + ": damaged compressed rows at row " + std::to_string(r0));
            rows = &plain;
        }
        if (rows->size() < m * rec) throw Error(where + ": short chunk at row " + std::to_string(r0));
        for (size_t i = 0; i < cols.size(); ++i) take_field(cols[i], slots[i].offset, slots[i].width, m, rec, rows->data());
    }
    return true;
}

}  // namespace

Table read_table(hid_t parent, const std::string& name) {
    const std::string where = "table " + name;
    Handle group = check(H5Gopen2(parent, name.c_str(), H5P_DEFAULT), H5Gclose, "cannot open " + where);
    std::vector<std::string> levels;
    if (H5Aexists(group, kIndexLevelsAttr) > 0) levels = read_text_list_attribute(group, kIndexLevelsAttr);

    Table t;
    t.name = name;
    if (!has_link(group, kTableDataset)) {
        if (!levels.empty()) throw Error(where + " has index levels but no rows dataset");
        return t;
    }

    Handle dset = check(H5Dopen2(group, kTableDataset, H5P_DEFAULT), H5Dclose, "cannot open the rows of " + where);
    Handle ftype = check(H5Dget_type(dset), H5Tclose, "cannot read the record type of " + where);
    if (H5Tget_class(ftype) != H5T_COMPOUND) throw Error(where + ": the rows dataset is not a record table");
    const int members = H5Tget_nmembers(ftype);
    if (members < 0) fail("cannot read the fields of " + where);
    if (size_t(members) < levels.size()) throw Error(where + ": fewer fields than index levels");

    // Memory layout: whole numbers as 64-bit, decimals as doubles, texts as stored.
    std::vector<Slot> slots;
    std::vector<Column> cols;
    std::vector<Handle> member_types;
    size_t rec = 0;
    for (int i = 0; i < members; ++i) {
        const std::string field = member_name(ftype, unsigned(i));
        if (size_t(i) < levels.size() && field != levels[size_t(i)])
            throw Error(where + ": field " + field + " does not match index level " + levels[size_t(i)]);
        Handle mt = check(H5Tget_member_type(ftype, unsigned(i)), H5Tclose, "cannot read field " + field);
        Kind kind;
        size_t width = 8;
        switch (H5Tget_member_class(ftype, unsigned(i))) {
            case H5T_INTEGER: kind = Kind::Int; break;
            case H5T_FLOAT: kind = Kind::Double; break;
            case H5T_STRING:
                if (H5Tis_variable_str(mt) > 0) throw Error(where + ", field " + field + ": variable-length text");
                kind = Kind::Text;
                width = H5Tget_size(mt);
                break;
            default: throw Error(where + ", field " + field + ": unsupported value type");
        }
        slots.push_back({rec, width});
        cols.emplace_back(field, kind);
        member_types.push_back(std::move(mt));
        rec += width;
    }

    Handle mtype = check(H5Tcreate(H5T_COMPOUND, std::max<size_t>(rec, 1)), H5Tclose, "cannot create a record type");
    for (size_t i = 0; i < cols.size(); ++i) {
        const hid_t member = cols[i].kind == Kind::Int      ? H5T_NATIVE_INT64
                             : cols[i].kind == Kind::Double ? H5T_NATIVE_DOUBLE
                                                            : member_types[i].get();
        check(H5Tinsert(mtype, cols[i].name.c_str(), slots[i].offset, member), "cannot add field " + cols[i].name);
    }

    Handle fspace = check(H5Dget_space(dset), H5Sclose, "cannot read the shape of " + where);
    if (H5Sget_simple_extent_ndims(fspace) != 1) throw Error(where + ": the rows dataset is not one-dimensional");
    hsize_t n = 0;
    check(H5Sget_simple_extent_dims(fspace, &n, nullptr), "cannot read the shape of " + where);
    for (auto& c : cols) c.reserve(size_t(n));

    if (n > 0 && !read_chunks_directly(dset, ftype, mtype, size_t(n), rec, cols, slots, where)) {
        for (auto& c : cols) {
            c = Column(c.name, c.kind);
            c.reserve(size_t(n));
        }
        const size_t block_rows = std::clamp<size_t>(kBlockBytes / std::max<size_t>(rec, 1), 1, size_t(n));
        // Filled by HDF5 before use, so left uninitialised.
        std::unique_ptr<char[]> buf(new char[block_rows * std::max<size_t>(rec, 1)]);
        for (size_t r0 = 0; r0 < n; r0 += block_rows) {
            const size_t m = std::min<size_t>(block_rows, size_t(n) - r0);
            const hsize_t start = r0, count = m;
            check(H5Sselect_hyperslab(fspace, H5S_SELECT_SET, &start, nullptr, &count, nullptr),
                  "cannot select rows of " + where);
            Handle mspace = simple_space(m);
            check(H5Dread(dset, mtype, mspace, fspace, H5P_DEFAULT, buf.get()), "cannot read the rows of " + where);
            for (size_t i = 0; i < cols.size(); ++i)
                take_field(cols[i], slots[i].offset, slots[i].width, m, rec, buf.get());
        }
    }

    for (size_t i = 0; i < cols.size(); ++i) (i < levels.size() ? t.index : t.columns).push_back(std::move(cols[i]));
    return t;
}

}  // namespace qv::store
