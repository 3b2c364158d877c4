// Work shared out over a few threads, one index at a time.
#pragma once

#include <atomic>
#include <cstddef>
#include <exception>
#include <thread>
#include <vector>

namespace qv {

// Calls work(i) for every i below `count` on up to `threads` threads, this
// one included, each taking the next index when it is done with one. The
// first exception stops the handing out of further indexes and is rethrown
// here once every thread has ended.
template <class Work>
void for_each_index(size_t count, unsigned threads, Work&& work) {
    std::atomic<size_t> next{0};
    std::atomic<bool> failed{false};
    std::exception_ptr failure;
    const auto take = [&] {
        try {
            for (size_t i = next++; i < count && !failed; i = next++) work(i);
        } catch (...) {
            if (!failed.exchange(true)) failure = std::current_exception();
        }
    };
    {
        std::vector<std::jthread> helpers;
        for (unsigned t = 1; t < threads && t < count; ++t) helpers.emplace_back(take);
        take();
    }
    if (failure) std::rethrow_exception(failure);
}

}  // namespace qv
