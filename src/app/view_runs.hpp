// Opening runs for the results viewer: result stores (.h5 of either layout,
// legacy .qv) and SES reports, read in two steps so that the first chart can
// be drawn before the rest of a large run is in memory.
#pragma once

#include <string>
#include <vector>

#include "core/status.hpp"
#include "reports/result_view.hpp"

namespace qv {

// Whether the viewer reads `path` as a result store (.h5 or .qv, any case) and
// not as an SES report.
bool is_store_path(const std::string& path);

// The tables read first from a store: the segment table SSA, enough for the
// first chart of airflow.
const std::vector<std::string>& first_view_tables();

// The file the viewer opens for a file of a batch, named by its stem: the
// store the batch wrote for it (among `stores`), else the store beside the
// batch file (among `files`) when there is one, else its SES report (the
// file itself, or the output file that SES writes beside an input file) when
// there is one; empty when there is nothing to look at.
std::string viewable_file(const std::string& stem, const std::vector<std::string>& stores,
                          const std::vector<std::string>& files);

// Reads a run: from a store, the tables `tables` (every table when empty)
// and the whole metadata; from a report, everything. The run is named by its
// file name and prepared for the views. Throws Error when it cannot be read.
ViewRun read_view_run(const std::string& path, StatusSink* sink = nullptr, const std::vector<std::string>& tables = {});

// Reads the tables of the store at `path` that `held` does not name (no
// metadata), prepared for the views; empty for a report, which is read whole.
// Throws Error when the store cannot be read.
DataMap read_other_view_tables(const std::string& path, const std::vector<std::string>& held);

// Adds tables read by read_other_view_tables to `run`.
void add_view_tables(ViewRun& run, DataMap tables);

}  // namespace qv
