// Hand-written readers of the most frequent line shapes: detailed segment
// lines and wall lines of the second-by-second prints, and the sub-segment
// lines of the summary of simulation. Each reads the plain form of its line
// (blanks between the fields, a line feed at the end) in one pass and gives
// the groups its pattern in reader/patterns/ would give; anything else it
// leaves to the pattern.
#pragma once

#include <string_view>

#include "reader/patterns/regex.hpp"

namespace qv::reader {

// What a hand reader made of a line.
enum class LineScan {
    Match,    // the pattern matches; the groups are set as the pattern sets them
    NoMatch,  // the pattern does not match
    Unsure,   // not the plain form: ask the pattern
};

// Whether a hand reader's verdict, or the pattern when it is unsure, matches.
inline bool decided(LineScan verdict, const rx::Regex& pattern, std::string_view line, rx::Match& m) {
    if (verdict == LineScan::Unsure) return pattern.match(line, m);
    return verdict == LineScan::Match;
}

// The number of group `g` as Records::to_number reads its text (NaN when
// unset), taken from what a hand reader read along with it where it did.
double group_number(const rx::Match& m, int g);

// Reads a line against `pat::detail_segment_1`. On a match, groups 1 to 8 hold
// what the pattern captures; group 0 is the whole line, not the match's extent.
LineScan scan_detail_line(std::string_view line, rx::Match& m);

// Reads a line against `pat::wall`. On a match, groups 1 to 5 hold what the
// pattern captures; group 0 is the whole line, not the match's extent.
LineScan scan_wall_line(std::string_view line, rx::Match& m);

// Read a line against `pat::summary_patterns().temperature` (groups 1 to 8)
// and `.humidity` (groups 1 to 7), as above.
LineScan scan_temperature_summary_line(std::string_view line, rx::Match& m);
LineScan scan_humidity_summary_line(std::string_view line, rx::Match& m);

}  // namespace qv::reader
