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
#include "app/record_reading.hpp"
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
    RunRecord record(const std::string& type, const std::vector<std::string>& files,
                     const std::vector<std::string>& outputs, int workers = 2) const {
        RunRecord s;
        s.files = files;
        s.outputs = outputs;
        s.file_type = *file_type_named(type);
        s.ses_exe = ses;
        s.workers = workers;
        return s;
    }
    static PoolOptions worker_options() {
        PoolOptions o;
        o.worker_program = std::string(QV_BINARY_DIR) + "/quenvale";
        return o;
    }
};

}  // namespace qv::test
