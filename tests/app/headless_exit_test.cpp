// The exit status of a headless run, from the built program itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <thread>
#include <string>
#include <vector>

#include "core/paths.hpp"
#include "core/process.hpp"
#include "inputgen/xlsx_reader.hpp"
#include "support/process_probe.hpp"
#include "support/scratch_dir.hpp"
#include "support/test_process.hpp"

namespace {

namespace fs = std::filesystem;
using qv::test::ScratchDir;

// Runs the program with `record` under a time limit; as the unprivileged user
// when asked and we are root (root writes into read-only folders).
// Standard output goes to `output_file` when one is named.
int run_program(const std::string& record, bool unprivileged = false, const std::string& output_file = "/dev/null") {
    std::vector<std::string> args;
    if (unprivileged && ::geteuid() == 0)
        for (const char* a : {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"}) args.push_back(a);
    for (const std::string& a : {std::string(QV_BINARY_DIR) + "/quenvale", std::string("--settings"), record})
        args.push_back(a);
    qv::SpawnOptions options = qv::test::child_options(args);
    options.std_out = qv::StdStream::to_file(output_file);
    options.std_err = qv::StdStream::null();
    return qv::test::exit_status(qv::run_process(options, qv::Seconds(120)));
}

std::string quoted_list(const std::vector<std::string>& items) {
    std::string out = "[";
    for (const auto& i : items) out += (out.size() > 1 ? ", '" : "'") + i + "'";
    return out + "]";
}

std::string record(const std::string& file_type, const std::vector<std::string>& files,
                   const std::vector<std::string>& outputs, const std::string& exe = "",
                   const std::string& tpl = "") {
    return "{'file_type': '" + file_type + "', 'ses_output_str': " + quoted_list(files) +
           ", 'output': " + quoted_list(outputs) + ", 'path_exe': '" + exe + "', 'visio_template': '" + tpl +
           "', 'simtime': -1}";
}

// The record with one more entry ("'key': value").
std::string with_key(std::string rec, const std::string& entry) { return rec.insert(rec.size() - 1, ", " + entry); }

// The record with a `workers` key.
std::string with_workers(std::string rec, const std::string& workers) { return with_key(rec, "'workers': " + workers); }

// The bundled example report, and the same report cut after its first time line
// (a simulation that never started).
struct Reports {
    ScratchDir dir;
    std::string good, never_started;

    Reports() {
        ::chmod(dir.root().c_str(), 0755);
        const std::string text = qv::read_file(std::string(QV_SOURCE_DIR) + "/examples/demo.OUT");
        good = dir.file("demo.OUT");
        std::ofstream(good, std::ios::binary) << text;
        const size_t first_time = text.find("\nTIME ");
        never_started = dir.file("cut.OUT");
        std::ofstream(never_started, std::ios::binary) << text.substr(0, text.find('\n', first_time + 1) + 1);
    }
};

}  // namespace

// The workbook library comes with the first workbook: a run that writes a
// result store only loads neither it nor the crypto library it brings (the
// dynamic loader's own account says what it loaded); a run with Excel loads
// it and writes the workbook.
TEST(HeadlessExit, TheWorkbookLibraryIsLoadedForAWorkbookOnly) {
    Reports r;
    for (const bool excel : {false, true}) {
        const std::string loader_log = r.dir.file(excel ? "loaded-excel.txt" : "loaded-store.txt");
        qv::SpawnOptions options = qv::test::child_options(
            {std::string(QV_BINARY_DIR) + "/quenvale", "--settings",
             record("output_file", {r.good}, excel ? std::vector<std::string>{"Excel", "H5_file"}
                                                   : std::vector<std::string>{"H5_file"})});
        options.environment = qv::Environment::current().set("LD_DEBUG", "files");
        options.std_out = qv::StdStream::null();
        options.std_err = qv::StdStream::to_file(loader_log);
        ASSERT_EQ(qv::test::exit_status(qv::run_process(options, qv::Seconds(120))), 0) << excel;
        const std::string loaded = qv::read_file(loader_log);
        ASSERT_NE(loaded.find("file=libstdc++"), std::string::npos) << "no account of the loaded libraries";
        EXPECT_EQ(loaded.find("file=libxlsxwriter") != std::string::npos, excel);
        EXPECT_EQ(loaded.find("file=libcrypto") != std::string::npos, excel);
        EXPECT_EQ(fs::exists(r.dir.file("demo.xlsx")), excel);
        EXPECT_TRUE(fs::exists(r.dir.file("demo.h5")));
    }
}

TEST(HeadlessExit, StatusFollowsTheStageOutcomes) {
    Reports r;
    const std::string failing_ses = r.dir.file("ses.exe");
    std::ofstream(failing_ses) << "#!/bin/sh\nexit 1\n";
    fs::permissions(failing_ses, fs::perms::owner_all);
    const std::string input = r.dir.file("t1.inp");
    std::ofstream(input) << "input";

    const std::string locked = r.dir.file("locked/demo.OUT");  // its workbook exists and is read-only
    fs::create_directories(r.dir.file("locked"));
    fs::copy_file(r.good, locked);
    std::ofstream(r.dir.file("locked/demo.xlsx")) << "old";
    fs::permissions(r.dir.file("locked/demo.xlsx"), fs::perms::owner_read | fs::perms::group_read);

    const std::string sealed = r.dir.file("sealed/demo.OUT");  // a folder nobody may write into
    fs::create_directories(r.dir.file("sealed"));
    fs::copy_file(r.good, sealed);
    ::chmod(sealed.c_str(), 0444);
    ::chmod(r.dir.file("sealed").c_str(), 0555);

    const std::string not_a_template = r.dir.file("bad.vsdx");
    std::ofstream(not_a_template) << "not a diagram";

    // A report of its own for the unknown output: nothing may be written beside it.
    const std::string untouched = r.dir.file("untouched/demo.OUT");
    fs::create_directories(r.dir.file("untouched"));
    fs::copy_file(r.good, untouched);
    const std::string store = r.dir.file("demo.h5");  // written by the good run

    struct Case {
        const char* name;
        std::string record;
        bool unprivileged;
        int status;
    };
    const Case cases[] = {
        {"SES fails", record("input_file", {input}, {"Excel"}, failing_ses), false, 1},
        {"simulation never started", record("output_file", {r.never_started}, {"Excel"}), false, 1},
        {"missing report", record("output_file", {r.dir.file("missing.OUT")}, {"Excel"}), false, 1},
        {"read-only workbook", record("output_file", {locked}, {"Excel"}), false, 1},
        {"read-only output folder", record("output_file", {sealed}, {"Excel", "H5_file"}), true, 1},
        {"diagram fails", record("output_file", {r.good}, {"Visio"}, "", not_a_template), false, 1},
        {"second file never started", record("output_file", {r.good, r.never_started}, {"Excel"}), false, 1},
        {"good run", record("output_file", {r.good}, {"Excel", "H5_file"}), false, 0},
        {"workers not a whole number", with_workers(record("output_file", {r.good, r.good}, {"Excel"}), "0"), false, 1},
        {"two files on two workers", with_workers(record("output_file", {r.good, locked}, {"H5_file"}), "2"), false, 0},
        {"unknown output name", record("output_file", {untouched}, {"Excel", "Routes"}), false, 2},
        {"unknown file type", record("output", {untouched}, {"Excel"}), false, 2},
        {"comparison of stores that fails", record("H5_file", {store, r.dir.file("gone.h5")}, {"Compare"}), false, 1},
        {"summary of stores", with_key(record("H5_file", {store, store}, {"Summary"}), "'segments_2_lookup': [1]"), false, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(run_program(c.record, c.unprivileged), c.status) << c.name;
    EXPECT_TRUE(fs::exists(r.dir.file("demo.xlsx")));
    EXPECT_EQ(qv::read_file(r.dir.file("locked/demo.xlsx")), "old");
    EXPECT_FALSE(fs::exists(r.dir.file("sealed/demo.xlsx")));
    EXPECT_EQ(std::distance(fs::directory_iterator(r.dir.file("untouched")), fs::directory_iterator{}), 1);
}

// Ending the program while SES runs ends SES and whatever SES started.
TEST(HeadlessExit, AStoppedRunLeavesNoSimulationBehind) {
    Reports r;
    const std::string ses = r.dir.file("slow_ses.exe");
    std::ofstream(ses) << "#!/bin/sh\nsleep 60 &\necho $! > started.tmp\nmv started.tmp grandchild.pid\nwait\n";
    fs::permissions(ses, fs::perms::owner_all);
    const std::string input = r.dir.file("t1.inp");
    std::ofstream(input) << "input";
    qv::SpawnOptions options = qv::test::child_options(
        {std::string(QV_BINARY_DIR) + "/quenvale", "--settings", record("input_file", {input}, {"Excel"}, ses)});
    options.std_out = qv::StdStream::null();
    options.std_err = qv::StdStream::null();
    qv::ChildProcess program(options);
    ASSERT_TRUE(program.started());

    const std::string pid_file = r.dir.file("grandchild.pid");
    pid_t grandchild = 0;
    for (int i = 0; i < 3000 && grandchild == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::ifstream in(pid_file);
        in >> grandchild;
    }
    ASSERT_GT(grandchild, 1) << "the fake SES never started";
    ::kill(pid_t(program.pid()), SIGTERM);
    const auto end = program.wait_for(qv::Seconds(20));
    ASSERT_TRUE(end.has_value());
    EXPECT_EQ(end->end, qv::ProcessEnd::Signalled);
    EXPECT_TRUE(qv::test::process_ends_soon(grandchild));
    if (!qv::test::process_gone(grandchild)) ::kill(grandchild, SIGKILL);
}

// Ending the program during a run of several files ends every worker and every SES run.
TEST(HeadlessExit, AStoppedPoolRunLeavesNoProcessBehind) {
    Reports r;
    const std::string ses = r.dir.file("slow_ses.exe");
    std::ofstream(ses) << "#!/bin/sh\necho $$ > \"$1.tmp\"\nmv \"$1.tmp\" \"$1.pid\"\nsleep 60 & wait\n";
    fs::permissions(ses, fs::perms::owner_all);
    std::vector<std::string> inputs;
    for (const char* name : {"t1.inp", "t2.inp", "t3.inp"}) {
        inputs.push_back(r.dir.file(name));
        std::ofstream(inputs.back()) << "input";
    }
    std::string rec = record("input_file", inputs, {"Excel"}, ses);
    rec.insert(rec.size() - 1, ", 'workers': 2");
    qv::SpawnOptions options = qv::test::child_options({std::string(QV_BINARY_DIR) + "/quenvale", "--settings", rec});
    options.std_out = qv::StdStream::null();
    options.std_err = qv::StdStream::null();
    qv::ChildProcess program(options);
    ASSERT_TRUE(program.started());

    // Each fake SES leads its own group; its parent is the worker that started it.
    std::vector<pid_t> groups, workers;
    for (int i = 0; i < 3000 && groups.size() < 2; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        groups.clear();
        for (int k = 0; k < 2; ++k) {
            pid_t pid = 0;
            std::ifstream(inputs[size_t(k)] + ".pid") >> pid;
            if (pid > 0) groups.push_back(pid);
        }
    }
    ASSERT_EQ(groups.size(), 2u) << "the fake SES runs never started";
    for (pid_t g : groups) {
        std::ifstream stat("/proc/" + std::to_string(g) + "/stat");
        std::string line;
        std::getline(stat, line);
        const auto fields = line.substr(line.rfind(')') + 2);
        workers.push_back(pid_t(std::stol(fields.substr(fields.find(' ') + 1))));
    }
    ::kill(pid_t(program.pid()), SIGTERM);
    const auto end = program.wait_for(qv::Seconds(20));
    ASSERT_TRUE(end.has_value());
    EXPECT_EQ(end->end, qv::ProcessEnd::Signalled);
    for (pid_t w : workers) EXPECT_TRUE(qv::test::process_ends_soon(w)) << w;
    for (pid_t g : groups) {
        bool gone = false;
        for (int i = 0; i < 1000 && !gone; ++i) {
            gone = ::kill(-g, 0) != 0;
            if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_TRUE(gone) << "SES group " << g;
        if (!gone) ::kill(-g, SIGKILL);
    }
    EXPECT_FALSE(fs::exists(inputs[2] + ".pid"));
}

// Several listed files: each is processed on its own, then one summary covers them all.
TEST(HeadlessExit, OneSummaryOverEveryListedFile) {
    Reports r;
    const std::string first = r.dir.file("run1.OUT"), second = r.dir.file("run2.OUT");
    fs::copy_file(r.good, first);
    fs::copy_file(r.good, second);
    std::string rec = record("output_file", {first, second}, {"H5_file", "Summary"});
    rec.insert(rec.size() - 1, ", 'segments_2_lookup': [1, 2]");
    ASSERT_EQ(run_program(rec), 0);
    const qv::XlsxWorkbook book(r.dir.file("Summary.xlsx"));
    const qv::Sheet files = book.read_sheet("Files_info");
    std::vector<std::string> names;
    for (size_t row = 1; row < files.row_count(); ++row)
        if (files.at(row, 0).is_text()) names.push_back(files.at(row, 0).text);
    EXPECT_EQ(names, (std::vector<std::string>{"run1", "run2"}));
}

// After several files: the average, the comparison and the summary over their stores;
// stores alone go straight to the analyses; a failed analysis is one line, the next
// still runs and the status is 1.
TEST(HeadlessExit, AnalysesAfterSeveralFiles) {
    Reports r;
    std::vector<std::string> runs;
    for (const char* name : {"run_B.OUT", "Run_a.OUT", "run_c.OUT"}) {
        runs.push_back(r.dir.file(name));
        fs::copy_file(r.good, runs.back());
    }
    const std::string out = r.dir.file("out.txt");
    const auto segments = [](std::string rec) { return rec.insert(rec.size() - 1, ", 'segments_2_lookup': [1]"); };

    // The comparison gets the stores in sorted order: Run_a is the base.
    EXPECT_EQ(run_program(segments(record("output_file", {runs[0], runs[1]}, {"Compare", "Summary"})), false, out), 0)
        << qv::read_file(out);
    EXPECT_TRUE(fs::exists(r.dir.file("Run_a_to_run_B.xlsx"))) << qv::read_file(out);
    const qv::Sheet files = qv::XlsxWorkbook(r.dir.file("Summary.xlsx")).read_sheet("Files_info");
    EXPECT_EQ(files.at(1, 0).text, "Run_a");
    EXPECT_EQ(files.at(2, 0).text, "run_B");

    EXPECT_EQ(run_program(record("output_file", runs, {"Average"}), false, out), 0) << qv::read_file(out);
    EXPECT_TRUE(fs::exists(r.dir.file("Mean of Run_a and 2 others.xlsx")));

    fs::remove(r.dir.file("Run_a_to_run_B.xlsx"));
    EXPECT_EQ(run_program(record("H5_file", {r.dir.file("run_B.h5"), r.dir.file("Run_a.h5")}, {"Compare"}), false, out),
              0);
    EXPECT_TRUE(fs::exists(r.dir.file("run_B_to_Run_a.xlsx")));  // stores alone keep the listed order

    fs::remove(r.dir.file("Summary.xlsx"));
    EXPECT_EQ(run_program(segments(record("output_file", runs, {"Compare", "Summary"})), false, out), 1);
    const std::string lines = qv::read_file(out);
    EXPECT_NE(lines.find("Run msg: CRITICAL: Error with comparing - "), std::string::npos) << lines;
    EXPECT_TRUE(fs::exists(r.dir.file("Summary.xlsx")));
}

namespace {

// The "n/m tasks" numbers of the progress lines, in order.
std::vector<int> progress_numbers(const std::string& text) {
    std::vector<int> out;
    for (size_t at = text.find(" tasks ("); at != std::string::npos; at = text.find(" tasks (", at + 1)) {
        const size_t slash = text.rfind('/', at);
        size_t start = slash;
        while (start > 0 && std::isdigit(static_cast<unsigned char>(text[start - 1]))) --start;
        out.push_back(std::stoi(text.substr(start, slash - start)));
    }
    return out;
}

}  // namespace

// A batch with two failing SES runs: SES's words in a log per input, failure
// lines that say how SES ended and where its log is, a progress that never
// jumps, and last lines that name what did not go through.
TEST(HeadlessExit, TheEndOfAFailingBatchSaysWhatFailed) {
    Reports r;
    const std::string ses = r.dir.file("ses.exe");
    std::ofstream(ses) << "#!/bin/sh\necho 'Simulation Time: 10.0'\ncase \"$1\" in *bad*) exit 16;; esac\n"
                          "cp '" << r.good << "' \"${1%.*}.OUT\"\n";
    fs::permissions(ses, fs::perms::owner_all);
    std::vector<std::string> inputs;
    for (const char* name : {"bad1.inp", "ok.inp", "bad2.inp"}) {
        inputs.push_back(r.dir.file(name));
        std::ofstream(inputs.back()) << "input";
    }
    const std::string out = r.dir.file("out.txt");
    EXPECT_EQ(run_program(with_workers(record("input_file", inputs, {"Excel"}, ses), "2"), false, out), 1);
    const std::string text = qv::read_file(out);
    EXPECT_EQ(text.find("Simulation Time"), std::string::npos) << "SES's own lines stay in its log";
    EXPECT_NE(qv::read_file(r.dir.file("bad1.ses.log")).find("Simulation Time: 10.0"), std::string::npos);
    const std::string tail = "Run msg: Finished: 1 of 3 file(s) went through, 2 did not; 2 error(s):\n";
    const size_t at = text.find(tail);
    ASSERT_NE(at, std::string::npos) << text;
    const std::string ending = text.substr(at);
    for (const char* stem : {"bad1", "bad2"})
        EXPECT_NE(ending.find(std::string("Run msg:   ") + stem + ": SES simulation failed (exit 16; see " + stem +
                              ".ses.log)"),
                  std::string::npos)
            << ending;
    EXPECT_NE(ending.find("Run msg: Post processing finished with errors.\n"), std::string::npos) << ending;
    EXPECT_EQ(text.find("Complete!"), std::string::npos) << text;
    EXPECT_EQ(text.find("Post processing completed."), std::string::npos) << text;
    const std::vector<int> progress = progress_numbers(text);
    ASSERT_FALSE(progress.empty());
    // No jump to the end: the count moves in steps as files go. One refresh
    // may take a failed file's three tasks together with the stages the other
    // worker finished meanwhile (at most two), so a step is at most five, and
    // at least three counts show between the start and the end.
    for (size_t i = 1; i < progress.size(); ++i) EXPECT_LE(progress[i] - progress[i - 1], 5) << text;
    EXPECT_GE(std::count_if(progress.begin(), progress.end(), [](int p) { return p > 0 && p < 9; }), 3) << text;
    EXPECT_EQ(progress.back(), 9);
}
