// Thin PCRE2 wrapper: compile once (JIT when available), match on string views,
// captures as string views, no allocation per match. Compiled patterns may be
// shared between threads.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace qv::rx {

inline constexpr int kMaxGroups = 48;

// Result of one match: group 0 is the whole match; an unset group is an empty
// view with set(i) == false.
struct Match {
    std::array<std::string_view, kMaxGroups> groups{};
    std::array<bool, kMaxGroups> is_set{};
    int count = 0;  // number of groups including group 0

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
    bool match(std::string_view text, Match& m, size_t start = 0) const;
    // First match anywhere from `start` (like re.search).
    bool search(std::string_view text, Match& m, size_t start = 0) const;
    // Anchored match test without captures.
    bool matches(std::string_view text) const;

    int group_count() const { return groups_; }
    const std::string& pattern() const { return pattern_; }

private:
    enum { kFree = 0, kAnchored = 1 };
    // One compiled form, made ready (anchored form compiled, JIT code built)
    // when it is first used: most patterns are only ever used in one form,
    // and many only on a few lines of a report.
    struct Form {
        void* code = nullptr;  // pcre2_code_8*; match data is per thread, so a pattern may be shared
        bool jit = false;
        std::once_flag ready;
    };
    bool run(std::string_view text, Match& m, size_t start, int form) const;
    int exec(std::string_view text, size_t start, int form) const;
    const Form& ready(int form) const;
    std::string pattern_;
    uint32_t options_ = 0;
    std::unique_ptr<Form[]> forms_;
    int groups_ = 0;
};

}  // namespace qv::rx
