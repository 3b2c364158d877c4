// Child processes: how they end, their groups, folders, arguments and standard streams.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "core/paths.hpp"
#include "core/process.hpp"
#include "support/process_probe.hpp"
#include "support/scratch_dir.hpp"

namespace qv {
namespace {

using test::process_ends_soon;
using test::ScratchDir;

// Sets search_path so that argv[0] is looked up in PATH. Tests that name a program by its path
// fill a SpawnOptions by hand instead.
SpawnOptions command(std::vector<std::string> argv) {
    SpawnOptions options;
    options.argv = std::move(argv);
    options.search_path = true;
    return options;
}

// Writes an executable shell script.
std::string script(const ScratchDir& dir, const std::string& name, const std::string& body) {
    const std::string path = dir / name;
    // The stream is a temporary and closes at the end of this statement. The text is then complete
    // and no descriptor is open for writing, which on Linux would make the system refuse to run
    // the file ("text file busy").
    std::ofstream(path) << "#!/bin/sh\n" << body;
    fs::permissions(path, fs::perms::owner_all);
    return path;
}

// A file that does not exist gives an empty list, not a failure. lines_soon relies on this, since
// it starts to look before the child has created the file.
std::vector<std::string> lines_of(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> out;
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

// Waits up to ten seconds for a file to have `count` lines.
std::vector<std::string> lines_soon(const std::string& path, size_t count) {
    std::vector<std::string> lines;
    // 1000 rounds of 10 ms make the ten seconds. When they run out, the lines found so far are
    // returned, so callers must check the size before they index.
    for (int i = 0; i < 1000 && lines.size() < count; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        lines = lines_of(path);
    }
    return lines;
}

TEST(ChildProcess, ReportsHowTheChildEnded) {
    ScratchDir dir;
    const std::string plain = dir / "plain.sh";
    std::ofstream(plain) << "#!/bin/sh\n";  // no permission to run it
    // search_path stays unset in these two, so argv[0] is taken as a path: one has no file behind
    // it, the other a file without execute permission. They end differently, as NotFound and
    // StartFailed.
    SpawnOptions by_path;
    by_path.argv = {dir / "missing"};
    SpawnOptions not_executable;
    not_executable.argv = {plain};
    // The program itself can be found, so the working folder is the sole reason for the failure.
    SpawnOptions no_folder = command({"true"});
    no_folder.working_folder = dir / "nowhere";
    struct Case {
        const char* what;
        SpawnOptions options;
        std::optional<Seconds> limit;
        ProcessEnd end;
        int code;
        std::string text;
    };
    // What `code` means depends on `end`: the exit status for Exited (3 for "exit 3"), the signal
    // number for Signalled (SIGTERM, 15), and 0 for the other ends.
    const Case cases[] = {
        {"success", command({"true"}), std::nullopt, ProcessEnd::Exited, 0, "exited with status 0"},
        {"exit status", command({"sh", "-c", "exit 3"}), Seconds(60), ProcessEnd::Exited, 3, "exited with status 3"},
        {"signal", command({"sh", "-c", "kill -TERM $$"}), std::nullopt, ProcessEnd::Signalled, SIGTERM,
         "ended by signal 15"},
        {"time limit", command({"sleep", "30"}), Seconds(0.2), ProcessEnd::TimedOut, 0, "timed out"},
        {"not in PATH", command({"qv-no-such-program"}), std::nullopt, ProcessEnd::NotFound, 0,
         "could not be started: not found"},
        {"no file at the path", by_path, std::nullopt, ProcessEnd::NotFound, 0, "could not be started: not found"},
        {"not executable", not_executable, std::nullopt, ProcessEnd::StartFailed, 0,
         "could not be started: Permission denied"},
        {"no working folder", no_folder, std::nullopt, ProcessEnd::StartFailed, 0,
         "could not be started: working folder " + no_folder.working_folder + ": No such file or directory"},
        {"no program", SpawnOptions{}, std::nullopt, ProcessEnd::StartFailed, 0,
         "could not be started: no program given"},
    };
    for (const Case& c : cases) {
        const ProcessResult r = run_process(c.options, c.limit);
        EXPECT_EQ(r.end, c.end) << c.what;
        EXPECT_EQ(r.code, c.code) << c.what;
        EXPECT_EQ(r.describe(), c.text) << c.what;
        // A child that timed out or died by a signal did start; just NotFound and StartFailed
        // count as not started.
        EXPECT_EQ(r.started(), c.end != ProcessEnd::NotFound && c.end != ProcessEnd::StartFailed) << c.what;
    }
}

// A shell that writes its own id and that of a child it starts, then waits for the child.
TEST(ChildProcess, GroupEndsWithWhatTheChildStarted) {
    for (const std::string way : {"kill_group", "time limit", "destructor"}) {
        ScratchDir dir;
        const std::string pids = dir / "pids";
        // The "sh" after the script becomes $0, which makes the pids file $1. $$ is the shell's
        // own id and $! that of the background sleep. The closing `wait` keeps the shell alive, so
        // neither process ends by itself during the test.
        const SpawnOptions options =
            command({"sh", "-c", "echo $$ > \"$1\"; sleep 60 & echo $! >> \"$1\"; wait", "sh", pids});
        if (way == "time limit") {
            // The three seconds also give the shell time to write both ids, which are read back
            // after the run.
            EXPECT_EQ(run_process(options, Seconds(3)).end, ProcessEnd::TimedOut);
        } else {
            // For "destructor" nothing ends the child explicitly: it goes out of scope at the end
            // of this block, before the ids are checked below.
            ChildProcess child(options);
            ASSERT_TRUE(child.started());
            // Both lines must be there before the group is killed; otherwise the sleep might not
            // have been started, and there would be no second id to check.
            ASSERT_EQ(lines_soon(pids, 2).size(), 2u) << way;
            EXPECT_EQ(std::to_string(child.pid()), lines_of(pids)[0]);
            // The shell still waits for its 60-second sleep, so a short wait runs out and returns
            // false without ending the child.
            EXPECT_FALSE(child.wait_for(Seconds(0.05))) << way;
            if (way == "kill_group") {
                child.kill_group();
                const ProcessResult r = child.wait();
                EXPECT_EQ(r.end, ProcessEnd::Signalled) << way;
                EXPECT_EQ(r.code, SIGKILL) << way;
            }
        }
        const std::vector<std::string> ids = lines_of(pids);
        ASSERT_EQ(ids.size(), 2u) << way;
        // The second id is the real test of the group: had the shell alone been killed, its sleep
        // would run on for the rest of the minute.
        EXPECT_TRUE(process_ends_soon(pid_t(std::stol(ids[0])))) << way << ": the child";
        EXPECT_TRUE(process_ends_soon(pid_t(std::stol(ids[1])))) << way << ": the child's child";
    }
}

TEST(ChildProcess, WorkingFolderAndArgumentsAsGiven) {
    ScratchDir dir;
    fs::create_directories(dir.path / "work folder");
    // The relative out.txt lands in the working folder, which shows that the folder was set before
    // the script ran. printf '%s\n' writes backslashes unchanged, where some shells' echo would
    // interpret them.
    const std::string program =
        script(dir, "args.sh", "pwd > out.txt\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> out.txt; done\n");
    // A shell would split, expand or strip these if they were joined into a command line. The
    // empty one must arrive as an argument of its own: ten arguments give ten lines after the line
    // from pwd. None may hold a line break, as the file is compared line by line.
    const std::vector<std::string> args = {
        "two words", "  blanks around  ", "say \"hi\"", "it's", "", "back\\slash\\", "$HOME", "*", "a\tb", "x;y|z"};
    SpawnOptions options;
    options.argv = {program};
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    options.working_folder = (dir.path / "work folder").string();
    EXPECT_TRUE(run_process(options).succeeded());
    const std::vector<std::string> lines = lines_of((dir.path / "work folder" / "out.txt").string());
    ASSERT_EQ(lines.size(), args.size() + 1);
    EXPECT_EQ(fs::path(lines[0]), dir.path / "work folder");
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.end()), args);
}

TEST(ChildProcess, StandardStreams) {
    ScratchDir dir;
    // Inherited output reaches our own standard output; the null device swallows it.
    testing::internal::CaptureStdout();
    // GoogleTest captures by redirecting descriptor 1 itself, not just the C++ stream, so a child
    // that inherits the descriptor writes into the capture too.
    EXPECT_TRUE(run_process(command({"sh", "-c", "echo inherited"})).succeeded());
    SpawnOptions quiet = command({"sh", "-c", "echo discarded"});
    quiet.std_out = StdStream::null();
    EXPECT_TRUE(run_process(quiet).succeeded());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "inherited\n");

    // Descriptors of ours as input and output; another descriptor of ours, opened
    // without close-on-exec, does not reach the child.
    std::ofstream(dir / "in.txt") << "hello\n";
    const int in = ::open((dir / "in.txt").c_str(), O_RDONLY | O_CLOEXEC);
    const int out = ::open((dir / "out.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    int stray[2];
    // Plain pipe() leaves both ends inheritable, so the child would see them unless starting it
    // closes them.
    ASSERT_EQ(::pipe(stray), 0);
    ASSERT_TRUE(in >= 0 && out >= 0);
    const std::string fd = std::to_string(stray[1]);
    // The number of the pipe's write end is built into the script, which looks for it under
    // /dev/fd. If stray[1] is 8, the shell tests /dev/fd/8 and should find nothing there.
    SpawnOptions piped = command(
        {"sh", "-c", "read line; echo \"got $line\"; if [ -e /dev/fd/" + fd + " ]; then echo open; else echo closed; fi"});
    piped.std_in = StdStream::from(in);
    piped.std_out = StdStream::from(out);
    EXPECT_TRUE(run_process(piped).succeeded());
    // The test opened these four and closes them itself, after the child has ended.
    for (int f : {in, out, stray[0], stray[1]}) ::close(f);
    EXPECT_EQ(lines_of(dir / "out.txt"), (std::vector<std::string>{"got hello", "closed"}));

    // The null device as input: nothing to read.
    SpawnOptions empty = command({"sh", "-c", "if read line; then echo \"read $line\" > \"$1\"; else echo eof > \"$1\"; fi",
                                  "sh", dir / "eof.txt"});
    // `read` fails at once at the end of the input, so the script takes its else branch and writes
    // "eof".
    empty.std_in = StdStream::null();
    EXPECT_TRUE(run_process(empty).succeeded());
    EXPECT_EQ(lines_of(dir / "eof.txt"), std::vector<std::string>{"eof"});
}

// A child given an environment has exactly those variables, finds its program in
// that PATH (not ours), and our own environment stays as it was.
TEST(ChildProcess, EnvironmentOfItsOwn) {
    ScratchDir dir;
    fs::create_directories(dir.path / "bin");
    // Shell built-ins only: the child's PATH has no other program.
    script(dir, "bin/only-here",
           "printf '%s\\n' \"PATH=$PATH\" \"QV_A=${QV_A-unset}\" \"QV_B=${QV_B-unset}\" \"QV_GONE=${QV_GONE-unset}\" "
           "\"HOME=${HOME-unset}\" > \"$1\"\n");
    const std::string ours_before = Environment::current().get("PATH").value_or("");

    Environment env;
    // A later set replaces an earlier one, so QV_A ends as "two words". The value "x=y" holds an
    // equals sign itself; just the first one in "QV_B=x=y" parts name from value.
    env.set("PATH", (dir.path / "bin").string()).set("QV_A", "1").set("QV_B", "x=y").set("QV_A", "two words");
    env.set("QV_GONE", "z").unset("QV_GONE");
    EXPECT_EQ(env.get("QV_B"), "x=y");
    EXPECT_FALSE(env.get("QV_GONE"));
    SpawnOptions options = command({"only-here", dir / "env.txt"});
    options.environment = env;
    const ProcessResult ran = run_process(options, Seconds(30));
    EXPECT_TRUE(ran.succeeded()) << ran.describe();
    // The script writes "unset" for a variable that does not exist, as opposed to an empty one.
    // HOME was not put into env, so a value there would have leaked from our own environment.
    EXPECT_EQ(lines_of(dir / "env.txt"), (std::vector<std::string>{"PATH=" + (dir.path / "bin").string(),
                                                                  "QV_A=two words", "QV_B=x=y", "QV_GONE=unset",
                                                                  "HOME=unset"}));

    // Not in the child's PATH: not found, even where our own PATH has it.
    SpawnOptions missing = command({"sh", "-c", "exit 0"});
    missing.environment = env;
    EXPECT_EQ(run_process(missing, Seconds(30)).end, ProcessEnd::NotFound);
    // Found in the child's PATH but not ours.
    EXPECT_EQ(run_process(command({"only-here", dir / "x.txt"}), Seconds(30)).end, ProcessEnd::NotFound);

    // An empty environment, a program named with its folder.
    SpawnOptions bare = command({dir / "bin/only-here", dir / "bare.txt"});
    bare.environment = Environment();
    const ProcessResult bare_run = run_process(bare, Seconds(30));
    EXPECT_TRUE(bare_run.succeeded()) << bare_run.describe();
    const std::vector<std::string> bare_lines = lines_of(dir / "bare.txt");
    // A shell started without PATH may give itself a default one, so the PATH line is counted but
    // its value is not compared.
    ASSERT_EQ(bare_lines.size(), 5u);
    EXPECT_EQ(bare_lines[1], "QV_A=unset");
    EXPECT_EQ(Environment::current().get("PATH").value_or(""), ours_before);
    EXPECT_FALSE(Environment::current().get("QV_A"));
}

TEST(ChildProcess, ReleasedChildRunsOnAndIsReapedInTheBackground) {
    pid_t pid = 0;
    {
        ChildProcess child(command({"sleep", "30"}));
        // The id has to be taken before release(), after which the object no longer counts as
        // having a child.
        pid = pid_t(child.pid());
        ASSERT_GT(pid, 0);
        child.release();
        EXPECT_FALSE(child.started());
    }
    // Signal 0 is not delivered; the call just tells whether the process exists. The sleep of 30
    // seconds is long enough that it cannot have ended by itself yet.
    EXPECT_EQ(::kill(pid, 0), 0) << "the released child was killed";
    ::kill(pid, SIGKILL);
    // A killed child stays in the process table until its parent waits for it. The test makes no
    // such call, so the entry can vanish only if the library reaps it.
    EXPECT_TRUE(process_ends_soon(pid, false)) << "the released child was not reaped";
}

}  // namespace
}  // namespace qv
