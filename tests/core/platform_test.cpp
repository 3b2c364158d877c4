// What the platform layer says about the machine it runs on.
#include <gtest/gtest.h>
#include <sched.h>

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
#endif

}  // namespace
