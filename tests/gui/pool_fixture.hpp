// Several-file runs for the window tests: the bundled example report, a fake SES
// that sleeps and then writes it as the output file, and the program's own
// executable as the pool's worker.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <QApplication>

#include "app/pool.hpp"
#include "core/settings.hpp"
#include "support/scratch_dir.hpp"

namespace qv::test {

// Processes events until `done` holds or `seconds` have passed; whether it holds.
template <class Pred>
bool process_events_until(Pred done, double seconds = 60) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

struct PoolFixture {
    ScratchDir dir;
    std::string ses;

    // A fake SES that writes its process id to <input>.pid, sleeps `delay` seconds
    // and writes the example report beside the input.
    explicit PoolFixture(const std::string& delay = "0") {
        ::chmod(dir.root().c_str(), 0755);
        std::filesystem::copy_file(std::string(QV_SOURCE_DIR) + "/examples/demo.OUT", dir.file("demo.OUT"));
        ses = dir.file("ses.exe");
        std::ofstream(ses) << "#!/bin/sh\necho $$ > \"$1.pid\"\nsleep " << delay << " & wait\ncp '"
                           << dir.file("demo.OUT") << "' \"${1%.*}.OUT\"\n";
        std::filesystem::permissions(ses, std::filesystem::perms::owner_all);
    }
    std::string input(const std::string& name) const {
        std::ofstream(dir.file(name)) << "input";
        return dir.file(name);
    }
    std::string report(const std::string& name) const {
        std::filesystem::copy_file(dir.file("demo.OUT"), dir.file(name));
        return dir.file(name);
    }
    // The process id of the fake SES run for an input, once it runs.
    static long ses_pid(const std::string& input) {
        long pid = 0;
        std::ifstream(input + ".pid") >> pid;
        return pid;
    }
    Settings record(const std::string& type, const std::vector<std::string>& files,
                    const std::vector<std::string>& outputs, int workers = 2) const {
        Settings s;
        ValueList f, o;
        for (const auto& x : files) f.push_back(Value(x));
        for (const auto& x : outputs) o.push_back(Value(x));
        s.set("ses_output_str", Value(f));
        s.set("visio_template", Value(""));
        s.set("simtime", Value(-1));
        s.set("output_conversion", Value(""));
        s.set("output", Value(o));
        s.set("file_type", Value(type));
        s.set("path_exe", Value(ses));
        s.set("workers", Value(workers));
        return s;
    }
    static PoolOptions worker_options() {
        PoolOptions o;
        o.worker_program = std::string(QV_BINARY_DIR) + "/quenvale";
        return o;
    }
};

}  // namespace qv::test
