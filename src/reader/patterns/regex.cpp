#define PCRE2_CODE_UNIT_WIDTH 8
#include "reader/patterns/regex.hpp"

#include <pcre2.h>

#include "core/error.hpp"

namespace qv::rx {
namespace {

// One match-data block per thread, large enough for every pattern.
pcre2_match_data* thread_data() {
    struct Holder {
        pcre2_match_data* md = pcre2_match_data_create(kMaxGroups, nullptr);
        ~Holder() { pcre2_match_data_free(md); }
    };
    thread_local Holder h;
    return h.md;
}

// Match context with a step limit: a line that would need more backtracking than
// any real report line is treated as not matching instead of stalling the scan.
pcre2_match_context* thread_context() {
    struct Holder {
        pcre2_match_context* mc = [] {
            auto* c = pcre2_match_context_create(nullptr);
            pcre2_set_match_limit(c, 200000);
            pcre2_set_depth_limit(c, 10000);
            return c;
        }();
        ~Holder() { pcre2_match_context_free(mc); }
    };
    thread_local Holder h;
    return h.mc;
}

}  // namespace

Regex::Regex(std::string_view pattern, bool caseless) : pattern_(pattern) {
    int err = 0;
    PCRE2_SIZE off = 0;
    uint32_t opts = caseless ? PCRE2_CASELESS : 0;
    auto* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern_.data()), pattern_.size(), opts, &err, &off,
                               nullptr);
    if (!code) {
        PCRE2_UCHAR buf[256];
        pcre2_get_error_message(err, buf, sizeof buf);
        throw Error("Bad line pattern at offset " + std::to_string(off) + " (" + reinterpret_cast<char*>(buf) +
                    "): " + pattern_);
    }
    pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);  // falls back to the interpreter when JIT is absent
    uint32_t n = 0;
    pcre2_pattern_info(code, PCRE2_INFO_CAPTURECOUNT, &n);
    groups_ = int(n) + 1;
    if (groups_ > kMaxGroups) {
        pcre2_code_free(code);
        throw Error("Line pattern has more than " + std::to_string(kMaxGroups - 1) + " groups: " + pattern_);
    }
    code_ = code;
}

Regex::~Regex() {
    if (code_) pcre2_code_free(static_cast<pcre2_code*>(code_));
}

Regex::Regex(Regex&& o) noexcept : pattern_(std::move(o.pattern_)), code_(o.code_), groups_(o.groups_) {
    o.code_ = nullptr;
}

bool Regex::run(std::string_view text, Match& m, size_t start, unsigned options) const {
    if (start > text.size()) return false;
    pcre2_match_data* md = thread_data();
    int rc = pcre2_match(static_cast<pcre2_code*>(code_), reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(),
                         start, options, md, thread_context());
    if (rc < 0) return false;
    PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md);
    m.count = groups_;
    for (int i = 0; i < groups_; ++i) {
        PCRE2_SIZE a = ov[2 * i], b = ov[2 * i + 1];
        if (i >= rc || a == PCRE2_UNSET) {
            m.groups[i] = {};
            m.is_set[i] = false;
        } else {
            m.groups[i] = text.substr(a, b - a);
            m.is_set[i] = true;
        }
    }
    return true;
}

bool Regex::match(std::string_view text, Match& m, size_t start) const { return run(text, m, start, PCRE2_ANCHORED); }
bool Regex::search(std::string_view text, Match& m, size_t start) const { return run(text, m, start, 0); }
bool Regex::fullmatch(std::string_view text, Match& m) const {
    return run(text, m, 0, PCRE2_ANCHORED | PCRE2_ENDANCHORED);
}
bool Regex::matches(std::string_view text) const {
    return pcre2_match(static_cast<pcre2_code*>(code_), reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0,
                       PCRE2_ANCHORED, thread_data(), thread_context()) >= 0;
}
bool Regex::found_in(std::string_view text) const {
    return pcre2_match(static_cast<pcre2_code*>(code_), reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0, 0,
                       thread_data(), thread_context()) >= 0;
}

}  // namespace qv::rx
