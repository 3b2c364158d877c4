// Restart files between the inputs of a batch: what an input writes and reads,
// the order of a batch, and the batches that cannot run.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/restart_order.hpp"
#include "support/scratch_dir.hpp"

namespace {

namespace fs = std::filesystem;
using qv::test::ScratchDir;

// The eight ten-column fields of a Form line.
std::string form_line(const std::vector<std::string>& fields, const std::string& comment = {}) {
    std::string line;
    for (const auto& f : fields) {
        char cell[16];
        std::snprintf(cell, sizeof cell, "%-10s", f.c_str());
        line += cell;
    }
    return comment.empty() ? line : line + "          " + comment;
}

// An SES input with the given restart write and read options and, after its
// forms, the restart file it names.
std::string input_text(int write, int read, const std::string& restart_name = {}) {
    std::string t = "Restart test case 1990\nWrites or reads a restart file.\n\n";
    t += form_line({"17.", "7", "2029"}) + "\n";
    t += form_line({"1", "1", "1", "1", "0", "5", "0", "0"}, "tpopt humid") + "\n";
    t += form_line({"66", "79", "14", "65", "1", "0", "0", "2"}) + "\n";
    t += form_line({"2", "1", "1", "2", "0", "1", std::to_string(write), std::to_string(read)}, "write read") + "\n";
    t += form_line({"98.6", "89.8", "29.91", "74.3", "65.7", "83.8", "68.3", "9.8"}) + "\n";
    t += "1         605.      2         5\n";
    if (!restart_name.empty()) t += restart_name + "\n";
    t += "\n== End of the input ==\nSomething.RST is mentioned here too\n";
    return t;
}

std::string write_input(const ScratchDir& dir, const std::string& name, const std::string& text) {
    std::ofstream(dir / name, std::ios::binary) << text;
    return dir / name;
}

}  // namespace

TEST(RestartOrder, WhatAnInputWritesAndReads) {
    ScratchDir dir;
    const auto writer = qv::restart_use(write_input(dir, "base.v2.ses", input_text(5, 0)));
    EXPECT_EQ(writer.writes, dir / "base.v2.RST");
    EXPECT_TRUE(writer.reads.empty());
    const auto reader = qv::restart_use(write_input(dir, "next.inp", input_text(0, 5, "base.v2.RST")));
    EXPECT_TRUE(reader.writes.empty());
    EXPECT_EQ(reader.reads, dir / "base.v2.RST");
    // A restart attached to the input (no file name) depends on nothing; no options, nothing.
    EXPECT_TRUE(qv::restart_use(write_input(dir, "attached.inp", input_text(0, 5))).reads.empty());
    const auto plain = qv::restart_use(write_input(dir, "plain.inp", input_text(0, 0, "base.v2.RST")));
    EXPECT_TRUE(plain.writes.empty() && plain.reads.empty());
    // CR LF line ends, and a file that is no input.
    const auto crlf = qv::restart_use(write_input(dir, "crlf.inp", [] {
        std::string t = input_text(3, 0), out;
        for (char c : t) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
        return out;
    }()));
    EXPECT_EQ(crlf.writes, dir / "crlf.RST");
    EXPECT_TRUE(qv::restart_use(dir / "missing.inp").writes.empty());
}

TEST(RestartOrder, ReadersFollowTheirWritersAndImpossibleBatchesAreNamed) {
    ScratchDir dir;
    qv::RunRecord r;
    r.file_type = qv::FileType::Input;
    r.files = {write_input(dir, "reader.inp", input_text(0, 5, "writer.RST")),
               write_input(dir, "other.inp", input_text(0, 0)),
               write_input(dir, "writer.inp", input_text(5, 0)),
               write_input(dir, "second.inp", input_text(5, 5, "reader2.RST")),
               write_input(dir, "reader2.inp", input_text(5, 5, "writer.RST"))};
    qv::RestartPlan plan = qv::plan_restarts(r);
    EXPECT_TRUE(plan.problems.empty()) << plan.problems.front();
    EXPECT_EQ(plan.writer_of[0], std::optional<size_t>(2));
    EXPECT_FALSE(plan.writer_of[1]);
    EXPECT_FALSE(plan.writer_of[2]);
    EXPECT_EQ(plan.writer_of[3], std::optional<size_t>(4));
    EXPECT_EQ(plan.level, (std::vector<size_t>{1, 0, 0, 2, 1}));

    // Two writers of one file, and two inputs that read each other's.
    r.files = {write_input(dir, "a/case.inp", (fs::create_directories(dir / "a"), input_text(5, 0))),
               write_input(dir, "a/case.ses", input_text(5, 0)),
               write_input(dir, "x.inp", input_text(5, 5, "y.RST")), write_input(dir, "y.inp", input_text(5, 5, "x.RST"))};
    plan = qv::plan_restarts(r);
    ASSERT_EQ(plan.problems.size(), 2u);
    EXPECT_EQ(plan.problems[0], "Two inputs of the batch write the restart file " + dir / "a/case.RST" +
                                    ": case.inp case.ses.\n");
    EXPECT_EQ(plan.problems[1], "The inputs read each other's restart files in a circle: x.inp y.inp.\n");

    r.file_type = qv::FileType::Output;  // reports read no restart file
    EXPECT_FALSE(qv::plan_restarts(r).any());
}
