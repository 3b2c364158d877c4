/*
 * Keeps tables as typed columns, some serving as index levels and the rest as data, and builds,
 * sorts, joins, groups and summarises them. Row r is the same record in every column, so each
 * operation must add exactly one cell per row to each of them. Cells pass between tables through
 * push_from, which converts kinds and carries missing marks over. Rows are matched by hashing the
 * text from row_key, but ordered by compare_rows; both treat two missing cells as equal.
 */
#include "core/table.hpp"

#include <algorithm>
#include <numeric>
#include <unordered_map>

#include "core/error.hpp"

namespace qv {

// ---- Column -------------------------------------------------------------

void Column::reserve(size_t n) {
    switch (kind) {
        case Kind::Int: ints.reserve(n); valid.reserve(n); break;
        case Kind::Double: dbls.reserve(n); break;
        case Kind::Text: texts.reserve(n); valid.reserve(n); break;
    }
}

// The column's kind decides how the value is stored: 5 becomes 5, 5.0 or the text "5".
// Whole-number and text columns must get a valid flag with each value, or the two vectors drift
// apart.
void Column::push_int(int64_t v) {
    switch (kind) {
        case Kind::Int: ints.push_back(v); valid.push_back(1); break;
        case Kind::Double: dbls.push_back(double(v)); break;
        case Kind::Text: texts.push_back(std::to_string(v)); valid.push_back(1); break;
    }
}

void Column::push_double(double v) {
    switch (kind) {
        case Kind::Int:
            // Only finite values within the whole-number range convert; others are missing.
            if (!(v >= -9.2e18 && v <= 9.2e18)) {
                push_missing();
            } else {
                // The cast cuts toward zero: 2.7 becomes 2 and -2.7 becomes -2. The range test
                // above, written as a negation, also turns NaN away, so the cast is always
                // defined.
                ints.push_back(int64_t(v));
                valid.push_back(1);
            }
            break;
        case Kind::Double: dbls.push_back(v); break;
        case Kind::Text:
            if (std::isnan(v)) {
                push_missing();
            } else {
                // std::to_string writes six decimals, so 1.5 is stored as "1.500000".
                texts.push_back(std::to_string(v));
                valid.push_back(1);
            }
            break;
    }
}

void Column::push_text(std::string v) {
    switch (kind) {
        case Kind::Text: texts.push_back(std::move(v)); valid.push_back(1); break;
        default: throw Error("Cannot store the text '" + v + "' in the number column " + name);
    }
}

// A missing cell still takes up a row. Whole numbers and texts get a placeholder with a valid flag
// of 0; decimals have no flags and use NaN as the mark.
void Column::push_missing() {
    switch (kind) {
        case Kind::Int: ints.push_back(0); valid.push_back(0); break;
        case Kind::Double: dbls.push_back(NaN); break;
        case Kind::Text: texts.emplace_back(); valid.push_back(0); break;
    }
}

// Copies one cell, converting it to this column's kind. Missing is tested first because its mark
// differs by kind, and a placeholder 0 must not arrive as a real number.
void Column::push_from(const Column& other, size_t i) {
    if (other.missing(i)) {
        push_missing();
        return;
    }
    switch (other.kind) {
        case Kind::Int: push_int(other.ints[i]); break;
        case Kind::Double: push_double(other.dbls[i]); break;
        case Kind::Text:
            if (kind == Kind::Text) {
                push_text(other.texts[i]);
            } else {
                // A text has no place in a number column; calling push_text here would throw, so
                // the cell becomes missing and the copy goes on.
                push_missing();
            }
            break;
    }
}

// Keeps the given rows, in the given order: rows {2, 0} turns a, b, c into c, a. Values are moved
// out, so a row may be listed only once, and each number must be below the column's size.
void Column::take(const std::vector<size_t>& rows) {
    auto pick = [&](auto& vec) {
        std::remove_reference_t<decltype(vec)> out;
        out.reserve(rows.size());
        for (size_t r : rows) out.push_back(std::move(vec[r]));
        vec = std::move(out);
    };
    switch (kind) {
        // The flags are picked with the same row list, so each stays beside its value.
        case Kind::Int: pick(ints); pick(valid); break;
        case Kind::Double: pick(dbls); break;
        case Kind::Text: pick(texts); pick(valid); break;
    }
}

// ---- Table --------------------------------------------------------------

namespace {

// One template serves const and plain tables: the return type follows from the container, so a
// const table gives out only const columns. The first match wins, and nullptr means there is none.
template <class Vec>
auto find_named(Vec& cols, std::string_view n) -> decltype(&cols.front()) {
    for (auto& c : cols)
        if (c.name == n) return &c;
    return nullptr;
}

}  // namespace

Column* Table::col(std::string_view n) { return find_named(columns, n); }
const Column* Table::col(std::string_view n) const { return find_named(columns, n); }
Column* Table::level(std::string_view n) { return find_named(index, n); }
const Column* Table::level(std::string_view n) const { return find_named(index, n); }

std::vector<std::string> Table::column_names() const {
    std::vector<std::string> out;
    for (const auto& c : columns) out.push_back(c.name);
    return out;
}

std::vector<std::string> Table::level_names() const {
    std::vector<std::string> out;
    for (const auto& c : index) out.push_back(c.name);
    return out;
}

// A column of the same name is replaced where it stands, so the column order is kept but its old
// cells are gone. The returned column is empty, and the caller must fill it up to the table's row
// count.
Column& Table::add_column(std::string n, Kind k) {
    if (Column* old = col(n)) {
        *old = Column(std::move(n), k);
        return *old;
    }
    columns.emplace_back(std::move(n), k);
    return columns.back();
}

// Index levels and data columns must be cut with the same list, or keys would end up beside values
// of other rows.
void Table::take(const std::vector<size_t>& rows) {
    for (auto& c : index) c.take(rows);
    for (auto& c : columns) c.take(rows);
}

// ---- building -----------------------------------------------------------

Table table_from_records(std::string name, const std::vector<Record>& records,
                         const std::vector<std::string>& index_levels) {
    // Two passes over the records: the first collects the field names, in order of first
    // appearance, and settles each column's kind; the second fills the cells. Records {a=1} and
    // {a=2.5, b="x"} give a decimal column a with 1.0 and 2.5, and a text column b with a missing
    // cell and "x".
    std::vector<std::string> names;
    std::vector<Kind> kinds;
    std::unordered_map<std::string, size_t> slot;
    for (const Record& rec : records) {
        for (const Field& f : rec) {
            auto [it, added] = slot.try_emplace(f.name, names.size());
            if (added) {
                names.push_back(f.name);
                kinds.push_back(f.kind);
            } else if (kinds[it->second] == Kind::Int && f.kind == Kind::Double) {
                // One decimal field anywhere widens the whole column, so no fraction is cut off.
                // In any other clash the kind seen first stays.
                kinds[it->second] = Kind::Double;
            }
        }
    }
    std::vector<Column> all;
    for (size_t i = 0; i < names.size(); ++i) {
        all.emplace_back(names[i], kinds[i]);
        all.back().reserve(records.size());
    }
    // Marks the columns that the current record has filled. It keeps a repeated field from adding
    // a second cell, and shows afterwards which columns still need one.
    std::vector<uint8_t> seen(names.size());
    for (const Record& rec : records) {
        std::fill(seen.begin(), seen.end(), 0);
        for (const Field& f : rec) {
            const size_t s = slot[f.name];
            if (seen[s]) continue;  // a repeated field keeps its first value
            seen[s] = 1;
            Column& c = all[s];
            if (!f.present) {
                c.push_missing();
            } else if (f.kind == Kind::Int) {
                c.push_int(f.i);
            } else if (f.kind == Kind::Double) {
                c.push_double(f.d);
            } else if (c.kind == Kind::Text) {
                c.push_text(f.s);
            } else {
                // A text met in a number column is dropped as missing, since push_text would
                // throw.
                c.push_missing();
            }
        }
        // Fields that the record lacks are padded, which brings each column to one cell per
        // record.
        for (size_t s = 0; s < seen.size(); ++s)
            if (!seen[s]) all[s].push_missing();
    }
    Table t;
    t.name = std::move(name);
    for (const auto& lvl : index_levels) {
        auto it = slot.find(lvl);
        if (it == slot.end()) {
            // A level that no record names still gets its column, all missing, so the index has
            // the levels the caller asked for.
            t.index.emplace_back(lvl, Kind::Int);
            for (size_t r = 0; r < records.size(); ++r) t.index.back().push_missing();
        } else {
            t.index.push_back(std::move(all[it->second]));
        }
    }
    for (size_t i = 0; i < names.size(); ++i) {
        // Columns named as index levels were moved out above and must not be used again.
        if (std::find(index_levels.begin(), index_levels.end(), names[i]) == index_levels.end())
            t.columns.push_back(std::move(all[i]));
    }
    return t;
}

// ---- comparing rows -----------------------------------------------------

namespace {

// Three-way comparison of two present numbers or texts.
template <class T>
int three_way(const T& x, const T& y) {
    return x < y ? -1 : (y < x ? 1 : 0);
}

// Three-way comparison of one cell of a with one cell of b; missing sorts last.
int compare_cells(const Column& a, size_t i, const Column& b, size_t j) {
    // Fast paths for the usual index levels: two whole-number or two decimal columns.
    if (a.kind == Kind::Int && b.kind == Kind::Int && a.valid[i] && b.valid[j]) return three_way(a.ints[i], b.ints[j]);
    // NaN has to be kept out of three_way: it is neither less nor greater than any number, so it
    // would compare as equal to all of them and break the ordering that the sort relies on.
    if (a.kind == Kind::Double && b.kind == Kind::Double && !std::isnan(a.dbls[i]) && !std::isnan(b.dbls[j]))
        return three_way(a.dbls[i], b.dbls[j]);
    const bool ma = a.missing(i), mb = b.missing(j);
    if (ma || mb) return ma == mb ? 0 : (ma ? 1 : -1);
    if (a.kind == Kind::Text || b.kind == Kind::Text) {
        // When just one side is text, the number side counts as an empty text and so sorts before
        // any text that is not empty.
        const std::string_view sa = a.kind == Kind::Text ? std::string_view(a.texts[i]) : std::string_view();
        const std::string_view sb = b.kind == Kind::Text ? std::string_view(b.texts[j]) : std::string_view();
        return three_way(sa, sb);
    }
    return three_way(a.number(i), b.number(j));
}

// Text key of a row over the given columns, for hashing.
std::string row_key(const std::vector<const Column*>& cols, size_t r) {
    std::string key;
    for (const Column* c : cols) {
        if (c->missing(r)) {
            key += "\x01|";
        } else if (c->kind == Kind::Text) {
            key += c->texts[r];
            key += '\x02';
        } else {
            // Numbers of both kinds go in as the bytes of a double, so a whole number 5 matches a
            // decimal 5.0. Decimals match only when they are bit for bit the same.
            const double v = c->number(r);
            key.append(reinterpret_cast<const char*>(&v), sizeof v);
        }
        // The separator ends each cell, so that the texts "ab", "c" and "a", "bc" give different
        // keys.
        key += '\x1f';
    }
    return key;
}

// The pointers lead into the table's own index, so the table must outlive them and keep its levels
// unchanged meanwhile.
std::vector<const Column*> level_ptrs(const Table& t) {
    std::vector<const Column*> out;
    for (const auto& c : t.index) out.push_back(&c);
    return out;
}

// Empty copy of a table's layout (names, kinds) without rows.
Table empty_like(const Table& t) {
    Table out;
    out.name = t.name;
    for (const auto& c : t.index) out.index.emplace_back(c.name, c.kind);
    for (const auto& c : t.columns) out.columns.emplace_back(c.name, c.kind);
    return out;
}

}  // namespace

namespace {

// Three-way comparison of two rows of one table over all index levels.
int compare_rows(const Table& t, size_t a, size_t b) {
    // The first level that differs decides; later levels only break ties.
    for (const auto& lvl : t.index) {
        const int c = compare_cells(lvl, a, lvl, b);
        if (c != 0) return c;
    }
    return 0;
}

}  // namespace

bool is_sorted_by_index(const Table& t) {
    // Comparing neighbours is enough, as the order is transitive. Equal neighbours are allowed,
    // and a table of no rows or one row counts as sorted.
    for (size_t r = 1; r < t.rows(); ++r)
        if (compare_rows(t, r - 1, r) > 0) return false;
    return true;
}

void sort_by_index(Table& t) {
    if (is_sorted_by_index(t)) return;  // the common case: rows were read in order
    // The row numbers are sorted instead of the rows: order[k] is the old row that ends up at k.
    // The sort is stable, so rows with equal keys keep their order, and take then moves each row
    // once.
    std::vector<size_t> order(t.rows());
    std::iota(order.begin(), order.end(), size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return compare_rows(t, a, b) < 0; });
    t.take(order);
}

// Picks the rows whose first level equals the value exactly, then drops that level, as it is now
// the same in all of them. With (time, segment) rows (10,1), (10,2), (20,1), the value 10 leaves
// segments 1 and 2. No match gives a table without rows but with its columns.
Table rows_at(const Table& t, double value) {
    if (t.index.empty()) throw Error("Table " + t.name + " has no index");
    std::vector<size_t> rows;
    const Column& first = t.index.front();
    for (size_t r = 0; r < t.rows(); ++r)
        if (!first.missing(r) && first.number(r) == value) rows.push_back(r);
    Table out = t;
    out.take(rows);
    out.index.erase(out.index.begin());
    return out;
}

std::vector<double> level_values(const Table& t, std::string_view level) {
    const Column* c = t.level(level);
    if (!c) throw Error("Table " + t.name + " has no index level " + std::string(level));
    std::vector<double> out;
    for (size_t r = 0; r < c->size(); ++r)
        if (!c->missing(r)) out.push_back(c->number(r));
    // unique removes only neighbouring repeats, so it needs the sort: 20, 10, 20 becomes 10, 20.
    // valid_simtime also counts on the rising order when it takes the last value.
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

// ---- join ---------------------------------------------------------------

Table join(const Table& left, const Table& right, JoinHow how, const std::string& suffix) {
    // The right table's levels, found among the left table's levels.
    std::vector<const Column*> left_keys;
    // Entry k is the place in left.index of the right table's level k; emit uses it to put the
    // keys of a row found only on the right into the proper levels.
    std::vector<size_t> left_key_pos;
    for (const auto& lvl : right.index) {
        bool found = false;
        for (size_t i = 0; i < left.index.size(); ++i) {
            if (left.index[i].name == lvl.name) {
                left_keys.push_back(&left.index[i]);
                left_key_pos.push_back(i);
                found = true;
            }
        }
        if (!found) throw Error("Cannot join " + right.name + " to " + left.name + ": no index level " + lvl.name);
    }
    const auto right_keys = level_ptrs(right);
    // Both sides build their keys in the right table's level order, so equal rows give equal
    // texts. The left table may have further levels: each of its rows that agrees on the shared
    // ones gets the right row's values. Repeated right keys are kept, and each match gives a row
    // of its own.
    std::unordered_multimap<std::string, size_t> by_key;
    for (size_t r = 0; r < right.rows(); ++r) by_key.emplace(row_key(right_keys, r), r);

    Table out = empty_like(left);
    for (const auto& c : right.columns) {
        std::string n = c.name;
        // Only a name the left table already uses gets the suffix, and only on the right table's
        // column.
        if (left.col(n)) n += suffix;
        out.columns.emplace_back(n, c.kind);
    }
    const size_t nl = left.columns.size();
    std::vector<uint8_t> used(right.rows());
    // Writes one output row, with one cell for each level and column. The left table's columns
    // come first, the right table's start at nl, and a side without a row is filled with missing
    // cells. The row number of an absent side is not read.
    auto emit = [&](size_t lrow, bool has_left, size_t rrow, bool has_right) {
        for (size_t i = 0; i < left.index.size(); ++i) {
            if (has_left) {
                out.index[i].push_from(left.index[i], lrow);
            } else {
                auto pos = std::find(left_key_pos.begin(), left_key_pos.end(), i);
                if (pos != left_key_pos.end()) {
                    out.index[i].push_from(right.index[size_t(pos - left_key_pos.begin())], rrow);
                } else {
                    out.index[i].push_missing();
                }
            }
        }
        for (size_t i = 0; i < nl; ++i) {
            if (has_left) {
                out.columns[i].push_from(left.columns[i], lrow);
            } else {
                out.columns[i].push_missing();
            }
        }
        for (size_t i = 0; i < right.columns.size(); ++i) {
            if (has_right) {
                out.columns[nl + i].push_from(right.columns[i], rrow);
            } else {
                out.columns[nl + i].push_missing();
            }
        }
    };
    for (size_t r = 0; r < left.rows(); ++r) {
        auto [lo, hi] = by_key.equal_range(row_key(left_keys, r));
        if (lo == hi) {
            // Left keys 1, 2 and right keys 2, 3 give rows 1, 2, 3 in an outer join, and otherwise
            // only row 2.
            if (how == JoinHow::Outer) emit(r, true, 0, false);
            continue;
        }
        std::vector<size_t> matches;
        for (auto it = lo; it != hi; ++it) matches.push_back(it->second);
        // The hash map does not promise an order among equal keys, so sorting restores the right
        // table's row order.
        std::sort(matches.begin(), matches.end());
        for (size_t m : matches) {
            used[m] = 1;
            emit(r, true, m, true);
        }
    }
    if (how == JoinHow::Outer) {
        for (size_t r = 0; r < right.rows(); ++r)
            if (!used[r]) emit(0, false, r, true);
        // Rows found only on the right were added at the end, so they still have to be sorted into
        // place.
        sort_by_index(out);
    }
    return out;
}

// ---- grouping -----------------------------------------------------------

namespace {

// Groups rows by the full index: the first row of each group and each row's group.
struct Groups {
    std::vector<size_t> first_row;
    std::vector<size_t> group_of;
};

// Groups are numbered as their keys first appear: keys A, B, A give first_row {0, 1} and group_of
// {0, 1, 0}. The rows of a group need not be neighbours.
Groups group_rows(const Table& t) {
    Groups g;
    const auto keys = level_ptrs(t);
    std::unordered_map<std::string, size_t> seen;
    g.group_of.resize(t.rows());
    for (size_t r = 0; r < t.rows(); ++r) {
        auto [it, added] = seen.try_emplace(row_key(keys, r), g.first_row.size());
        if (added) g.first_row.push_back(r);
        g.group_of[r] = it->second;
    }
    return g;
}

// Gives one row per group, in group order; the callers add their data columns in that same order
// and sort only at the end.
Table index_of_groups(const Table& t, const Groups& g) {
    Table out;
    out.name = t.name;
    for (const auto& lvl : t.index) {
        out.index.emplace_back(lvl.name, lvl.kind);
        out.index.back().reserve(g.first_row.size());
        for (size_t r : g.first_row) out.index.back().push_from(lvl, r);
    }
    return out;
}

// Per group, the first present text of a text column.
Column first_texts(const Column& c, const Groups& g) {
    std::vector<const std::string*> first(g.first_row.size(), nullptr);
    // Rows are visited in table order, so a later text never replaces an earlier one. A group
    // without any text keeps nullptr and ends as missing.
    for (size_t r = 0; r < c.size(); ++r)
        if (!c.missing(r) && !first[g.group_of[r]]) first[g.group_of[r]] = &c.texts[r];
    Column out(c.name, Kind::Text);
    for (const std::string* v : first) v ? out.push_text(*v) : out.push_missing();
    return out;
}

}  // namespace

// Merges rows with the same full index into one. Missing numbers add nothing, so 1, missing, 2
// gives 3, and a group with no number at all gives 0, unlike in group_aggregate, where it stays
// missing.
Table sum_equal_keys(const Table& t) {
    const Groups g = group_rows(t);
    Table out = index_of_groups(t, g);
    const size_t n = g.first_row.size();
    for (const auto& c : t.columns) {
        Column col(c.name, c.kind);
        if (c.kind == Kind::Text) {
            col = first_texts(c, g);
        } else if (c.kind == Kind::Int) {
            // Whole numbers are added as whole numbers, without passing through double.
            std::vector<int64_t> sum(n, 0);
            for (size_t r = 0; r < t.rows(); ++r)
                if (!c.missing(r)) sum[g.group_of[r]] += c.ints[r];
            for (int64_t v : sum) col.push_int(v);
        } else {
            std::vector<double> sum(n, 0.0);
            for (size_t r = 0; r < t.rows(); ++r)
                if (!c.missing(r)) sum[g.group_of[r]] += c.dbls[r];
            for (double v : sum) col.push_double(v);
        }
        out.columns.push_back(std::move(col));
    }
    sort_by_index(out);
    return out;
}

Table stack(const std::vector<const Table*>& tables) {
    Table out;
    if (tables.empty()) return out;
    out = empty_like(*tables.front());
    // The first table that has a column sets its kind; cells from later tables are converted to it
    // by push_from.
    for (const Table* t : tables)
        for (const auto& c : t->columns)
            if (!out.col(c.name)) out.columns.emplace_back(c.name, c.kind);
    for (const Table* t : tables) {
        // Only the number of levels is checked. Levels are matched by position, so the tables must
        // list them in the same order.
        if (t->index.size() != out.index.size()) throw Error("Cannot stack tables with different index levels");
        std::vector<const Column*> sources;
        // Runs parallel to out.columns, with nullptr where this table lacks the column and missing
        // cells must stand in.
        for (const auto& c : out.columns) sources.push_back(t->col(c.name));
        for (size_t r = 0; r < t->rows(); ++r) {
            for (size_t i = 0; i < out.index.size(); ++i) out.index[i].push_from(t->index[i], r);
            for (size_t i = 0; i < out.columns.size(); ++i)
                sources[i] ? out.columns[i].push_from(*sources[i], r) : out.columns[i].push_missing();
        }
    }
    return out;
}

// Missing cells are left out of both the value and the count, so the mean of 2, missing, 4 is 6 /
// 2 = 3.
Table group_aggregate(const Table& stacked, Agg how) {
    const Groups g = group_rows(stacked);
    Table out = index_of_groups(stacked, g);
    const size_t n = g.first_row.size();
    for (const auto& c : stacked.columns) {
        if (c.kind == Kind::Text) {
            out.columns.push_back(first_texts(c, g));
            continue;
        }
        std::vector<double> acc(n, 0.0);
        std::vector<size_t> count(n, 0);
        for (size_t r = 0; r < stacked.rows(); ++r) {
            if (c.missing(r)) continue;
            const size_t k = g.group_of[r];
            const double v = c.number(r);
            if (count[k] == 0) {
                // The first present value starts the group. Starting from the 0 in acc would give
                // a wrong maximum for negative numbers and a wrong minimum for positive ones.
                acc[k] = v;
            } else if (how == Agg::Mean) {
                acc[k] += v;
            } else if (how == Agg::Max) {
                acc[k] = std::max(acc[k], v);
            } else {
                acc[k] = std::min(acc[k], v);
            }
            ++count[k];
        }
        // A mean of whole numbers can have a fraction, so it needs a decimal column; the other
        // results are values from the column and keep its kind.
        const Kind kind = (how == Agg::Mean) ? Kind::Double : c.kind;
        Column col(c.name, kind);
        for (size_t k = 0; k < n; ++k) {
            if (count[k] == 0) {
                col.push_missing();
            } else {
                col.push_double(how == Agg::Mean ? acc[k] / double(count[k]) : acc[k]);
            }
        }
        out.columns.push_back(std::move(col));
    }
    sort_by_index(out);
    return out;
}

// ---- statistics ---------------------------------------------------------

namespace {

// Quantile with linear interpolation between the closest ranks.
double quantile(const std::vector<double>& sorted, double q) {
    // Must come first: size() - 1 would wrap around on an empty list.
    if (sorted.empty()) return NaN;
    // For 1, 2, 3, 4 and q = 0.25 the position is 0.75, so the result lies three quarters of the
    // way from 1 to 2: 1.75. The list must be sorted and q lie within 0 to 1; at q = 1, hi is held
    // at the last item.
    const double pos = q * double(sorted.size() - 1);
    const size_t lo = size_t(pos);
    const size_t hi = std::min(lo + 1, sorted.size() - 1);
    return sorted[lo] + (sorted[hi] - sorted[lo]) * (pos - double(lo));
}

}  // namespace

Table describe(const Table& t) {
    static const char* const names[] = {"count", "mean", "std", "min", "25%", "50%", "75%", "max"};
    Table out;
    out.name = t.name;
    out.index.emplace_back("statistic", Kind::Text);
    for (const char* n : names) out.index.back().push_text(n);
    for (const auto& c : t.columns) {
        if (c.kind == Kind::Text) continue;
        std::vector<double> v;
        for (size_t r = 0; r < c.size(); ++r)
            if (!c.missing(r)) v.push_back(c.number(r));
        std::sort(v.begin(), v.end());
        const double count = double(v.size());
        double mean = NaN, sd = NaN;
        if (!v.empty()) {
            mean = std::accumulate(v.begin(), v.end(), 0.0) / count;
            if (v.size() > 1) {
                double ss = 0;
                for (double x : v) ss += (x - mean) * (x - mean);
                // The sample deviation divides by count - 1, so it needs two values; with fewer it
                // stays NaN. For 1, 2, 3, 4 it is the root of 5 / 3, about 1.29.
                sd = std::sqrt(ss / (count - 1));
            }
        }
        Column col(c.name, Kind::Double);
        // The order must follow names above, as only the position ties a value to its label. NaN
        // is stored as missing, so a column without values shows a count of 0 and nothing else.
        for (double x : {count, mean, sd, v.empty() ? NaN : v.front(), quantile(v, 0.25), quantile(v, 0.5),
                         quantile(v, 0.75), v.empty() ? NaN : v.back()})
            col.push_double(x);
        out.columns.push_back(std::move(col));
    }
    return out;
}

Table aligned(const Table& a, const Table& b, Arith op) {
    const auto bkeys = level_ptrs(b);
    std::unordered_map<std::string, size_t> brow;
    // When b repeats a key, its first row is used. Keys follow each table's own level order, so
    // both tables need the same levels in the same order.
    for (size_t r = 0; r < b.rows(); ++r) brow.try_emplace(row_key(bkeys, r), r);
    const auto akeys = level_ptrs(a);
    std::vector<size_t> arows, brows;
    for (size_t r = 0; r < a.rows(); ++r) {
        auto it = brow.find(row_key(akeys, r));
        // Rows of a without a partner in b are dropped. Keys 1, 2, 3 in a and 2, 3, 4 in b give
        // arows {1, 2} and brows {0, 1}.
        if (it == brow.end()) continue;
        arows.push_back(r);
        brows.push_back(it->second);
    }
    Table out;
    out.name = a.name;
    for (const auto& lvl : a.index) {
        out.index.emplace_back(lvl.name, lvl.kind);
        for (size_t r : arows) out.index.back().push_from(lvl, r);
    }
    for (const auto& ca : a.columns) {
        const Column* cb = b.col(ca.name);
        if (!cb || ca.kind == Kind::Text || cb->kind == Kind::Text) continue;
        Column col(ca.name, Kind::Double);
        for (size_t k = 0; k < arows.size(); ++k) {
            const double x = ca.number(arows[k]), y = cb->number(brows[k]);
            // Division is done in doubles, so a zero divisor gives an infinity or NaN instead of
            // stopping the program.
            col.push_double(op == Arith::Subtract ? x - y : x / y);
        }
        out.columns.push_back(std::move(col));
    }
    return out;
}

}  // namespace qv
