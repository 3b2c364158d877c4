// The formatted results workbook of one run, and the writer that the route and
// average workbooks share with it.
#pragma once

#include <cstdint>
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

// How the data rows of a results workbook are written. The sheets are the same
// either way.
enum class SheetRows : uint8_t {
    Direct,      // past the first row as sheet XML of our own; the writer alone when that fails
    DirectOnly,  // the same, but a failure of the direct rows fails the workbook (checks, benchmarks)
    Writer,      // every cell through the .xlsx writer (slower; what the direct rows are held against)
};

struct WorkbookOptions {
    SheetRows rows = SheetRows::Direct;
    unsigned threads = 0;  // sheets built and packed at once; 0: as many as cores are free
};

// Writes `data` as a results workbook at `path` (an .xlsx path), one sheet per
// table, reporting every step to the sink. Failed when the file cannot be
// written, when a table could not be written (the sheets before it are still
// written) or when the file could not be created, written or put in place.
Outcome write_results_workbook(const std::string& path, const DataMap& data, const TitleBlock& title,
                               StatusSink* gui = nullptr, const WorkbookOptions& options = {});

// Writes <stem>.xlsx beside the output file through write_results_workbook.
// Throws Error when the run metadata has no file_path.
Outcome create_excel(const RunRecord& record, const DataMap& data, const Metadata& output_meta_data,
                     StatusSink* gui = nullptr);

}  // namespace qv
