// Line pattern of the train supplementary lines that IP reports print after the
// train lines (operating mode, power flows, heat release per train).
#pragma once

#include "reader/patterns/regex.hpp"

namespace qv::reader::pat {

struct TrainSupPatterns {
    // Groups: 1 Train_Number, 2 Route_Number, 3 Train_Type_Number (only its last digit
    // when printed against the route number), 4 Mode, 5-8 the four powers (whole
    // numbers printed with a point), 9-14 grid, mechanical and heat values. The value
    // fields may carry a minus sign: SES prints "-0." and small negative heats.
    rx::Regex train_sup{
        "\\s*(\\d+)\\s+(\\d+) ?(\\d+)\\s+(\\d+)"
        "\\s+(-?\\d+)\\.\\s+(-?\\d+)\\.\\s+(-?\\d+)\\.\\s+(-?\\d+)\\."
        "\\s+(-?\\d+\\.\\d+)\\s+(-?\\d+\\.\\d+)\\s+(-?\\d+\\.\\d+)\\s+(-?\\d+\\.\\d+)\\s+(-?\\d+\\.\\d+)"
        "\\s+(-?\\d+\\.\\d+)$"};
};

// The train supplementary pattern, compiled on first use.
inline const TrainSupPatterns& train_sup_patterns() {
    static const TrainSupPatterns p;
    return p;
}

}  // namespace qv::reader::pat
