#include "reader/tables.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <numeric>

#include "core/keys.hpp"
#include "core/error.hpp"
#include "core/numfmt.hpp"
#include "reader/train_supplementary.hpp"

namespace qv::reader {

size_t Records::field(std::string_view name) {
    for (size_t i = 0; i < names.size(); ++i)
        if (names[i] == name) return i;
    names.emplace_back(name);
    values.emplace_back(rows, NaN);
    return names.size() - 1;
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
}

double Records::to_number(std::string_view s) {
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

// A column of the given values, whole numbers when `integer`.
Column make_column(const std::string& name, const std::vector<double>& src, bool integer) {
    Column c(name, integer ? Kind::Int : Kind::Double);
    if (integer) {
        c.ints.resize(src.size());
        c.valid.assign(src.size(), 1);
        for (size_t i = 0; i < src.size(); ++i) c.ints[i] = int64_t(src[i]);
    } else {
        c.dbls = src;
    }
    return c;
}

// -1, 0, 1 comparing two numbers with missing values last.
int cmp(double a, double b) {
    const bool na = std::isnan(a), nb = std::isnan(b);
    if (na || nb) return na == nb ? 0 : (na ? 1 : -1);
    return a < b ? -1 : (a > b ? 1 : 0);
}

Table build_table(const Records& data, const std::vector<std::string>& to_integers,
                  const std::vector<std::string>& to_index, bool groupby, bool sort) {
    if (data.empty()) return Table{};
    Table t;
    for (const auto& k : to_index) {
        const auto* col = data.column(k);
        if (!col) throw Error("Records have no field " + k);
        t.index.push_back(make_column(k, *col, contains(to_integers, k) && !has_nan(*col)));
    }
    for (size_t c = 0; c < data.names.size(); ++c) {
        if (contains(to_index, data.names[c])) continue;
        bool integer = contains(to_integers, data.names[c]) && !has_nan(data.values[c]);
        t.columns.push_back(make_column(data.names[c], data.values[c], integer));
    }
    // Ascending index, equal keys in read order (grouping sorts by itself).
    if (sort && !groupby) sort_by_index(t);
    if (groupby) t = sum_equal_keys(t);
    return t;
}

}  // namespace

Table to_dataframe2(const Records& data, const std::vector<std::string>& to_integers,
                    const std::vector<std::string>& to_index, bool groupby) {
    return build_table(data, to_integers, to_index, groupby, true);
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

// Builds the ID column of `t` from its index levels (Time, then whole numbers).
Column id_column(const Table& t) {
    Column id("ID", Kind::Text);
    const size_t n = t.rows();
    id.texts.reserve(n);
    id.valid.reserve(n);
    double last_time = NaN;
    std::string time_text;
    for (size_t r = 0; r < n; ++r) {
        double time = t.index[0].number(r);
        if (!(time == last_time)) {
            time_text = format_decimal(time);
            last_time = time;
        }
        std::string s = time_text;
        for (size_t l = 1; l < t.index.size(); ++l) {
            s += '_';
            const Column& lvl = t.index[l];
            if (lvl.missing(r)) s += "nan";
            else if (fits_int(lvl.number(r))) s += std::to_string(static_cast<long long>(lvl.number(r)));
            else s += format_shortest(lvl.number(r));
        }
        id.push_text(std::move(s));
    }
    return id;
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

// Outer join of a collector's table onto the segment table.
void join_onto(Table& seg, const Records& records) {
    Table other = to_dataframe2(records);
    align_level_kinds(seg, other);
    seg = join(seg, other, JoinHow::Outer);
}

bool any_present(const Column* c) {
    if (!c) return false;
    for (size_t i = 0; i < c->size(); ++i)
        if (!c->missing(i)) return true;
    return false;
}

}  // namespace

SsTables create_ss_dfs(const Records& data_pit, const Records& pressure_pit, const Records& data_train,
                       const Records& data_train_sup, const Records& wall_pit, const Records& fluid_pit,
                       bool duplicate_pit, const std::map<long long, std::string>& segment_titles,
                       const std::string& version, Metadata& output_meta_data) {
    SsTables out;
    if (data_pit.empty()) throw Error("The report holds no second-by-second segment lines");
    Table seg = to_dataframe2(data_pit);
    out.ssp = pressure_pit.empty() ? Table{} : to_dataframe2(pressure_pit, {"Section"}, {"Time", "Section"});
    if (!wall_pit.empty()) join_onto(seg, wall_pit);
    if (!fluid_pit.empty()) join_onto(seg, fluid_pit);
    if (version == "IP") divide_column(seg, "Airflow", 1000.0);
    if (!data_train.empty()) {
        out.tra = to_dataframe2(data_train, {"Train_Number", "Route_Number", "Train_Type_Number"},
                                {"Time", "Train_Number"});
        if (!data_train_sup.empty()) out.tra = add_train_sup(out.tra, data_train_sup, output_meta_data);
    }
    if (duplicate_pit) delete_duplicate_pit(seg, out.ssp, out.tra);

    // SSA: sub-segment 1 of each segment.
    const Column* sub = seg.level("Sub");
    std::vector<size_t> first_subs;
    for (size_t r = 0; r < seg.rows(); ++r)
        if (!sub->missing(r) && sub->number(r) == 1) first_subs.push_back(r);
    Table ssa;
    ssa.index.push_back(seg.index[0]);
    ssa.index.push_back(seg.index[1]);
    for (auto& lvl : ssa.index) lvl.take(first_subs);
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
            Column copy = *c;
            copy.take(first_subs);
            ssa.columns.push_back(std::move(copy));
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
        sst.index = seg.index;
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
