// Feeds arbitrary lines to the reader's fast paths and stops at the first line
// where one disagrees with the general code it stands in for: a hand line reader
// with its pattern (verdict and groups), a cheap test that refuses a line its
// pattern matches, a plain decimal read unlike the general number reading.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "core/numfmt.hpp"
#include "reader/line_scanners.hpp"
#include "reader/patterns/input.hpp"
#include "reader/patterns/second.hpp"
#include "reader/patterns/summary.hpp"
#include "reader/prefilters.hpp"
#include "reader/tables.hpp"

namespace {

using namespace qv;
using namespace qv::reader;

[[noreturn]] void disagree(const char* what, std::string_view line) {
    std::fprintf(stderr, "%s disagrees on: [%.*s]\n", what, int(line.size()), line.data());
    std::abort();
}

// A hand reader's verdict and groups against its pattern's.
void check_reader(const char* what, LineScan (*scan)(std::string_view, rx::Match&), const rx::Regex& pattern,
                  std::string_view line) {
    rx::Match hand, general;
    const LineScan verdict = scan(line, hand);
    if (verdict == LineScan::Unsure) return;
    const bool matches = pattern.match(line, general);
    if (matches != (verdict == LineScan::Match)) disagree(what, line);
    if (!matches) return;
    for (int g = 1; g <= pattern.group_count(); ++g)
        if (hand[g] != general[g]) disagree(what, line);
}

// A cheap test must pass every line its pattern matches.
void check_test(const char* what, bool passes, const rx::Regex& pattern, std::string_view line) {
    if (!passes && pattern.matches(line)) disagree(what, line);
}

// A field's number read the fast way against the general reading.
void check_number(std::string_view text) {
    const double fast = Records::to_number(text);
    const auto general = parse_double(text);
    if (!general) {
        if (!std::isnan(fast)) disagree("number reading", text);
        return;
    }
    const double want = *general == 0 ? 0.0 : *general;
    if (!(fast == want || (std::isnan(fast) && std::isnan(want))) || std::signbit(fast) != std::signbit(want))
        disagree("number reading", text);
}

void check_line(std::string_view line) {
    const auto& sp = pat::summary_patterns();
    check_reader("detail reader", scan_detail_line, pat::detail_segment_1(), line);
    check_reader("wall reader", scan_wall_line, pat::wall(), line);
    check_test("pressure test", may_be_pressure_pair(line), pat::p_data(), line);
    check_test("abbreviated test", may_be_abbreviated(line), pat::abb_segment_1(), line);
    check_test("summary heading test", may_be_summary_heading(line), pat::sum_time(), line);
    check_test("train energy test", may_be_wide_heading(line, 'T'), sp.train_energy, line);
    check_test("heat sink test", may_be_wide_heading(line, 'S'), sp.heat_sink, line);
    check_test("temperature test", may_be_subsegment_line(line), sp.temperature, line);
    check_test("humidity test", may_be_subsegment_line(line), sp.humidity, line);
    check_test("head-loss test", may_be_head_loss(line), pat::f5d_head_loss(), line);
    if (line.size() <= 40) check_number(line);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    size_t from = 0;
    while (from < text.size()) {
        size_t end = text.find('\n', from);
        end = end == std::string_view::npos ? text.size() : end + 1;  // lines keep their line feed
        check_line(text.substr(from, end - from));
        from = end;
    }
    return 0;
}
