// Thin PCRE2 wrapper: compile once (JIT for the patterns used often), match on
// string views, captures as string views, no allocation per match. Compiled
// patterns may be shared between threads.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace qv::rx {

inline constexpr int kMaxGroups = 48;
static_assert(kMaxGroups <= 64, "one bit per group in Match::read_numbers");

// Result of one match: group 0 is the whole match; an unset group is an empty
// view with set(i) == false.
struct Match {
    std::array<std::string_view, kMaxGroups> groups{};
    std::array<bool, kMaxGroups> is_set{};
    int count = 0;  // number of groups including group 0
    // Values that a hand-written line reader read along with its groups: bit g
    // set when numbers[g] holds group g's number. A pattern's match sets none.
    uint64_t read_numbers = 0;
    std::array<double, kMaxGroups> numbers;

    std::string_view operator[](int i) const { return i < count ? groups[i] : std::string_view{}; }
    bool set(int i) const { return i < count && is_set[i]; }
};

class Regex {
public:
    // Compiles `pattern`; throws qv::Error with the pattern and position on a bad pattern.
    explicit Regex(std::string_view pattern, bool caseless = false);
    ~Regex();
    Regex(const Regex&) = delete;
    Regex& operator=(const Regex&) = delete;
    Regex(Regex&& o) noexcept;
    Regex& operator=(Regex&&) = delete;

    // Anchored-at-start match (like Python re.match): the match must start at
    // `start` (it need not reach the end of the text).
    bool match(std::string_view text, Match& m, size_t start = 0) const {
        if (refused_at(text, start)) {
            m.read_numbers = 0;
            return false;
        }
        return run(text, m, start, kAnchored);
    }
    // First match anywhere from `start` (like re.search).
    bool search(std::string_view text, Match& m, size_t start = 0) const;
    // Anchored match test without captures.
    bool matches(std::string_view text) const { return !refused_at(text, 0) && exec(text, 0, kAnchored) >= 0; }

    int group_count() const { return groups_; }
    const std::string& pattern() const { return pattern_; }

private:
    enum { kFree = 0, kAnchored = 1 };
    // One compiled form, compiled when it is first used (most patterns are only
    // ever used in one form) and given JIT code once it has been tried on
    // enough lines to repay building it (many are tried on a few lines only).
    // The JIT code is built on a copy of the compiled pattern, so threads
    // still matching with the interpreter never see the pattern change.
    struct Form {
        void* code = nullptr;  // pcre2_code_8*; match data is per thread, so a pattern may be shared
        std::once_flag ready;
        std::atomic<bool> compiled{false};  // `code` is set: `ready` need not be passed again
        std::atomic<void*> jit_code{nullptr};
        std::atomic<uint32_t> tries{0};
        std::once_flag jit_ready;
    };
    bool run(std::string_view text, Match& m, size_t start, int form) const;
    int exec(std::string_view text, size_t start, int form) const;
    Form& ready(int form) const;
    std::string pattern_;
    // What every match starts with, when the pattern begins with plain
    // characters or white space: a line without it is refused without
    // running the pattern. lead_text_ is a run of plain characters of it,
    // which a match found anywhere holds.
    std::string lead_;
    std::string lead_text_;
    // The first plain character of the lead and its place in every match (each
    // item of a lead is one character), or 0 when the lead has none: most lines
    // a pattern is tried on are refused by it here, without a call.
    char first_ = 0;
    size_t first_at_ = 0;
    bool refused_at(std::string_view text, size_t start) const {
        return first_ != 0 && (start + first_at_ >= text.size() || text[start + first_at_] != first_);
    }
    uint32_t options_ = 0;
    std::unique_ptr<Form[]> forms_;
    int groups_ = 0;
};

}  // namespace qv::rx
