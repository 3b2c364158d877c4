// Small indexed table: named index levels and named value columns, stored column-wise.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

enum class Kind { Int, Double, Text };

// One named column of one kind. Missing values: NaN for doubles, a cleared
// validity flag for whole numbers and texts.
struct Column {
    std::string name;
    Kind kind = Kind::Double;
    std::vector<int64_t> ints;
    std::vector<double> dbls;
    std::vector<std::string> texts;
    std::vector<uint8_t> valid;  // used for Int and Text only

    Column() = default;
    Column(std::string n, Kind k) : name(std::move(n)), kind(k) {}

    size_t size() const;
    bool missing(size_t i) const;
    void reserve(size_t n);

    void push_int(int64_t v);
    void push_double(double v);
    void push_text(std::string v);
    void push_missing();
    // Appends row i of another column of any kind, converted to this column's kind.
    void push_from(const Column& other, size_t i);

    int64_t int_at(size_t i) const { return ints[i]; }
    double dbl_at(size_t i) const { return dbls[i]; }
    const std::string& text_at(size_t i) const { return texts[i]; }
    // The value as a number (ints widened); NaN when missing or text.
    double number(size_t i) const;
    // Keeps only the rows listed, in that order.
    void take(const std::vector<size_t>& rows);
};

inline constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// Read row by row over whole tables, so defined here to be inlined.
inline size_t Column::size() const {
    switch (kind) {
        case Kind::Int: return ints.size();
        case Kind::Double: return dbls.size();
        case Kind::Text: return texts.size();
    }
    return 0;
}

inline bool Column::missing(size_t i) const {
    if (kind == Kind::Double) return std::isnan(dbls[i]);
    return !valid[i];
}

inline double Column::number(size_t i) const {
    if (missing(i)) return NaN;
    if (kind == Kind::Int) return double(ints[i]);
    if (kind == Kind::Double) return dbls[i];
    return NaN;
}

struct Table {
    std::string name;
    std::vector<Column> index;    // index levels, outermost first
    std::vector<Column> columns;  // value columns in order

    size_t rows() const {
        if (!index.empty()) return index.front().size();
        if (!columns.empty()) return columns.front().size();
        return 0;
    }
    bool empty() const { return rows() == 0 || columns.empty(); }

    Column* col(std::string_view n);
    const Column* col(std::string_view n) const;
    Column* level(std::string_view n);
    const Column* level(std::string_view n) const;
    std::vector<std::string> column_names() const;
    std::vector<std::string> level_names() const;

    // Adds a column (replacing one of the same name) and returns it.
    Column& add_column(std::string n, Kind k);
    // Keeps only the rows listed, in that order, in every level and column.
    void take(const std::vector<size_t>& rows);
};

// A record field for building tables: a name with one value.
struct Field {
    std::string name;
    Kind kind;
    int64_t i = 0;
    double d = NaN;
    std::string s;
    bool present = true;

    static Field integer(std::string n, int64_t v) { return {std::move(n), Kind::Int, v, NaN, {}, true}; }
    static Field number(std::string n, double v) { return {std::move(n), Kind::Double, 0, v, {}, true}; }
    static Field text(std::string n, std::string v) { return {std::move(n), Kind::Text, 0, NaN, std::move(v), true}; }
    static Field missing(std::string n, Kind k) { return {std::move(n), k, 0, NaN, {}, false}; }
};
using Record = std::vector<Field>;

// Builds a table from records: the columns are the union of the fields in
// first-met order; a field a record lacks is missing there. The named fields
// become the index levels, in the order given.
Table table_from_records(std::string name, const std::vector<Record>& records,
                         const std::vector<std::string>& index_levels);

// Stable sort by all index levels (ascending, level by level; missing last).
void sort_by_index(Table& t);
// Whether the rows are already in that order.
bool is_sorted_by_index(const Table& t);

// Rows whose first index level equals `value`, with that level dropped.
Table rows_at(const Table& t, double value);
// The distinct values of an index level, in ascending order.
std::vector<double> level_values(const Table& t, std::string_view level);

enum class JoinHow { Outer, Inner };
// Joins two tables on their shared index levels (all levels of `right` must be
// levels of `left` in the same order as a prefix, or equal). Right columns that
// clash with left names get `suffix` appended. Rows come in the left table's order, a left
// row that matches several right rows once per match in the right table's order (an outer
// join then sorts the rows by index, stably, with the right-only rows among them).
Table join(const Table& left, const Table& right, JoinHow how, const std::string& suffix = "_right");

// Merges rows with equal index keys by summing their values (missing counts as
// 0; whole-number columns stay whole numbers; texts keep the first present).
Table sum_equal_keys(const Table& t);

// Stacks tables with the same layout one under the other; a column absent from
// one table is missing in its rows. The result is not re-sorted.
Table stack(const std::vector<const Table*>& tables);

enum class Agg { Mean, Max, Min };
// Groups rows by the full index of `stacked` and aggregates every numeric column
// (missing values skipped; all missing gives missing). Text columns keep the
// first present value. Result sorted by index.
Table group_aggregate(const Table& stacked, Agg how);

// count, mean, std, min, 25%, 50%, 75%, max of every numeric column; one row per
// statistic, index level "statistic" (text).
Table describe(const Table& t);

// Element-wise a - b or a / b on rows with equal index keys and columns with equal
// names; rows or columns in only one table are left out.
enum class Arith { Subtract, Divide };
Table aligned(const Table& a, const Table& b, Arith op);

}  // namespace qv
