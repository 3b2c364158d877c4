// Several-file runs with real worker processes: the bundled example report, a
// fake SES that sleeps and then writes it as the output file (or fails), and the
// program's own executable as the pool's worker.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/pool.hpp"
#include "core/settings.hpp"
#include "support/scratch_dir.hpp"

namespace qv::test {

struct PoolFixture {
    ScratchDir dir;
    std::string ses;

    // A fake SES that writes its process id to <input>.pid, sleeps `delay` seconds
    // and writes the example report beside the input; it fails for inputs named *bad*.
    explicit PoolFixture(const std::string& delay = "0") {
        ::chmod(dir.root().c_str(), 0755);
        std::filesystem::copy_file(std::string(QV_SOURCE_DIR) + "/examples/demo.OUT", dir.file("demo.OUT"));
        ses = dir.file("ses.exe");
        std::ofstream(ses) << "#!/bin/sh\necho $$ > \"$1.pid\"\nsleep " << delay
                           << " & wait\ncase \"$1\" in *bad*) exit 1;; esac\ncp '"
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
