#include "store/result_store.hpp"

#include <algorithm>
#include <filesystem>

#include "store/blosc_filter.hpp"
#include "store/h5_table.hpp"
#include "store/legacy_qv.hpp"
#include "store/meta_json.hpp"
#include "core/error.hpp"
#include "core/log.hpp"
#include "core/paths.hpp"

namespace qv {
namespace {

namespace fs = std::filesystem;
using store::Handle;

constexpr const char* kDataGroup = "data";
constexpr const char* kMetadataGroup = "metadata";
constexpr const char* kMetadataAttr = "metadata";

void check_key(const std::string& key) {
    if (key.empty() || key == "." || key.find('/') != std::string::npos)
        throw Error("the key '" + key + "' cannot name a stored table");
}

bool wanted(const std::vector<std::string>& keys, const std::string& key) {
    return keys.empty() || std::find(keys.begin(), keys.end(), key) != keys.end();
}

// Writes the whole store into the file at `path` (created or truncated).
void write_store(const std::string& path, const DataMap& data, const Metadata& meta) {
    store::ensure_hdf5_ready();
    Handle fcpl = store::check(H5Pcreate(H5P_FILE_CREATE), H5Pclose, "cannot create file properties");
    store::check(H5Pset_link_creation_order(fcpl, H5P_CRT_ORDER_TRACKED | H5P_CRT_ORDER_INDEXED),
                 "cannot keep the order of the file's groups");
    // Closing the file closes anything still open in it, so that everything is
    // on disk before the temporary file is renamed.
    Handle fapl = store::check(H5Pcreate(H5P_FILE_ACCESS), H5Pclose, "cannot create file access properties");
    store::check(H5Pset_fclose_degree(fapl, H5F_CLOSE_STRONG), "cannot set the file close rule");
    Handle file = store::check(H5Fcreate(path.c_str(), H5F_ACC_TRUNC, fcpl, fapl), H5Fclose,
                               "cannot create " + path);
    {
        Handle data_group = store::create_group(file, kDataGroup);
        Handle ssa;
        for (const Table& t : data.tables) {
            check_key(t.name);
            Handle g = store::write_table(data_group, t.name, t);
            if (t.name == "SSA") ssa = std::move(g);
        }
        Handle meta_group = store::create_group(file, kMetadataGroup);
        for (const auto& [key, value] : meta.entries) {
            if (const Table* t = value.table()) {
                check_key(key);
                store::write_table(meta_group, key, *t);
            }
        }
        if (store::has_attribute_entries(meta))
            store::write_text_attribute(ssa, kMetadataAttr, store::attribute_map_json(meta));
    }
    if (!file.reset()) store::fail("cannot finish the file");
}

void read_store(const std::string& path, const std::vector<std::string>& data_keys,
                const std::vector<std::string>& metadata_keys, bool read_metadata_attributes, DataMap& data,
                Metadata& meta) {
    store::ensure_hdf5_ready();
    Handle file = store::check(H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT), H5Fclose,
                               "cannot open " + path);
    // Kept open for the metadata attribute of data/SSA, read last.
    Handle data_group;
    if (store::has_link(file, kDataGroup)) {
        data_group = store::check(H5Gopen2(file, kDataGroup, H5P_DEFAULT), H5Gclose, "cannot open group data");
        for (const auto& key : store::list_links(data_group))
            if (wanted(data_keys, key)) data.put(key, store::read_table(data_group, key));
    }
    if (store::has_link(file, kMetadataGroup)) {
        Handle g = store::check(H5Gopen2(file, kMetadataGroup, H5P_DEFAULT), H5Gclose, "cannot open group metadata");
        for (const auto& key : store::list_links(g))
            if (wanted(metadata_keys, key)) meta.set(key, MetaValue{store::read_table(g, key)});
    }
    if (read_metadata_attributes && data_group.valid() && store::has_link(data_group, "SSA")) {
        try {
            Handle ssa = store::check(H5Oopen(data_group, "SSA", H5P_DEFAULT), H5Oclose, "cannot open data/SSA");
            if (H5Aexists(ssa, kMetadataAttr) > 0) {
                for (auto& [key, value] : store::parse_attribute_map(store::read_text_attribute(ssa, kMetadataAttr)))
                    if (!meta.has(key)) meta.set(key, std::move(value));
            }
        } catch (const std::exception& e) {
            log::warning(std::string("Could not read metadata from 'data/SSA': ") + e.what());
        }
    }
}

}  // namespace

bool save_h5_file(const DataMap& data, const Metadata& output_meta_data, const Settings* settings, StatusSink* gui) {
    const std::string source = output_meta_data.text("file_path");
    if (source.empty()) throw Error("Failed to save H5 file: the run metadata names no file_path");
    const std::string target =
        settings ? get_results_path2(output_meta_data, ".h5") : get_file_path_with_suffix(source, ".h5");

    if (!can_write_file(target, gui)) return false;

    try {
        if (!data.find("SSA") && store::has_attribute_entries(output_meta_data))
            throw Error("there is no SSA table to hold the run metadata (an empty result set cannot be stored)");
        AtomicFile out(target);
        write_store(out.temp_path(), data, output_meta_data);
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
    const std::string h5 = get_file_path_with_suffix(file_path, ".h5");
    const std::string qv = get_file_path_with_suffix(file_path, ".qv");
    std::error_code ec;
    if (!fs::exists(h5, ec)) {
        if (fs::exists(qv, ec)) {
            log::warning("Reading legacy .qv file format. Consider converting to .h5");
            return store::read_qv_file(qv);
        }
        throw Error("Neither " + h5 + " nor " + qv + " found");
    }

    DataMap data;
    Metadata meta;
    try {
        read_store(h5, data_keys, metadata_keys, read_metadata_attributes, data, meta);
        meta.set("file_path", MetaValue{get_file_path_with_suffix(h5, ".out")});
    } catch (const std::exception& e) {
        throw Error(std::string("Failed to read H5 file: ") + e.what());
    }
    return {std::move(data), std::move(meta)};
}

}  // namespace qv
