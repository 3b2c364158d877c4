// Every file of report/ goes through parse_file: each must fail with qv::Error or
// be read, never crash. Reports that cannot be stored as files (a pipe, a folder,
// a report cut short while it is read) are made here.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>

#include "core/error.hpp"
#include "core/status.hpp"
#include "reader/parse_file.hpp"
#include "reader/text.hpp"
#include "support/scratch_dir.hpp"

namespace fs = std::filesystem;

namespace {

// Parses `path`; returns the failure message, or "" when it was read.
std::string parse_outcome(const std::string& path) {
    try {
        qv::CollectingSink sink;
        qv::parse_file(path, &sink);
    } catch (const qv::Error& e) {
        return e.what();
    }
    return {};
}

}  // namespace

TEST(ReportMalformed, EveryFileFailsCleanlyOrReads) {
    size_t seen = 0;
    for (const auto& entry : fs::directory_iterator(fs::path(QV_MALFORMED_DIR) / "report")) {
        const std::string name = entry.path().filename().string();
        ++seen;
        const std::string msg = parse_outcome(entry.path().string());
        if (!msg.empty()) {
            EXPECT_EQ(msg.substr(msg.size() - name.size() - 3), " [" + name + "]") << msg;
        }
    }
    EXPECT_GT(seen, 0u);
}

// A pipe, a folder and a report cut short between its size check and its read:
// each fails with a message that says so, without blocking or a bus error.
TEST(ReportMalformed, PipeFolderAndShrinkingReport) {
    qv::test::ScratchDir dir;
    ASSERT_EQ(::mkfifo(dir.file("pipe.OUT").c_str(), 0600), 0);
    fs::create_directory(dir.file("folder.OUT"));
    const fs::path sample = fs::path(QV_MALFORMED_DIR) / "report" / "section-pressure-lines-damaged.OUT";
    fs::copy_file(sample, dir.file("shrinking.OUT"));

    auto pipe = std::async(std::launch::async, [&] { return parse_outcome(dir.file("pipe.OUT")); });
    if (pipe.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        const int writer = ::open(dir.file("pipe.OUT").c_str(), O_WRONLY | O_NONBLOCK);  // lets the open go on
        pipe.wait();
        if (writer >= 0) ::close(writer);
        FAIL() << "blocked on a pipe";
    }
    EXPECT_EQ(pipe.get(), "The report is not a regular file but a pipe (FIFO) [pipe.OUT]");
    EXPECT_EQ(parse_outcome(dir.file("folder.OUT")), "The report is a folder, not a file [folder.OUT]");

    qv::reader::after_report_stat = [](const std::string& p) { fs::resize_file(p, 100); };
    const std::string shrunk = parse_outcome(dir.file("shrinking.OUT"));
    qv::reader::after_report_stat = nullptr;
    EXPECT_EQ(shrunk, "The report changed while it was read (is it still being written?) [shrinking.OUT]");
}
