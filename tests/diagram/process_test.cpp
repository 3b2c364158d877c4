// Running outside programs: exit status, missing programs, time limits.
#include <gtest/gtest.h>

#include <chrono>

#include "diagram/process.hpp"

namespace qv {
namespace {

TEST(RunProgram, ReportsHowTheProgramEnded) {
    struct Case {
        std::vector<std::string> argv;
        bool started;
        bool timed_out;
        int exit_code;
    };
    // An exit code of -1 means there is none to report, because the program did not start or ran
    // out of time.
    const Case cases[] = {
        {{"true"}, true, false, 0},
        {{"sh", "-c", "exit 3"}, true, false, 3},
        {{"qv-no-such-program"}, false, false, -1},
        {{"sleep", "30"}, true, true, -1},
        {{"sh", "-c", "sleep 30 & wait"}, true, true, -1},  // a shell waiting for its child
    };
    for (const auto& c : cases) {
        const auto t0 = std::chrono::steady_clock::now();
        const ProcessResult r = run_program(c.argv, 0.5);
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        EXPECT_EQ(r.started, c.started) << c.argv[0];
        EXPECT_EQ(r.timed_out, c.timed_out) << c.argv[0];
        EXPECT_EQ(r.exit_code, c.exit_code) << c.argv[0];
        // Far below the 30 seconds of the sleeps, so it fails if run_program waits for them in
        // spite of its limit of 0.5.
        EXPECT_LT(took, 10.0) << c.argv[0];
        if (!c.started || c.timed_out) EXPECT_FALSE(r.error.empty());
    }
    // A program left running on time-out.
    const ProcessResult r = run_program({"sleep", "1"}, 0.1, false);
    EXPECT_TRUE(r.started);
    EXPECT_TRUE(r.timed_out);
}

}  // namespace
}  // namespace qv
