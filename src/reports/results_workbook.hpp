// The formatted results workbook of one run, and the writer that the route and
// average workbooks share with it.
#pragma once

#include <string>
#include <string_view>

#include "core/metadata.hpp"
#include "core/outcome.hpp"
#include "core/run_record.hpp"
#include "core/status.hpp"

namespace qv {

// What the title block of every sheet shows.
struct TitleBlock {
    std::string file_name;    // B1 and the workbook's title: the run file's name with its extension
    std::string file_time;    // B2
    std::string units_label;  // B4; also chooses the header colour and the unit labels
    std::string partial;      // C1 when not empty: the partial-results note (partial_note)
};

// The title block of a run: its file name, file time and units label.
TitleBlock run_title(const Metadata& output_meta_data);

// Header colour of the workbooks of a run with this units label ("#RRGGBB").
std::string header_colour(std::string_view units_label);

// Writes `data` as a results workbook at `path` (an .xlsx path), one sheet per
// table, reporting every step to the sink. Failed when the file cannot be
// written, when a table could not be written (the sheets before it are still
// written) or when the file could not be created, written or put in place.
Outcome write_results_workbook(const std::string& path, const DataMap& data, const TitleBlock& title,
                               StatusSink* gui = nullptr);

// Writes <stem>.xlsx beside the output file through write_results_workbook.
// Throws Error when the run metadata has no file_path.
Outcome create_excel(const RunRecord& record, const DataMap& data, const Metadata& output_meta_data,
                     StatusSink* gui = nullptr);

}  // namespace qv
