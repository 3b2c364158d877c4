/*
 * Checks how result file names are derived, and how files are probed for writing and replaced. The
 * naming tests compare path texts only. The others each work in a scratch folder, collect the
 * messages of can_write_file in a sink, and look at the disk afterwards to show that a probe or an
 * abandoned write changes nothing.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "core/paths.hpp"
#include "support/scratch_dir.hpp"
#include "core/status.hpp"

using namespace qv;

namespace {

using TempDir = qv::test::ScratchDir;

Metadata meta_for(const std::string& file) {
    Metadata m;
    m.set("file_path", MetaValue{file});
    return m;
}

}  // namespace

TEST(Naming, ResultPathsBesideTheOutputFile) {
    EXPECT_EQ(get_results_path2(meta_for("runs/tunnel.OUT"), ".xlsx"), "runs/tunnel.xlsx");
    EXPECT_EQ(get_results_path2(meta_for("runs/tunnel.OUT"), ".h5"), "runs/tunnel.h5");
    // The ending is joined straight to the name without its extension, so it can carry more than
    // an extension.
    EXPECT_EQ(get_results_path2(meta_for("runs/tunnel.OUT"), "-600.vsdx"), "runs/tunnel-600.vsdx");
    Metadata converted = meta_for("/data/tunnel.OUT");
    // A converted file gets no mark in its result name.
    converted.set("ses_version", MetaValue{std::string("SI from IP")});
    EXPECT_EQ(get_results_path2(converted, ".xlsx"), "/data/tunnel.xlsx");
    // Only the last extension goes: the dot in the folder and the ".v2" stay.
    EXPECT_EQ(get_results_path2(meta_for("a.b/tunnel.v2.out"), ".h5"), "a.b/tunnel.v2.h5");
}

TEST(Naming, SuffixReplacesTheLastExtension) {
    EXPECT_EQ(get_file_path_with_suffix("x/tunnel.OUT"), "x/tunnel.h5");
    // An ending given without a dot gets one.
    EXPECT_EQ(get_file_path_with_suffix("x/tunnel.OUT", "qv"), "x/tunnel.qv");
    EXPECT_EQ(get_file_path_with_suffix("x/tunnel", ".h5"), "x/tunnel.h5");
    EXPECT_EQ(get_file_path_with_suffix("x.d/run.1.out", ".h5"), "x.d/run.1.h5");
}

TEST(CanWrite, MissingFolderAndNotAFolder) {
    TempDir d;
    CollectingSink sink;
    const std::string missing = (d.path / "nope" / "a.xlsx").string();
    EXPECT_FALSE(can_write_file(missing, &sink));
    EXPECT_EQ(sink.lines.back(), "Error: Directory " + (d.path / "nope").string() + " does not exist.");
    std::ofstream(d.path / "plain") << "x";
    const std::string under_file = (d.path / "plain" / "a.xlsx").string();
    EXPECT_FALSE(can_write_file(under_file, &sink));
    EXPECT_EQ(sink.lines.back(), "Error: " + (d.path / "plain").string() + " is not a directory.");
    EXPECT_TRUE(can_write_file((d.path / "new.xlsx").string(), &sink));
    // The probe of a new name must not leave an empty file behind.
    EXPECT_FALSE(fs::exists(d.path / "new.xlsx"));
}

TEST(CanWrite, ReadOnlyFileRefusedWritableFileUntouched) {
    TempDir d;
    CollectingSink sink;
    const fs::path ro = d.path / "held.xlsx";
    std::ofstream(ro) << "old";
    // With no write permission left for anyone, the probe must refuse the file.
    fs::permissions(ro, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    EXPECT_FALSE(can_write_file(ro.string(), &sink));
    ASSERT_EQ(sink.lines.size(), 1u);
    EXPECT_EQ(sink.lines[0], "Error: Cannot write to " + ro.string() +
                                 ". File may be open in another program. Please close it and try again.");

    const fs::path rw = d.path / "free.xlsx";
    std::ofstream(rw) << "content";
    // Taken before the probe, since rewriting the same bytes would show only in the time.
    const auto before = fs::last_write_time(rw);
    EXPECT_TRUE(can_write_file(rw.string(), &sink));
    EXPECT_EQ(read_file(rw.string()), "content");
    EXPECT_EQ(fs::last_write_time(rw), before);
}

TEST(AtomicWrite, ReplacesWholeOrLeavesTheOldFile) {
    TempDir d;
    const std::string target = (d.path / "out.txt").string();
    write_file_atomically(target, "first");
    write_file_atomically(target, "second");
    EXPECT_EQ(read_file(target), "second");
    {
        AtomicFile f(target);
        std::ofstream(f.temp_path()) << "half";
    }  // not committed: the temporary file goes, the target stays
    EXPECT_EQ(read_file(target), "second");
    // Counts the folder's entries: a temporary file left by any of the writes would make it more
    // than one.
    EXPECT_EQ(std::distance(fs::directory_iterator(d.path), fs::directory_iterator()), 1);
}
