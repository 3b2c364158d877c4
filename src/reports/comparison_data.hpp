// Differences between two runs' result tables: the difference, its relative
// error against the base, and the descriptive statistics of both.
#pragma once

#include <string>
#include <vector>

#include "core/metadata.hpp"
#include "core/table.hpp"

namespace qv {

// A row number that a table lacks.
inline constexpr size_t NO_ROW = size_t(-1);

// The four tables of one compared pair, each named by the base table's key,
// and where each row of the difference comes from.
struct TableComparison {
    Table difference;        // compared - base
    Table error;             // |difference / base|
    Table difference_stats;  // describe(difference), statistic labels without index name
    Table error_stats;       // describe(error)
    // The base's and the compared table's row at each row of the difference
    // (and of the error): NO_ROW where that table lacks the index key.
    std::vector<size_t> base_rows, compared_rows;
};

// The tables of a result-table map as a list, in map order.
std::vector<Table> dictionary_to_list(const DataMap& map);

// Removes every text column from each table, in place; returns the list.
std::vector<Table>& remove_columns(std::vector<Table>& tables);

// compared - base and |(compared - base) / base| aligned on index and column
// names: unchanged order when both tables have the same rows (columns),
// otherwise the sorted union, missing where a value is in one table only. A
// base of 0 gives an infinite error where the difference is not 0 and a
// missing one where it is. Throws Error when the index levels differ.
TableComparison compare_tables(const Table& base, const Table& compared);

}  // namespace qv
