#include "reader/tables.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numeric>

#include "core/keys.hpp"
#include "core/error.hpp"
#include "core/numfmt.hpp"
#include "reader/plain_decimal.hpp"
#include "reader/train_supplementary.hpp"

namespace qv::reader {

size_t Records::field(std::string_view name) {
    // The field after the last one found is the usual next one.
    const size_t next = last_field + 1;
    if (next < names.size() && names[next] == name) return last_field = next;
    for (size_t i = 0; i < names.size(); ++i)
        if (names[i] == name) return last_field = i;
    names.emplace_back(name);
    values.emplace_back(rows, NaN);
    return last_field = names.size() - 1;
}

void Records::new_row() {
    ++rows;
    for (auto& v : values) v.push_back(NaN);
}

const std::vector<double>* Records::column(std::string_view name) const {
    for (size_t i = 0; i < names.size(); ++i)
        if (names[i] == name) return &values[i];
    return nullptr;
}

void Records::clear() {
    names.clear();
    values.clear();
    rows = 0;
    last_field = 0;
}

namespace {

// Reads the plain decimals that reports print ("-12.345", "7.", "42") into `out`,
// with at most 15 digits. False for any other text (exponents, signs other
// than a leading minus, longer numbers).
bool plain_decimal(std::string_view s, double& out) {
    const char* p = s.data();
    const char* e = p + s.size();
    while (p < e && (*p == ' ' || *p == '\n')) ++p;
    while (e > p && (e[-1] == ' ' || e[-1] == '\n')) --e;
    const bool minus = p < e && *p == '-';
    if (minus) ++p;
    // Digits before and after the point, into one whole number (wrapping is
    // harmless: more than 15 digits are refused below).
    uint64_t digits = 0;
    const char* const whole = p;
    while (p < e && unsigned(*p - '0') < 10) digits = digits * 10 + uint64_t(*p++ - '0');
    size_t count = size_t(p - whole), fraction = 0;
    if (p < e && *p == '.') {
        const char* const decimals = ++p;
        while (p < e && unsigned(*p - '0') < 10) digits = digits * 10 + uint64_t(*p++ - '0');
        fraction = size_t(p - decimals);
        count += fraction;
    }
    if (p != e || count == 0 || count > kMaxPlainDigits) return false;
    out = plain_decimal_value(digits, fraction, minus);
    return true;
}

}  // namespace

double Records::to_number(std::string_view s) {
    double fast;
    if (plain_decimal(s, fast)) return fast == 0 ? 0.0 : fast;
    const auto parsed = parse_double(s);
    if (!parsed) return NaN;
    const double v = *parsed;
    return v == 0 ? 0.0 : v;  // "-0." and "-0.000" are printed zeros
}

namespace {

bool contains(const std::vector<std::string>& v, std::string_view s) {
    return std::find(v.begin(), v.end(), s) != v.end();
}

// A column can hold whole numbers when every value is present and in range.
bool has_nan(const std::vector<double>& v) {
    return std::any_of(v.begin(), v.end(), [](double d) { return !fits_int(d); });
}

// Rows of a table in the order to build it; empty for read order.
using RowOrder = std::vector<uint32_t>;

// The value at row `r` of the gathered rows (`order` empty: read order).
inline size_t source_row(const RowOrder& order, size_t r) { return order.empty() ? r : order[r]; }

// A column of the given values taken in `order`, whole numbers when `integer`.
// With `spent` (the storage of `src`), the values are moved or freed once taken.
Column make_column(const std::string& name, const std::vector<double>& src, bool integer, const RowOrder& order,
                   std::vector<double>* spent) {
    Column c(name, integer ? Kind::Int : Kind::Double);
    const size_t n = src.size();
    // Filled by appending: sizing first would clear every value before it is set.
    if (integer) {
        c.ints.reserve(n);
        c.valid.assign(n, 1);
        for (size_t i = 0; i < n; ++i) c.ints.push_back(int64_t(src[source_row(order, i)]));
    } else if (order.empty()) {
        if (spent) {
            c.dbls = std::move(*spent);
            return c;
        }
        c.dbls = src;
    } else {
        c.dbls.reserve(n);
        for (size_t i = 0; i < n; ++i) c.dbls.push_back(src[order[i]]);
    }
    if (spent) std::vector<double>().swap(*spent);
    return c;
}

// -1, 0, 1 comparing two numbers with missing values last.
int cmp(double a, double b) {
    const bool na = std::isnan(a), nb = std::isnan(b);
    if (na || nb) return na == nb ? 0 : (na ? 1 : -1);
    return a < b ? -1 : (a > b ? 1 : 0);
}

// An unsigned key that orders as the index does: ascending numbers, both zeros
// equal, every missing value equal and after all numbers.
uint64_t order_key(double v) {
    if (std::isnan(v)) return UINT64_MAX;
    if (v == 0) v = 0.0;
    uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    return (bits >> 63) ? ~bits : bits | (uint64_t(1) << 63);
}

// Index levels a packed sort key holds at most; more sort the slow way.
constexpr size_t kMaxKeyLevels = 4;

// One row's packed index key and its read position (ties keep read order).
struct KeyedRow {
    uint64_t key[kMaxKeyLevels];
    uint32_t row;

    bool operator<(const KeyedRow& o) const {
        for (size_t l = 0; l < kMaxKeyLevels; ++l)
            if (key[l] != o.key[l]) return key[l] < o.key[l];
        return row < o.row;
    }
};

// Sorts packed rows. Rows read in order of their first level (prints come in
// time order) are sorted run by run of one first key, which orders them the
// same as one sort of all, in smaller pieces.
void sort_keyed(std::vector<KeyedRow>& keyed) {
    bool first_in_order = true;
    for (size_t r = 1; r < keyed.size() && first_in_order; ++r) first_in_order = keyed[r - 1].key[0] <= keyed[r].key[0];
    if (!first_in_order) {
        std::sort(keyed.begin(), keyed.end());
        return;
    }
    for (auto run = keyed.begin(); run != keyed.end();) {
        auto end = run + 1;
        while (end != keyed.end() && end->key[0] == run->key[0]) ++end;
        std::sort(run, end);
        run = end;
    }
}

// The rows ordered by the index levels `levels` (values as they will be stored:
// whole-number levels truncated), equal keys in read order; empty when the rows
// are in that order already.
RowOrder sorted_order(const std::vector<const std::vector<double>*>& levels, const std::vector<bool>& integer,
                      size_t rows) {
    auto value = [&](size_t l, size_t r) {
        const double v = (*levels[l])[r];
        return integer[l] ? double(int64_t(v)) : v;
    };
    std::vector<KeyedRow> keyed(rows);
    bool sorted = true;
    for (size_t r = 0; r < rows; ++r) {
        KeyedRow& k = keyed[r];
        for (size_t l = 0; l < kMaxKeyLevels; ++l) k.key[l] = l < levels.size() ? order_key(value(l, r)) : 0;
        k.row = uint32_t(r);
        if (sorted && r > 0 && k < keyed[r - 1]) sorted = false;
    }
    if (sorted) return {};
    sort_keyed(keyed);
    RowOrder order(rows);
    for (size_t r = 0; r < rows; ++r) order[r] = keyed[r].row;
    return order;
}

// Builds the table of `data`; with `spent` (the same records) each column's
// values are moved or freed once they are in the table.
Table build_table(const Records& data, const std::vector<std::string>& to_integers,
                  const std::vector<std::string>& to_index, bool groupby, bool sort, Records* spent = nullptr) {
    if (data.empty()) return Table{};
    std::vector<const std::vector<double>*> levels;
    std::vector<bool> integer;
    for (const auto& k : to_index) {
        const auto* col = data.column(k);
        if (!col) throw Error("Records have no field " + k);
        levels.push_back(col);
        integer.push_back(contains(to_integers, k) && !has_nan(*col));
    }
    // Ascending index, equal keys in read order (grouping sorts by itself).
    const bool packed = sort && !groupby && levels.size() <= kMaxKeyLevels && data.rows <= UINT32_MAX;
    const RowOrder order = packed ? sorted_order(levels, integer, data.rows) : RowOrder{};
    // The storage of field `c` when the records are spent as they go.
    auto storage = [&](size_t c) { return spent ? &spent->values[c] : nullptr; };
    Table t;
    for (size_t l = 0; l < levels.size(); ++l) {
        const size_t c = size_t(levels[l] - data.values.data());
        t.index.push_back(make_column(to_index[l], *levels[l], integer[l], order, storage(c)));
    }
    for (size_t c = 0; c < data.names.size(); ++c) {
        if (contains(to_index, data.names[c])) continue;
        bool as_int = contains(to_integers, data.names[c]) && !has_nan(data.values[c]);
        t.columns.push_back(make_column(data.names[c], data.values[c], as_int, order, storage(c)));
    }
    if (spent) spent->clear();
    if (sort && !groupby && !packed) sort_by_index(t);
    if (groupby) t = sum_equal_keys(t);
    return t;
}

}  // namespace

Table to_dataframe2(const Records& data, const std::vector<std::string>& to_integers,
                    const std::vector<std::string>& to_index, bool groupby) {
    return build_table(data, to_integers, to_index, groupby, true);
}

Table take_dataframe(Records& data, const std::vector<std::string>& to_integers,
                     const std::vector<std::string>& to_index) {
    return build_table(data, to_integers, to_index, false, true, &data);
}

Table to_table_in_read_order(const Records& data, const std::vector<std::string>& to_integers,
                             const std::vector<std::string>& to_index) {
    return build_table(data, to_integers, to_index, false, false);
}

void keep_last_of_equal_keys(Table& t) {
    const size_t n = t.rows();
    if (n < 2 || t.index.empty()) return;
    std::vector<size_t> keep;
    keep.reserve(n);
    // Rows are sorted by index with equal keys together; keep the last of each run.
    auto same = [&](size_t a, size_t b) {
        for (const auto& lvl : t.index)
            if (cmp(lvl.number(a), lvl.number(b)) != 0) return false;
        return true;
    };
    sort_by_index(t);  // brings equal keys together
    for (size_t r = 0; r < n; ++r)
        if (r + 1 == n || !same(r, r + 1)) keep.push_back(r);
    if (keep.size() != n) t.take(keep);
}

void delete_duplicate_pit(Table& df_pit, Table& df_ssp, Table& df_train) {
    keep_last_of_equal_keys(df_pit);
    if (!df_ssp.empty()) keep_last_of_equal_keys(df_ssp);
    keep_last_of_equal_keys(df_train);
}

std::string make_id(double time, long long a) {
    std::string s = format_decimal(time);
    s += '_';
    s += std::to_string(a);
    return s;
}

std::string make_id(double time, long long a, long long b) {
    std::string s = make_id(time, a);
    s += '_';
    s += std::to_string(b);
    return s;
}

namespace {

// Writes "_" and the ID text of one index value at `out` (room for 24 bytes):
// whole numbers as digits, a missing value as "nan". Any other value is left
// to the caller (returns nullptr).
char* put_id_part(char* out, const Column& lvl, size_t r) {
    *out++ = '_';
    long long whole;
    if (lvl.kind == Kind::Int && lvl.valid[r]) {
        whole = lvl.ints[r];
    } else if (lvl.missing(r)) {
        std::memcpy(out, "nan", 3);
        return out + 3;
    } else if (const double v = lvl.number(r); fits_int(v)) {
        whole = static_cast<long long>(v);
    } else {
        return nullptr;
    }
    return std::to_chars(out, out + 23, whole).ptr;
}

// The ID text of row `r` of `t` whose time reads `time_text`, for any index values.
std::string id_text(const Table& t, size_t r, const std::string& time_text) {
    std::string text = time_text;
    for (size_t l = 1; l < t.index.size(); ++l) {
        char part[24];
        if (const char* e = put_id_part(part, t.index[l], r)) {
            text.append(part, size_t(e - part));
        } else {
            text += '_';
            text += format_shortest(t.index[l].number(r));
        }
    }
    return text;
}


void divide_column(Table& t, std::string_view name, double by) {
    if (Column* c = t.col(name)) {
        if (c->kind == Kind::Double) {
            for (double& v : c->dbls) v /= by;
        } else if (c->kind == Kind::Int) {
            Column d(c->name, Kind::Double);
            for (size_t i = 0; i < c->size(); ++i) d.push_double(c->number(i) / by);
            *c = std::move(d);
        }
    }
}

// Gives index levels of the same name one kind in both tables (whole numbers
// become decimals when the other side holds numbers outside their range), so a
// join never forces a value into a column that cannot hold it.
void align_level_kinds(Table& a, Table& b) {
    for (auto& la : a.index) {
        Column* lb = b.level(la.name);
        if (!lb || la.kind == lb->kind) continue;
        for (Column* c : {&la, lb}) {
            if (c->kind != Kind::Int) continue;
            Column d(c->name, Kind::Double);
            d.dbls.reserve(c->size());
            for (size_t i = 0; i < c->size(); ++i) d.push_double(c->number(i));
            *c = std::move(d);
        }
    }
}

// True when a decimal level holds a negative zero (which the general join keeps
// apart from zero while the index order does not).
bool has_negative_zero(const Table& t) {
    for (const Column& c : t.index)
        if (c.kind == Kind::Double)
            for (double v : c.dbls)
                if (v == 0 && std::signbit(v)) return true;
    return false;
}

// The packed order keys of every row of `t`, row after row, one per index level.
std::vector<uint64_t> packed_keys(const Table& t) {
    const size_t levels = t.index.size(), n = t.rows();
    std::vector<uint64_t> keys(n * levels);
    for (size_t l = 0; l < levels; ++l) {
        const Column& c = t.index[l];
        for (size_t r = 0; r < n; ++r) keys[r * levels + l] = order_key(c.number(r));
    }
    return keys;
}

// -1, 0, 1 comparing two packed keys of `levels` levels.
int compare_keys(const uint64_t* a, const uint64_t* b, size_t levels) {
    for (size_t l = 0; l < levels; ++l)
        if (a[l] != b[l]) return a[l] < b[l] ? -1 : 1;
    return 0;
}

// The first row after `r` whose packed key differs from that of row `r`.
size_t end_of_key(const std::vector<uint64_t>& keys, size_t levels, size_t r) {
    const size_t n = keys.size() / levels;
    const uint64_t* key = &keys[r * levels];
    for (++r; r < n; ++r)
        if (compare_keys(&keys[r * levels], key, levels) != 0) break;
    return r;
}

// Whether packed keys of `levels` levels are in index order.
bool keys_in_order(const std::vector<uint64_t>& keys, size_t levels) {
    for (size_t at = levels; at < keys.size(); at += levels)
        if (compare_keys(&keys[at - levels], &keys[at], levels) > 0) return false;
    return true;
}

// Stores every missing value of `c` as gathering it would: the one NaN, or a
// cleared whole number or text.
void normalise_missing(Column& c) {
    switch (c.kind) {
        case Kind::Double:
            for (double& v : c.dbls)
                if (std::isnan(v)) v = NaN;
            break;
        case Kind::Int:
            for (size_t i = 0; i < c.ints.size(); ++i)
                if (!c.valid[i]) c.ints[i] = 0;
            break;
        case Kind::Text:
            for (size_t i = 0; i < c.texts.size(); ++i)
                if (!c.valid[i]) c.texts[i].clear();
            break;
    }
}

// A column of `src`'s kind holding its rows `rows` in that order (-1: missing).
Column gather(const Column& src, const std::string& name, const std::vector<ptrdiff_t>& rows) {
    Column c(name, src.kind);
    if (src.kind == Kind::Double) {
        c.dbls.resize(rows.size());
        for (size_t k = 0; k < rows.size(); ++k) c.dbls[k] = rows[k] < 0 ? NaN : src.dbls[size_t(rows[k])];
        // A missing decimal is stored as the one NaN, as pushing it would store it.
        for (double& v : c.dbls)
            if (std::isnan(v)) v = NaN;
        return c;
    }
    c.reserve(rows.size());
    for (ptrdiff_t r : rows) r < 0 ? c.push_missing() : c.push_from(src, size_t(r));
    return c;
}

// An index level taken from `left` where the output row has a left row, else from `right`.
Column gather_level(const Column& left, const Column& right, const std::vector<ptrdiff_t>& lrows,
                    const std::vector<ptrdiff_t>& rrows) {
    Column c(left.name, left.kind);
    c.reserve(lrows.size());
    for (size_t k = 0; k < lrows.size(); ++k)
        lrows[k] >= 0 ? c.push_from(left, size_t(lrows[k])) : c.push_from(right, size_t(rrows[k]));
    return c;
}

// Outer join of two tables with the same index levels, both in index order, by
// walking them side by side: the same rows, in the same order, as the general
// join (matches of one left row in right order, rows of one side alone in their
// place in the index order). The result takes the place of `left`; when it
// holds the left rows as they are (each with at most one right row), the
// right columns are only added to them. False, leaving `left` alone, when the
// tables do not have that form.
bool merge_join_sorted(Table& left, const Table& right) {
    const size_t levels = left.index.size();
    if (levels == 0 || levels > kMaxKeyLevels || right.index.size() != levels) return false;
    for (size_t l = 0; l < levels; ++l)
        if (left.index[l].name != right.index[l].name || left.index[l].kind != right.index[l].kind) return false;
    if (has_negative_zero(left) || has_negative_zero(right)) return false;
    const std::vector<uint64_t> lkeys = packed_keys(left), rkeys = packed_keys(right);
    if (!keys_in_order(lkeys, levels) || !keys_in_order(rkeys, levels)) return false;
    const size_t nl = left.rows(), nr = right.rows();
    std::vector<ptrdiff_t> lrows, rrows;
    lrows.reserve(nl + nr);
    rrows.reserve(nl + nr);
    bool left_as_is = true;  // every output row is the left row of its place
    size_t i = 0, j = 0;
    while (i < nl || j < nr) {
        const int c = i == nl ? 1 : (j == nr ? -1 : compare_keys(&lkeys[i * levels], &rkeys[j * levels], levels));
        if (c < 0) {
            lrows.push_back(ptrdiff_t(i++));
            rrows.push_back(-1);
        } else if (c > 0) {
            lrows.push_back(-1);
            rrows.push_back(ptrdiff_t(j++));
            left_as_is = false;
        } else {
            // Runs of one key on both sides: every left row with every right row.
            const size_t i2 = end_of_key(lkeys, levels, i), j2 = end_of_key(rkeys, levels, j);
            if (j2 - j > 1) left_as_is = false;
            for (size_t a = i; a < i2; ++a)
                for (size_t b = j; b < j2; ++b) {
                    lrows.push_back(ptrdiff_t(a));
                    rrows.push_back(ptrdiff_t(b));
                }
            i = i2;
            j = j2;
        }
    }
    // Right columns named like a left one get "_right" (checked against the left columns alone).
    std::vector<Column> added;
    for (const Column& c : right.columns)
        added.push_back(gather(c, left.col(c.name) ? c.name + "_right" : c.name, rrows));
    if (left_as_is) {
        for (Column& c : left.index) normalise_missing(c);
        for (Column& c : left.columns) normalise_missing(c);
        for (Column& c : added) left.columns.push_back(std::move(c));
        return true;
    }
    Table t;
    t.name = left.name;
    for (size_t l = 0; l < levels; ++l) t.index.push_back(gather_level(left.index[l], right.index[l], lrows, rrows));
    for (const Column& c : left.columns) t.columns.push_back(gather(c, c.name, lrows));
    for (Column& c : added) t.columns.push_back(std::move(c));
    left = std::move(t);
    return true;
}

// Outer join of a collector's table onto the segment table.
void join_onto(Table& seg, Records& records) {
    Table other = take_dataframe(records);
    align_level_kinds(seg, other);
    if (!merge_join_sorted(seg, other)) seg = join(seg, other, JoinHow::Outer);
}

bool any_present(const Column* c) {
    if (!c) return false;
    for (size_t i = 0; i < c->size(); ++i)
        if (!c->missing(i)) return true;
    return false;
}

}  // namespace

Column id_column(const Table& t) {
    Column id("ID", Kind::Text);
    const size_t n = t.rows(), levels = t.index.size();
    id.texts.reserve(n);
    id.valid.assign(n, 1);
    double last_time = NaN;
    std::string time_text;
    char buf[128];
    for (size_t r = 0; r < n; ++r) {
        const double time = t.index[0].number(r);
        if (!(time == last_time)) {
            time_text = format_decimal(time);
            last_time = time;
        }
        // Straight into a buffer, unless it could run out of room.
        char* end = nullptr;
        if (time_text.size() + 24 * (levels - 1) <= sizeof buf) {
            end = std::copy(time_text.begin(), time_text.end(), buf);
            for (size_t l = 1; end && l < levels; ++l) end = put_id_part(end, t.index[l], r);
        }
        if (end) id.texts.emplace_back(buf, end);
        else id.texts.push_back(id_text(t, r, time_text));
    }
    return id;
}

SsTables create_ss_dfs(Records& data_pit, Records& pressure_pit, Records& data_train,
                       const Records& data_train_sup, Records& wall_pit, Records& fluid_pit,
                       bool duplicate_pit, const std::map<long long, std::string>& segment_titles,
                       const std::string& version, Metadata& output_meta_data) {
    SsTables out;
    if (data_pit.empty()) throw Error("The report holds no second-by-second segment lines");
    Table seg = take_dataframe(data_pit);
    out.ssp = pressure_pit.empty() ? Table{} : take_dataframe(pressure_pit, {"Section"}, {"Time", "Section"});
    if (!wall_pit.empty()) join_onto(seg, wall_pit);
    if (!fluid_pit.empty()) join_onto(seg, fluid_pit);
    if (version == "IP") divide_column(seg, "Airflow", 1000.0);
    if (!data_train.empty()) {
        out.tra = take_dataframe(data_train, {"Train_Number", "Route_Number", "Train_Type_Number"},
                                 {"Time", "Train_Number"});
        if (!data_train_sup.empty()) out.tra = add_train_sup(out.tra, data_train_sup, output_meta_data);
    }
    if (duplicate_pit) delete_duplicate_pit(seg, out.ssp, out.tra);

    // SSA: sub-segment 1 of each segment.
    const Column* sub = seg.level("Sub");
    std::vector<size_t> first_subs;
    for (size_t r = 0; r < seg.rows(); ++r)
        if (!sub->missing(r) && sub->number(r) == 1) first_subs.push_back(r);
    const std::vector<ptrdiff_t> first_rows(first_subs.begin(), first_subs.end());
    Table ssa;
    ssa.index.push_back(gather(seg.index[0], seg.index[0].name, first_rows));
    ssa.index.push_back(gather(seg.index[1], seg.index[1].name, first_rows));
    ssa.columns.push_back(id_column(ssa));
    Column title("Title", Kind::Text);
    for (size_t r = 0; r < ssa.rows(); ++r) {
        const double number = ssa.index[1].number(r);
        auto it = fits_int(number) ? segment_titles.find(static_cast<long long>(number)) : segment_titles.end();
        if (it == segment_titles.end()) title.push_missing();
        else title.push_text(it->second);
    }
    ssa.columns.push_back(std::move(title));
    for (const char* name : {"Airflow", "Air_Velocity"}) {
        if (const Column* c = seg.col(name)) {
            ssa.columns.push_back(gather(*c, c->name, first_rows));
        } else {
            ssa.columns.emplace_back(name, Kind::Double).dbls.assign(first_subs.size(), NaN);
        }
    }
    ssa.name = table_key::SSA;
    out.ssa = std::move(ssa);

    // SST: every sub-segment; left out when the report printed no temperature.
    if (any_present(seg.col("Air_Temp"))) {
        Table sst;
        sst.name = table_key::SST;
        sst.index = std::move(seg.index);
        sst.columns.push_back(id_column(sst));
        for (const char* name : {"Air_Temp", "Humidity", "Sensible", "Latent", "Wall_Temp", "Convection_to_Wall",
                                 "Radiation_to_Wall", "Working_Fluid_Temp", "Heat_Absorbed_by_Pipe"}) {
            if (Column* c = seg.col(name)) sst.columns.push_back(std::move(*c));
        }
        out.sst = std::move(sst);
    }
    out.ssp.name = table_key::SSP;
    out.tra.name = table_key::TRA;
    return out;
}

}  // namespace qv::reader
