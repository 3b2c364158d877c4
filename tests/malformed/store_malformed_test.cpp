// Every damaged result store of malformed/store/ (.h5 and legacy .qv) goes
// through read_h5_file in a child process under a time limit: it may fail
// with the program's error or succeed, never crash, hang or run out of memory.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <filesystem>

#include "core/error.hpp"
#include "core/log.hpp"
#include "core/paths.hpp"
#include "store/child_process.hpp"
#include "store/result_store.hpp"
#include "support/scratch_dir.hpp"

#if defined(__SANITIZE_ADDRESS__)
#define QV_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QV_UNDER_ASAN 1
#endif
#endif

namespace qv {
namespace {

namespace fs = std::filesystem;
using namespace qv::test;

// Memory a child may take (not under AddressSanitizer, which reserves far more).
constexpr rlim_t kMemoryLimit = rlim_t(4) << 30;

class StoreMalformed : public ::testing::TestWithParam<std::string> {};

TEST_P(StoreMalformed, FailsCleanlyOrReads) {
    const fs::path source = fs::path(QV_MALFORMED_DIR) / "store" / GetParam();
    ScratchDir dir;
    // The reader finds a store by folder and stem, so the case keeps only its extension.
    write_file_atomically(dir / ("case" + source.extension().string()), read_file(source.string()));
    const ChildResult r = run_in_child(
        [&](int fd) {
#ifndef QV_UNDER_ASAN
            const rlimit limit{kMemoryLimit, kMemoryLimit};
            ::setrlimit(RLIMIT_AS, &limit);
#endif
            log::set_level(log::Level::Error);
            try {
                read_h5_file(dir / "case.OUT");
                return 0;
            } catch (const Error& e) {
                report(fd, e.what());
                return 2;
            } catch (const std::exception& e) {
                report(fd, std::string("not the program's error: ") + e.what());
                return 3;
            }
        },
        60);
    ASSERT_TRUE(r.finished) << r.describe();
    EXPECT_TRUE(r.code == 0 || r.code == 2) << r.describe();
}

std::vector<std::string> store_cases() {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(fs::path(QV_MALFORMED_DIR) / "store", ec))
        if (entry.is_regular_file() && entry.path().extension() != ".md")
            names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

INSTANTIATE_TEST_SUITE_P(Files, StoreMalformed, ::testing::ValuesIn(store_cases()),
                         [](const ::testing::TestParamInfo<std::string>& param) {
                             std::string name = param.param;
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });

}  // namespace
}  // namespace qv
