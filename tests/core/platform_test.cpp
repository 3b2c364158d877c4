// What the platform layer says about the machine it runs on.
#include <gtest/gtest.h>
#include <sched.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "core/platform.hpp"

namespace {

#if defined(__linux__)
// A process bound to one processor (a batch allocation of one core, taskset)
// has one free core, however many the machine has.
TEST(Platform, FreeCoresStayWithinTheProcessorsItMayUse) {
    cpu_set_t all;
    CPU_ZERO(&all);
    ASSERT_EQ(::sched_getaffinity(0, sizeof all, &all), 0);
    int first = 0;
    while (!CPU_ISSET(first, &all)) ++first;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
    const unsigned bound = qv::platform::free_cores();
    ASSERT_EQ(::sched_setaffinity(0, sizeof all, &all), 0);
    EXPECT_EQ(bound, 1u);
    EXPECT_LE(qv::platform::free_cores(), unsigned(CPU_COUNT(&all)));
    EXPECT_GE(qv::platform::free_cores(), 1u);
}

// Under a sanitizer the heap is the sanitizer's, not glibc's.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QV_OWN_HEAP 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define QV_OWN_HEAP 1
#endif
#endif

#if defined(__GLIBC__) && !defined(QV_OWN_HEAP)
// The VmFlags of the mapping that holds `p`, from /proc/self/smaps; empty when none holds it.
std::string flags_of_mapping_holding(const void* p) {
    std::ifstream smaps("/proc/self/smaps");
    const auto at = reinterpret_cast<uintptr_t>(p);
    bool inside = false;
    std::string line;
    while (std::getline(smaps, line)) {
        uintptr_t from = 0, to = 0;
        char dash = 0;
        std::istringstream head(line);
        if (head >> std::hex >> from >> dash >> to && dash == '-' && line.find(':') > line.find(' ')) {
            inside = from <= at && at < to;
        } else if (inside && line.rfind("VmFlags:", 0) == 0) {
            return line;
        }
    }
    return {};
}

// A one-record process's heap grows on huge pages: the blocks a run builds its
// tables in, allocated after the rule is set, lie in memory asked for in huge
// pages, all but those below the heap's first huge-page boundary.
TEST(Platform, OneRecordHeapIsAskedForInHugePages) {
    if (!std::filesystem::exists("/sys/kernel/mm/transparent_hugepage"))
        GTEST_SKIP() << "this kernel has no transparent huge pages";
    EXPECT_EXIT(
        {
            qv::platform::reuse_freed_blocks();
            std::unique_ptr<char[]> columns[8];
            int small_pages = 0;
            for (auto& c : columns) {
                c.reset(new char[size_t(1) << 20]);
                const std::string flags = flags_of_mapping_holding(c.get());
                if (flags.find(" hg") == std::string::npos) {
                    std::fprintf(stderr, "block at %p: %s\n", static_cast<void*>(c.get()), flags.c_str());
                    ++small_pages;
                }
            }
            std::exit(small_pages <= 2 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}
#endif
#endif

}  // namespace
