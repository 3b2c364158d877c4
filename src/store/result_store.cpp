#include "store/result_store.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>

#include "store/blosc_filter.hpp"
#include "store/checksum.hpp"
#include "store/h5_table.hpp"
#include "store/legacy_qv.hpp"
#include "store/meta_json.hpp"
#include "core/keys.hpp"
#include "core/error.hpp"
#include "core/log.hpp"
#include "core/paths.hpp"
#include "core/utf8.hpp"

namespace qv {
namespace {

namespace fs = std::filesystem;
using store::Handle;

constexpr const char* kDataGroup = "data";
constexpr const char* kMetadataGroup = "metadata";
constexpr const char* kMetadataAttr = "metadata";
constexpr const char* kMetadataCrcAttr = "metadata_crc32";
// Growth step of the in-memory file while a store is built.
constexpr size_t kImageIncrement = size_t(1) << 20;

void check_key(const std::string& key) {
    if (key.empty() || key == "." || key.find('/') != std::string::npos)
        throw Error("the key '" + key + "' cannot name a stored table");
}

bool wanted(const std::vector<std::string>& keys, const std::string& key) {
    return keys.empty() || std::find(keys.begin(), keys.end(), key) != keys.end();
}

// The bytes of a finished store file, in memory allocated with malloc.
struct StoreBytes {
    std::unique_ptr<char, void (*)(void*)> data{nullptr, std::free};
    size_t size = 0;
};

// The memory of HDF5's in-memory file, taken over when HDF5 closes the file
// instead of being freed: the finished file, every byte of it.
struct FileImage {
    void* mem = nullptr;
    size_t size = 0;
    bool closed = false;

    ~FileImage() { std::free(closed ? mem : nullptr); }
    // Hands the memory of the closed file over.
    StoreBytes release() {
        StoreBytes out;
        out.data.reset(static_cast<char*>(mem));
        out.size = size;
        mem = nullptr;
        return out;
    }
    static void* malloc_cb(size_t size, H5FD_file_image_op_t op, void* udata) {
        void* p = std::malloc(size);
        static_cast<FileImage*>(udata)->note(p, size, op);
        return p;
    }
    static void* memcpy_cb(void* dest, const void* src, size_t size, H5FD_file_image_op_t, void*) {
        return std::memcpy(dest, src, size);
    }
    static void* realloc_cb(void* ptr, size_t size, H5FD_file_image_op_t op, void* udata) {
        void* p = std::realloc(ptr, size);
        static_cast<FileImage*>(udata)->note(p, size, op);
        return p;
    }
    static herr_t free_cb(void* ptr, H5FD_file_image_op_t op, void* udata) {
        auto* image = static_cast<FileImage*>(udata);
        if (op == H5FD_FILE_IMAGE_OP_FILE_CLOSE && ptr && ptr == image->mem) {
            image->closed = true;
            return 0;
        }
        if (ptr == image->mem) image->mem = nullptr;
        std::free(ptr);
        return 0;
    }
    // The callbacks share one FileImage, which outlives the file.
    static void* udata_copy_cb(void* udata) { return udata; }
    static herr_t udata_free_cb(void*) { return 0; }

    void note(void* p, size_t n, H5FD_file_image_op_t op) {
        if (p && (op == H5FD_FILE_IMAGE_OP_FILE_OPEN || op == H5FD_FILE_IMAGE_OP_FILE_RESIZE)) {
            // A file opened again after a close: the earlier image is no longer wanted.
            if (op == H5FD_FILE_IMAGE_OP_FILE_OPEN && closed && mem && mem != p) std::free(mem);
            closed = false;
            mem = p;
            size = n;
        }
    }
};

// Length of the HDF5 file in `mem`: the memory is allocated in steps, the file
// ends where its superblock says (version 2 or 3 superblock, 8-byte
// addresses, as the store writes it).
size_t file_length(const void* mem, size_t size) {
    const auto* b = static_cast<const unsigned char*>(mem);
    constexpr size_t kEndAt = 28;  // signature 8, versions and sizes 4, base and extension addresses 16
    if (size < kEndAt + 8 || std::memcmp(b, "\x89HDF\r\n\x1a\n", 8) != 0 || (b[8] != 2 && b[8] != 3) || b[9] != 8)
        throw Error("cannot finish the file in memory: unexpected superblock");
    uint64_t base = 0, end = 0;
    for (int i = 7; i >= 0; --i) {
        base = base << 8 | b[12 + i];
        end = end << 8 | b[kEndAt + i];
    }
    if (base != 0 || end == 0 || end > size) throw Error("cannot finish the file in memory: unexpected file size");
    return size_t(end);
}

// Builds the whole store in memory and returns the bytes of the file. HDF5
// never writes to disk here, so a full disk cannot leave it with a file it
// failed to close.
StoreBytes store_image(const std::string& name, const DataMap& data, const Metadata& meta) {
    store::ensure_hdf5_ready();
    Handle fcpl = store::check(H5Pcreate(H5P_FILE_CREATE), H5Pclose, "cannot create file properties");
    store::check(H5Pset_link_creation_order(fcpl, H5P_CRT_ORDER_TRACKED | H5P_CRT_ORDER_INDEXED),
                 "cannot keep the order of the file's groups");
    FileImage image;
    H5FD_file_image_callbacks_t callbacks = {FileImage::malloc_cb, FileImage::memcpy_cb, FileImage::realloc_cb,
                                             FileImage::free_cb,   FileImage::udata_copy_cb, FileImage::udata_free_cb,
                                             &image};
    Handle fapl = store::check(H5Pcreate(H5P_FILE_ACCESS), H5Pclose, "cannot create file access properties");
    store::check(H5Pset_fapl_core(fapl, kImageIncrement, false), "cannot build the file in memory");
    store::check(H5Pset_file_image_callbacks(fapl, &callbacks), "cannot build the file in memory");
    // The 1.10 file format: superblock, object headers, chunk indexes and
    // group indexes all carry checksums.
    store::check(H5Pset_libver_bounds(fapl, H5F_LIBVER_V110, H5F_LIBVER_V110), "cannot choose the file format");
    store::check(H5Pset_fclose_degree(fapl, H5F_CLOSE_STRONG), "cannot set the file close rule");
    // HDF5 first opens the name without creating it, to compare it with the files
    // it has open, and the in-memory driver would read a file found there (an
    // earlier store) into memory: the name given is one that no file can have,
    // a place below the target file itself. The name is not part of the file.
    const std::string memory_name = name + "/in-memory";
    Handle file = store::check(H5Fcreate(memory_name.c_str(), H5F_ACC_TRUNC, fcpl, fapl), H5Fclose,
                               "cannot create " + name);
    {
        store::ChunkBuffers buffers;
        Handle data_group = store::create_group(file, kDataGroup);
        Handle ssa;
        for (const Table& t : data.tables) {
            check_key(t.name);
            Handle g = store::write_table(data_group, t.name, t, buffers);
            if (t.name == table_key::SSA) ssa = std::move(g);
        }
        Handle meta_group = store::create_group(file, kMetadataGroup);
        for (const auto& [key, value] : meta.entries) {
            if (const Table* t = value.table()) {
                check_key(key);
                store::write_table(meta_group, key, *t, buffers);
            }
        }
        if (store::has_attribute_entries(meta)) {
            const std::string json = store::attribute_map_json(meta);
            store::write_text_attribute(ssa, kMetadataAttr, json);
            store::write_u32_attribute(ssa, kMetadataCrcAttr, store::crc32_of(json));
        }
    }
    if (!file.reset()) store::fail("cannot finish the file");
    fapl.reset();
    if (!image.closed) throw Error("cannot finish the file in memory");
    StoreBytes bytes = image.release();
    bytes.size = file_length(bytes.data.get(), bytes.size);
    return bytes;
}

// Writes `bytes` to a new file at `path`; the cause of a failure names the system's reason.
void write_bytes(const std::string& path, const StoreBytes& bytes) {
    errno = 0;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) throw Error("cannot create " + path + ": " + std::generic_category().message(errno));
    const size_t written = std::fwrite(bytes.data.get(), 1, bytes.size, f);
    const int write_errno = errno;
    const bool flushed = std::fflush(f) == 0;
    const int flush_errno = errno;
    const bool closed = std::fclose(f) == 0;
    if (written != bytes.size || !flushed || !closed) {
        const int e = written != bytes.size ? write_errno : !flushed ? flush_errno : errno;
        throw Error("cannot write " + path + ": " + (e ? std::generic_category().message(e) : "write failed"));
    }
}

// Replaces `text` by its cleaned form when it is not clean; counts replacements.
void clean(std::string& text, size_t& replaced) {
    if (is_clean_text(text)) return;
    text = cleaned_text(text);
    ++replaced;
}

void clean(Table& t, size_t& replaced) {
    clean(t.name, replaced);
    for (auto* cols : {&t.index, &t.columns})
        for (Column& c : *cols) {
            clean(c.name, replaced);
            for (auto& text : c.texts) clean(text, replaced);
        }
}

// Cleans every text of a run read from a store (names of tables, levels,
// columns and metadata keys, and values), so that what a damaged store holds
// can reach no workbook, drawing or log as bytes they cannot take. Returns the
// number of texts replaced.
size_t clean_texts(DataMap& data, Metadata& meta) {
    size_t replaced = 0;
    for (Table& t : data.tables) clean(t, replaced);
    for (auto& [key, value] : meta.entries) {
        clean(key, replaced);
        if (Table* t = value.table()) clean(*t, replaced);
        if (auto* text = std::get_if<std::string>(&value.v)) clean(*text, replaced);
        if (auto* map = std::get_if<IntTextMap>(&value.v))
            for (auto& [number, text] : *map) clean(text, replaced);
    }
    return replaced;
}

// One warning line when texts of the store at `path` had to be replaced.
void warn_about_replaced_texts(const std::string& path, size_t replaced) {
    if (replaced == 0) return;
    log::warning("Replaced " + std::to_string(replaced) + (replaced == 1 ? " text" : " texts") + " of " +
                 cleaned_text(path) + " that " + (replaced == 1 ? "was" : "were") +
                 " not valid UTF-8 or held control characters: \"" + std::string(kReplacementMark) +
                 "\" marks what was replaced");
}

void read_store(const std::string& path, const std::vector<std::string>& data_keys,
                const std::vector<std::string>& metadata_keys, bool read_metadata_attributes, DataMap& data,
                Metadata& meta, bool note_layout = true) {
    store::ensure_hdf5_ready();
    Handle file = store::check(H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT), H5Fclose,
                               "cannot open " + path);
    store::ReadGuard guard = store::ReadGuard::for_file(file, path);
    if (!guard.checksummed && note_layout)
        log::warning(path + " is a store of the earlier layout, which carries no checksums: damage to it can go "
                            "unnoticed. Rewrite it in the checked layout with: quenvale --upgrade-store " + path);
    guard.check_object(file);  // the root group
    // Kept open for the metadata attribute of data/SSA, read last.
    Handle data_group;
    if (store::has_link(file, kDataGroup)) {
        guard.check_object(file, kDataGroup);
        data_group = store::check(H5Gopen2(file, kDataGroup, H5P_DEFAULT), H5Gclose, "cannot open group data");
        for (const auto& key : store::list_links(data_group))
            if (wanted(data_keys, key)) data.put(key, store::read_table(data_group, key, guard));
    }
    if (store::has_link(file, kMetadataGroup)) {
        guard.check_object(file, kMetadataGroup);
        Handle g = store::check(H5Gopen2(file, kMetadataGroup, H5P_DEFAULT), H5Gclose, "cannot open group metadata");
        for (const auto& key : store::list_links(g))
            if (wanted(metadata_keys, key)) meta.set(key, MetaValue{store::read_table(g, key, guard)});
    }
    if (read_metadata_attributes && data_group.valid() && store::has_link(data_group, table_key::SSA)) {
        try {
            guard.check_object(data_group, table_key::SSA);
            Handle ssa = store::check(H5Oopen(data_group, table_key::SSA, H5P_DEFAULT), H5Oclose, "cannot open data/SSA");
            if (H5Aexists(ssa, kMetadataAttr) > 0) {
                const std::string json = store::read_text_attribute(ssa, kMetadataAttr, guard);
                // Stores written before the checksum have none.
                if (H5Aexists(ssa, kMetadataCrcAttr) > 0 &&
                    store::read_u32_attribute(ssa, kMetadataCrcAttr) != store::crc32_of(json))
                    throw Error("the metadata text does not match its checksum");
                for (auto& [key, value] : store::parse_attribute_map(json))
                    if (!meta.has(key)) meta.set(key, std::move(value));
            }
        } catch (const std::exception& e) {
            log::warning(std::string("Could not read metadata from 'data/SSA': ") + e.what());
        }
    }
}

}  // namespace

void release_store_library_memory() { H5garbage_collect(); }

std::string store_path_for_report(const std::string& report_path) { return get_file_path_with_suffix(report_path, ".h5"); }

bool save_h5_file(const DataMap& data, const Metadata& output_meta_data, StatusSink* gui) {
    const std::string source = output_meta_data.text(meta_key::FILE_PATH);
    if (source.empty()) throw Error("Failed to save H5 file: the run metadata names no file_path");
    const std::string target = store_path_for_report(source);

    if (!can_write_file(target, gui)) return false;

    try {
        if (!data.find(table_key::SSA) && store::has_attribute_entries(output_meta_data))
            throw Error("there is no SSA table to hold the run metadata (an empty result set cannot be stored)");
        const StoreBytes image = store_image(target, data, output_meta_data);
        AtomicFile out(target);
        write_bytes(out.temp_path(), image);
        out.commit();
    } catch (const std::exception& e) {
        throw Error("Failed to save H5 file to " + target + ": " + e.what());
    }
    log::info("Created H5 file " + target);
    return true;
}

std::pair<DataMap, Metadata> read_h5_file(const std::string& file_path, const std::vector<std::string>& data_keys,
                                          const std::vector<std::string>& metadata_keys,
                                          bool read_metadata_attributes) {
    const std::string h5 = store_path_for_report(file_path);
    const std::string qv = get_file_path_with_suffix(file_path, ".qv");
    std::error_code ec;
    if (!fs::exists(h5, ec)) {
        if (fs::exists(qv, ec)) {
            log::warning("Reading legacy .qv file format. Consider converting to .h5");
            require_input_file(qv);
            auto run = store::read_qv_file(qv);
            warn_about_replaced_texts(qv, clean_texts(run.first, run.second));
            return run;
        }
        throw Error("Neither " + h5 + " nor " + qv + " found");
    }

    DataMap data;
    Metadata meta;
    try {
        require_input_file(h5);
        read_store(h5, data_keys, metadata_keys, read_metadata_attributes, data, meta);
        meta.set(meta_key::FILE_PATH, MetaValue{get_file_path_with_suffix(h5, ".out")});
    } catch (const std::exception& e) {
        throw Error(std::string("Failed to read H5 file: ") + e.what());
    }
    warn_about_replaced_texts(h5, clean_texts(data, meta));
    return {std::move(data), std::move(meta)};
}

std::string upgrade_store(const std::string& path) {
    std::string ext = fs::path(path).extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    const std::string target = store_path_for_report(path);
    std::error_code ec;
    if (ext != ".h5" && ext != ".qv") throw Error(path + " is not a result store (.h5 or .qv)");
    if (!fs::is_regular_file(path, ec)) throw Error(path + " is not a file");
    DataMap data;
    Metadata meta;
    if (ext == ".qv") {
        if (fs::exists(target, ec)) throw Error(target + " already exists; it was left as it is");
        auto run = store::read_qv_file(path);
        warn_about_replaced_texts(path, clean_texts(run.first, run.second));
        data = std::move(run.first);
        meta = std::move(run.second);
    } else {
        // The superblock's version: 2 and later carry checksums (the current layout).
        std::string head(9, '\0');
        std::FILE* f = std::fopen(path.c_str(), "rb");
        if (!f) throw Error("cannot open " + path + ": " + std::generic_category().message(errno));
        head.resize(std::fread(head.data(), 1, head.size(), f));
        std::fclose(f);
        if (head.size() == 9 && head.starts_with("\x89HDF\r\n\x1a\n") && static_cast<unsigned char>(head[8]) >= 2)
            return path + " is already in the checked layout";
        try {
            read_store(path, {}, {}, true, data, meta, false);
        } catch (const std::exception& e) {
            throw Error(std::string("Failed to read H5 file: ") + e.what());
        }
        warn_about_replaced_texts(path, clean_texts(data, meta));
    }
    meta.set(meta_key::FILE_PATH, MetaValue{get_file_path_with_suffix(target, ".out")});
    if (!save_h5_file(data, meta)) throw Error("cannot write " + target);
    return "Wrote " + target + " in the checked layout";
}

}  // namespace qv
