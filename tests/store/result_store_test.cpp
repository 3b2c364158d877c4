// Writing and reading the HDF5 result store and the legacy .qv file.
#include "store/result_store.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include "store/legacy_qv.hpp"
#include "core/error.hpp"
#include "core/paths.hpp"
#include "store_fixture.hpp"
#include "support/error_text.hpp"

namespace qv {
namespace {

using namespace qv::test;

TEST(ResultStore, RoundTripKeepsTablesMetadataAndOrder) {
    ScratchDir dir;
    const DataMap data = sample_data();
    const Metadata meta = sample_meta(dir / "tunnel.OUT");
    CollectingSink sink;
    ASSERT_TRUE(save_h5_file(data, meta, &sink));
    // A save that succeeds adds no line to the sink.
    EXPECT_TRUE(sink.lines.empty());
    ASSERT_TRUE(fs::exists(dir / "tunnel.h5"));

    // The read is given the report's name, though just tunnel.h5 exists; the store's name is
    // derived from it.
    auto [got, got_meta] = read_h5_file(dir / "tunnel.OUT");
    EXPECT_EQ(keys_of(got), keys_of(data));
    for (const auto& t : data.tables) expect_same_table(t, *got.find(t.name));
    expect_same_meta(meta, got_meta);
    // The path comes back with a lower-case extension, unlike the one saved, so it gets a check of
    // its own.
    EXPECT_EQ(got_meta.text("file_path"), dir / "tunnel.out");
    // Only the temporary-then-rename path was used: nothing else is left in the folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator{}), 1);
}

// The last extension alone is replaced, so a.b.PRN becomes a.b.h5, and a name without an extension
// gains .h5.
TEST(ResultStore, NamedAfterTheOutputFile) {
    ScratchDir dir;
    EXPECT_EQ(store_path_for_report("runs/tunnel.OUT"), "runs/tunnel.h5");
    EXPECT_EQ(store_path_for_report("runs/a.b.PRN"), "runs/a.b.h5");
    EXPECT_EQ(store_path_for_report("runs/tunnel"), "runs/tunnel.h5");
    DataMap data = sample_data();
    Metadata meta = sample_meta(dir / "tunnel.OUT");
    ASSERT_TRUE(save_h5_file(data, meta));
    EXPECT_TRUE(fs::exists(dir / "tunnel.h5"));
    // Read back through the report's or the store's own path: the same run, file_path beside the store.
    for (const char* name : {"tunnel.h5", "tunnel.OUT"}) {
        auto [d, m] = read_h5_file(dir / name);
        EXPECT_EQ(m.text("ses_version"), "SI from IP");
        EXPECT_EQ(m.text("file_path"), dir / "tunnel.out");
    }
}

TEST(ResultStore, KeyFiltersAndAttributeSwitch) {
    ScratchDir dir;
    const Metadata meta = sample_meta(dir / "run.OUT");
    ASSERT_TRUE(save_h5_file(sample_data(), meta));
    struct Case {
        std::vector<std::string> data_keys, meta_keys;
        bool attributes;
        std::vector<std::string> want_tables;
        std::vector<std::string> want_meta_tables;
    };
    // An empty key list selects all tables, and a key that is not stored, such as PER or "none",
    // is passed over without an error. To select no metadata table, the last case therefore has to
    // name one that does not exist.
    const Case cases[] = {
        {{"SA", "ST", "PER"}, {}, true, {"SA", "ST"}, {"form4_df", "jet_fan_data"}},
        {{}, {"jet_fan_data"}, true, {"SSA", "TRA", "SA", "ST"}, {"jet_fan_data"}},
        {{"TRA"}, {"none"}, false, {"TRA"}, {}},
    };
    for (const auto& c : cases) {
        auto [d, m] = read_h5_file(dir / "run.OUT", c.data_keys, c.meta_keys, c.attributes);
        EXPECT_EQ(keys_of(d), c.want_tables);
        std::vector<std::string> tables;
        size_t others = 0;
        // Both arms of the conditional are void: push_back returns nothing and the count is cast
        // to match.
        for (const auto& [k, v] : m.entries) v.is_table() ? tables.push_back(k) : void(++others);
        EXPECT_EQ(tables, c.want_meta_tables);
        if (c.attributes) {
            // The attribute map comes whole whatever the filters, even with SSA filtered out.
            EXPECT_EQ(std::get<IntTextMap>(m.get("damper_position")->v), (IntTextMap{{3, "OPEN"}, {7, "CLOSED"}}));
            // An entry stored as null is still present after the read, holding an empty value; it
            // is one of the nine counted next.
            EXPECT_TRUE(m.get("form5_fan_data")->is_empty());
            EXPECT_EQ(others, 9u);
        } else {
            EXPECT_EQ(others, 1u);  // file_path only
        }
    }
}

TEST(ResultStore, LookupPrefersH5ThenQvAndNamesBothWhenMissing) {
    ScratchDir dir;
    DataMap data = sample_data();
    // This path lies outside the scratch folder, so the file_path check below can tell a stored
    // path from one made from the file's location.
    Metadata meta = sample_meta("C:/runs/tunnel.OUT");
    store::write_qv_file(dir / "tunnel.qv", data, meta);

    auto [qd, qm] = read_h5_file(dir / "tunnel.OUT");
    EXPECT_EQ(keys_of(qd), keys_of(data));
    for (const auto& t : data.tables) expect_same_table(t, *qd.find(t.name));
    expect_same_meta(meta, qm);
    EXPECT_EQ(qm.text("file_path"), "C:/runs/tunnel.OUT");  // legacy files keep the stored path
    EXPECT_EQ(qm.entries.size(), meta.entries.size());

    // file_path decides where the store is written, so it now points beside the .qv file. The
    // changed ses_version shows which of the two files the next read took.
    meta.set("file_path", MetaValue{dir / "tunnel.OUT"});
    meta.set("ses_version", MetaValue{std::string("IP")});
    ASSERT_TRUE(save_h5_file(data, meta));
    EXPECT_EQ(read_h5_file(dir / "tunnel.OUT").second.text("ses_version"), "IP");

    EXPECT_EQ(error_of([&] { read_h5_file(dir / "other.OUT"); }),
              "Neither " + (dir / "other.h5") + " nor " + (dir / "other.qv") + " found");
}

TEST(ResultStore, DamagedFilesFailWithClearErrors) {
    ScratchDir dir;
    write_file_atomically(dir / "bad.h5", "not an HDF5 file");
    EXPECT_TRUE(error_of([&] { read_h5_file(dir / "bad.h5"); }).starts_with("Failed to read H5 file: "));
    write_file_atomically(dir / "bad2.qv", "not gzip");
    // There is no bad2.h5, so the lookup moves on to bad2.qv and the error carries the legacy
    // wording.
    EXPECT_TRUE(error_of([&] { read_h5_file(dir / "bad2.OUT"); }).starts_with("Failed to read legacy file "));
    // A legacy file cut short must fail cleanly too.
    const std::string full = store::encode_qv(sample_data(), sample_meta("x.OUT"));
    // Half of the encoded bytes keep a valid beginning, so the failure has to be noticed after
    // unpacking has started.
    write_file_atomically(dir / "cut.qv", full.substr(0, full.size() / 2));
    EXPECT_TRUE(error_of([&] { read_h5_file(dir / "cut.qv"); }).starts_with("Failed to read legacy file "));
}

// A gzip stream of `zeros` zero bytes, built a block at a time.
std::string gzip_of_zeros(size_t zeros) {
    z_stream zs{};
    // Adding 16 to the window bits of 15 makes zlib write a gzip header and trailer instead of its
    // own.
    deflateInit2(&zs, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY);
    const std::vector<char> block(1 << 20, '\0');
    std::string out;
    std::vector<char> buf(1 << 16);
    // The exit test stands at the end of the body so that a count of zero still makes one pass
    // with Z_FINISH and yields a complete, empty stream. For 100 MiB there are 100 passes, and the
    // last one finishes the stream.
    for (size_t left = zeros;;) {
        const size_t n = std::min(left, block.size());
        left -= n;
        zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(block.data()));
        zs.avail_in = uInt(n);
        const int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
        int rc;
        // A full output buffer may mean deflate holds more, so it is called again with the same
        // input state. When finishing, the loop also waits for Z_STREAM_END, without which the
        // trailer could be missing.
        do {
            zs.next_out = reinterpret_cast<Bytef*>(buf.data());
            zs.avail_out = uInt(buf.size());
            rc = deflate(&zs, flush);
            out.append(buf.data(), buf.size() - zs.avail_out);
        } while (zs.avail_out == 0 || (flush == Z_FINISH && rc != Z_STREAM_END));
        if (left == 0) break;
    }
    deflateEnd(&zs);
    return out;
}

// A small legacy file that would unpack to gigabytes stops early, naming the
// file and the limit; the absolute limit holds for content that packs poorly.
TEST(ResultStore, LegacyBombStopsAtTheDocumentedLimits) {
    ScratchDir dir;
    const std::string bomb = gzip_of_zeros(size_t(100) << 20);
    // This bound makes the ratio limit the one that is hit: 200 times 200000 is 40 million bytes,
    // less than both 64 MiB and the 100 MiB of content.
    ASSERT_LT(bomb.size(), 200000u);
    write_file_atomically(dir / "bomb.qv", bomb);
    EXPECT_EQ(error_of([&] { read_h5_file(dir / "bomb.OUT"); }),
              "Failed to read legacy file " + (dir / "bomb.qv") +
                  ": the content unpacks to more than 200 times its compressed size, the limit beyond 64 MiB");

    std::string text;
    // The multiplication and remainder scatter the numbers so that 3 MiB of them pack poorly. The
    // ratio limit then stays out of play and the absolute limit of 1 MiB must stop the unpacking.
    for (uint64_t i = 0; text.size() < (3u << 20); ++i) text += std::to_string(i * 7919 % 1000003) + ", ";
    const std::string packed = store::encode_qv(DataMap{}, Metadata{});  // a valid small file still reads
    EXPECT_NO_THROW(store::inflate_qv(packed, {1 << 20, 200, 64 << 20}));
    z_stream zs{};
    deflateInit2(&zs, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    // deflateBound gives the largest size the output can need, so a single call with Z_FINISH
    // reaches the end of the stream; the string is cut to the bytes really written afterwards.
    std::string gz(deflateBound(&zs, uLong(text.size())), '\0');
    zs.next_in = reinterpret_cast<Bytef*>(text.data());
    zs.avail_in = uInt(text.size());
    zs.next_out = reinterpret_cast<Bytef*>(gz.data());
    zs.avail_out = uInt(gz.size());
    ASSERT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
    gz.resize(zs.total_out);
    deflateEnd(&zs);
    EXPECT_EQ(error_of([&] { store::inflate_qv(gz, {1 << 20, 200, 64 << 20}); }),
              "the content unpacks to more than the limit of 1 MiB");
}

// A write that fails, for any reason, leaves an earlier store as it was.
TEST(ResultStore, FailedWriteKeepsTheEarlierStore) {
    ScratchDir dir;
    const Metadata meta = sample_meta(dir / "run.OUT");
    ASSERT_TRUE(save_h5_file(sample_data(), meta));
    const std::string before = read_file(dir / "run.h5");

    // A case changes a good run through spoil, and cause is a piece of the message the save must
    // then give.
    struct Case {
        const char* what;
        std::function<void(DataMap&)> spoil;
        const char* cause;
    };
    // The first two cases put in a value the store keeps for itself, which is refused rather than
    // written. The ragged case adds a third value to a column of a two-row table.
    const Case cases[] = {
        {"reserved whole number", [](DataMap& d) { d.find("TRA")->columns[0].ints[0] = INT64_MIN; }, "reserved"},
        {"reserved text", [](DataMap& d) { d.find("SSA")->columns[0].texts[2] = "\xFF"; }, "reserved"},
        {"ragged table", [](DataMap& d) { d.find("TRA")->columns[2].dbls.push_back(1.0); }, "3 values for 2 rows"},
        {"name used twice", [](DataMap& d) { d.find("SSA")->columns[0].name = "Segment"; }, "used twice"},
        {"no SSA table", [](DataMap& d) { d.erase("SSA"); }, "no SSA table"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh sample for each case keeps one spoiled value from causing the next failure.
        DataMap data = sample_data();
        c.spoil(data);
        const std::string err = error_of([&] { save_h5_file(data, meta); });
        EXPECT_TRUE(err.starts_with("Failed to save H5 file to " + (dir / "run.h5") + ": ")) << err;
        EXPECT_NE(err.find(c.cause), std::string::npos) << err;
        EXPECT_EQ(read_file(dir / "run.h5"), before);
        // One entry in the folder means the failed save left no temporary file behind.
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator{}), 1);
    }
}

TEST(ResultStore, ReadOnlyTargetIsRefusedAndLeftUntouched) {
    ScratchDir dir;
    const Metadata meta = sample_meta(dir / "held.OUT");
    write_file_atomically(dir / "held.h5", "earlier store");
    // Renaming over a file needs write permission on the folder, not on the file, so a read-only
    // target would not stop the rename by itself. The save has to refuse it beforehand, and does
    // so with false and a line in the sink rather than an exception.
    ASSERT_EQ(::chmod((dir / "held.h5").c_str(), 0444), 0);
    CollectingSink sink;
    EXPECT_FALSE(save_h5_file(sample_data(), meta, &sink));
    EXPECT_EQ(sink.lines, std::vector<std::string>{"Error: Cannot write to " + (dir / "held.h5") +
                                                   ". File may be open in another program. Please close it and try "
                                                   "again."});
    EXPECT_EQ(read_file(dir / "held.h5"), "earlier store");

    // A missing folder is refused the same way, before anything is created.
    sink.lines.clear();
    EXPECT_FALSE(save_h5_file(sample_data(), sample_meta(dir / "nowhere/run.OUT"), &sink));
    ASSERT_EQ(sink.lines.size(), 1u);
    EXPECT_TRUE(sink.lines[0].starts_with("Error: Directory ")) << sink.lines[0];
}

TEST(ResultStore, EmptyResultSetIsRefusedWithoutTouchingTheFile) {
    ScratchDir dir;
    // The run metadata is stored with the SSA table, so an empty result set leaves it no place.
    // The error is raised before a file appears.
    const std::string err = error_of([&] { save_h5_file(DataMap{}, sample_meta(dir / "empty.OUT")); });
    EXPECT_EQ(err, "Failed to save H5 file to " + (dir / "empty.h5") +
                       ": there is no SSA table to hold the run metadata (an empty result set cannot be stored)");
    EXPECT_FALSE(fs::exists(dir / "empty.h5"));
    // The store's name comes from file_path, so without one the message has no path to give.
    EXPECT_EQ(error_of([&] { save_h5_file(sample_data(), Metadata{}); }),
              "Failed to save H5 file: the run metadata names no file_path");
}

// Metadata text beyond what an object header holds (64 KiB) goes to HDF5's
// dense attribute storage; it reads back whole and checked.
TEST(ResultStore, LargeMetadataTextReadsBack) {
    ScratchDir dir;
    Metadata meta = sample_meta(dir / "wide.OUT");
    IntTextMap dampers;
    // The values alone exceed 64 KiB: 20000 words of at least four letters are 80000 bytes,
    // against 65536.
    for (int64_t shaft = 1; shaft <= 20000; ++shaft) dampers[shaft] = shaft % 3 ? "OPEN" : "CLOSED";
    meta.set("damper_position", MetaValue{dampers});
    ASSERT_TRUE(save_h5_file(sample_data(), meta));
    const auto [data, got] = read_h5_file(dir / "wide.OUT");
    expect_same_meta(meta, got);
}

TEST(ResultStore, LargeTableCrossesChunksAndBlocks) {
    ScratchDir dir;
    const size_t n = 300000;
    Table t = make_table("SSA", {dbls("Time", {}), ints("Segment", {})}, {texts("ID", {}), dbls("Airflow", {})});
    for (size_t i = 0; i < n; ++i) {
        // Rows run through 100 segments per time step: row 12345 has time 123 and segment 45.
        t.index[0].push_double(double(i / 100));
        t.index[1].push_int(int64_t(i % 100));
        // IDs are missing in each 7th row and airflows in each 11th, so the gaps fall at shifting
        // places in the chunks and coincide in rows 0, 77, 154 and so on. Quarters are exact in
        // binary, so the doubles can be compared exactly.
        i % 7 ? t.columns[0].push_text("id" + std::to_string(i)) : t.columns[0].push_missing();
        t.columns[1].push_double(i % 11 ? double(i) * 0.25 : NaN);
    }
    DataMap data;
    data.put("SSA", t);
    Metadata meta;
    meta.set("file_path", MetaValue{dir / "big.OUT"});
    ASSERT_TRUE(save_h5_file(data, meta));
    // find returns a pointer into the temporary result of the read, which lives until the end of
    // this full expression; keeping the pointer for a later statement would leave it dangling.
    expect_same_table(t, *read_h5_file(dir / "big.OUT").first.find("SSA"));
}

}  // namespace
}  // namespace qv
