// Export naming and sequence with a fake converter, the Windows stub, the writer's entry,
// and the office converter's failures.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "core/error.hpp"
#include "core/paths.hpp"
#include "diagram/create_visio.hpp"
#include "diagram/export.hpp"
#include "diagram_fixtures.hpp"
#include "support/process_probe.hpp"
#include "support/scratch_dir.hpp"
#include "support/test_process.hpp"

namespace qv {
namespace {

namespace fs = std::filesystem;

// Records what the writer asks of the application.
struct FakeApp : DiagramApp {
    std::vector<DiagramPage> pages;
    // One log for the application and its sessions, so a test can compare the order of calls
    // across both.
    std::vector<std::string> calls;
    // Matched as a prefix for session steps, so "pdf" hits "pdf tunnel-500.pdf", but as a whole
    // word for open and show. Empty means that nothing fails.
    std::string fail_at;  // a call name that throws

    // Holds a reference to the application, which must outlive the session.
    struct Session : ExportSession {
        FakeApp& app;
        explicit Session(FakeApp& a) : app(a) {}
        // Logs before it throws, so a failing call still appears in the expected list. The check
        // for an empty fail_at is needed because an empty prefix matches every call.
        void step(const std::string& call) {
            app.calls.push_back(call);
            if (!app.fail_at.empty() && call.rfind(app.fail_at, 0) == 0) throw Error("fake failure");
        }
        std::vector<DiagramPage> pages() override { return app.pages; }
        void export_pdf(const std::string& p) override { step("pdf " + file_name(p)); }
        void export_page(size_t i, const std::string& p) override {
            step("page " + std::to_string(i) + " " + file_name(p));
        }
        // Bypasses step, so quitting is recorded but cannot be made to fail.
        void quit() override { app.calls.push_back("quit"); }
    };
    std::unique_ptr<ExportSession> open_invisible(const std::string& p) override {
        calls.push_back("open " + file_name(p));
        // Throws before a session exists, which is why the "open" failure case expects no quit.
        if (fail_at == "open") throw Error("no application");
        return std::make_unique<Session>(*this);
    }
    void open_for_user(const std::string& p) override {
        calls.push_back("show " + file_name(p));
        if (fail_at == "show") throw Error("no desktop");
    }
};

TEST(ExportNaming, ImagePaths) {
    struct Case {
        const char* page;
        size_t count;
        const char* ext;
        const char* expected;
    };
    // A single page leaves its name out of the path. With more pages the name is added without its
    // last dot and what follows, so "Plan.2" gives Plan and "a.b.c" gives a.b. In "up/../x" the
    // slashes become underscores, up_.._x, and cutting at the last dot leaves "up_.", so no page
    // name can lead into another folder.
    const Case cases[] = {
        {"Page-1", 1, ".png", "out/tunnel-500.png"},
        {"Plan.2", 2, ".png", "out/tunnel-500-Plan.png"},
        {"Plan", 3, ".svg", "out/tunnel-500-Plan.svg"},
        {"a.b.c", 2, ".svg", "out/tunnel-500-a.b.svg"},
        {"up/../x", 2, ".png", "out/tunnel-500-up_..png"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(export_image_path("out/tunnel-500.vsdx", c.page, c.count, c.ext), c.expected) << c.page;
}

TEST(ConvertVisio, SequenceAndNamesByPageLayout) {
    struct Case {
        const char* what;
        std::vector<DiagramPage> pages;
        std::vector<std::string> options;
        std::vector<std::string> calls;
        std::vector<std::string> lines;
    };
    const std::string pre = "Preparing to convert Visio files tunnel-500.vsdx";
    // The background page is not exported but still counts as a page: beside it, Plan.2 gets its
    // name into the path. The index passed on is the position in the full list, so with the
    // background first the exports are pages 1 and 2, not 0 and 1.
    const Case cases[] = {
        {"one page, png",
         {{"Page-1", false}},
         {"visio_2_png"},
         {"open tunnel-500.vsdx", "page 0 tunnel-500.png", "quit"},
         {pre, "Created png or svg or both of tunnel-500.vsdx"}},
        {"foreground and background page, png and svg",
         {{"Plan.2", false}, {"Background", true}},
         {"visio_2_png", "visio_2_svg"},
         {"open tunnel-500.vsdx", "page 0 tunnel-500-Plan.png", "page 0 tunnel-500-Plan.svg", "quit"},
         {pre, "Created png or svg or both of tunnel-500.vsdx"}},
        {"pdf and svg share one instance",
         {{"Page-1", false}},
         {"visio_2_pdf", "visio_2_svg"},
         {"open tunnel-500.vsdx", "pdf tunnel-500.pdf", "page 0 tunnel-500.svg", "quit"},
         {pre, "Creating PDF of tunnel-500.vsdx", "Created PDF of tunnel-500.vsdx",
          "Created png or svg or both of tunnel-500.vsdx"}},
        {"background first",
         {{"BG", true}, {"One", false}, {"Two", false}},
         {"visio_2_png"},
         {"open tunnel-500.vsdx", "page 1 tunnel-500-One.png", "page 2 tunnel-500-Two.png", "quit"},
         {pre, "Created png or svg or both of tunnel-500.vsdx"}},
    };
    for (const auto& c : cases) {
        FakeApp app;
        app.pages = c.pages;
        CollectingSink sink;
        convert_visio("out/tunnel-500.vsdx", c.options, &sink, app);
        // Comparing whole lists also catches extra calls, a second open for the second format, or
        // a missing quit.
        EXPECT_EQ(app.calls, c.calls) << c.what;
        EXPECT_EQ(sink.lines, c.lines) << c.what;
    }
}

TEST(ConvertVisio, FailuresEndWithOneLineAndTheInstanceQuit) {
    const std::string failed = "Error creating PDF or PNG for out/tunnel-500.vsdx";
    struct Case {
        const char* fail_at;
        std::vector<std::string> calls;
    };
    // Both formats are requested and PDF comes first, so a PDF failure must keep the page export
    // from starting. Once a session is open, quit has to be the last call even after a failure.
    const Case cases[] = {
        {"open", {"open tunnel-500.vsdx"}},
        {"pdf", {"open tunnel-500.vsdx", "pdf tunnel-500.pdf", "quit"}},
        {"page", {"open tunnel-500.vsdx", "pdf tunnel-500.pdf", "page 0 tunnel-500.png", "quit"}},
    };
    for (const auto& c : cases) {
        FakeApp app;
        app.pages = {{"Page-1", false}};
        app.fail_at = c.fail_at;
        CollectingSink sink;
        convert_visio("out/tunnel-500.vsdx", {"visio_2_pdf", "visio_2_png"}, &sink, app);
        EXPECT_EQ(app.calls, c.calls) << c.fail_at;
        // Must stop the test here, because back() on an empty vector is undefined.
        ASSERT_FALSE(sink.lines.empty());
        EXPECT_EQ(sink.lines.back(), failed) << c.fail_at;
    }
    // Without Visio automation in the build, export fails the same way.
    auto com = make_visio_com_app();
    CollectingSink sink;
    convert_visio("out/tunnel-500.vsdx", {"visio_2_pdf"}, &sink, *com);
    // The full list shows that nothing is reported between the preparing line and the failure
    // line.
    EXPECT_EQ(sink.lines, (std::vector<std::string>{"Preparing to convert Visio files tunnel-500.vsdx", failed}));
    EXPECT_THROW(com->open_for_user("out/tunnel-500.vsdx"), Error);
}

// A converter that fails or hangs ends the export with the failure line; a hung one is
// killed with everything it started when the time limit runs out.
TEST(OfficeExport, ConverterThatFailsOrHangs) {
    const std::string demo = std::string(QV_SOURCE_DIR) + "/examples/demo-template.vsdx";
    if (!fs::exists(demo)) GTEST_SKIP() << "example template missing";
    struct Case {
        const char* script;
        std::string reason;
        // The number of process ids expected in the file; 0 when the script exits without writing
        // one.
        size_t processes;  // started, and written to the file named by QV_PIDS
    };
    // In the second script $$ is the shell and $! the sleep it started, which gives two ids. The
    // wait keeps the shell alive past the limit, so both processes are running when time runs out.
    const Case cases[] = {
        {"exit 3\n", "soffice exited with status 3", 0},
        {"echo $$ > \"$QV_PIDS\"\nsleep 60 &\necho $! >> \"$QV_PIDS\"\nwait\n", "soffice did not finish within 1 s", 2},
    };
    // Copied into a string because PATH is changed below and the pointer from getenv may not
    // survive that.
    const std::string path = getenv("PATH") ? getenv("PATH") : "";
    for (const Case& c : cases) {
        test::ScratchDir dir;
        fs::create_directories(dir.path / "bin");
        const std::string fake = (dir.path / "bin" / "soffice").string();
        // The temporary stream closes at the end of the statement, so the script is complete and
        // no longer open for writing when it is run.
        std::ofstream(fake) << "#!/bin/sh\n" << c.script;
        // Without execute permission the script could not be started as a program.
        fs::permissions(fake, fs::perms::owner_all);
        const std::string diagram = dir / "tunnel-500.vsdx";
        fs::copy_file(demo, diagram);
        std::string log;
        CollectingSink sink;
        {
            // The folder goes in front so that the fake is found before an installed soffice. The
            // old path stays behind it because the script needs sleep.
            const test::ScopedVariable search("PATH", (dir.path / "bin").string() + ":" + path);
            const test::ScopedVariable pid_file("QV_PIDS", dir / "pids");
            // The limit is 1 second, the figure the expected reason repeats.
            auto app = make_office_app(1);
            testing::internal::CaptureStderr();
            // A non-fatal check, so the captured stderr is collected even when it fails.
            EXPECT_FALSE(convert_visio(diagram, {"visio_2_pdf"}, &sink, *app));
            log = testing::internal::GetCapturedStderr();
        }
        // The precise reason goes to stderr, while the sink gets only the general failure line
        // checked below.
        EXPECT_NE(log.find("Diagram export failed: " + c.reason), std::string::npos) << log;
        ASSERT_FALSE(sink.lines.empty());
        EXPECT_EQ(sink.lines.back(), "Error creating PDF or PNG for " + diagram);
        std::ifstream pids(dir / "pids");
        size_t count = 0;
        // Reads ids until the input ends; a file that was never written gives a count of 0.
        // Finding the sleep gone as well as the shell shows that the whole process tree was
        // killed.
        for (long pid; pids >> pid; ++count) EXPECT_TRUE(test::process_ends_soon(pid_t(pid))) << c.reason << ": " << pid;
        EXPECT_EQ(count, c.processes) << c.reason;
    }
}

}  // namespace
}  // namespace qv
