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

// Compiles one form of a pattern; throws on a bad pattern.
void* compile(const std::string& pattern, uint32_t opts) {
    int err = 0;
    PCRE2_SIZE off = 0;
    auto* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), opts, &err, &off, nullptr);
    if (!code) {
        PCRE2_UCHAR buf[256];
        pcre2_get_error_message(err, buf, sizeof buf);
        throw Error("Bad line pattern at offset " + std::to_string(off) + " (" + reinterpret_cast<char*>(buf) +
                    "): " + pattern);
    }
    return code;
}

// In a lead, this byte stands for one white-space character of `\s` (no
// pattern holds a NUL of its own).
constexpr char kSpaceItem = '\0';

// What a match of `pattern` must start with: its leading characters that stand
// for themselves and its leading `\s`, each as often as a quantifier after it
// at least asks ({n}, {n,}, +); the lead ends at the first item whose count is
// open or that may be absent. Empty when the pattern has an alternative
// anywhere (a '|' could cut the lead off).
std::string pattern_lead(std::string_view pattern) {
    constexpr std::string_view kSpecial = "\\^$.[]|()*+?{}";
    if (pattern.find('|') != std::string_view::npos) return {};
    std::string lead;
    size_t i = 0;
    while (i < pattern.size()) {
        char item;
        size_t next;
        if (pattern[i] == '\\' && i + 1 < pattern.size() && pattern[i + 1] == 's') {
            item = kSpaceItem;
            next = i + 2;
        } else if (kSpecial.find(pattern[i]) == std::string_view::npos) {
            item = pattern[i];
            next = i + 1;
        } else {
            break;
        }
        const char q = next < pattern.size() ? pattern[next] : '\0';
        if (q == '*' || q == '?') break;  // may be absent
        if (q == '+') {
            lead += item;
            break;
        }
        if (q == '{') {
            // {n}, {n,} or {n,m}; anything else ends the lead.
            size_t k = next + 1, n = 0;
            while (k < pattern.size() && pattern[k] >= '0' && pattern[k] <= '9' && n < 1000) n = n * 10 + size_t(pattern[k++] - '0');
            if (k == next + 1 || k >= pattern.size() || (pattern[k] != '}' && pattern[k] != ',')) break;
            const bool exact = pattern[k] == '}';
            const size_t close = pattern.find('}', k);
            if (close == std::string_view::npos) break;
            lead.append(n, item);
            const bool suffix = close + 1 < pattern.size() && (pattern[close + 1] == '?' || pattern[close + 1] == '+');
            if (!exact || suffix) break;
            i = close + 1;
            continue;
        }
        lead += item;
        i = next;
    }
    return lead;
}

// The longest run of plain characters in a lead: text every match holds.
std::string plain_part(const std::string& lead) {
    std::string best, run;
    for (char c : lead + kSpaceItem) {
        if (c != kSpaceItem) {
            run += c;
            continue;
        }
        if (run.size() > best.size()) best = run;
        run.clear();
    }
    return best;
}

// True when `text` starts with `lead` (a white-space item matching any
// character of `\s`: space, tab, line feed, vertical tab, form feed, return).
bool starts_with_lead(std::string_view text, const std::string& lead) {
    if (text.size() < lead.size()) return false;
    for (size_t k = 0; k < lead.size(); ++k) {
        const char c = text[k];
        if (lead[k] == kSpaceItem ? !(c == ' ' || (c >= '\t' && c <= '\r')) : c != lead[k]) return false;
    }
    return true;
}

}  // namespace

// Tries of a form before its JIT code is built: building it costs about as
// much as this many tries with the interpreter.
constexpr uint32_t kTriesBeforeJit = 8;

// Anchoring is compiled into separate forms of the pattern: JIT code cannot take
// anchoring options at match time (the interpreter would run instead). The
// anchored form, the one most used, is compiled here, so a bad pattern fails at
// once; the free form is compiled when first used.
Regex::Regex(std::string_view pattern, bool caseless)
    : pattern_(pattern),
      lead_(caseless ? std::string() : pattern_lead(pattern)),
      lead_text_(plain_part(lead_)),
      options_(caseless ? PCRE2_CASELESS : 0),
      forms_(new Form[2]) {
    first_at_ = lead_.find_first_not_of(kSpaceItem);
    if (first_at_ == std::string::npos) first_at_ = 0;
    else first_ = lead_[first_at_];
    Form& anchored = forms_[kAnchored];
    anchored.code = compile(pattern_, options_ | PCRE2_ANCHORED);
    anchored.compiled.store(true, std::memory_order_release);
    uint32_t n = 0;
    pcre2_pattern_info(static_cast<pcre2_code*>(anchored.code), PCRE2_INFO_CAPTURECOUNT, &n);
    groups_ = int(n) + 1;
    if (groups_ > kMaxGroups) {
        pcre2_code_free(static_cast<pcre2_code*>(anchored.code));
        anchored.code = nullptr;
        throw Error("Line pattern has more than " + std::to_string(kMaxGroups - 1) + " groups: " + pattern_);
    }
}

Regex::~Regex() {
    if (!forms_) return;
    for (int k = 0; k < 2; ++k) {
        if (forms_[k].code) pcre2_code_free(static_cast<pcre2_code*>(forms_[k].code));
        if (void* jit = forms_[k].jit_code.load()) pcre2_code_free(static_cast<pcre2_code*>(jit));
    }
}

Regex::Regex(Regex&& o) noexcept
    : pattern_(std::move(o.pattern_)),
      lead_(std::move(o.lead_)),
      lead_text_(std::move(o.lead_text_)),
      first_(o.first_),
      first_at_(o.first_at_),
      options_(o.options_),
      forms_(std::move(o.forms_)),
      groups_(o.groups_) {}

Regex::Form& Regex::ready(int form) const {
    Form& f = forms_[form];
    // The once-flag is passed only until the form is compiled: passing it
    // costs more than many a match refused by its first characters.
    if (f.compiled.load(std::memory_order_acquire)) return f;
    // The pattern compiled in its anchored form, so the free form compiles too.
    std::call_once(f.ready, [&] { f.code = compile(pattern_, options_); });
    f.compiled.store(true, std::memory_order_release);
    return f;
}

int Regex::exec(std::string_view text, size_t start, int form) const {
    if (form == kAnchored ? !starts_with_lead(text.substr(start), lead_)
                          : !lead_text_.empty() && text.find(lead_text_, start) == std::string_view::npos)
        return PCRE2_ERROR_NOMATCH;
    Form& f = ready(form);
    auto* subject = reinterpret_cast<PCRE2_SPTR>(text.data());
    void* jit = f.jit_code.load(std::memory_order_acquire);
    if (!jit && f.tries.fetch_add(1, std::memory_order_relaxed) + 1 >= kTriesBeforeJit) {
        std::call_once(f.jit_ready, [&] {
            pcre2_code* copy = pcre2_code_copy(static_cast<pcre2_code*>(f.code));
            if (copy && pcre2_jit_compile(copy, PCRE2_JIT_COMPLETE) == 0)
                f.jit_code.store(copy, std::memory_order_release);
            else if (copy)
                pcre2_code_free(copy);  // no JIT here: the interpreter goes on
        });
        jit = f.jit_code.load(std::memory_order_acquire);
    }
    if (jit)
        return pcre2_jit_match(static_cast<pcre2_code*>(jit), subject, text.size(), start, 0, thread_data(),
                               thread_context());
    return pcre2_match(static_cast<pcre2_code*>(f.code), subject, text.size(), start, 0, thread_data(),
                       thread_context());
}

bool Regex::run(std::string_view text, Match& m, size_t start, int form) const {
    m.read_numbers = 0;
    if (start > text.size()) return false;
    const int rc = exec(text, start, form);
    if (rc < 0) return false;
    PCRE2_SIZE* ov = pcre2_get_ovector_pointer(thread_data());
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

bool Regex::search(std::string_view text, Match& m, size_t start) const { return run(text, m, start, kFree); }

}  // namespace qv::rx
