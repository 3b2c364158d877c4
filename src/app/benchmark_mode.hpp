// Benchmark mode: the one-file pipeline timed over every SES report in a folder
// tree, with a CPU profile per report, so that one build can be compared with another.
#pragma once

#include <filesystem>
#include <vector>

#include "core/outcome.hpp"
#include "core/run_record.hpp"
#include "core/status.hpp"

namespace qv {

// Every report below `directory`, at any depth: names ending in .out or .prn
// whatever their case, sorted by path.
std::vector<std::filesystem::path> get_output_files(const std::filesystem::path& directory);

// Times `single_sim` on every report below the folder of the record's first file,
// writes a profile per report under "<version>/<relative folder>/<stem>.prof" and
// the wall times to "<version>.xlsx" in that folder, and prints them. Done when
// every report went through every stage; failed when a stage of a report failed
// (the benchmark goes on and writes its workbook) or when a failure ended the
// benchmark (one status line naming the report and the cause, and no workbook).
Outcome profile_test_output_files(const RunRecord& record, StatusSink* gui = nullptr);

}  // namespace qv
