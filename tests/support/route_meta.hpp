// Form 8F of route 1 for tests: its segments laid end to end from 0 ft, and one
// section over the whole route.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "core/metadata.hpp"
#include "core/table.hpp"

namespace qv::test {

// Each segment: its signed number (negative: passed backwards) and its length.
inline void set_route_one(Metadata& m, const std::vector<std::pair<int64_t, double>>& segments) {
    std::vector<Record> seg;
    double at = 0;
    for (const auto& [number, length] : segments) {
        seg.push_back({Field::integer("Route_Number", 1), Field::integer("Segment", number),
                       Field::number("Backward", at), Field::number("Forward", at + length)});
        at += length;
    }
    std::vector<Record> sec{{Field::integer("Route_Number", 1), Field::integer("Section", 1),
                             Field::number("Backward", 0), Field::number("Forward", at)}};
    m.set("form_8f_segment", MetaValue{table_from_records("form_8f_segment", seg, {"Route_Number", "Segment"})});
    m.set("form_8f_section", MetaValue{table_from_records("form_8f_section", sec, {"Route_Number", "Section"})});
}

}  // namespace qv::test
