// Inputs that are not regular files (a pipe, a folder, a device) in the place
// of a store, a legacy file, a template, an input workbook and a settings
// file: refused at once, never waited on; a settings file may be a pipe (the
// shell's "<(...)"), within the size limit that settings text has too.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>
#include <string>

#include "core/error.hpp"
#include "core/process.hpp"
#include "diagram/package.hpp"
#include "inputgen/xlsx_reader.hpp"
#include "store/result_store.hpp"
#include "support/scratch_dir.hpp"

namespace {

namespace fs = std::filesystem;
using qv::test::ScratchDir;

const std::string kProgram = std::string(QV_BINARY_DIR) + "/quenvale";

// The error text of `read`, which must end within ten seconds. A reader that
// waits on the pipe `fifo` is released by opening its other end, so that a
// failure shows as a failed test instead of a hung one.
std::string error_of(const std::function<void()>& read, const std::string& fifo = {}) {
    auto done = std::async(std::launch::async, [&]() -> std::string {
        try {
            read();
        } catch (const std::exception& e) {
            return e.what();
        }
        return "(no error)";
    });
    if (done.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        ADD_FAILURE() << "the reader waited on " << fifo;
        if (!fifo.empty()) ::close(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK));
    }
    return done.get();
}

struct ShellRun {
    int status = -1;
    std::string output;
};

// Runs a shell command line with the program as $0, under a time limit.
ShellRun run_shell(const ScratchDir& dir, const std::string& line) {
    const std::string out = dir.file("out.txt");
    qv::SpawnOptions options;
    options.argv = {"/bin/bash", "-c", line, kProgram};
    options.std_out = qv::StdStream::to_file(out);
    options.std_err = qv::StdStream::to_file(out);
    const qv::ProcessResult r = qv::run_process(options, qv::Seconds(60));
    std::stringstream text;
    text << std::ifstream(out).rdbuf();
    return {r.end == qv::ProcessEnd::Exited ? r.code : -1, text.str()};
}

}  // namespace

TEST(InputKinds, BinaryInputsRefuseWhatIsNotARegularFile) {
    ScratchDir dir;
    const std::string fifo = dir.file("run.h5");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string legacy_fifo = dir.file("old.qv");
    ASSERT_EQ(::mkfifo(legacy_fifo.c_str(), 0600), 0);
    const std::string template_fifo = dir.file("template.vsdx");
    ASSERT_EQ(::mkfifo(template_fifo.c_str(), 0600), 0);
    const std::string workbook_fifo = dir.file("book.xlsm");
    ASSERT_EQ(::mkfifo(workbook_fifo.c_str(), 0600), 0);
    fs::create_directory(dir.file("folder.h5"));

    struct Case {
        const char* what;
        std::string path;
        std::function<void()> read;
        const char* expected;
    };
    const Case cases[] = {
        {"store as a pipe", fifo, [&] { qv::read_h5_file(dir.file("run.OUT")); }, "pipe (FIFO)"},
        {"legacy file as a pipe", legacy_fifo, [&] { qv::read_h5_file(dir.file("old.OUT")); }, "pipe (FIFO)"},
        {"store as a folder", "", [&] { qv::read_h5_file(dir.file("folder.OUT")); }, "it is a folder"},
        {"template as a pipe", template_fifo, [&] { qv::get_visXML(template_fifo); }, "pipe (FIFO)"},
        {"template as a device", "", [&] { qv::get_visXML("/dev/zero"); }, "it is a device"},
        {"workbook as a pipe", workbook_fifo, [&] { qv::XlsxWorkbook book(workbook_fifo); }, "not a regular file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_NE(error_of(c.read, c.path).find(c.expected), std::string::npos);
    }
}

TEST(InputKinds, SettingsFileFromAPipeAndItsLimit) {
    ScratchDir dir;
    // Read through the shell's process substitution: the record's unknown key
    // shows that its text arrived.
    ShellRun r = run_shell(dir, "exec \"$0\" --settings-file <(echo \"{'file_type': 'output_file', 'no_such_key': 1}\")");
    EXPECT_GT(r.status, 0);
    EXPECT_NE(r.output.find("no_such_key"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("cannot read the settings file"), std::string::npos) << r.output;

    // A named pipe without a writer reads as empty instead of waiting.
    const std::string fifo = dir.file("settings.fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    r = run_shell(dir, "exec \"$0\" --settings-file " + fifo);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.output.find("the settings record is empty"), std::string::npos) << r.output;

    // Over 16 MiB, as a file (sparse) and through a pipe, is refused naming the limit.
    const std::string big = dir.file("big.txt");
    std::ofstream(big).close();
    fs::resize_file(big, (size_t(16) << 20) + 1);
    for (const std::string& line : {"exec \"$0\" --settings-file " + big,
                                    std::string("exec \"$0\" --settings-file <(head -c 17000000 /dev/zero)")}) {
        r = run_shell(dir, line);
        EXPECT_EQ(r.status, 2) << line;
        EXPECT_NE(r.output.find("larger than the limit of 16 MiB"), std::string::npos) << r.output;
    }

    for (const std::string& line : {std::string("exec \"$0\" --settings-file ") + dir.root(),
                                    std::string("exec \"$0\" --settings ''")}) {
        r = run_shell(dir, line);
        EXPECT_EQ(r.status, 2) << line << "\n" << r.output;
    }
}
