// Cheap tests run before the costlier line patterns. Each is true for every
// line its pattern can match (anchored at the line start), so a false answer
// spares the pattern without changing what is read; a true answer still asks
// the pattern.
#pragma once

#include <string_view>

namespace qv::reader {

// Before `pat::p_data`: blanks, a number, one to five blanks, then an optional
// minus, digits and a point followed by three digits.
bool may_be_pressure_pair(std::string_view line);

// Before `pat::abb_segment_1`: blanks, a number, a blank and a dash, up to two
// blanks, the segment number, one to thirteen blanks, then a decimal's start.
bool may_be_abbreviated(std::string_view line);

// Before `pat::sum_time`: "S" after 31 characters.
bool may_be_summary_heading(std::string_view line);

// Before the train energy and heat sink headings: 50 blanks or more, then `first`.
bool may_be_wide_heading(std::string_view line, char first);

// Before the summary temperature and humidity lines: a digit, a blank and a
// dash after the 33-character label.
bool may_be_subsegment_line(std::string_view line);

// Before `pat::f5d_head_loss`: a digit last (before the line feed) and six points at least.
bool may_be_head_loss(std::string_view line);

// Before `pat::f8f`: 26 blanks or more, then "TO" somewhere after them.
bool may_be_route_segment(std::string_view line);

}  // namespace qv::reader
