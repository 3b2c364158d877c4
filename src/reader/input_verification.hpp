// Readers of the input verification section of an SES report.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/metadata.hpp"
#include "core/table.hpp"

#include "reader/text.hpp"

namespace qv::reader {

using LineSpan = std::span<const std::string_view>;

// Number of the line after the first time line, or the number of lines; the
// text is read on to that line.
size_t find_input_end(Lines& text);

// "SI" or "IP" from the banner lines 0 to 67, or nothing when none decides.
std::optional<std::string> units_from_banner(LineSpan lines);

struct Ambient {
    double temperature = 0;
    char unit = 0;  // 'F', 'C' or 0 when the line names none
};
// Ambient dry-bulb temperature from lines 69 to 201.
std::optional<Ambient> find_ambient(LineSpan lines);

struct Form3 {
    std::map<long long, std::string> titles;                  // segment -> title
    std::vector<std::pair<long long, long long>> line_types;  // line segment -> segment type, in read order
    IntNumMap pressure;                                       // SI constant pressures, non-zero only
};
// Segment titles, line-segment types and (SI only) Form 3 constant pressures.
// Throws qv::Error when a line-segment heading is not followed by its type line.
Form3 read_titles_form3(LineSpan lines, size_t input_end, bool ip);

// Form 4 heat sources; nothing when no source was read.
std::optional<Table> read_form4(LineSpan lines, size_t input_end);

struct Form5 {
    IntTextMap damper_position;
    MetaValue fan_data;  // table or empty value
};
Form5 read_form5(LineSpan lines, size_t input_end);

// Jet fans assigned to line segments; nothing when no Form 7C row was read.
std::optional<Table> read_form7c(LineSpan lines, size_t input_end, const Form3& form3);

struct Form8f {
    MetaValue segment, section;  // tables or empty values
};
Form8f read_form8f(LineSpan lines, size_t input_end);

// Form 9 train types: a table or an empty value.
MetaValue read_form9(LineSpan lines, size_t input_end);

// Supplementary output option from the first Form 1C line before `input_end`.
std::optional<int> read_supplementary_option(LineSpan lines, size_t input_end);

}  // namespace qv::reader
