// Line patterns of the second-by-second prints of an SES report.
#pragma once

#include "reader/patterns/common.hpp"
#include "reader/patterns/input.hpp"
#include "reader/patterns/regex.hpp"

namespace qv::reader::pat {

// Time line: time.
QV_PATTERN(time, "TIME.\\s+(" QV_TIMEVAL ").+SECONDS.+TRAIN")
// One section/pressure pair; several stand on one line.
QV_PATTERN(p_data, "\\s{3,5}(\\d{1,3})\\s{1,5}(-?\\d*\\.\\d{3,5})")
// Section pressure printed one per line, as OpenSES 4.3 does
// ("                        SECTION:    5        -0.22915"): section; pressure change.
// A value overflowed into asterisks reads as missing.
QV_PATTERN(p_section, "\\s*SECTION:\\s+(\\d+)\\s+(-?\\d*\\.\\d+|\\*+)\\s*$")
// Detailed segment line: segment; sub; sensible; latent; air temperature;
// humidity; airflow; velocity. A three-digit sub-segment number may touch its dash.
QV_PATTERN(detail_segment_1,
           "\\s{9,}\\d+\\s-(?:\\s{0,2}(\\d+))+\\s-\\s*(\\d+)\\s{1,12}"
           "(?:(" QV_SDEC ")\\s+(" QV_SDEC ")\\s+|\\s{28,})"
           "(" QV_SDEC ")\\s+(" QV_SDEC ")\\s+"
           "(?:(" QV_SDEC ")\\s+(" QV_SDEC ")\\s?|\\s?)")
// Abbreviated segment line: segment; airflow; velocity; first air temperature
// (absent in runs printed without temperatures). A short airflow stands after up
// to 13 blanks.
QV_PATTERN(abb_segment_1,
           "\\s{2,4}\\d{1,3}\\s-\\s{0,2}(\\d+)\\s{1,13}(" QV_SDEC ")\\s{1,6}(" QV_SDEC ")"
           "(?:\\s{1,8}(" QV_SDEC "))?\\s{1,8}\\s?")
// Wall line: segment; sub; wall temperature; convection; radiation.
QV_PATTERN(wall,
           "\\s*\\d+\\s-(?:\\s{0,2}(\\d+))+\\s-\\s*(\\d+)\\s{1,13}(" QV_SDEC ")\\s{1,17}(" QV_SDEC ")\\s{1,17}(" QV_SDEC
           ")$")
// Train line: train; route; type; location; speed, accel, drag, drag coefficient,
// tractive effort, motor current, line current, flywheel; motor efficiency (SI);
// grid accel, grid decel, heat generated, heat rejected. A field overflowed into
// asterisks reads as missing and may touch its neighbours.
#define QV_TF "(" QV_DEC0 "|\\*+)"
#define QV_TS "(?:\\s+|(?<=\\*)|(?=\\*))"
QV_PATTERN(train,
           "\\s{0,2}(\\d+)\\s+(\\d+)\\s?(\\d+)\\s+(\\d+\\.\\d*|\\*+)" QV_TS
           QV_TF QV_TS QV_TF QV_TS QV_TF QV_TS QV_TF QV_TS QV_TF QV_TS QV_TF QV_TS QV_TF QV_TS QV_TF QV_TS
           "(?:" QV_TF QV_TS "|\\s)"
           QV_TF QV_TS QV_TF QV_TS QV_TF QV_TS QV_TF)
// Summary heading: end time of the summary period.
QV_PATTERN(sum_time, "\\s{31}SUMMARY OF SIMULATION FROM\\s+" QV_DEC "\\sTO\\s+(" QV_TIMEVAL ")\\sSECONDS")
// Cooling-pipe fluid line (SI): segment; sub; fluid temperature; heat absorbed.
QV_PATTERN(fluid,
           "\\s{15,}\\d+\\s-\\s{0,2}(\\d+)\\s-\\s*(\\d+)\\s{5,15}(" QV_SDEC ")\\s{5,22}(" QV_SDEC ")")

}  // namespace qv::reader::pat
