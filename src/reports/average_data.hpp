// The mean, maximum and minimum of several runs, taken row by row for equal
// index keys over the runs' result stores.
#pragma once

#include <string>
#include <vector>

#include "core/metadata.hpp"
#include "core/status.hpp"
#include "core/table.hpp"

namespace qv {

// The three synthetic runs built from several stores, and the run metadata
// that they share.
struct AverageRuns {
    DataMap mean, max, min;      // the same keys, in the first run's store order
    Metadata output_meta_data;  // the last run's, as its store returned it
};

// Mean, max and min of one key's tables over the runs (at least one). One row
// per distinct index key of any run, in ascending index order; missing values
// are left out of each statistic. Texts are dropped, except that
// `keep_first_texts` puts the first table's text columns in front, each value
// taken from the first run that has one at the row's index key. Identifier
// columns (route, train type and the like) are not averaged: all three tables
// give the first run's value at the key. Every table ends with the column
// "Runs": how many runs have the row's index key. Throws Error when a table's
// index levels differ from the first table's.
void average_tables(const std::vector<const Table*>& tables, bool keep_first_texts, Table& mean, Table& max,
                    Table& min);

// Reads the result store of every listed run (in list order) and builds the
// three synthetic runs, reporting each store read. The caller checks first
// that the stores share one unit system. Throws Error when a store
// cannot be read, when the first run has no table with rows, or when a later
// run has rows under a key that the first run had empty or lacked.
AverageRuns average_runs(const std::vector<std::string>& paths, StatusSink* gui = nullptr);

}  // namespace qv
