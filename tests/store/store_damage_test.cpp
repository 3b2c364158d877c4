// Damaged and hostile result stores: each read fails at once with a clear
// error or gives back exactly what was stored; nothing crashes, hangs, leaks
// HDF5 handles or takes a full disk badly.
#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/resource.h>

#include <cstring>
#include <random>
#include <sstream>

#include "child_process.hpp"
#include "core/error.hpp"
#include "core/log.hpp"
#include "core/paths.hpp"
#include "core/utf8.hpp"
#include "store/blosc_filter.hpp"
#include "store/checksum.hpp"
#include "store/h5_table.hpp"
#include "store/legacy_qv.hpp"
#include "store/result_store.hpp"
#include "store_fixture.hpp"
#include "support/error_text.hpp"

namespace qv {
namespace {

using namespace qv::test;
using store::Handle;

// Open HDF5 identifiers of every kind a read may leave behind.
size_t open_ids() {
    size_t total = 0;
    for (H5I_type_t t : {H5I_FILE, H5I_GROUP, H5I_DATATYPE, H5I_DATASPACE, H5I_DATASET, H5I_ATTR, H5I_GENPROP_LST}) {
        hsize_t n = 0;
        if (H5Inmembers(t, &n) >= 0) total += size_t(n);
    }
    return total;
}

bool same_columns(const Column& a, const Column& b) {
    if (a.name != b.name || a.kind != b.kind || a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (a.missing(i) != b.missing(i)) return false;
        if (a.missing(i)) continue;
        if (a.kind == Kind::Int && a.int_at(i) != b.int_at(i)) return false;
        if (a.kind == Kind::Text && a.text_at(i) != b.text_at(i)) return false;
        if (a.kind == Kind::Double && std::memcmp(&a.dbls[i], &b.dbls[i], sizeof(double)) != 0) return false;
    }
    return true;
}

bool same_tables(const Table& a, const Table& b) {
    if (a.index.size() != b.index.size() || a.columns.size() != b.columns.size()) return false;
    for (size_t i = 0; i < a.index.size(); ++i)
        if (!same_columns(a.index[i], b.index[i])) return false;
    for (size_t i = 0; i < a.columns.size(); ++i)
        if (!same_columns(a.columns[i], b.columns[i])) return false;
    return true;
}

// Whether a read gave back the run that was stored (file_path apart).
bool same_run(const DataMap& data, const Metadata& meta, const DataMap& got, const Metadata& got_meta) {
    if (keys_of(got) != keys_of(data)) return false;
    for (const auto& t : data.tables)
        if (!same_tables(t, *got.find(t.name))) return false;
    if (got_meta.entries.size() != meta.entries.size()) return false;
    for (const auto& [key, value] : meta.entries) {
        const MetaValue* g = got_meta.get(key);
        if (key == "file_path") continue;
        if (!g || g->v.index() != value.v.index()) return false;
        if (value.table() ? !same_tables(*value.table(), *g->table()) : !same_value(value, *g)) return false;
    }
    return true;
}

// Exit statuses of a child that reads a damaged store.
enum ReadOutcome { kReadSame = 0, kReadRefused = 2, kReadOtherFailure = 3, kReadDifferent = 4, kHandlesLeft = 5 };

// Reads the store at `path` in a child under a time limit and compares it
// with `data` and `meta`; a read that leaves HDF5 handles open counts as a failure.
ChildResult read_in_child(const std::string& path, const DataMap& data, const Metadata& meta) {
    return run_in_child(
        [&](int fd) {
            log::set_level(log::Level::Error);
            store::ensure_hdf5_ready();
            const size_t ids = open_ids();
            ReadOutcome outcome;
            try {
                auto [got, got_meta] = read_h5_file(path);
                outcome = same_run(data, meta, got, got_meta) ? kReadSame : kReadDifferent;
            } catch (const Error& e) {
                report(fd, e.what());
                outcome = kReadRefused;
            } catch (const std::exception& e) {
                report(fd, e.what());
                outcome = kReadOtherFailure;
            }
            return open_ids() == ids ? outcome : kHandlesLeft;
        },
        20);
}

// Reads in a child, as read_in_child does, a copy of the store bytes `original`
// with the byte at `at` set to `value`.
ChildResult read_changed_copy(const std::string& original, size_t at, char value, const DataMap& data,
                              const Metadata& meta) {
    ScratchDir dir;
    std::string damaged = original;
    damaged[at] = value;
    write_file_atomically(dir / "tunnel.h5", damaged);
    return read_in_child(dir / "tunnel.h5", data, meta);
}

TEST(StoreFormat, EveryPartCarriesAChecksum) {
    ScratchDir dir;
    ASSERT_TRUE(save_h5_file(sample_data(), sample_meta(dir / "run.OUT")));
    store::ensure_hdf5_ready();
    Handle file = store::check(H5Fopen((dir / "run.h5").c_str(), H5F_ACC_RDONLY, H5P_DEFAULT), H5Fclose, "open");
    H5F_info2_t info{};
    ASSERT_GE(H5Fget_info2(file, &info), 0);
    EXPECT_EQ(info.super.version, 3u);  // superblock with checksum

    for (const char* path : {"data/SSA", "data/TRA", "data/ST", "metadata/form4_df"}) {
        SCOPED_TRACE(path);
        Handle group = store::check(H5Gopen2(file, path, H5P_DEFAULT), H5Gclose, "group");
        H5O_info_t oinfo{};
        ASSERT_GE(H5Oget_info2(group, &oinfo, H5O_INFO_HDR), 0);
        EXPECT_EQ(oinfo.hdr.version, 2u);  // object header with checksum
        Handle dset = store::check(H5Dopen2(group, "table", H5P_DEFAULT), H5Dclose, "dataset");
        Handle dcpl = store::check(H5Dget_create_plist(dset), H5Pclose, "dcpl");
        ASSERT_EQ(H5Pget_nfilters(dcpl), 2);
        const auto filter = [&](unsigned i) {
            unsigned flags = 0;
            size_t n = 0;
            return H5Pget_filter2(dcpl, i, &flags, &n, nullptr, 0, nullptr, nullptr);
        };
        EXPECT_EQ(filter(0), H5Z_filter_t(32001));  // Blosc, then the checksum of what it packed
        EXPECT_EQ(filter(1), H5Z_FILTER_FLETCHER32);
        Handle attr = store::check(H5Aopen(group, "index_levels", H5P_DEFAULT), H5Aclose, "attribute");
        Handle type = store::check(H5Aget_type(attr), H5Tclose, "type");
        EXPECT_EQ(H5Tis_variable_str(type), 0);  // held in the object header, not the unchecked heap
    }

    Handle ssa = store::check(H5Gopen2(file, "data/SSA", H5P_DEFAULT), H5Gclose, "group");
    store::ReadGuard guard = store::ReadGuard::for_file(file, dir / "run.h5");
    const std::string json = store::read_text_attribute(ssa, "metadata", guard);
    EXPECT_FALSE(guard.heap_checked);  // no variable-length text anywhere
    EXPECT_EQ(store::read_u32_attribute(ssa, "metadata_crc32"), store::crc32_of(json));
    EXPECT_EQ(store::crc32_of("123456789"), 0xCBF43926u);  // the CRC-32 everyone means
}

// The chunks written directly are the bytes HDF5's own pipeline (our Blosc,
// its Fletcher32) stores, so any HDF5 reader checks and decodes them.
TEST(StoreFormat, DirectChunksMatchTheFilterPipeline) {
    ScratchDir dir;
    store::ensure_hdf5_ready();
    std::vector<int64_t> values(5000);
    for (size_t i = 0; i < values.size(); ++i) values[i] = int64_t(i * i % 977) - 300;
    const size_t bytes = values.size() * sizeof(int64_t);
    {
        Handle file = store::check(H5Fcreate((dir / "p.h5").c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT),
                                   H5Fclose, "create");
        const hsize_t n = values.size();
        Handle space = store::check(H5Screate_simple(1, &n, nullptr), H5Sclose, "space");
        Handle dcpl = store::check(H5Pcreate(H5P_DATASET_CREATE), H5Pclose, "dcpl");
        ASSERT_GE(H5Pset_chunk(dcpl, 1, &n), 0);
        const auto params = store::blosc_filter_values(8, bytes, 3);
        ASSERT_GE(H5Pset_filter(dcpl, 32001, H5Z_FLAG_OPTIONAL, params.size(), params.data()), 0);
        ASSERT_GE(H5Pset_fletcher32(dcpl), 0);
        Handle dset = store::check(H5Dcreate2(file, "d", H5T_STD_I64LE, space, H5P_DEFAULT, dcpl, H5P_DEFAULT),
                                   H5Dclose, "dataset");
        ASSERT_GE(H5Dwrite(dset, H5T_NATIVE_INT64, H5S_ALL, H5S_ALL, H5P_DEFAULT, values.data()), 0);
    }
    Handle file = store::check(H5Fopen((dir / "p.h5").c_str(), H5F_ACC_RDONLY, H5P_DEFAULT), H5Fclose, "open");
    Handle dset = store::check(H5Dopen2(file, "d", H5P_DEFAULT), H5Dclose, "dataset");
    const hsize_t origin = 0;
    hsize_t stored = 0;
    ASSERT_GE(H5Dget_chunk_storage_size(dset, &origin, &stored), 0);
    std::vector<char> by_hdf5(stored);
    uint32_t mask = 0;
    ASSERT_GE(H5Dread_chunk(dset, H5P_DEFAULT, &origin, &mask, by_hdf5.data()), 0);
    EXPECT_EQ(mask, 0u);

    std::vector<char> ours;
    ours.resize(store::blosc_compress_records(reinterpret_cast<const char*>(values.data()), bytes, 8, 3, ours));
    store::append_fletcher32(ours);
    EXPECT_EQ(ours, by_hdf5);
    EXPECT_TRUE(store::fletcher32_matches(by_hdf5.data(), by_hdf5.size()));
    by_hdf5[by_hdf5.size() / 2] ^= 0x10;
    EXPECT_FALSE(store::fletcher32_matches(by_hdf5.data(), by_hdf5.size()));
}

// A store of the earlier layout (variable-length attributes, no checksums),
// written by the version before checksums from the sample run.
TEST(StoreEarlierVersion, StillReads) {
    ScratchDir dir;
    write_file_atomically(dir / "tunnel.h5", read_file(std::string(QV_SOURCE_DIR) + "/tests/store/data/earlier_version.h5"));
    auto [data, meta] = read_h5_file(dir / "tunnel.OUT");
    const DataMap want = sample_data();
    EXPECT_EQ(keys_of(data), keys_of(want));
    for (const auto& t : want.tables) expect_same_table(t, *data.find(t.name));
    expect_same_meta(sample_meta("runs/tunnel.OUT"), meta);
}

// The earlier store with three texts spoiled as a damaged disk spoils them: a
// title and a column name with a byte no UTF-8 text holds, a row label with a
// control character. Nothing in that layout can tell.
std::string earlier_store_with_bad_texts() {
    std::string bytes = read_file(std::string(QV_SOURCE_DIR) + "/tests/store/data/earlier_version.h5");
    const size_t station = bytes.find("Station"), id = bytes.find("0.0_101"), airflow = bytes.find("Airflow");
    if (station == std::string::npos || id == std::string::npos || airflow == std::string::npos)
        throw Error("the earlier store no longer holds the texts this test spoils");
    bytes[station] = '\xFE';
    bytes[id + 3] = '\x07';
    bytes[airflow + 1] = '\xFE';
    return bytes;
}

// Texts read from a store reach no output unchecked: each bad text comes back
// with U+FFFD in place of what it cannot hold, and one warning line names the
// store, after the line saying that this layout carries no checksums.
TEST(StoreEarlierVersion, BadTextsComeBackMarkedWithOneWarning) {
    ScratchDir dir;
    write_file_atomically(dir / "tunnel.h5", earlier_store_with_bad_texts());
    log::set_level(log::Level::Info);
    testing::internal::CaptureStderr();
    auto [data, meta] = read_h5_file(dir / "tunnel.OUT");
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string mark = "\xEF\xBF\xBD";
    const Table& ssa = *data.find("SSA");
    EXPECT_EQ(ssa.col("Title")->texts[0], mark + "tation \xC2\xB0 \"A\"");
    EXPECT_EQ(ssa.col("ID")->texts[0], "0.0" + mark + "101");
    EXPECT_NE(ssa.col("A" + mark + "rflow"), nullptr);
    EXPECT_EQ(ssa.col("ID")->texts[1], "0.0_102");  // the rest as stored

    std::istringstream lines(err);
    std::vector<std::string> warnings;
    for (std::string line; std::getline(lines, line);)
        if (line.find("WARNING") != std::string::npos) warnings.push_back(line);
    ASSERT_EQ(warnings.size(), 2u) << err;
    EXPECT_NE(warnings[0].find(dir / "tunnel.h5" + " is a store of the earlier layout, which carries no checksums"),
              std::string::npos)
        << warnings[0];
    EXPECT_NE(warnings[0].find("--upgrade-store " + dir / "tunnel.h5"), std::string::npos) << warnings[0];
    EXPECT_NE(warnings[1].find("Replaced 3 texts of " + dir / "tunnel.h5" + " that were not valid UTF-8"),
              std::string::npos)
        << warnings[1];

    // A store of the checked layout reads without either line.
    ASSERT_TRUE(save_h5_file(sample_data(), sample_meta(dir / "good.OUT")));
    testing::internal::CaptureStderr();
    read_h5_file(dir / "good.OUT");
    EXPECT_EQ(testing::internal::GetCapturedStderr().find("WARNING"), std::string::npos);
}

// The program makes a results workbook of that damaged store: every XML part
// of it parses with Python's own XML parser, and the marks stand in its cells.
TEST(StoreEarlierVersion, WorkbookOfADamagedStoreIsValidXml) {
    ScratchDir dir;
    write_file_atomically(dir / "tunnel.h5", earlier_store_with_bad_texts());
    const std::string record = "{'file_type': 'H5_file', 'ses_output_str': ['" + dir / "tunnel.h5" +
                               "'], 'output': ['Excel'], 'path_exe': '', 'visio_template': '', 'simtime': -1}";
    const std::string run = "timeout -s KILL 120 '" + std::string(QV_BINARY_DIR) + "/quenvale' --settings \"" +
                            record + "\" > '" + dir / "out.txt" + "' 2>&1";
    ASSERT_EQ(std::system(run.c_str()), 0) << read_file(dir / "out.txt");
    std::string workbook;
    for (const auto& e : fs::directory_iterator(dir.path))
        if (e.path().extension() == ".xlsx") workbook = e.path().string();
    ASSERT_FALSE(workbook.empty()) << read_file(dir / "out.txt");
    const std::string check =
        "timeout 60 /usr/bin/python3 -c \"import sys, zipfile, xml.dom.minidom as m\n"
        "z = zipfile.ZipFile(sys.argv[1]); n = 0\n"
        "for name in z.namelist():\n"
        "    if name.endswith(('.xml', '.rels')): m.parseString(z.read(name)); n += 1\n"
        "s = ''.join(z.read(name).decode() for name in z.namelist() if name.startswith('xl/worksheets/'))\n"
        "marks = ('\\ufffdtation', 'A\\ufffdrflow', '0.0\\ufffd101')\n"
        "sys.exit(0 if n > 5 and all(x in s for x in marks) else 1)\" '" + workbook + "'";
    EXPECT_EQ(std::system(check.c_str()), 0);
}

// A store of the earlier layout, or a legacy .qv, rewritten in the checked
// layout: the same run comes back, a second upgrade changes nothing, and a
// store that cannot be read is left as it was.
TEST(StoreEarlierVersion, UpgradeWritesTheCheckedLayout) {
    ScratchDir dir;
    const std::string earlier = read_file(std::string(QV_SOURCE_DIR) + "/tests/store/data/earlier_version.h5");
    write_file_atomically(dir / "tunnel.h5", earlier);
    EXPECT_EQ(upgrade_store(dir / "tunnel.h5"), "Wrote " + dir / "tunnel.h5" + " in the checked layout");
    const std::string upgraded = read_file(dir / "tunnel.h5");
    EXPECT_EQ(upgraded[8], '\x03');  // superblock version 3, with its checksum
    {
        auto [data, meta] = read_h5_file(dir / "tunnel.OUT");
        const DataMap want = sample_data();
        EXPECT_EQ(keys_of(data), keys_of(want));
        for (const auto& t : want.tables) expect_same_table(t, *data.find(t.name));
        expect_same_meta(sample_meta("runs/tunnel.OUT"), meta);
    }
    EXPECT_EQ(upgrade_store(dir / "tunnel.h5"), dir / "tunnel.h5" + " is already in the checked layout");
    EXPECT_EQ(read_file(dir / "tunnel.h5"), upgraded);

    store::write_qv_file(dir / "legacy.qv", sample_data(), sample_meta("runs/legacy.OUT"));
    EXPECT_EQ(upgrade_store(dir / "legacy.qv"), "Wrote " + dir / "legacy.h5" + " in the checked layout");
    {
        auto [data, meta] = read_h5_file(dir / "legacy.h5");
        EXPECT_EQ(keys_of(data), keys_of(sample_data()));
        expect_same_meta(sample_meta("runs/legacy.OUT"), meta);
    }
    EXPECT_EQ(error_of([&] { upgrade_store(dir / "legacy.qv"); }),
              dir / "legacy.h5" + " already exists; it was left as it is");

    write_file_atomically(dir / "cut.h5", earlier.substr(0, earlier.size() / 2));
    EXPECT_THROW(upgrade_store(dir / "cut.h5"), Error);
    EXPECT_EQ(read_file(dir / "cut.h5"), earlier.substr(0, earlier.size() / 2));
    EXPECT_EQ(error_of([&] { upgrade_store(dir / "notes.txt"); }), dir / "notes.txt" + " is not a result store (.h5 or .qv)");
}

uint64_t read_u64(const std::string& bytes, size_t at) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(bytes[at + i]);
    return v;
}

// The heap reference (length, collection address) of a text of `size` bytes
// in collection `heap`, as the attributes of an earlier store hold it.
std::string heap_reference(uint32_t size, uint64_t heap) {
    std::string pattern(12, '\0');
    for (int i = 0; i < 4; ++i) pattern[i] = char(size >> (8 * i));
    for (int i = 0; i < 8; ++i) pattern[4 + i] = char(heap >> (8 * i));
    return pattern;
}

// One changed byte in the global heap of an earlier store, or in a reference
// to it, once made HDF5 spin or copy out of bounds; the heap and the
// references are now checked before any text is read. A damaged metadata text
// is skipped (with a warning) and the tables still come back.
TEST(StoreEarlierVersion, DamagedTextHeapFailsAtOnce) {
    const std::string original = read_file(std::string(QV_SOURCE_DIR) + "/tests/store/data/earlier_version.h5");
    const size_t json = original.find("{\"file_path\"");
    const size_t heap = original.find("GCOL");
    ASSERT_NE(json, std::string::npos);
    ASSERT_NE(heap, std::string::npos);
    const size_t metadata_ref = original.find(heap_reference(uint32_t(read_u64(original, json - 8)), heap));
    const size_t time_ref = original.find(heap_reference(4, heap));  // an index level "Time"
    ASSERT_NE(metadata_ref, std::string::npos);
    ASSERT_NE(time_ref, std::string::npos);

    const DataMap data = sample_data();
    Metadata tables_only;
    tables_only.set("file_path", MetaValue{std::string("x")});
    for (const auto& [key, value] : sample_meta("x").entries)
        if (value.is_table()) tables_only.set(key, value);
    struct Case {
        const char* what;
        size_t at;
        char value;
        bool refused;  // else read without the metadata attribute
    };
    const Case cases[] = {
        {"size of the metadata text", json - 8, char(original[json - 8] ^ 0xFF), true},
        {"size of the metadata text, high byte", json - 3, 0x01, true},
        {"size of the first text, high byte", heap + 16 + 8 + 7, char(0xFF), true},
        {"size of the collection", heap + 8 + 3, 0x10, true},
        {"object named by an index level", time_ref + 12, 0x63, true},
        {"length named by an index level", time_ref, 0x03, true},
        {"object named by the metadata attribute", metadata_ref + 12, 0x63, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const ChildResult r = read_changed_copy(original, c.at, c.value, data, tables_only);
        ASSERT_TRUE(r.finished) << r.describe();
        EXPECT_EQ(r.code, c.refused ? kReadRefused : kReadSame) << r.describe();
        if (c.refused) {
            EXPECT_NE(r.text.find("damaged variable-length text storage (global heap at byte " + std::to_string(heap)),
                      std::string::npos)
                << r.text;
        }
    }
}

// Changed bytes in the root group's object header of an earlier store (no
// checksum there) that HDF5 would decode or follow blindly: each read is
// refused before HDF5 uses them. In the fixture the root header lies at byte
// 96; its link info message body at 120 and its link "data" body at 184.
TEST(StoreEarlierVersion, DamagedObjectHeaderFailsAtOnce) {
    const std::string original = read_file(std::string(QV_SOURCE_DIR) + "/tests/store/data/earlier_version.h5");
    ASSERT_EQ(original.substr(184 + 11, 4), "data");  // the layout this test relies on
    struct Case {
        const char* what;
        size_t at;
        char value;
        const char* cause;
    };
    const Case cases[] = {
        {"link target beyond the file", 184 + 15 + 7, 0x7F, "link target address"},
        {"link heap address leading nowhere", 120 + 10, 0x00, "link heap address"},
        {"link name longer than its message", 184 + 10, char(0xFF), "a message is cut short"},
        {"link info flags unknown", 120 + 1, 0x13, "unknown link info flags"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const ChildResult r = read_changed_copy(original, c.at, c.value, DataMap{}, Metadata{});
        ASSERT_TRUE(r.finished) << r.describe();
        EXPECT_EQ(r.code, kReadRefused) << r.describe();
        EXPECT_TRUE(r.text.starts_with("Failed to read H5 file: damaged object header at byte 96: ")) << r.text;
        EXPECT_NE(r.text.find(c.cause), std::string::npos) << r.text;
    }
}

// Writes a store file with the HDF5 API: data/SSA holds whatever `build` adds.
void write_odd_store(const std::string& path, const std::function<void(hid_t file, hid_t ssa)>& build) {
    store::ensure_hdf5_ready();
    Handle fapl = store::check(H5Pcreate(H5P_FILE_ACCESS), H5Pclose, "fapl");
    store::check(H5Pset_libver_bounds(fapl, H5F_LIBVER_V110, H5F_LIBVER_V110), "format");
    Handle file = store::check(H5Fcreate(path.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, fapl), H5Fclose, "create");
    Handle data = store::create_group(file, "data");
    Handle meta = store::create_group(file, "metadata");
    Handle ssa = store::create_group(data, "SSA");
    store::write_text_list_attribute(ssa, "index_levels", {"Time"});
    build(file, ssa);
}

// A record type of named fields, packed.
Handle record(const std::vector<std::pair<std::string, hid_t>>& fields) {
    size_t size = 0;
    for (const auto& f : fields) size += H5Tget_size(f.second);
    Handle t = store::check(H5Tcreate(H5T_COMPOUND, size), H5Tclose, "compound");
    size_t at = 0;
    for (const auto& [name, type] : fields) {
        store::check(H5Tinsert(t, name.c_str(), at, type), "insert");
        at += H5Tget_size(type);
    }
    return t;
}

// A dataset "table" of `rows` records in chunks of `chunk_rows`, with the
// Blosc filter naming `blosc_chunk_bytes`, and Fletcher32 after it when asked.
Handle rows_dataset(hid_t group, hid_t type, hsize_t rows, hsize_t chunk_rows, size_t blosc_chunk_bytes,
                    bool checksum = false) {
    const hsize_t max = H5S_UNLIMITED;
    Handle space = store::check(H5Screate_simple(1, &rows, &max), H5Sclose, "space");
    Handle dcpl = store::check(H5Pcreate(H5P_DATASET_CREATE), H5Pclose, "dcpl");
    store::check(H5Pset_chunk(dcpl, 1, &chunk_rows), "chunk");
    const auto params = store::blosc_filter_values(H5Tget_size(type), blosc_chunk_bytes, 3);
    store::check(H5Pset_filter(dcpl, 32001, H5Z_FLAG_OPTIONAL, params.size(), params.data()), "blosc");
    if (checksum) store::check(H5Pset_fletcher32(dcpl), "fletcher32");
    return store::check(H5Dcreate2(group, "table", type, space, H5P_DEFAULT, dcpl, H5P_DEFAULT), H5Dclose, "dataset");
}

// Writes the chunk at row `row` as stored bytes, filters already applied.
void write_stored_chunk(hid_t dset, hsize_t row, const std::vector<char>& bytes) {
    store::check(H5Dwrite_chunk(dset, H5P_DEFAULT, 0, &row, bytes.size(), bytes.data()), "write chunk");
}

// `plain` bytes of records compressed with Blosc.
std::vector<char> packed_records(size_t plain, size_t record) {
    std::vector<char> rows(plain), out;
    for (size_t i = 0; i < plain; ++i) rows[i] = char(i % 7);
    out.resize(store::blosc_compress_records(rows.data(), plain, record, 3, out));
    return out;
}

// A build for write_odd_store: data/SSA holds `rows` records of Time and a
// Segment of type `segment` in a dataset made by rows_dataset; unless `plain`
// is 0, its first chunk is `plain` bytes of records packed with Blosc, changed
// by `spoil` before they are stored.
std::function<void(hid_t, hid_t)> time_segment_rows(hid_t segment, hsize_t rows, hsize_t chunk_rows,
                                                    size_t blosc_chunk_bytes, size_t plain, bool checksum = false,
                                                    std::function<void(std::vector<char>&)> spoil = {}) {
    return [=](hid_t, hid_t ssa) {
        Handle t = record({{"Time", H5T_IEEE_F64LE}, {"Segment", segment}});
        Handle d = rows_dataset(ssa, t, rows, chunk_rows, blosc_chunk_bytes, checksum);
        if (plain == 0) return;
        std::vector<char> chunk = packed_records(plain, H5Tget_size(t));
        if (spoil) spoil(chunk);
        write_stored_chunk(d, 0, chunk);
    };
}

// Stores that HDF5 itself accepts, each with one thing that no store holds and
// that once reached HDF5 or Blosc unchecked. Each read fails with its cause and
// closes every handle it opened.
TEST(StoreDamage, OddStoresFailWithTheirCauseAndCloseEveryHandle) {
    const hid_t i64 = H5T_STD_I64LE, i32 = H5T_STD_I32LE, f64 = H5T_IEEE_F64LE;
    struct Case {
        const char* what;
        std::function<void(hid_t, hid_t)> build;
        const char* cause;
    };
    const Case cases[] = {
        {"chunk unpacks short, read through HDF5 (converted fields)", time_segment_rows(i32, 4, 4, 48, 24),
         "cannot read the rows of table SSA"},
        {"chunk unpacks short, read directly", time_segment_rows(i64, 4, 4, 64, 32),
         "unpacks to 32 bytes, not the chunk's 64"},
        {"chunk unpacks long, read directly", time_segment_rows(i64, 4, 4, 64, 128),
         "unpacks to 128 bytes, not the chunk's 64"},
        {"compressed size named wrongly",
         time_segment_rows(i64, 4, 4, 64, 64, false, [](std::vector<char>& chunk) { chunk[12] = char(chunk[12] + 1); }),
         "bytes but holds"},
        {"compression parameters disagree with the chunk", time_segment_rows(i32, 4, 4, 999, 48),
         "the compression parameters do not match the chunk size"},
        {"checksum does not match",
         time_segment_rows(i64, 4, 4, 64, 64, true,
                           [](std::vector<char>& chunk) {
                               store::append_fletcher32(chunk);
                               chunk.back() ^= 1;
                           }),
         "the stored rows fail their checksum"},
        {"rows beyond the stored chunks", time_segment_rows(i64, 1000000, 4, 64, 64),
         "1000000 rows but 1 stored chunks of 4 rows"},
        {"more rows than a file of this size holds", time_segment_rows(i64, hsize_t(1) << 40, 4, 64, 0),
         "more than a store of this size can hold"},
        {"chunks beyond the chunk limit", time_segment_rows(i64, 16, hsize_t(1) << 23, 0, 0), "damaged chunk sizes"},
        {"field of an array type",
         [&](hid_t, hid_t ssa) {
             const hsize_t three = 3;
             Handle arr = store::check(H5Tarray_create2(H5T_IEEE_F64LE, 1, &three), H5Tclose, "array");
             Handle t = record({{"Time", f64}, {"Vector", arr}});
             Handle d = rows_dataset(ssa, t, 0, 4, 128);
         },
         "field Vector: unsupported value type"},
        {"field of variable-length text",
         [&](hid_t, hid_t ssa) {
             Handle text = store::check(H5Tcopy(H5T_C_S1), H5Tclose, "text");
             H5Tset_size(text, H5T_VARIABLE);
             Handle t = record({{"Time", f64}, {"Title", text}});
             Handle d = rows_dataset(ssa, t, 0, 4, 96);
         },
         "field Title: variable-length text"},
        {"rows in two dimensions",
         [&](hid_t, hid_t ssa) {
             Handle t = record({{"Time", f64}});
             const hsize_t dims[2] = {2, 2};
             Handle space = store::check(H5Screate_simple(2, dims, nullptr), H5Sclose, "space");
             Handle d = store::check(H5Dcreate2(ssa, "table", t, space, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT),
                                     H5Dclose, "dataset");
         },
         "not one-dimensional"},
        {"link to another file",
         [&](hid_t file, hid_t) {
             Handle data = store::check(H5Gopen2(file, "data", H5P_DEFAULT), H5Gclose, "data");
             store::check(H5Lcreate_external("/etc/other.h5", "/x", data, "TRA", H5P_DEFAULT, H5P_DEFAULT), "link");
         },
         "the link TRA is not a plain link"},
        {"index level list too long",
         [&](hid_t, hid_t ssa) {
             H5Adelete(ssa, "index_levels");
             store::write_text_list_attribute(ssa, "index_levels", std::vector<std::string>(5000, "L"));
         },
         "holds 5000 texts"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        write_odd_store(dir / "odd.h5", c.build);
        const size_t ids = open_ids();
        const std::string err = error_of([&] { read_h5_file(dir / "odd.h5"); });
        EXPECT_TRUE(err.starts_with("Failed to read H5 file: ")) << err;
        EXPECT_NE(err.find(c.cause), std::string::npos) << err;
        EXPECT_EQ(open_ids(), ids);
    }
}

// Hundreds of copies of a small store, each with one byte changed at a random
// place, each read in a child under a time limit: every read either fails
// with the program's error or gives back the stored run unchanged.
TEST(StoreDamage, ChangedBytesNeverCrashHangOrMislead) {
    ScratchDir dir;
    const DataMap data = sample_data();
    const Metadata meta = sample_meta(dir / "good.OUT");
    ASSERT_TRUE(save_h5_file(data, meta));
    const std::string original = read_file(dir / "good.h5");

    std::mt19937 random(20241215);
    std::uniform_int_distribution<size_t> position(0, original.size() - 1);
    std::uniform_int_distribution<int> change(1, 255);
    int refused = 0, unchanged = 0;
    for (int copy = 0; copy < 300; ++copy) {
        const size_t at = position(random);
        const ChildResult r = read_changed_copy(original, at, char(original[at] ^ change(random)), data, meta);
        ASSERT_TRUE(r.finished) << "byte " << at << ": " << r.describe();
        ASSERT_TRUE(r.code == kReadRefused || r.code == kReadSame) << "byte " << at << ": " << r.describe();
        (r.code == kReadRefused ? refused : unchanged) += 1;
    }
    EXPECT_GT(refused, 200);  // most bytes of a small store are checked structure
    std::printf("300 damaged copies: %d refused, %d read unchanged\n", refused, unchanged);
}

// A disk that fills up while the store is written: the earlier store stays,
// the failure is the "Failed to save" error, and the process exits normally
// (HDF5's cleanup at exit once crashed on the file it had failed to close).
TEST(StoreDamage, FullDiskKeepsTheEarlierStoreAndExitsCleanly) {
    ScratchDir dir;
    const Metadata meta = sample_meta(dir / "run.OUT");
    ASSERT_TRUE(save_h5_file(sample_data(), meta));
    const std::string before = read_file(dir / "run.h5");
    ASSERT_GT(before.size(), 4096u);

    const ChildResult r = run_in_child(
        [&](int fd) {
            ::signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{4096, 4096};
            ::setrlimit(RLIMIT_FSIZE, &limit);
            try {
                save_h5_file(sample_data(), meta);
            } catch (const Error& e) {
                report(fd, e.what());
                return 0;
            }
            return 1;
        },
        60);
    ASSERT_TRUE(r.finished) << r.describe();
    EXPECT_EQ(r.code, 0) << r.describe();
    EXPECT_TRUE(r.text.starts_with("Failed to save H5 file to " + (dir / "run.h5") + ": cannot write ")) << r.text;
    EXPECT_NE(r.text.find("File too large"), std::string::npos) << r.text;
    EXPECT_EQ(read_file(dir / "run.h5"), before);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator{}), 1);
}


// A run with more result tables than a group keeps in its object header, so
// that data/ stores its links in the dense form (a heap and two indexes).
DataMap many_tables() {
    DataMap d = sample_data();
    for (int i = 0; i < 12; ++i) {
        const std::string key = "X" + std::to_string(i);
        d.put(key, make_table(key, {ints("Segment", {i, i + 1})}, {dbls("Value", {0.5 * i, -1.0})}));
    }
    return d;
}

// Copies of `good` damaged in the ways a disk or a transfer damages a file:
// 1 to 16 random bytes changed anywhere, one byte changed among the last 400
// (where the file's structure lies) and cuts at random lengths.
std::vector<std::pair<std::string, std::string>> damaged_copies(const std::string& good, unsigned seed, int changed,
                                                                int near_end, int cuts) {
    std::mt19937 rng(seed);
    const auto below = [&](size_t n) { return size_t(std::uniform_int_distribution<size_t>(0, n - 1)(rng)); };
    std::vector<std::pair<std::string, std::string>> out;
    for (int i = 0; i < changed; ++i) {
        std::string bytes = good;
        const size_t n = 1 + below(16);
        std::ostringstream what;
        what << n << " bytes changed:";
        for (size_t k = 0; k < n; ++k) {
            const size_t at = below(bytes.size());
            bytes[at] = char(bytes[at] ^ (1 + below(255)));
            what << ' ' << at;
        }
        out.emplace_back(what.str(), std::move(bytes));
    }
    for (int i = 0; i < near_end; ++i) {
        std::string bytes = good;
        const size_t at = bytes.size() - 1 - below(std::min<size_t>(400, bytes.size()));
        bytes[at] = char(bytes[at] ^ (1 + below(255)));
        out.emplace_back("byte " + std::to_string(at) + " changed", std::move(bytes));
    }
    for (int i = 0; i < cuts; ++i) {
        const size_t at = below(good.size());
        out.emplace_back("cut at " + std::to_string(at), good.substr(0, at));
    }
    return out;
}

// Whether every text of a read run is valid UTF-8 without control characters.
bool clean_table(const Table& t) {
    if (!is_clean_text(t.name)) return false;
    for (const auto* cols : {&t.index, &t.columns})
        for (const Column& c : *cols) {
            if (!is_clean_text(c.name)) return false;
            for (const auto& s : c.texts)
                if (!is_clean_text(s)) return false;
        }
    return true;
}

bool clean_run(const DataMap& data, const Metadata& meta) {
    for (const auto& t : data.tables)
        if (!clean_table(t)) return false;
    for (const auto& [key, value] : meta.entries) {
        if (!is_clean_text(key)) return false;
        if (const Table* t = value.table(); t && !clean_table(*t)) return false;
        if (const auto* s = value.text(); s && !is_clean_text(*s)) return false;
        if (const auto* m = std::get_if<IntTextMap>(&value.v))
            for (const auto& [k, s] : *m)
                if (!is_clean_text(s)) return false;
    }
    return true;
}

// Hundreds of damaged stores read one after another in one process whose heap
// has served other work: good stores first, and every allocation handed out
// and given back filled with junk, as in a long-lived process (a fresh heap is
// zeroed and hides reads of memory nobody wrote). Every damaged copy of the
// checksummed layout is refused or reads back exactly what was stored; copies
// of the earlier layout may read other values, but never crash, and their
// texts are clean. No HDF5 handle is left open. The child reports each copy
// before reading it, so a crash names the copy.
TEST(StoreDamage, ManyDamagedStoresInOneWarmProcess) {
    ScratchDir dir;
    struct Source {
        std::string name;
        DataMap data;
        Metadata meta;
        bool checksummed;
        std::string bytes;
    };
    std::vector<Source> sources;
    for (auto [name, data] : {std::pair{"compact", sample_data()}, std::pair{"dense", many_tables()}}) {
        const std::string report = dir / (std::string(name) + ".OUT");
        const Metadata meta = sample_meta(report);
        ASSERT_TRUE(save_h5_file(data, meta));
        sources.push_back({name, data, meta, true, read_file(dir / (std::string(name) + ".h5"))});
    }
    Metadata earlier_meta = sample_meta("runs/tunnel.OUT");
    sources.push_back({"earlier layout", sample_data(), earlier_meta, false,
                       read_file(std::string(QV_SOURCE_DIR) + "/tests/store/data/earlier_version.h5")});

    struct Counts {
        int same = 0, refused = 0, different = 0, unclean = 0, wrong = 0;
    };
    const ChildResult r = run_in_child(
        [&](int fd) {
            log::set_level(log::Level::Error);
            mallopt(M_PERTURB, 165);
            store::ensure_hdf5_ready();
            const std::string path = dir / "copy.h5";
            const auto read_copy = [&](const Source& s, const std::string& what, const std::string& bytes, Counts& n) {
                report(fd, s.name + ", " + what + "\n");
                write_file_atomically(path, bytes);
                try {
                    auto [got, got_meta] = read_h5_file(path);
                    if (same_run(s.data, s.meta, got, got_meta)) {
                        ++n.same;
                    } else {
                        ++n.different;
                        if (s.checksummed) ++n.wrong;
                    }
                    if (!clean_run(got, got_meta)) ++n.unclean;
                } catch (const Error&) {
                    ++n.refused;
                }
            };
            Counts good;
            for (int round = 0; round < 3; ++round)
                for (const auto& s : sources) read_copy(s, "unchanged", s.bytes, good);
            const size_t ids = open_ids();
            Counts n;
            unsigned seed = 26;
            for (const auto& s : sources)
                for (const auto& [what, bytes] : damaged_copies(s.bytes, seed++, 120, 100, 30)) read_copy(s, what, bytes, n);
            for (const auto& s : sources) read_copy(s, "unchanged, after the damaged copies", s.bytes, good);
            report(fd, "counts " + std::to_string(good.same) + " " + std::to_string(n.same) + " " +
                           std::to_string(n.refused) + " " + std::to_string(n.different) + " " + std::to_string(n.wrong) + " " +
                           std::to_string(n.unclean) + " " + std::to_string(open_ids() - ids) + "\n");
            return 0;
        },
        120);
    ASSERT_TRUE(r.finished) << r.describe() << "\nlast copy read: "
                            << r.text.substr(r.text.rfind('\n', r.text.size() - 2) + 1);
    const size_t at = r.text.rfind("counts ");
    ASSERT_NE(at, std::string::npos) << r.text;
    std::istringstream counts(r.text.substr(at + 7));
    int good_same = 0, same = 0, refused = 0, different = 0, wrong = 0, unclean = 0, ids_left = -1;
    counts >> good_same >> same >> refused >> different >> wrong >> unclean >> ids_left;
    EXPECT_EQ(good_same, 4 * int(sources.size()));  // every unchanged read, before and after
    EXPECT_EQ(wrong, 0);                            // a checksummed copy reads right or not at all
    EXPECT_EQ(unclean, 0);
    EXPECT_EQ(ids_left, 0);
    EXPECT_GT(refused, 400);
    EXPECT_EQ(same + refused + different, int(sources.size()) * 250);
}

}  // namespace
}  // namespace qv
