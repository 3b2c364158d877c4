// What the platform layer says about the machine it runs on.
#include <gtest/gtest.h>

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>
#include <sched.h>

#include <algorithm>
#include <iterator>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>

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
// The line starting with `field` ("VmFlags:") of the mapping that
// holds `p`, from /proc/self/smaps; empty when none holds it.
std::string mapping_line(const void* p, std::string_view field) {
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
        } else if (inside && line.rfind(field, 0) == 0) {
            return line;
        }
    }
    return {};
}

// A one-record process's heap grows on huge pages: the blocks a run builds its
// tables in, allocated after the rule is set, lie in memory asked for in huge
// pages (all but those that fit in blocks freed before the rule was set). The
// heap's free top starts at a huge page, the heap below it left unused, and
// nothing of that memory is touched before it is asked for in huge pages (a
// page touched before would keep its first 2 MiB in small pages).
TEST(Platform, OneRecordHeapIsAskedForInHugePages) {
    if (!std::filesystem::exists("/sys/kernel/mm/transparent_hugepage"))
        GTEST_SKIP() << "this kernel has no transparent huge pages";
    EXPECT_EXIT(
        {
            qv::platform::reuse_freed_blocks();
            // The free top of the heap ends where the heap ends; its first
            // block's data would start at a huge-page boundary.
            const uintptr_t top = reinterpret_cast<uintptr_t>(::sbrk(0)) - mallinfo2().keepcost;
            if ((top + 16) % (size_t(2) << 20) != 0) {
                std::fprintf(stderr, "the free top starts at %p\n", reinterpret_cast<void*>(top));
                std::exit(2);
            }
            // Looked at before anything here allocates.
            unsigned char pages[512];
            if (::mincore(reinterpret_cast<void*>(top + 16), sizeof pages * 4096, pages) != 0 ||
                std::any_of(std::begin(pages), std::end(pages), [](unsigned char p) { return (p & 1) != 0; })) {
                std::fprintf(stderr, "the first huge page of the stretch was touched before the run\n");
                std::exit(3);
            }
            std::unique_ptr<char[]> columns[8];
            int small_pages = 0;
            for (auto& c : columns) {
                c.reset(new char[size_t(1) << 20]);
                const std::string flags = mapping_line(c.get(), "VmFlags:");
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
