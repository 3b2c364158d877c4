// Line patterns of the summary blocks that SES prints at the end of each summary
// period: summary of simulation, percentage table, train energy summary and heat
// sink analysis. All are matched at line start; each is compiled once. The block
// heading itself is `pat::sum_time` of the second-by-second patterns.
#pragma once

#include "reader/patterns/common.hpp"
#include "reader/patterns/regex.hpp"

namespace qv::reader::pat {

#define QV_S_DEC0 "(" QV_DEC0 ")"
#define QV_S_UDEC0 "(\\d+\\.\\d*)"    // QV_DEC0 without the minus sign
#define QV_S_SDEC "(" QV_SDEC ")"
#define QV_S_ENERGY "(-?\\d*\\.\\d*)" // optional minus, digits or none, point, digits or none
// Section and segment: the last "int -int" followed by five blanks that lets the rest match
// (the greedy run before it skips the label).
#define QV_S_SEG_TAIL ".+\\d\\s-\\s*(\\d+)\\s{5,}"
// Section, segment and sub-segment of a summary line printed after 33 characters of label.
#define QV_S_SUBSEG ".{33,}\\d\\s-\\s*(\\d+)\\s-\\s*(\\d+)"
// System partitioning of a zone row: section - segment - sub-segment; a three-digit
// sub-segment may touch its dash ("  1 -124 -100").
#define QV_S_ZONE_PART "\\s{0,2}\\d+\\s-\\s{0,2}(\\d+)\\s-\\s*(\\d+)"

struct SummaryPatterns {
    rx::Regex train_energy{"\\s{50,}TRAIN ENERGY SUMMARY"};
    rx::Regex heat_sink{"\\s{50,}SES HEAT SINK ANALYSIS"};

    // Segment lines: group 1 Segment, then the values.
    rx::Regex airflow{"AIR\\sFLOW\\sRATE" QV_S_SEG_TAIL QV_S_DEC0 "\\s+" QV_S_UDEC0 "\\s+" QV_S_DEC0 "\\s+" QV_S_UDEC0
                      "\\s+" QV_S_UDEC0 "\\s+" QV_S_DEC0 "$"};
    rx::Regex velocity{"AIR\\sVELOCITY\\s" QV_S_SEG_TAIL QV_S_DEC0 "\\s+" QV_S_DEC0 "\\s+" QV_S_DEC0 "\\s+" QV_S_DEC0
                       "\\s+" QV_S_DEC0 "\\s+" QV_S_DEC0 "$"};
    rx::Regex airflow_direction{"AIR\\sFLOW\\sDIRECTION" QV_S_SEG_TAIL QV_S_UDEC0 "\\s+" QV_S_UDEC0 "$"};
    // Sub-segment lines: groups 1 Segment, 2 Sub, then the values.
    rx::Regex temperature{QV_S_SUBSEG "\\s{4,}" QV_S_DEC0 "\\s+" QV_S_DEC0 "\\s{7,}" QV_S_DEC0 "\\s+" QV_S_DEC0 "\\s+" QV_S_DEC0
                          "\\s+" QV_S_DEC0 "$"};
    rx::Regex humidity{QV_S_SUBSEG "\\s{4,}" QV_S_DEC0 "\\s+" QV_S_DEC0 "\\s+" QV_S_DEC0 "\\s+" QV_S_DEC0 "\\s+" QV_S_DEC0 "$"};
    rx::Regex percentage{"\\s{41}P E R C E N T A G E  O F  T I M E  T E M P E R A T U R E  I S  A B O V E"};
    // Velocity exceedance: group 1 the velocity limit, 2 Segment, 3 the percentage.
    rx::Regex V_E{"\\s{3}EXCEEDS\\s+" QV_S_SDEC QV_S_SEG_TAIL "\\s{52,}" QV_S_DEC0 "$"};
    // Heat lines of the current segment.
    rx::Regex HTPB{"\\s{6}TRAIN PROPULSION AND BRAKING SYSTEM HEAT\\s+" QV_S_DEC0 "$"};
    rx::Regex HTA{"\\s{6}TRAIN AUXILIARY SYSTEM AND PASSENGER HEAT\\s+" QV_S_DEC0 "\\s+" QV_S_DEC0 "$"};
    rx::Regex HSS{"\\s{6}SEGMENT STEADY-STATE HEAT SOURCES\\s+" QV_S_DEC0 "\\s+" QV_S_DEC0 "$"};
    rx::Regex HU{"\\s{6}SEGMENT UNSTEADY-STATE HEAT SOURCES, EVAPORATION AND VISCOUS HEATING\\s+" QV_S_DEC0
                 "\\s+" QV_S_DEC0 "$"};
    rx::Regex HE{"\\s{6}SEGMENT ENVIRONMENTAL CONTROL SYSTEM\\s+" QV_S_DEC0 "\\s+" QV_S_DEC0 "$"};
    rx::Regex HC{"\\s{6}SEGMENT COOLING PIPES\\s+(-?\\d+\\.\\d?)\\s+" QV_S_DEC0 "$"};
    rx::Regex HS{"\\s{6}HEAT SINK\\s+" QV_S_DEC0 "$"};

    // Percentage table: the six thresholds, and one row per sub-segment.
    rx::Regex percent_temperature{"\\s{50,}" QV_S_DEC0 "\\s{5,}" QV_S_DEC0 "\\s{5,}" QV_S_DEC0 "\\s{5,}" QV_S_DEC0
                                  "\\s{5,}" QV_S_DEC0 "\\s{5,}" QV_S_DEC0 "$"};
    rx::Regex percent_time{"\\s{35,}\\d+\\s-\\s*(\\d+)\\s-\\s*(\\d+)\\s{3,}" QV_S_DEC0 "\\s{5,}" QV_S_DEC0
                           "\\s{5,}" QV_S_DEC0 "\\s{5,}" QV_S_DEC0 "\\s{5,}" QV_S_DEC0 "\\s{5,}" QV_S_DEC0 "$"};

    // Train energy summary.
    rx::Regex es{"\\s{54}ENERGY SECTOR\\s*(-?\\d+)$"};
    rx::Regex et{"\\s{6}PROPULSION ENERGY FROM THIRD RAIL\\s+" QV_S_ENERGY "\\s"};
    rx::Regex ef{"\\s{6}EQUIVALENT THIRD RAIL PROPULSION ENERGY FROM FLYWHEEL\\s+" QV_S_ENERGY "\\s"};
    rx::Regex ea{"\\s{6}AUXILIARY ENERGY\\s+" QV_S_ENERGY "\\s"};
    rx::Regex er{"\\s{6}REGENERATED ENERGY ACCEPTED BY THIRD RAIL\\s+" QV_S_ENERGY "\\s"};

    // Heat sink analysis: zone heading, uncontrolled-zone rows, controlled-zone rows.
    rx::Regex ZN{"[-\\s]*ZONE NUMBER\\s*(\\d+)(?:$|\\s{2}-)"};
    rx::Regex uncontrolled{QV_S_ZONE_PART "\\s{1,12}" QV_S_SDEC "\\s+" QV_S_SDEC "\\s+" QV_S_SDEC "\\s+" QV_S_SDEC "\\s+" QV_S_SDEC
                           "\\s+" QV_S_SDEC "$"};
    // Twelve whole numbers, each after one to ten blanks; the line may end in up to eight blanks.
    rx::Regex controlled{QV_S_ZONE_PART
                         "\\s{1,10}(-?\\d+)\\s{1,10}(-?\\d+)\\s{1,10}(-?\\d+)\\s{1,10}(-?\\d+)\\s{1,10}(-?\\d+)"
                         "\\s{1,10}(-?\\d+)\\s{1,10}(-?\\d+)\\s{1,10}(-?\\d+)\\s{1,10}(-?\\d+)\\s{1,10}(-?\\d+)"
                         "\\s{1,10}(-?\\d+)\\s{1,10}(-?\\d+)\\s{0,8}$"};
};

#undef QV_S_DEC0
#undef QV_S_UDEC0
#undef QV_S_SDEC
#undef QV_S_ENERGY
#undef QV_S_SEG_TAIL
#undef QV_S_SUBSEG
#undef QV_S_ZONE_PART

// The summary patterns, compiled on first use.
inline const SummaryPatterns& summary_patterns() {
    static const SummaryPatterns p;
    return p;
}

}  // namespace qv::reader::pat
