#include "reports/comparison_data.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_map>
#include <utility>

#include "core/error.hpp"

namespace qv {

namespace {

// One row's index values as a hashable key; numbers compare by value, so a
// whole number and the equal decimal give the same key.
std::string row_key(const Table& t, size_t r) {
    std::string key;
    for (const Column& lvl : t.index) {
        if (lvl.missing(r)) {
            key += 'M';
        } else if (lvl.kind == Kind::Text) {
            const std::string& s = lvl.text_at(r);
            const uint64_t n = s.size();
            key += 'T';
            key.append(reinterpret_cast<const char*>(&n), sizeof n);
            key += s;
        } else {
            double v = lvl.number(r);
            if (v == 0) v = 0;  // -0 and 0 are one label
            key += 'N';
            key.append(reinterpret_cast<const char*>(&v), sizeof v);
        }
    }
    return key;
}

// Whether both tables hold the same index values in the same order.
bool same_rows(const Table& a, const Table& b) {
    if (a.rows() != b.rows()) return false;
    for (size_t r = 0; r < a.rows(); ++r)
        if (row_key(a, r) != row_key(b, r)) return false;
    return true;
}

// The union index of both tables (base rows first, then rows only in the
// compared table; sorted unless both hold the same rows), with each union
// row's row number in either table (npos where absent).
struct RowUnion {
    Table index;  // index levels only
    std::vector<size_t> base_row, compared_row;
};

constexpr size_t NONE = NO_ROW;

RowUnion union_rows(const Table& base, const Table& compared) {
    RowUnion u;
    for (const Column& lvl : base.index) u.index.index.emplace_back(lvl.name, lvl.kind);
    if (same_rows(base, compared)) {
        for (size_t l = 0; l < base.index.size(); ++l) u.index.index[l] = base.index[l];
        for (size_t r = 0; r < base.rows(); ++r) {
            u.base_row.push_back(r);
            u.compared_row.push_back(r);
        }
        return u;
    }
    // Union of distinct labels; a label listed twice in one table pairs its first row.
    std::unordered_map<std::string, size_t> slot;
    auto add = [&](const Table& t, size_t r, bool is_base) {
        auto [it, fresh] = slot.try_emplace(row_key(t, r), u.base_row.size());
        if (fresh) {
            for (size_t l = 0; l < t.index.size(); ++l) u.index.index[l].push_from(t.index[l], r);
            u.base_row.push_back(NONE);
            u.compared_row.push_back(NONE);
        }
        size_t& row = is_base ? u.base_row[it->second] : u.compared_row[it->second];
        if (row == NONE) row = r;
    };
    for (size_t r = 0; r < base.rows(); ++r) add(base, r, true);
    for (size_t r = 0; r < compared.rows(); ++r) add(compared, r, false);
    // Sort the union labels, carrying each slot's row numbers along.
    Column order("slot", Kind::Int);
    for (size_t i = 0; i < u.base_row.size(); ++i) order.push_int(int64_t(i));
    u.index.columns.push_back(std::move(order));
    sort_by_index(u.index);
    std::vector<size_t> base_row, compared_row;
    for (size_t i = 0; i < u.base_row.size(); ++i) {
        const size_t s = size_t(u.index.columns[0].int_at(i));
        base_row.push_back(u.base_row[s]);
        compared_row.push_back(u.compared_row[s]);
    }
    u.index.columns.clear();
    u.base_row = std::move(base_row);
    u.compared_row = std::move(compared_row);
    return u;
}

// The value column names of the result: unchanged when both tables list the
// same names in the same order, otherwise their sorted union.
std::vector<std::string> union_columns(const Table& base, const Table& compared) {
    std::vector<std::string> a = base.column_names(), b = compared.column_names();
    if (a == b) return a;
    a.insert(a.end(), b.begin(), b.end());
    std::sort(a.begin(), a.end());
    a.erase(std::unique(a.begin(), a.end()), a.end());
    return a;
}

// The value at a union row of a (possibly absent) column; NaN when absent or missing.
double value_at(const Column* c, size_t row) { return c && row != NONE ? c->number(row) : NaN; }

}  // namespace

std::vector<Table> dictionary_to_list(const DataMap& map) { return map.tables; }

std::vector<Table>& remove_columns(std::vector<Table>& tables) {
    for (Table& t : tables) std::erase_if(t.columns, [](const Column& c) { return c.kind == Kind::Text; });
    return tables;
}

TableComparison compare_tables(const Table& base, const Table& compared) {
    if (base.level_names() != compared.level_names())
        throw Error("Tables " + base.name + " and " + compared.name + " have different index levels");
    if (base.index.empty()) throw Error("Table " + base.name + " has no index levels");
    const RowUnion u = union_rows(base, compared);
    TableComparison out;
    out.difference.name = out.error.name = base.name;
    out.difference.index = u.index.index;
    out.error.index = u.index.index;
    const size_t rows = u.base_row.size();
    for (const std::string& name : union_columns(base, compared)) {
        const Column* b = base.col(name);
        const Column* s = compared.col(name);
        if ((b && b->kind == Kind::Text) || (s && s->kind == Kind::Text)) continue;
        Column d(name, Kind::Double), e(name, Kind::Double);
        d.reserve(rows);
        e.reserve(rows);
        for (size_t r = 0; r < rows; ++r) {
            const double y = value_at(b, u.base_row[r]);
            const double diff = value_at(s, u.compared_row[r]) - y;
            d.push_double(diff);
            // 5 / 0 is infinite and 0 / 0 missing, as wanted.
            e.push_double(std::fabs(diff / y));
        }
        out.difference.columns.push_back(std::move(d));
        out.error.columns.push_back(std::move(e));
    }
    out.base_rows = u.base_row;
    out.compared_rows = u.compared_row;
    out.difference_stats = describe(out.difference);
    out.error_stats = describe(out.error);
    out.difference_stats.index[0].name.clear();
    out.error_stats.index[0].name.clear();
    return out;
}

}  // namespace qv
