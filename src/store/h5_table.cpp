#include "store/h5_table.hpp"

#include <algorithm>
#include <cstring>
#include <memory>

#include "store/blosc_filter.hpp"
#include "store/checksum.hpp"
#include "store/earlier_layout.hpp"
#include "core/error.hpp"
#include "core/paths.hpp"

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

// A UTF-8 text type: fixed length `width`, or variable length when 0.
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
                    std::memset(p + 1, 0, f.width - 1);
                    continue;
                }
                const std::string& s = c.texts[r0 + i];
                if (s.size() == 1 && s[0] == kMissingText)
                    throw Error(where + ", column " + c.name +
                                ": the one-byte text 0xFF is reserved for missing values and cannot be stored");
                std::memcpy(p, s.data(), s.size());
                std::memset(p + s.size(), 0, f.width - s.size());
            }
            break;
    }
}

// Appends rows of one field from the record buffer to its column.
void take_field(Column& c, size_t offset, size_t width, size_t m, size_t rec, const char* buf) {
    const char* p = buf + offset;
    switch (c.kind) {
        case Kind::Int: {
            const size_t at = c.ints.size();
            c.ints.resize(at + m);
            c.valid.resize(at + m);
            int64_t* out = c.ints.data() + at;
            uint8_t* ok = c.valid.data() + at;
            for (size_t i = 0; i < m; ++i, p += rec) {
                int64_t v;
                std::memcpy(&v, p, sizeof v);
                ok[i] = v != kMissingInt;
                out[i] = ok[i] ? v : 0;
            }
            break;
        }
        case Kind::Double: {
            const size_t at = c.dbls.size();
            c.dbls.resize(at + m);
            double* out = c.dbls.data() + at;
            for (size_t i = 0; i < m; ++i, p += rec) std::memcpy(out + i, p, sizeof(double));
            break;
        }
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

// Links of a group as HDF5 lists them, and the first that is not a hard link.
struct LinkList {
    struct Link {
        std::string name;
        int64_t corder;
        bool corder_valid;
    };
    std::vector<Link> links;
    std::string odd;
};

herr_t collect_link(hid_t, const char* name, const H5L_info_t* info, void* data) {
    auto* list = static_cast<LinkList*>(data);
    try {
        if (info->type != H5L_TYPE_HARD) {
            list->odd = name;
            return 1;  // stops the walk
        }
        list->links.push_back({name, info->corder, info->corder_valid > 0});
    } catch (...) {
        return -1;
    }
    return 0;
}

std::string member_name(hid_t type, unsigned i) {
    char* raw = H5Tget_member_name(type, i);
    if (!raw) fail("cannot read a field name");
    std::string name(raw);
    H5free_memory(raw);
    return name;
}

// Reads every text of a string attribute, fixed or variable length, after
// checking its shape and sizes.
std::vector<std::string> read_texts(hid_t object, const std::string& name, ReadGuard& guard) {
    Handle attr = check(H5Aopen(object, name.c_str(), H5P_DEFAULT), H5Aclose, "cannot open attribute " + name);
    Handle ftype = check(H5Aget_type(attr), H5Tclose, "cannot read the type of attribute " + name);
    if (H5Tget_class(ftype) != H5T_STRING) throw Error("attribute " + name + " does not hold text");
    Handle space = check(H5Aget_space(attr), H5Sclose, "cannot read the shape of attribute " + name);
    const H5S_class_t shape = H5Sget_simple_extent_type(space);
    std::vector<std::string> out;
    if (shape == H5S_NULL) return out;
    if (shape != H5S_SCALAR && (shape != H5S_SIMPLE || H5Sget_simple_extent_ndims(space) != 1))
        throw Error("attribute " + name + " is not a list of texts");
    const hssize_t n = H5Sget_simple_extent_npoints(space);
    if (n < 0) fail("cannot read the shape of attribute " + name);
    if (size_t(n) > kMaxAttributeTexts)
        throw Error("attribute " + name + " holds " + std::to_string(n) + " texts, more than the " +
                    std::to_string(kMaxAttributeTexts) + " allowed");
    if (n == 0) return out;
    const htri_t variable = H5Tis_variable_str(ftype);
    if (variable < 0) fail("cannot read the type of attribute " + name);
    if (variable > 0) {
        // Variable-length texts live in the global heap, which HDF5 reads
        // without checks of its own.
        if (!guard.heap_checked) {
            guard.heap = check_global_heap(guard.file_bytes(), guard.length_size);
            guard.heap_checked = true;
        }
        H5O_info_t info{};
        check(H5Oget_info2(object, &info, H5O_INFO_BASIC), "cannot look up the owner of attribute " + name);
        check_heap_references(guard.file_bytes(), guard.heap, info.addr, name, guard.address_size, guard.length_size);
        Handle mtype = text_type(0);
        std::vector<char*> ptrs(size_t(n), nullptr);
        check(H5Aread(attr, mtype, ptrs.data()), "cannot read attribute " + name);
        // The texts HDF5 allocated are given back on every path.
        struct Reclaim {
            hid_t type, space;
            std::vector<char*>& ptrs;
            ~Reclaim() { H5Dvlen_reclaim(type, space, H5P_DEFAULT, ptrs.data()); }
        } reclaim{mtype, space, ptrs};
        for (char* p : ptrs) out.emplace_back(p ? p : "");
        return out;
    }
    const size_t width = H5Tget_size(ftype);
    if (width == 0 || width > kMaxAttributeBytes / size_t(n))
        throw Error("attribute " + name + " declares texts of " + std::to_string(width) + " bytes");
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

ReadGuard ReadGuard::for_file(hid_t file, const std::string& path) {
    ReadGuard g;
    g.path = path;
    Handle fcpl = check(H5Fget_create_plist(file), H5Pclose, "cannot read the file's properties");
    size_t address_size = 0, length_size = 0;
    check(H5Pget_sizes(fcpl, &address_size, &length_size), "cannot read the file's properties");
    g.address_size = unsigned(address_size);
    g.length_size = unsigned(length_size);
    hsize_t userblock = 0;
    check(H5Pget_userblock(fcpl, &userblock), "cannot read the file's properties");
    g.userblock = userblock;
    H5F_info2_t info{};
    check(H5Fget_info2(file, &info), "cannot read the file's properties");
    g.checksummed = info.super.version >= 2;
    hsize_t size = 0;
    check(H5Fget_filesize(file, &size), "cannot read the file's size");
    g.file_size = size;
    const uint64_t by_ratio = size > UINT64_MAX / kMaxUnpackRatio ? UINT64_MAX : size * kMaxUnpackRatio;
    g.unpack_budget = std::max(kMinUnpackLimit, by_ratio);
    return g;
}

std::string_view ReadGuard::file_bytes() {
    if (!loaded_) {
        bytes_ = read_file(path);
        loaded_ = true;
    }
    if (userblock > bytes_.size()) throw Error("the file is shorter than its user block");
    return std::string_view(bytes_).substr(size_t(userblock));
}

void ReadGuard::check_object(hid_t object) {
    if (checksummed) return;
    H5O_info_t info{};
    check(H5Oget_info2(object, &info, H5O_INFO_BASIC), "cannot look up an object header");
    check_object_header(file_bytes(), info.addr, address_size, length_size);
}

void ReadGuard::check_object(hid_t parent, const std::string& name) {
    if (checksummed) return;
    // The link gives the address without HDF5 loading the header it leads to.
    H5L_info_t link{};
    check(H5Lget_info(parent, name.c_str(), &link, H5P_DEFAULT), "cannot look up the link " + name);
    if (link.type != H5L_TYPE_HARD) throw Error(name + " is a link to another place, not a stored object");
    check_header_before_open(file_bytes(), link.u.address, address_size, length_size);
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
    // Asked for any order but its native one, HDF5 first copies every link of
    // the group into a table; when reading one of them fails halfway (a damaged
    // link heap), it frees the entries it never filled, which hold whatever the
    // heap held before. The native order reads each link where it is stored
    // (the name index of a dense group, the messages of a compact one), and
    // each link's creation order comes with it.
    H5G_info_t info{};
    check(H5Gget_info(group, &info), "cannot read a group");
    if (info.storage_type == H5G_STORAGE_TYPE_COMPACT) {
        // Even the native order goes through a table in a compact group: a
        // name no link has is looked up first, which decodes every link
        // message the table would take, with no table to spoil.
        if (H5Lexists(group, "\x01", H5P_DEFAULT) < 0) fail("cannot list a group");
    }
    LinkList list;
    check(H5Literate(group, H5_INDEX_NAME, H5_ITER_NATIVE, nullptr, collect_link, &list), "cannot list a group");
    if (!list.odd.empty()) throw Error("the link " + list.odd + " is not a plain link inside the store");
    const bool by_creation = std::all_of(list.links.begin(), list.links.end(), [](const auto& l) { return l.corder_valid; });
    std::sort(list.links.begin(), list.links.end(), [&](const auto& a, const auto& b) {
        if (by_creation && a.corder != b.corder) return a.corder < b.corder;
        return a.name < b.name;
    });
    std::vector<std::string> names;
    names.reserve(list.links.size());
    for (auto& l : list.links) names.push_back(std::move(l.name));
    return names;
}

bool has_link(hid_t parent, const std::string& name) {
    const htri_t r = H5Lexists(parent, name.c_str(), H5P_DEFAULT);
    if (r < 0) fail("cannot look up " + name);
    return r > 0;
}

void write_text_attribute(hid_t object, const std::string& name, const std::string& value) {
    Handle type = text_type(std::max<size_t>(value.size(), 1));
    Handle space = check(H5Screate(H5S_SCALAR), H5Sclose, "cannot create a dataspace");
    Handle attr = check(H5Acreate2(object, name.c_str(), type, space, H5P_DEFAULT, H5P_DEFAULT), H5Aclose,
                        "cannot create attribute " + name);
    std::vector<char> buf(std::max<size_t>(value.size(), 1), '\0');
    std::memcpy(buf.data(), value.data(), value.size());
    check(H5Awrite(attr, type, buf.data()), "cannot write attribute " + name);
}

void write_text_list_attribute(hid_t object, const std::string& name, const std::vector<std::string>& values) {
    size_t width = 1;
    for (const auto& v : values) width = std::max(width, v.size());
    Handle type = text_type(width);
    Handle space = simple_space(values.size());
    Handle attr = check(H5Acreate2(object, name.c_str(), type, space, H5P_DEFAULT, H5P_DEFAULT), H5Aclose,
                        "cannot create attribute " + name);
    std::vector<char> buf(values.size() * width, '\0');
    for (size_t i = 0; i < values.size(); ++i) std::memcpy(buf.data() + i * width, values[i].data(), values[i].size());
    if (!values.empty()) check(H5Awrite(attr, type, buf.data()), "cannot write attribute " + name);
}

std::string read_text_attribute(hid_t object, const std::string& name, ReadGuard& guard) {
    auto texts = read_texts(object, name, guard);
    if (texts.size() != 1) throw Error("attribute " + name + " does not hold one text");
    return texts.front();
}

std::vector<std::string> read_text_list_attribute(hid_t object, const std::string& name, ReadGuard& guard) {
    return read_texts(object, name, guard);
}

void write_u32_attribute(hid_t object, const std::string& name, uint32_t value) {
    Handle space = check(H5Screate(H5S_SCALAR), H5Sclose, "cannot create a dataspace");
    Handle attr = check(H5Acreate2(object, name.c_str(), H5T_STD_U32LE, space, H5P_DEFAULT, H5P_DEFAULT), H5Aclose,
                        "cannot create attribute " + name);
    check(H5Awrite(attr, H5T_NATIVE_UINT32, &value), "cannot write attribute " + name);
}

uint32_t read_u32_attribute(hid_t object, const std::string& name) {
    Handle attr = check(H5Aopen(object, name.c_str(), H5P_DEFAULT), H5Aclose, "cannot open attribute " + name);
    Handle type = check(H5Aget_type(attr), H5Tclose, "cannot read the type of attribute " + name);
    Handle space = check(H5Aget_space(attr), H5Sclose, "cannot read the shape of attribute " + name);
    if (H5Tget_class(type) != H5T_INTEGER || H5Tget_size(type) != 4 || H5Sget_simple_extent_npoints(space) != 1)
        throw Error("attribute " + name + " does not hold one 32-bit number");
    uint32_t value = 0;
    check(H5Aread(attr, H5T_NATIVE_UINT32, &value), "cannot read attribute " + name);
    return value;
}

Handle write_table(hid_t parent, const std::string& name, const Table& t, ChunkBuffers& buffers) {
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

    // Blosc first, then the checksum of the compressed bytes: a reader checks
    // a chunk before Blosc sees it.
    const hsize_t chunk_rows = std::clamp<hsize_t>(kChunkBytes / rec, 1, std::max<hsize_t>(n, 1));
    Handle dcpl = check(H5Pcreate(H5P_DATASET_CREATE), H5Pclose, "cannot create dataset properties");
    check(H5Pset_chunk(dcpl, 1, &chunk_rows), "cannot set the chunk size of " + where);
    const auto values = blosc_filter_values(rec, size_t(chunk_rows) * rec, kCompressionLevel);
    check(H5Pset_filter(dcpl, kBloscFilterId, H5Z_FLAG_OPTIONAL, values.size(), values.data()),
          "cannot set the Blosc filter on " + where);
    check(H5Pset_fletcher32(dcpl), "cannot set the checksum filter on " + where);
    check(H5Pset_fill_time(dcpl, H5D_FILL_TIME_NEVER), "cannot set the fill rule of " + where);

    Handle fspace = simple_space(n, true);
    Handle dset = check(H5Dcreate2(group, kTableDataset, type, fspace, H5P_DEFAULT, dcpl, H5P_DEFAULT), H5Dclose,
                        "cannot create the dataset of " + where);
    if (n == 0) return group;

    // Each chunk is compressed and checksummed here and written whole: the
    // same bytes as the filter pipeline would store, with less copying. Fields
    // lie side by side and fill their rows completely (text with zeros after
    // it); rows past the table's end are zeros.
    const size_t chunk_bytes = size_t(chunk_rows) * rec;
    std::vector<char>& plain = buffers.plain;
    std::vector<char>& packed = buffers.packed;
    if (plain.size() < chunk_bytes) plain.resize(chunk_bytes);
    for (size_t r0 = 0; r0 < n; r0 += chunk_rows) {
        const size_t m = std::min<size_t>(chunk_rows, n - r0);
        std::memset(plain.data() + m * rec, 0, chunk_bytes - m * rec);
        for (const auto& f : slots) fill_field(f, r0, m, rec, plain.data(), where);
        const size_t c = blosc_compress_records(plain.data(), chunk_bytes, rec, kCompressionLevel, packed);
        put_fletcher32(packed.data(), c);
        const hsize_t offset = r0;
        check(H5Dwrite_chunk(dset, H5P_DEFAULT, 0, &offset, c + kFletcher32Bytes, packed.data()),
              "cannot write the rows of " + where);
    }
    return group;
}

namespace {

// The value kind a stored field is read as, and its width in the record read
// back; fails on any type a table never holds (or that HDF5 would convert
// unsafely).
std::pair<Kind, size_t> field_kind(hid_t type, const std::string& where, const std::string& field) {
    const size_t size = H5Tget_size(type);
    switch (H5Tget_class(type)) {
        case H5T_INTEGER:
            if ((size == 1 || size == 2 || size == 4 || size == 8) && H5Tget_precision(type) == 8 * size &&
                H5Tget_offset(type) == 0)
                return {Kind::Int, 8};
            break;
        case H5T_FLOAT:
            for (hid_t ieee : {H5T_IEEE_F64LE, H5T_IEEE_F64BE, H5T_IEEE_F32LE, H5T_IEEE_F32BE})
                if (H5Tequal(type, ieee) > 0) return {Kind::Double, 8};
            break;
        case H5T_STRING:
            if (H5Tis_variable_str(type) != 0) throw Error(where + ", field " + field + ": variable-length text");
            if (size >= 1 && size <= kMaxTextWidth) return {Kind::Text, size};
            throw Error(where + ", field " + field + ": text of " + std::to_string(size) + " bytes");
        default:
            break;
    }
    throw Error(where + ", field " + field + ": unsupported value type");
}

// How the chunks of a dataset are filtered when they can be read directly:
// Blosc alone (stores written before checksums) or Blosc then Fletcher32.
struct DirectLayout {
    hsize_t chunk_rows = 0;
    bool checksummed = false;
};

// The chunk rows of a chunked dataset after checking them against the record
// size, the rows and the Blosc parameters of its filters; 0 when it is not chunked.
hsize_t checked_chunk_rows(hid_t dcpl, size_t file_rec, const std::string& where) {
    if (H5Pget_layout(dcpl) != H5D_CHUNKED) return 0;
    hsize_t chunk_rows = 0;
    if (H5Pget_chunk(dcpl, 1, &chunk_rows) != 1 || chunk_rows == 0 || chunk_rows > kMaxChunkBytes / file_rec)
        throw Error(where + ": the rows dataset has damaged chunk sizes");
    const int filters = H5Pget_nfilters(dcpl);
    if (filters < 0) fail("cannot read the filters of " + where);
    for (int i = 0; i < filters; ++i) {
        unsigned flags = 0, values[8] = {};
        size_t nvalues = 8;
        const H5Z_filter_t id = H5Pget_filter2(dcpl, unsigned(i), &flags, &nvalues, values, 0, nullptr, nullptr);
        if (id < 0) fail("cannot read the filters of " + where);
        if (id != H5Z_filter_t(kBloscFilterId)) continue;
        // HDF5 copies one chunk's size out of what the filter unpacks, and the
        // filter unpacks the size named here: the two must agree.
        if (nvalues <= kBloscChunkBytesSlot || values[kBloscChunkBytesSlot] != chunk_rows * file_rec)
            throw Error(where + ": the compression parameters do not match the chunk size");
    }
    return chunk_rows;
}

// The direct-read layout of a dataset, or chunk_rows 0 when its chunks must go
// through HDF5's filter pipeline.
DirectLayout direct_layout(hid_t dcpl, hsize_t chunk_rows) {
    DirectLayout d;
    const int filters = H5Pget_nfilters(dcpl);
    if (chunk_rows == 0 || filters < 1 || filters > 2) return d;
    unsigned flags = 0;
    size_t nvalues = 0;
    if (H5Pget_filter2(dcpl, 0, &flags, &nvalues, nullptr, 0, nullptr, nullptr) != H5Z_filter_t(kBloscFilterId))
        return d;
    if (filters == 2) {
        nvalues = 0;
        if (H5Pget_filter2(dcpl, 1, &flags, &nvalues, nullptr, 0, nullptr, nullptr) != H5Z_FILTER_FLETCHER32)
            return d;
        d.checksummed = true;
    }
    d.chunk_rows = chunk_rows;
    return d;
}

// Reads the rows chunk by chunk, checking and decompressing each straight into
// one reused buffer. The caller has checked that every row lies in a stored chunk.
void read_chunks_directly(hid_t dset, const DirectLayout& layout, size_t n, size_t rec, uint64_t file_size,
                          std::vector<Column>& cols, const std::vector<Slot>& slots, const std::string& where) {
    const size_t chunk_bytes = size_t(layout.chunk_rows) * rec;
    std::vector<char> packed, plain;
    for (size_t r0 = 0; r0 < n; r0 += layout.chunk_rows) {
        const size_t m = std::min<size_t>(layout.chunk_rows, n - r0);
        const std::string at = where + ", rows from " + std::to_string(r0);
        const hsize_t offset = r0;
        hsize_t stored = 0;
        check(H5Dget_chunk_storage_size(dset, &offset, &stored), "cannot look up the rows of " + where);
        if (stored == 0 || stored > file_size) throw Error(at + ": the stored chunk has a damaged size");
        packed.resize(size_t(stored));
        uint32_t skipped = 0;
        check(H5Dread_chunk(dset, H5P_DEFAULT, &offset, &skipped, packed.data()), "cannot read the rows of " + where);
        size_t size = packed.size();
        if (layout.checksummed && !(skipped & 2u)) {
            if (!fletcher32_matches(packed.data(), size)) throw Error(at + ": the stored rows fail their checksum");
            size -= kFletcher32Bytes;
        }
        const char* rows = packed.data();
        if (!(skipped & 1u)) {
            try {
                blosc_decompress_buffer(packed.data(), size, chunk_bytes, plain);
            } catch (const Error& e) {
                throw Error(at + ": " + e.what());
            }
            rows = plain.data();
        } else if (size != chunk_bytes) {
            throw Error(at + ": the stored chunk has the wrong size");
        }
        for (size_t i = 0; i < cols.size(); ++i) take_field(cols[i], slots[i].offset, slots[i].width, m, rec, rows);
    }
}

}  // namespace

Table read_table(hid_t parent, const std::string& name, ReadGuard& guard) {
    const std::string where = "table " + name;
    guard.check_object(parent, name);
    Handle group = check(H5Gopen2(parent, name.c_str(), H5P_DEFAULT), H5Gclose, "cannot open " + where);
    std::vector<std::string> levels;
    if (H5Aexists(group, kIndexLevelsAttr) > 0) levels = read_text_list_attribute(group, kIndexLevelsAttr, guard);

    Table t;
    t.name = name;
    if (!has_link(group, kTableDataset)) {
        if (!levels.empty()) throw Error(where + " has index levels but no rows dataset");
        return t;
    }

    guard.check_object(group, kTableDataset);  // HDF5 decodes the record type and layout on opening
    Handle dset = check(H5Dopen2(group, kTableDataset, H5P_DEFAULT), H5Dclose, "cannot open the rows of " + where);
    Handle ftype = check(H5Dget_type(dset), H5Tclose, "cannot read the record type of " + where);
    if (H5Tget_class(ftype) != H5T_COMPOUND) throw Error(where + ": the rows dataset is not a record table");
    const size_t file_rec = H5Tget_size(ftype);
    const int members = H5Tget_nmembers(ftype);
    if (members < 0) fail("cannot read the fields of " + where);
    if (members == 0 || size_t(members) > kMaxFields)
        throw Error(where + ": the record type declares " + std::to_string(members) + " fields");
    if (file_rec == 0 || file_rec > kMaxChunkBytes)
        throw Error(where + ": the record type declares records of " + std::to_string(file_rec) + " bytes");
    if (size_t(members) < levels.size()) throw Error(where + ": fewer fields than index levels");

    // Memory layout: whole numbers as 64-bit, decimals as doubles, texts as stored.
    std::vector<Slot> slots;
    std::vector<Column> cols;
    std::vector<Handle> member_types;
    std::vector<std::pair<size_t, size_t>> stored;  // offset and size of each field in the file's record
    size_t rec = 0;
    for (int i = 0; i < members; ++i) {
        const std::string field = member_name(ftype, unsigned(i));
        if (field.empty()) throw Error(where + ": a field has no name");
        for (const auto& c : cols)
            if (c.name == field) throw Error(where + ": the field name " + field + " is used twice");
        if (size_t(i) < levels.size() && field != levels[size_t(i)])
            throw Error(where + ": field " + field + " does not match index level " + levels[size_t(i)]);
        Handle mt = check(H5Tget_member_type(ftype, unsigned(i)), H5Tclose, "cannot read field " + field);
        const auto [kind, width] = field_kind(mt, where, field);
        const size_t offset = H5Tget_member_offset(ftype, unsigned(i));
        const size_t size = H5Tget_size(mt);
        if (offset > file_rec || size > file_rec - offset)
            throw Error(where + ", field " + field + ": lies outside its record");
        stored.emplace_back(offset, size);
        slots.push_back({rec, width});
        cols.emplace_back(field, kind);
        member_types.push_back(std::move(mt));
        rec += width;
    }
    std::sort(stored.begin(), stored.end());
    for (size_t i = 1; i < stored.size(); ++i)
        if (stored[i].first < stored[i - 1].first + stored[i - 1].second)
            throw Error(where + ": fields of the record overlap");

    Handle mtype = check(H5Tcreate(H5T_COMPOUND, rec), H5Tclose, "cannot create a record type");
    for (size_t i = 0; i < cols.size(); ++i) {
        const hid_t member = cols[i].kind == Kind::Int      ? H5T_NATIVE_INT64
                             : cols[i].kind == Kind::Double ? H5T_NATIVE_DOUBLE
                                                            : member_types[i].get();
        check(H5Tinsert(mtype, cols[i].name.c_str(), slots[i].offset, member), "cannot add field " + cols[i].name);
    }

    Handle fspace = check(H5Dget_space(dset), H5Sclose, "cannot read the shape of " + where);
    if (H5Sget_simple_extent_type(fspace) != H5S_SIMPLE || H5Sget_simple_extent_ndims(fspace) != 1)
        throw Error(where + ": the rows dataset is not one-dimensional");
    hsize_t n = 0;
    check(H5Sget_simple_extent_dims(fspace, &n, nullptr), "cannot read the shape of " + where);
    const uint64_t unpacked = std::max(rec, file_rec);
    if (n > guard.unpack_budget / unpacked)
        throw Error(where + ": " + std::to_string(n) + " rows of " + std::to_string(unpacked) +
                    " bytes are more than a store of this size can hold");
    guard.unpack_budget -= n * unpacked;
    if (n == 0) {
        for (size_t i = 0; i < cols.size(); ++i) (i < levels.size() ? t.index : t.columns).push_back(std::move(cols[i]));
        return t;
    }

    Handle dcpl = check(H5Dget_create_plist(dset), H5Pclose, "cannot read the properties of " + where);
    const hsize_t chunk_rows = checked_chunk_rows(dcpl, file_rec, where);
    if (chunk_rows > 0) {
        // Every row must lie in a stored chunk: a store never leaves one out,
        // and a damaged row count would otherwise read fill values for ever.
        hsize_t nchunks = 0;
        check(H5Dget_num_chunks(dset, fspace, &nchunks), "cannot count the chunks of " + where);
        if (nchunks < (n + chunk_rows - 1) / chunk_rows)
            throw Error(where + ": " + std::to_string(n) + " rows but " + std::to_string(nchunks) + " stored chunks of " +
                        std::to_string(chunk_rows) + " rows");
        // Chunks stored without filters are copied whole by the library, whatever
        // their stored size: each must hold a full chunk.
        if (H5Pget_nfilters(dcpl) == 0) {
            for (hsize_t i = 0; i < nchunks; ++i) {
                hsize_t offset = 0, size = 0;
                unsigned mask = 0;
                haddr_t address = 0;
                check(H5Dget_chunk_info(dset, fspace, i, &offset, &mask, &address, &size),
                      "cannot look up a chunk of " + where);
                if (size != chunk_rows * file_rec)
                    throw Error(where + ": a chunk of " + std::to_string(chunk_rows) + " rows stores " +
                                std::to_string(size) + " bytes instead of " + std::to_string(chunk_rows * file_rec));
            }
        }
    } else {
        // Rows stored in one piece (a store of another writer): the library copies
        // them without comparing the stored size with the rows it was asked for.
        const hsize_t stored_bytes = H5Dget_storage_size(dset);
        if (stored_bytes / file_rec < n)
            throw Error(where + ": " + std::to_string(n) + " rows of " + std::to_string(file_rec) + " bytes but only " +
                        std::to_string(stored_bytes) + " bytes stored");
    }
    for (auto& c : cols) c.reserve(size_t(n));

    const DirectLayout direct = direct_layout(dcpl, chunk_rows);
    if (direct.chunk_rows > 0 && H5Tequal(ftype, mtype) > 0) {
        read_chunks_directly(dset, direct, size_t(n), rec, guard.file_size, cols, slots, where);
    } else {
        const size_t block_rows = std::clamp<size_t>(kBlockBytes / rec, 1, size_t(n));
        // Filled by HDF5 before use, so left uninitialised.
        std::unique_ptr<char[]> buf(new char[block_rows * rec]);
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
