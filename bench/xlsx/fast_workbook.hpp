// A faster writer for the data rows of the results workbook, kept beside the
// program as a measured prototype. The writer library builds the workbook's
// frame (styles, properties, title block, units and header rows and the first
// data row of every sheet); this code then writes every further data row as
// sheet XML of its own, with the library's number and text rules, deflates the
// sheets in parallel and packs the library's other parts around them unchanged.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/metadata.hpp"
#include "core/outcome.hpp"
#include "core/status.hpp"
#include "reports/results_workbook.hpp"

namespace qv::fastxlsx {

// The text the writer library gives a finite double (printf "%.16G"): at most
// 16 significant digits, no trailing zeros, an exponent written "E+05".
// `out` holds at least 32 characters; returns the length.
size_t number_text(double v, char* out);

// Appends `text` as the body of an inline string cell, escaped as the writer
// library escapes it (control characters as _xHHHH_, then &, <, >).
void append_escaped(std::string& out, std::string_view text);

struct Options {
    unsigned threads = 0;  // sheets built and deflated at once; 0: as many as cores are free
    int level = 5;         // deflate level, 1 (fastest) to 12; 5 packs a little tighter than the library
};

// Writes `data` at `path` as write_results_workbook does, the data rows through
// this writer. Failed when the frame cannot be written or a table does not fit
// a sheet (the library path would write the sheets before it).
Outcome write_results_workbook_fast(const std::string& path, const DataMap& data, const TitleBlock& title,
                                    const Options& options, StatusSink* gui = nullptr);

}  // namespace qv::fastxlsx
