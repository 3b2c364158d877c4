// Our stores seen through independent readers: h5py (system Python) and h5dump.
#include <gtest/gtest.h>

#include <cstdio>
#include <nlohmann/json.hpp>

#include "store/result_store.hpp"
#include "core/paths.hpp"
#include "store_fixture.hpp"
#include "support/test_process.hpp"

namespace qv {
namespace {

using namespace qv::test;
using Json = nlohmann::ordered_json;

// Checks stores against tools outside the program. The sample run is saved and read by h5py,
// through dump_store.py, and by h5dump; a kept store of the earlier layout goes through the same
// script, and stores written by h5py are read by the program itself. For the script, expected_dump
// builds the JSON it should print from the values in memory, and the two are compared part by
// part. Each test first probes for its tool and is skipped when the probe fails.
struct CommandResult {
    int status = -1;
    std::string out;
};

// Runs a shell command under a time limit and collects its output.
CommandResult run_command(const std::string& command) {
    // The status is -1 when the command did not exit by itself, so a check for 0 also catches a
    // killed command.
    const ShellResult ran = shell_output(command, qv::Seconds(120));
    return {ran.status, ran.out};
}

// Single quotes keep spaces and dollar signs in paths from the shell. The text itself must not
// contain a single quote.
std::string shell_quoted(const std::string& s) { return "'" + s + "'"; }

Json cell(const Column& c, size_t i) {
    // Tested before the kind, because JSON has no NaN: a missing cell of whichever kind becomes
    // null.
    if (c.missing(i)) return nullptr;
    if (c.kind == Kind::Int) return c.int_at(i);
    if (c.kind == Kind::Double) return c.dbl_at(i);
    return c.text_at(i);
}

// The JSON that dump_store.py prints for a table.
Json table_json(const Table& t) {
    Json fields = Json::array(), rows = Json::array();
    // Pointers into t, index levels first and then columns; fields and rows both follow this one
    // order.
    std::vector<const Column*> all;
    for (const auto& c : t.index) all.push_back(&c);
    for (const auto& c : t.columns) all.push_back(&c);
    for (const Column* c : all) fields.push_back(Json::array({c->name, kind_text(c->kind)}));
    // The second SSA row of the sample becomes [0.0, 102, "0.0_102", null, null, 2.25]: the
    // missing Title and the NaN Airflow both turn into null.
    for (size_t r = 0; r < t.rows(); ++r) {
        Json row = Json::array();
        for (const Column* c : all) row.push_back(cell(*c, r));
        rows.push_back(std::move(row));
    }
    // A brace list made up of pairs that start with a text becomes a JSON object, here with three
    // keys.
    return Json{{"index_levels", t.level_names()}, {"fields", std::move(fields)}, {"rows", std::move(rows)}};
}

// Splits the metadata as the script does: tables go to "metadata" as pairs of key and table, all
// other values to "attrs". ordered_json keeps insertion order and compares it too, so the order of
// the entries matters.
Json expected_dump(const DataMap& data, const Metadata& meta) {
    Json d = Json::array(), m = Json::array(), attrs = Json::object();
    for (const auto& t : data.tables) d.push_back(Json::array({t.name, table_json(t)}));
    for (const auto& [key, value] : meta.entries) {
        if (const Table* t = value.table()) {
            m.push_back(Json::array({key, table_json(*t)}));
        } else if (auto* s = std::get_if<std::string>(&value.v)) {
            attrs[key] = *s;
        } else if (auto* i = std::get_if<int64_t>(&value.v)) {
            attrs[key] = *i;
        } else if (auto* x = std::get_if<double>(&value.v)) {
            attrs[key] = *x;
        } else if (auto* tm = std::get_if<IntTextMap>(&value.v)) {
            Json o = Json::object();
            // JSON keys are texts, so {3: OPEN, 7: CLOSED} becomes {"3": "OPEN", "7": "CLOSED"}.
            for (const auto& [k, v] : *tm) o[std::to_string(k)] = v;
            attrs[key] = o;
        } else if (auto* nm = std::get_if<IntNumMap>(&value.v)) {
            Json o = Json::object();
            for (const auto& [k, v] : *nm) o[std::to_string(k)] = v;
            attrs[key] = o;
        } else {
            // An empty value keeps its key with null, so an entry lost from the store shows up as
            // a difference.
            attrs[key] = nullptr;
        }
    }
    return Json{{"data", d}, {"metadata", m}, {"attrs", attrs}};
}

// gtest builds a new fixture for each test, so each one gets its own folder and a newly written
// store.
class StoreTools : public ::testing::Test {
protected:
    void SetUp() override {
        data_ = sample_data();
        // Only the path matters: no tunnel.OUT is created, and save_h5_file takes the folder and
        // stem of the store from it.
        meta_ = sample_meta(dir_ / "tunnel.OUT");
        // A fatal failure in SetUp keeps the test body from running on a store that was not
        // written.
        ASSERT_TRUE(save_h5_file(data_, meta_));
        store_ = dir_ / "tunnel.h5";
    }
    ScratchDir dir_;
    DataMap data_;
    Metadata meta_;
    std::string store_;
};

TEST_F(StoreTools, H5pyReadsTheSameValues) {
    if (run_command("timeout 60 /usr/bin/python3 -c 'import h5py' 2>&1").status != 0) GTEST_SKIP() << "no h5py";
    // Standard error is joined to the output so that a failure message shows the Python error. In
    // return, a successful script must print nothing but its JSON.
    const CommandResult r = run_command("timeout 120 /usr/bin/python3 " + shell_quoted(std::string(QV_SOURCE_DIR) + "/tests/store/dump_store.py") +
                      " " + shell_quoted(store_) + " 2>&1");
    // Has to stop the test here, since Json::parse would throw on an error text.
    ASSERT_EQ(r.status, 0) << r.out;
    const Json got = Json::parse(r.out);
    const Json want = expected_dump(data_, meta_);
    EXPECT_EQ(got["data"], want["data"]);
    EXPECT_EQ(got["metadata"], want["metadata"]);
    EXPECT_EQ(got["attrs"], want["attrs"]);
    // The checked layout as h5py sees it: superblock 3, Blosc then Fletcher32
    // on every rows dataset, no variable-length text, the metadata's CRC-32 right.
    EXPECT_EQ(got["layout"], Json::parse(R"({"superblock": 3, "filters": [[32001, 3]], "fixed_texts": true,
                                              "metadata_crc32_ok": true})"));
}

TEST_F(StoreTools, H5dumpDecodesTheBloscChunks) {
    if (run_command("timeout 30 h5dump --version 2>&1").status != 0) GTEST_SKIP() << "no h5dump";
    // -p adds the storage properties, filters included, to the values of this one dataset.
    const CommandResult r = run_command("timeout 120 h5dump -p -d /data/SSA/table " + shell_quoted(store_) + " 2>&1");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("FILTER_ID 32001"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("CHECKSUM FLETCHER32"), std::string::npos) << r.out;
    // HDF5 applies filters in the listed order when writing, so the checksum covers the compressed
    // bytes and is checked before they are decompressed.
    EXPECT_LT(r.out.find("FILTER_ID 32001"), r.out.find("CHECKSUM FLETCHER32")) << r.out;
    // The filter names come from the dataset's description; this value appears only if the chunk
    // was really decoded.
    EXPECT_NE(r.out.find("\"12.5_101\""), std::string::npos) << r.out;
    // -A leaves out the table values and -B adds the superblock.
    const CommandResult attrs = run_command("timeout 120 h5dump -A -B " + shell_quoted(store_) + " 2>&1");
    ASSERT_EQ(attrs.status, 0) << attrs.out;
    EXPECT_NE(attrs.out.find("SUPERBLOCK_VERSION 3"), std::string::npos) << attrs.out;
    EXPECT_NE(attrs.out.find("ATTRIBUTE \"metadata\""), std::string::npos) << attrs.out;
    EXPECT_NE(attrs.out.find("ATTRIBUTE \"metadata_crc32\""), std::string::npos) << attrs.out;
    EXPECT_EQ(attrs.out.find("H5T_VARIABLE"), std::string::npos) << attrs.out;  // fixed-length texts only
}

// Stores of the earlier layout (variable-length attributes, no checksums) are
// still read the same by h5py.
TEST(StoreForeign, H5pyReadsTheEarlierLayout) {
    if (run_command("timeout 60 /usr/bin/python3 -c 'import h5py' 2>&1").status != 0) GTEST_SKIP() << "no h5py";
    const CommandResult r = run_command("timeout 120 /usr/bin/python3 " +
                                        shell_quoted(std::string(QV_SOURCE_DIR) + "/tests/store/dump_store.py") + " " +
                                        shell_quoted(std::string(QV_SOURCE_DIR) + "/tests/store/data/earlier_version.h5") +
                                        " 2>&1");
    ASSERT_EQ(r.status, 0) << r.out;
    const Json got = Json::parse(r.out);
    // The expected values come from the current samples, so changing sample_data or sample_meta
    // also calls for a new earlier_version.h5. The path must equal the file_path kept in that
    // store, as it is compared among the attributes.
    const Json want = expected_dump(sample_data(), sample_meta("runs/tunnel.OUT"));
    EXPECT_EQ(got["data"], want["data"]);
    EXPECT_EQ(got["attrs"], want["attrs"]);
    // The whole object must match, so a checksum filter or a metadata_crc32_ok key would fail
    // here.
    EXPECT_EQ(got["layout"], Json::parse(R"({"superblock": 0, "filters": [[32001]], "fixed_texts": false})"));
}

// Stores written by h5py through the system Blosc plugin, with 32-bit fields
// and a short last chunk, read back through our own filter.
TEST(StoreForeign, H5pyWrittenStoreReadsBack) {
    if (run_command("timeout 60 /usr/bin/python3 -c 'import h5py' 2>&1").status != 0) GTEST_SKIP() << "no h5py";
    ScratchDir dir;
    // The raw string passes \xff to Python as written. Five rows in chunks of two leave one row in
    // the last chunk, and damper_position is JSON text inside JSON text, so it has to be parsed
    // twice.
    const std::string script = R"PY(
import json, sys
import h5py, numpy as np
with h5py.File(sys.argv[1], "w") as f:
    g = f.create_group("data").create_group("SSA")
    g.attrs["index_levels"] = ["Time", "Segment"]
    dt = np.dtype([("Time", "<f4"), ("Segment", "<i4"), ("ID", "S6"), ("Airflow", "<f8")])
    rows = [(0.5, 101, b"a", 1.25), (0.5, 102, b"\xff", float("nan")), (1.5, 101, b"", -3.0),
            (1.5, 102, b"bb", 0.0), (2.5, 101, b"ccc", 7.5)]
    g.create_dataset("table", data=np.array(rows, dtype=dt), chunks=(2,), compression=32001,
                     compression_opts=(0, 0, 0, 0, 5, 1, 0))
    g.attrs["metadata"] = json.dumps({"ses_version": "IP", "damper_position": json.dumps({"4": "OPEN"})})
    f.create_group("metadata")
with h5py.File(sys.argv[2], "w") as f:
    g = f.create_group("data").create_group("SSA")
    g.attrs["index_levels"] = ["Time"]
    g.create_dataset("table", data=np.array([(1.0,)], dtype=[("Time", "<f8")]), compression=32001)
    g.attrs["metadata"] = "{broken"
)PY";
    write_file_atomically(dir / "make.py", script);
    const CommandResult r = run_command("timeout 120 /usr/bin/python3 " + shell_quoted(dir / "make.py") + " " +
                                        shell_quoted(dir / "foreign.h5") + " " + shell_quoted(dir / "bad.h5") +
                                        " 2>&1");
    ASSERT_EQ(r.status, 0) << r.out;

    auto [data, meta] = read_h5_file(dir / "foreign.h5");
    ASSERT_EQ(keys_of(data), std::vector<std::string>{"SSA"});
    // The times are exact in 32 bits, so they equal the doubles after widening. The single byte
    // \xff comes back as a missing text, the empty one as "".
    expect_same_table(make_table("SSA", {dbls("Time", {0.5, 0.5, 1.5, 1.5, 2.5}), ints("Segment", {101, 102, 101, 102, 101})},
                                 {texts("ID", {"a", std::nullopt, "", "bb", "ccc"}),
                                  dbls("Airflow", {1.25, NaN, -3.0, 0.0, 7.5})}),
                      *data.find("SSA"));
    EXPECT_EQ(meta.text("ses_version"), "IP");
    // The key "4" was a text in the JSON and is a number again here.
    EXPECT_EQ(std::get<IntTextMap>(meta.get("damper_position")->v), (IntTextMap{{4, "OPEN"}}));

    // A damaged metadata attribute is skipped; the tables still come back.
    auto [bad_data, bad_meta] = read_h5_file(dir / "bad.h5");
    ASSERT_NE(bad_data.find("SSA"), nullptr);
    EXPECT_EQ(bad_data.find("SSA")->rows(), 1u);
    // The broken text yields no entry, so the one that remains, file_path, does not come from it.
    // The count is asserted first because entries[0] needs an element.
    ASSERT_EQ(bad_meta.entries.size(), 1u);
    EXPECT_EQ(bad_meta.entries[0].first, "file_path");
}

}  // namespace
}  // namespace qv
