// The scan over the second-by-second prints of an SES report.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "reader/summary.hpp"
#include "reader/tables.hpp"
#include "reader/text.hpp"

namespace qv::reader {

struct ScanOptions {
    double time = 0;           // time of the first time line
    bool abbreviated = false;  // abbreviated prints present
    bool summary = false;      // summary present
    int supplementary = 0;     // supplementary output option
    bool ip = false;           // IP report (else SI)
    // Reads each summary block (heading first) with the current time; unset: blocks are skipped.
    SummaryCollector* summary_blocks = nullptr;
    // Called now and then with the first line the scan may still read: the
    // scan goes forward only, so the text before it is done with.
    std::function<void(size_t)> done_before;
};

struct ScanResult {
    Records data_pit, pressure_pit, wall_pit, fluid_pit, data_train, data_train_sup;
    bool duplicate_pit = false;
};

// Scans `text` from line `start` (the line after the first time line) to its
// end, reading it on as it goes. Throws qv::Error when a run of lines or an
// abbreviated block is cut off by the end of the report, or a humidity line
// holds fewer values than its temperatures.
ScanResult scan_prints(Lines& text, size_t start, const ScanOptions& opt);

}  // namespace qv::reader
