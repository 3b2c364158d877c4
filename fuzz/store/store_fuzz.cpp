// Feeds arbitrary bytes to the result-store reader as stores (.h5 when a piece
// begins like an HDF5 file, else a legacy .qv): each read may fail with
// qv::Error, never crash or hang. An input holds up to four stores, split at
// kSeparator, read one after another in a process whose heap is warm: a good
// store is read before them, so the reader's allocations reuse memory that
// held other data (AddressSanitizer also fills fresh memory with junk, where
// a fresh heap would be zeroed and hide reads of memory nobody wrote).
// Seeds: small stores the program writes, the earlier layout in
// tests/store/data/, the cases of tests/malformed/store/ and pairs of them.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/log.hpp"
#include "core/metadata.hpp"
#include "core/paths.hpp"
#include "core/utf8.hpp"
#include "store/result_store.hpp"

namespace {

// Splits an input into the stores it holds (also in fuzz/store/store.dict).
constexpr std::string_view kSeparator = "\n--qv-store--\n";
constexpr int kMaxStores = 4;

namespace fs = std::filesystem;

// A small run with every kind of value, written once as the good store.
qv::DataMap good_data() {
    qv::Table t;
    t.name = "SSA";
    qv::Column time("Time", qv::Kind::Double), segment("Segment", qv::Kind::Int), title("Title", qv::Kind::Text);
    for (int i = 0; i < 50; ++i) {
        time.push_double(i * 0.5);
        segment.push_int(100 + i);
        title.push_text("Station " + std::to_string(i));
    }
    t.index = {time, segment};
    t.columns = {title};
    qv::DataMap d;
    d.put("SSA", t);
    return d;
}

// Every text of a run is clean: the reader promises it whatever the store holds.
void check_texts(const qv::DataMap& data, const qv::Metadata& meta) {
    const auto check = [](const std::string& s) {
        if (!qv::is_clean_text(s)) __builtin_trap();
    };
    for (const auto& t : data.tables)
        for (const auto* cols : {&t.index, &t.columns})
            for (const auto& c : *cols) {
                check(c.name);
                for (const auto& s : c.texts) check(s);
            }
    for (const auto& [key, value] : meta.entries) {
        check(key);
        if (const auto* s = value.text()) check(*s);
    }
}

struct Setup {
    fs::path dir;
    std::string good_report;
};

const Setup& setup() {
    static const Setup s = [] {
        qv::log::set_level(qv::log::Level::Error);
        Setup out;
        out.dir = fs::temp_directory_path() / ("qv-store-fuzz-" + std::to_string(::getpid()));
        fs::create_directories(out.dir);
        out.good_report = (out.dir / "good.OUT").string();
        qv::Metadata meta;
        meta.set("file_path", qv::MetaValue{out.good_report});
        meta.set("file_time", qv::MetaValue{std::string("2024-03-05, 14:07:09")});
        qv::save_h5_file(good_data(), meta);
        return out;
    }();
    return s;
}

void read_one(const fs::path& dir, std::string_view bytes) {
    const auto file = dir / (bytes.starts_with("\x89HDF") ? "fuzz.h5" : "fuzz.qv");
    qv::write_file_atomically(file.string(), bytes);
    try {
        auto [data, meta] = qv::read_h5_file((dir / "fuzz.OUT").string());
        check_texts(data, meta);
    } catch (const qv::Error&) {
    }
    fs::remove(file);
}

}  // namespace

// HDF5 checks its allocations: a damaged size it tries to allocate is its
// error to report, not a finding.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }

// HDF5 keeps a little memory of an object whose checksum failed, inside the
// library (not instrumented, nothing of ours): leaks from it are not findings.
extern "C" const char* __lsan_default_suppressions() { return "leak:libhdf5_serial.so\n"; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const Setup& s = setup();
    qv::read_h5_file(s.good_report);  // the heap has served a good read
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    for (int i = 0; i < kMaxStores && !rest.empty(); ++i) {
        const size_t end = rest.find(kSeparator);
        read_one(s.dir, rest.substr(0, end));
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + kSeparator.size());
    }
    return 0;
}
