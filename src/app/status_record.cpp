/*
 * Keeps the record of how one file got through its stages, as a small JSON file, and stamps the
 * store it wrote. status_json and parse_status are a pair and must agree on the keys; write_status
 * and read_status put them on disk and take them back. Writing reports its errors by throwing,
 * while reading answers with nothing. The remaining functions supply the paths, times and run
 * names that records are stored and matched under.
 */
#include "app/status_record.hpp"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "core/error.hpp"
#include "core/paths.hpp"
#include "core/platform.hpp"
#include "store/checksum.hpp"

namespace qv {

namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

// CRC-32 of a file's bytes, read in pieces.
std::optional<std::string> file_checksum(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    uint32_t crc = 0;
    std::vector<char> buffer(64 << 10);
    // The last read normally comes up short and sets the stream's end and fail flags, yet gcount
    // still tells how many bytes arrived. A file of 100,000 bytes gives 65,536, then 34,464, and
    // the loop ends after both are counted.
    while (in) {
        in.read(buffer.data(), std::streamsize(buffer.size()));
        const auto n = size_t(in.gcount());
        if (n) crc = store::crc32_update(crc, std::string_view(buffer.data(), n));
    }
    // End of file also sets the fail flag, so only bad() tells a real read error. A checksum over
    // part of the file must not pass for the whole.
    if (in.bad()) return std::nullopt;
    // Eight digits and the closing zero. The padding keeps the width fixed, as checksums are
    // compared as text.
    char text[9];
    std::snprintf(text, sizeof text, "%08x", unsigned(crc));
    return std::string(text);
}

}  // namespace

// Each step that fails ends in nothing, so a stamp is either complete or absent and two stamps can
// be compared field by field.
std::optional<StoreStamp> stamp_store(const std::string& path) {
    std::error_code ec;
    const auto status = fs::status(path, ec);
    if (ec || !fs::is_regular_file(status)) return std::nullopt;
    StoreStamp s;
    s.path = path;
    s.size = fs::file_size(path, ec);
    if (ec) return std::nullopt;
    const auto time = fs::last_write_time(path, ec);
    if (ec) return std::nullopt;
    // Counted from the epoch of the file clock, which depends on the standard library. The number
    // serves for comparison with another stamp, not as a calendar time.
    s.modified_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
    const auto sum = file_checksum(path);
    if (!sum) return std::nullopt;
    s.checksum = *sum;
    return s;
}

// The ordered JSON type keeps the keys in the order they are set here. Task, store and log are
// left out when they hold nothing, and parse_status accepts their absence.
std::string status_json(const FileStatus& st) {
    json j;
    j["file"] = st.file;
    j["run"] = st.run;
    if (st.task) j["task"] = *st.task;
    j["started"] = st.started;
    j["ended"] = st.ended;
    j["state"] = st.state;
    json stages = json::array();
    for (const auto& s : st.stages) stages.push_back({{"stage", s.stage}, {"state", s.state}, {"message", s.message}});
    j["stages"] = stages;
    if (st.store)
        j["store"] = {{"path", st.store->path},
                      {"size", st.store->size},
                      {"modified_ns", st.store->modified_ns},
                      {"crc32", st.store->checksum}};
    if (!st.log.empty()) j["log"] = st.log;
    return j.dump(1) + "\n";
}

// Keys read with at() are required and throw when missing; those read with value() fall back to
// empty. Broken JSON, a missing key and a wrong type all leave as the same Error.
FileStatus parse_status(const std::string& text) {
    try {
        const json j = json::parse(text);
        FileStatus st;
        st.file = j.at("file").get<std::string>();
        st.run = j.at("run").get<std::string>();
        if (j.contains("task")) st.task = j.at("task").get<size_t>();
        st.started = j.value("started", "");
        st.ended = j.value("ended", "");
        st.state = j.at("state").get<std::string>();
        for (const auto& s : j.value("stages", json::array()))
            st.stages.push_back({s.at("stage").get<std::string>(), s.at("state").get<std::string>(),
                                 s.value("message", "")});
        if (j.contains("store")) {
            const json& s = j.at("store");
            st.store = StoreStamp{s.at("path").get<std::string>(), s.at("size").get<uint64_t>(),
                                  s.at("modified_ns").get<int64_t>(), s.at("crc32").get<std::string>()};
        }
        st.log = j.value("log", "");
        return st;
    } catch (const json::exception& e) {
        throw Error(std::string("not a status record: ") + e.what());
    }
}

void write_status(const std::string& path, const FileStatus& status) {
    std::error_code ec;
    fs::create_directories(fs::path(path).parent_path(), ec);
    // The error code decides, not the return value, which is also false when the folder already
    // exists.
    if (ec) throw Error("cannot make the folder of " + path + ": " + ec.message());
    write_file_atomically(path, status_json(status));
}

std::optional<FileStatus> read_status(const std::string& path) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return std::nullopt;
    try {
        return parse_status(read_file(path));
    } catch (const std::exception&) {
        // A damaged record counts the same as a missing one, so one bad file does not stop the
        // reading of a whole study.
        return std::nullopt;
    }
}

std::string status_path_beside(const std::string& file) {
    const fs::path p(file);
    // The full name with its extension is kept, so case.inp and case.out in one folder get
    // separate records.
    return (p.parent_path() / ".quenvale" / (p.filename().string() + ".json")).string();
}

std::string status_path_in_job(const std::string& job_folder, size_t task) {
    return (fs::path(job_folder) / "status" / ("task-" + std::to_string(task) + ".json")).string();
}

std::string status_time_now() {
    const std::tm local = platform::local_time(std::time(nullptr));
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

std::string new_run_id(const std::string& kind) {
    const std::tm local = platform::local_time(std::time(nullptr));
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    return kind + "-" + stamp + "-" + std::to_string(platform::process_id());
}

}  // namespace qv
