// Records collected by the reader and the tables built from them.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/metadata.hpp"
#include "core/table.hpp"

namespace qv::reader {

// A list of records stored column-wise: each field a column of numbers (NaN
// where a record lacks the field or its text does not read as a number), the
// columns in the order in which each field was first met.
struct Records {
    std::vector<std::string> names;
    std::vector<std::vector<double>> values;
    size_t rows = 0;
    size_t last_field = 0;  // the field found last: records are mostly filled in one order

    bool empty() const { return rows == 0; }
    // Column of `name`, added (missing in earlier rows) when not yet met.
    size_t field(std::string_view name);
    // Starts a new record with every field missing.
    void new_row();
    // Sets a field of the current (last) record.
    void set(size_t col, double v) { values[col][rows - 1] = v; }
    void set(std::string_view name, double v) { set(field(name), v); }
    // Sets a field from its text; blank or non-numeric text gives NaN.
    void set_text(size_t col, std::string_view text) { set(col, to_number(text)); }
    void set_text(std::string_view name, std::string_view text) { set(field(name), to_number(text)); }
    const std::vector<double>* column(std::string_view name) const;
    void clear();

    // A field's text as a number: surrounding blanks ignored; NaN when it does not
    // read as a number; a negative zero reads as zero.
    static double to_number(std::string_view text);
};

// Builds one table from records: numeric columns in first-met order; the
// `to_integers` columns become whole numbers (unless they hold a missing value);
// the `to_index` columns, in that order, become the index levels; with `groupby`
// rows of equal index are merged by summing (missing counts as 0); rows are
// sorted by index, equal keys keeping their read order. No records: empty table.
Table to_dataframe2(const Records& data, const std::vector<std::string>& to_integers = {"Segment", "Sub"},
                    const std::vector<std::string>& to_index = {"Time", "Segment", "Sub"}, bool groupby = false);

// As to_dataframe2 without grouping, emptying `data` as its columns go into
// the table (so the two are never both whole in memory).
Table take_dataframe(Records& data, const std::vector<std::string>& to_integers = {"Segment", "Sub"},
                     const std::vector<std::string>& to_index = {"Time", "Segment", "Sub"});

// As to_dataframe2 without grouping, keeping the rows in read order.
Table to_table_in_read_order(const Records& data, const std::vector<std::string>& to_integers,
                             const std::vector<std::string>& to_index);

// Of all rows that share one index key, keeps only the last (in read order).
void keep_last_of_equal_keys(Table& t);
// Removes repeated prints from the segment table, SSP (unless empty) and TRA.
void delete_duplicate_pit(Table& df_pit, Table& df_ssp, Table& df_train);

// True when `v` is finite and within the range where doubles hold whole numbers exactly.
inline bool fits_int(double v) { return v >= -9007199254740992.0 && v <= 9007199254740992.0; }

// Texts of the ID column: time in shortest decimal form with at least one digit
// after the point, then "_" and each whole number.
std::string make_id(double time, long long a);
std::string make_id(double time, long long a, long long b);
// The ID column of a table indexed by Time and whole numbers, in the same form;
// a missing level reads "nan".
Column id_column(const Table& t);

struct SsTables {
    Table ssa, sst, ssp, tra;
};

// Assembles SSA, SST, SSP and TRA from the scan's collectors, emptying those it
// takes the tables from (all but the train supplementary records).
SsTables create_ss_dfs(Records& data_pit, Records& pressure_pit, Records& data_train,
                       const Records& data_train_sup, Records& wall_pit, Records& fluid_pit,
                       bool duplicate_pit, const std::map<long long, std::string>& segment_titles,
                       const std::string& version, Metadata& output_meta_data);

}  // namespace qv::reader
