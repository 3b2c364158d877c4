// Reading a report from disk: the lines equal those of the same text in memory,
// anything but a regular file is refused with the reason, and a report that
// changes while it is read fails cleanly.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>

#include "core/error.hpp"
#include "core/keys.hpp"
#include "reader/parse_file.hpp"
#include "reader/text.hpp"
#include "reader_scan_fixture.hpp"
#include "support/scratch_dir.hpp"

using namespace qv;
using namespace qv::test;

namespace {

void write_file(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

std::vector<std::string> as_strings(const reader::Lines& l) { return {l.kept().begin(), l.kept().end()}; }

// Message of the failure of parse_file on `path`, or "(no failure)".
std::string parse_failure(const std::string& path) {
    try {
        CollectingSink sink;
        parse_file(path, &sink);
    } catch (const Error& e) {
        return e.what();
    }
    return "(no failure)";
}

// A long line-feed text: numbered lines of 70 characters, `bytes` long at least.
std::string long_text(size_t bytes) {
    std::string t;
    for (size_t i = 0; t.size() < bytes; ++i) t += pad("line " + std::to_string(i), 70) + "\n";
    return t;
}

// Replaces every line feed of `t` by `with`.
std::string with_line_ends(const std::string& t, const std::string& with) {
    std::string out;
    for (char c : t) {
        if (c == '\n') out += with;
        else out += c;
    }
    return out;
}

// Columns of two tables hold the same values, level by level and column by column.
void expect_same_values(const Table& a, const Table& b) {
    ASSERT_EQ(a.level_names(), b.level_names()) << a.name;
    ASSERT_EQ(a.column_names(), b.column_names()) << a.name;
    ASSERT_EQ(a.rows(), b.rows()) << a.name;
    auto same = [&](const Column& x, const Column& y) {
        ASSERT_EQ(x.kind, y.kind) << a.name << " " << x.name;
        for (size_t r = 0; r < a.rows(); ++r) {
            if (x.kind == Kind::Text) {
                ASSERT_EQ(x.text_at(r), y.text_at(r)) << a.name << " " << x.name << " row " << r;
            } else {
                const double u = x.number(r), v = y.number(r);
                ASSERT_TRUE(u == v || (std::isnan(u) && std::isnan(v))) << a.name << " " << x.name << " row " << r;
            }
        }
    };
    for (size_t i = 0; i < a.index.size(); ++i) same(a.index[i], b.index[i]);
    for (size_t i = 0; i < a.columns.size(); ++i) same(a.columns[i], b.columns[i]);
}

// A report of several megabytes: `times` prints of three segments each, then
// `trailing` further lines.
std::string long_report(int times, bool normal_end, int trailing = 0) {
    ReportParts p;
    for (int t = 1; t <= times; ++t) {
        char time[16];
        std::snprintf(time, sizeof time, "%.2f", t * 0.5);
        p.prints.push_back(time_line(time));
        p.prints.push_back("");
        for (int seg = 1; seg <= 3; ++seg)
            p.prints.push_back("           " + std::to_string(seg) + " -  1 -  1           0.2           0.0           95.00"
                               "     0.01017     " + std::to_string(10000 + (t * 7 + seg) % 90000) + ".0     200.1");
        p.prints.push_back("");
    }
    if (normal_end) p.prints.push_back("                    END OF SIMULATION");
    for (int k = 0; k < trailing; ++k) p.prints.push_back(pad("  INITIALISATION DATA " + std::to_string(k), 70));
    return build_report(p);
}

}  // namespace

// A large report's text goes back to the system, page by page, as the scan
// leaves it behind: the lines after the point given back stay as they were,
// and the pages before it are no longer mapped.
TEST(ReaderFile, TextBeforeALineGoesBackWhileTheRestStays) {
    const std::string text = long_text(7u << 20);
    ScratchDir dir;
    write_file(dir / "r.OUT", text);
    reader::Lines lines = reader::read_lines(dir / "r.OUT");
    const reader::Lines in_memory = reader::split_lines(text);
    const char* const first = lines[0].data();
    const size_t keep = lines.size() * 3 / 4;
    lines.release_before(keep);
    unsigned char resident = 0;
    errno = 0;
    EXPECT_EQ(::mincore(const_cast<char*>(first), 4096, &resident), -1);
    EXPECT_EQ(errno, ENOMEM) << "the first page is still mapped";
    for (size_t i = keep; i < lines.size(); ++i) ASSERT_EQ(lines[i], in_memory[i]) << "line " << i;
    lines.release_before(0);  // nothing further back to give: a no-op
    EXPECT_EQ(lines[keep], in_memory[keep]);
}

// The scan of a report of several megabytes gives its text back as it goes: the
// tables equal those of the same text read in memory (where nothing is given
// back), for a report that ends normally, for one cut short, and for one whose
// normal end is followed by megabytes of other lines (its end line has gone
// back before the scan ends).
TEST(ReaderFile, ReportWhoseTextGoesBackDuringTheScanReadsAsInMemory) {
    const struct {
        bool normal_end;
        int trailing;
    } cases[] = {{true, 0}, {false, 0}, {true, 60000}};
    for (const auto [normal_end, trailing] : cases) {
        const std::string text = long_report(18000, normal_end, trailing);
        ASSERT_GT(text.size(), size_t(6) << 20);
        ScratchDir dir;
        write_file(dir / "big.OUT", text);
        CollectingSink sink;
        auto [data, meta] = parse_file(dir / "big.OUT", &sink);
        auto [same, same_meta] = parse_report_text(text, "big.OUT");
        ASSERT_EQ(keys(data), keys(same)) << normal_end;
        for (const auto& t : data.tables) expect_same_values(t, *same.find(t.name));
        EXPECT_EQ(data.find("SSA")->rows(), 18000u * 3);
        EXPECT_EQ(meta.has(meta_key::STOPPED_AT_TIME), !normal_end);
        EXPECT_EQ(same_meta.has(meta_key::STOPPED_AT_TIME), !normal_end);
    }
}

// The file is read in pieces and split as they arrive; the lines must be those of
// the whole text, whatever the line ends and wherever a piece boundary falls (a
// carriage return before a line feed in the next piece included), read whole or
// as they are asked for; giving back the lines left behind does not change the
// lines after them.
TEST(ReaderFile, LinesEqualThoseOfTheTextInMemory) {
    const std::string big = long_text(700 * 1024);  // several pieces, lines across their boundaries
    std::string late_cr = big;
    late_cr[600 * 1024] = '\r';  // a lone carriage return in a later piece
    const std::string huge = long_text(5u << 20);  // more lines than the views kept at a time
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"empty", ""},
        {"no final line feed", "a\nb"},
        {"lone line feed", "\n"},
        {"short CRLF", "a\r\nb\rc\n\nlast"},
        {"short mixed ends", "a\r\nb\rc\n\r\n\rlast"},
        {"CRLF", with_line_ends(long_text(20000), "\r\n")},
        {"lone CR", with_line_ends(long_text(20000), "\r")},
        {"long LF", big},
        {"long CRLF", with_line_ends(big, "\r\n")},
        {"long with a late CR", late_cr},
        {"huge-page buffer", huge + "end"},
        {"huge-page buffer, CRLF", with_line_ends(huge, "\r\n")},
    };
    ScratchDir dir;
    for (const auto& [what, text] : cases) {
        SCOPED_TRACE(what);
        const std::string path = dir / "r.OUT";
        write_file(path, text);
        const reader::Lines from_file = reader::read_lines(path);
        const reader::Lines in_memory = reader::split_lines(text);
        EXPECT_EQ(from_file.size(), in_memory.size());
        EXPECT_TRUE(as_strings(from_file) == as_strings(in_memory));
        const std::vector<size_t> pieces =
            text.size() < 100000 ? std::vector<size_t>{1, 2, 3, 4093} : std::vector<size_t>{4093, size_t(256) << 10};
        for (const size_t piece : pieces) {
            SCOPED_TRACE("pieces of " + std::to_string(piece));
            reader::Lines lines = reader::open_lines(path, piece);
            size_t i = 0;
            for (; lines.has(i); ++i) {
                ASSERT_LT(i, in_memory.size());
                ASSERT_EQ(lines[i], in_memory[i]) << "line " << i;
                if (i % 1000 == 999) lines.release_before(i);
            }
            EXPECT_EQ(i, in_memory.size());
            EXPECT_EQ(lines.size(), in_memory.size());
        }
    }
}

// A report is read no further than its lines are asked for; whether the whole
// text holds a phrase is answered from the lines still kept, or else from the
// file read again, a phrase across two pieces of that reading included.
TEST(ReaderFile, ReportIsReadAsFarAsAskedAndSearchedWhole) {
    const std::string head = long_text(1u << 20);
    const std::string tail = long_text(5u << 20);
    ScratchDir dir;
    const std::string path = dir / "r.OUT";
    const std::string phrase = "END OF SIMULATION";
    const struct {
        const char* what;
        std::string text;
        bool holds;
    } cases[] = {
        {"phrase at the end", head + tail + phrase + "\n", true},
        {"phrase across a boundary of the second reading", [&] {
             std::string t = head + tail;
             t.replace((size_t(256) << 10) - 5, phrase.size(), phrase);
             return t;
         }(), true},
        {"no phrase", head + tail, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        write_file(path, c.text);
        reader::Lines lines = reader::open_lines(path);
        ASSERT_TRUE(lines.has(10));
        EXPECT_LT(lines.size(), reader::split_lines(c.text).size() / 8) << "read ahead of the lines asked for";
        for (size_t i = 0; lines.has(i); ++i)
            if (i % 4096 == 0) lines.release_before(i);
        EXPECT_EQ(lines.contains(phrase), c.holds);
    }
}

// A report cut short while its lines are being read fails as a changed report
// when the reading reaches its end.
TEST(ReaderFile, ReportCutShortDuringTheReadingFailsAtItsEnd) {
    ScratchDir dir;
    const std::string path = dir / "r.OUT";
    write_file(path, long_text(3u << 20));
    reader::Lines lines = reader::open_lines(path);
    ASSERT_TRUE(lines.has(100));
    ASSERT_EQ(::truncate(path.c_str(), 1u << 20), 0);
    try {
        lines.read_all();
        ADD_FAILURE() << "no failure";
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "The report changed while it was read (is it still being written?)");
    }
}

TEST(ReaderFile, ReportOnDiskParsesLikeTheSameTextInMemory) {
    ReportParts p;
    p.prints = {time_line("60.00"), "",
                "           1 -  1 -  1           0.2           0.0           95.00     0.01017     12000.0     200.1", ""};
    const std::string text = build_report(p);
    ScratchDir dir;
    write_file(dir / "tunnel.OUT", with_line_ends(text, "\r\n"));
    CollectingSink sink;
    auto [data, meta] = parse_file(dir / "tunnel.OUT", &sink);
    auto [same, same_meta] = parse_report_text(text, "tunnel.OUT");
    EXPECT_EQ(keys(data), keys(same));
    EXPECT_DOUBLE_EQ(cell(*data.find("SSA"), "Airflow", {60, 1}), 12.0);
    EXPECT_EQ(meta.text("file_time").size(), 20u);  // "YYYY-MM-DD, HH:MM:SS"
    EXPECT_EQ(sink.lines.back(), "Finished importing data from tunnel.OUT.");
}

// A folder, a pipe, a device or a missing file gives a message that says what it
// is; none blocks (a FIFO without a writer would block a plain open for ever).
TEST(ReaderFile, RefusesWhatIsNotARegularFile) {
    ScratchDir dir;
    std::filesystem::create_directory(dir / "folder.OUT");
    ASSERT_EQ(::mkfifo((dir / "pipe.OUT").c_str(), 0600), 0);
    const struct {
        std::string path, message;
    } cases[] = {
        {dir / "folder.OUT", "The report is a folder, not a file [folder.OUT]"},
        {dir / "pipe.OUT", "The report is not a regular file but a pipe (FIFO) [pipe.OUT]"},
        {"/dev/null", "The report is not a regular file but a device [null]"},
        {dir / "missing.OUT", "Could not open the report: no such file [missing.OUT]"},
    };
    for (const auto& c : cases) {
        auto pending = std::async(std::launch::async, [&] { return parse_failure(c.path); });
        if (pending.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            // Blocked in open: a writer lets it go on, so the test ends.
            int w = ::open(c.path.c_str(), O_WRONLY | O_NONBLOCK);
            ADD_FAILURE() << c.path << " blocked";
            pending.wait();
            if (w >= 0) ::close(w);
            continue;
        }
        EXPECT_EQ(pending.get(), c.message);
    }
}

// An unreadable report says so. Root reads every file, so the check runs in a
// child process that gives up root first.
TEST(ReaderFile, UnreadableReportSaysPermissionDenied) {
    ScratchDir dir;
    const std::string path = dir / "locked.OUT";
    write_file(path, "text\n");
    ASSERT_EQ(::chmod(path.c_str(), 0), 0);
    ASSERT_EQ(::chmod(dir.root().c_str(), 0711), 0);  // the folder may be passed, the file not read
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(fds[0]);
        if (::geteuid() == 0 && ::setresuid(65534, 65534, 65534) != 0) ::_exit(2);
        const std::string msg = parse_failure(path);
        const ssize_t put = ::write(fds[1], msg.data(), msg.size());
        ::_exit(put == ssize_t(msg.size()) ? 0 : 3);
    }
    ::close(fds[1]);
    std::string msg;
    char buf[512];
    pollfd pfd{fds[0], POLLIN, 0};
    while (::poll(&pfd, 1, 20000) > 0) {
        const ssize_t k = ::read(fds[0], buf, sizeof buf);
        if (k <= 0) break;
        msg.append(buf, size_t(k));
    }
    ::close(fds[0]);
    int status = 0;
    pid_t done = 0;
    for (int k = 0; k < 2000 && (done = ::waitpid(child, &status, WNOHANG)) == 0; ++k)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (done == 0) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
        FAIL() << "the child did not finish";
    }
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(msg, "Could not open the report: permission denied [locked.OUT]");
}

// A report that another program cuts short, extends or rewrites between the size
// check and the read fails with a clear message instead of a bus error or a
// silently partial result.
TEST(ReaderFile, ReportChangedWhileReadFailsCleanly) {
    ScratchDir dir;
    const std::string path = dir / "busy.OUT";
    const std::string text = long_text(3u << 20);
    using Change = void (*)(const std::string&);
    const struct {
        const char* what;
        Change change;
    } cases[] = {
        {"cut short", [](const std::string& p) { ASSERT_EQ(::truncate(p.c_str(), 1000), 0); }},
        {"emptied", [](const std::string& p) { ASSERT_EQ(::truncate(p.c_str(), 0), 0); }},
        {"grown", [](const std::string& p) { std::ofstream(p, std::ios::app) << "more\n"; }},
        {"rewritten in place",
         [](const std::string& p) {
             struct stat st {};
             ASSERT_EQ(::stat(p.c_str(), &st), 0);
             const timespec times[2] = {st.st_atim, {st.st_mtim.tv_sec + 5, st.st_mtim.tv_nsec}};
             ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
         }},
    };
    for (const auto& c : cases) {
        write_file(path, text);
        reader::after_report_stat = c.change;
        const std::string msg = parse_failure(path);
        reader::after_report_stat = nullptr;
        EXPECT_EQ(msg, "The report changed while it was read (is it still being written?) [busy.OUT]") << c.what;
    }
    // Unchanged, the same file reads (and fails later only for want of a report head).
    write_file(path, text);
    EXPECT_EQ(parse_failure(path).find("changed while it was read"), std::string::npos);
}

// A line longer than 1 MiB fails the reading with its line number, in every
// line-end style, whether it ends the file or lies between pieces of the read;
// a file of zeros (no line feed at all) fails at once instead of being read whole.
TEST(ReaderFile, LineLongerThanTheBoundFailsNamingIt) {
    ScratchDir dir;
    const std::string head = "first\nsecond\n";
    const std::string huge((size_t(1) << 20) + 10, 'x');
    struct Case {
        const char* what;
        std::string text;
        const char* expected;
    };
    const Case cases[] = {
        {"last line, LF", head + huge, "Line 3 "},
        {"middle line, LF", head + huge + "\nafter\n", "Line 3 "},
        {"middle line, CRLF", with_line_ends(head, "\r\n") + huge + "\r\nafter\r\n", "Line 3 "},
        {"middle line, CR", with_line_ends(head, "\r") + huge + "\rafter\r", "Line 3 "},
        {"first line", huge, "Line 1 "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir.file("long.OUT");
        write_file(path, c.text);
        try {
            reader::read_lines(path);
            ADD_FAILURE() << "no failure";
        } catch (const Error& e) {
            EXPECT_NE(std::string(e.what()).find(c.expected), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find("longer than 1 MiB"), std::string::npos) << e.what();
        }
        EXPECT_THROW(reader::split_lines(std::string(c.text)), Error);  // a report text in memory too
    }
    // A line just within the bound is read.
    write_file(dir.file("ok.OUT"), head + std::string((size_t(1) << 20) - 1, 'x') + "\n");
    EXPECT_EQ(reader::read_lines(dir.file("ok.OUT")).size(), 3u);

    const std::string zeros = dir.file("zeros.OUT");
    write_file(zeros, "");
    std::filesystem::resize_file(zeros, size_t(2) << 30);  // sparse: no disk space taken
    EXPECT_NE(parse_failure(zeros).find("Line 1 of the report is longer than 1 MiB"), std::string::npos);
}
