#include "reports/summary_data.hpp"

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <filesystem>
#include <map>
#include <set>
#include <utility>

#include "core/error.hpp"
#include "core/keys.hpp"
#include "core/numfmt.hpp"
#include "core/simtime.hpp"
#include "store/result_store.hpp"

namespace qv {

namespace {

namespace fs = std::filesystem;

// The tables of one run that go into one summary table, side by side.
using Slices = std::vector<Table>;

// The numbers of segments_2_lookup, sorted and without repeats.
std::set<int64_t> requested_segments(const RunRecord& record) {
    if (!record.segments) return {};
    return std::set<int64_t>(record.segments->begin(), record.segments->end());
}

// Rows of `t` whose first index level equals `time`, in table order.
std::vector<size_t> rows_at_time(const Table& t, double time) {
    std::vector<size_t> rows;
    const Column& first = t.index.front();
    for (size_t r = 0; r < first.size(); ++r)
        if (!first.missing(r) && first.number(r) == time) rows.push_back(r);
    return rows;
}

// The listed rows of `t` without its first `drop` index levels (and without
// the level named `drop_level`, when given).
Table pick_rows(const Table& t, const std::vector<size_t>& rows, size_t drop, const std::string& drop_level = {}) {
    Table out;
    out.name = t.name;
    auto copy = [&](const Column& c) {
        Column col(c.name, c.kind);
        col.reserve(rows.size());
        for (size_t r : rows) col.push_from(c, r);
        return col;
    };
    for (size_t i = drop; i < t.index.size(); ++i)
        if (t.index[i].name != drop_level) out.index.push_back(copy(t.index[i]));
    for (const Column& c : t.columns) out.columns.push_back(copy(c));
    return out;
}

// Row numbers of the table's rows at the time chosen for it.
std::vector<size_t> rows_at_chosen_time(const Table& t, double request) {
    if (t.index.size() < 2) throw Error("Table " + t.name + " has no time and number index");
    return rows_at_time(t, valid_simtime(request, t, nullptr));
}

// Whether row r's number (the level at `level`) is one of `wanted`.
bool number_in(const Column& level, size_t r, const std::set<int64_t>& wanted) {
    if (level.missing(r)) return false;
    const double n = level.number(r);
    return std::trunc(n) == n && std::fabs(n) < 9e15 && wanted.count(int64_t(n)) > 0;
}

// A row's index values; a missing value stands as -inf, so that keys order strictly.
using Key = std::vector<double>;
constexpr double MISSING_KEY = -std::numeric_limits<double>::infinity();

Key key_of(const Table& t, size_t r) {
    Key k;
    k.reserve(t.index.size());
    for (const Column& lvl : t.index) k.push_back(std::isnan(lvl.number(r)) ? MISSING_KEY : lvl.number(r));
    return k;
}

// The merged kind of a column met with kinds a and b: text wins, then decimals.
Kind merged_kind(Kind a, Kind b) {
    if (a == b) return a;
    if (a == Kind::Text || b == Kind::Text) return Kind::Text;
    return Kind::Double;
}

// Appends row r of `src` to `dst`; numbers going into a text column keep
// their shortest text form (whatever the locale).
void append_cell(Column& dst, const Column& src, size_t r) {
    if (dst.kind != Kind::Text || src.kind == Kind::Text || src.missing(r) || std::isnan(src.number(r))) {
        dst.push_from(src, r);
    } else {
        dst.push_text(src.kind == Kind::Int ? format_int(src.int_at(r)) : format_decimal(src.dbl_at(r)));
    }
}

// A column name not yet in `taken`: the name itself, else with "_" + the
// table key appended (the tables of one sheet share no names in practice).
std::string free_name(const std::string& name, const std::string& table, const std::set<std::string>& taken) {
    if (!taken.count(name)) return name;
    std::string n = name + "_" + table;
    while (taken.count(n)) n += "_" + table;
    return n;
}

// The run's slices side by side, aligned on their index: the first slice's
// keys in ascending order, then the keys that only later slices have, in their
// order. A level keeps its name only when every slice gives it the same name.
// The run's file name becomes a new, unnamed first index level.
Table join_slices(const Slices& slices, const std::string& run) {
    const size_t levels = slices.front().index.size();
    std::vector<Key> keys;
    std::map<Key, size_t> position;
    for (size_t s = 0; s < slices.size(); ++s) {
        std::vector<Key> own;
        for (size_t r = 0; r < slices[s].rows(); ++r) own.push_back(key_of(slices[s], r));
        if (s == 0) std::stable_sort(own.begin(), own.end());
        for (Key& k : own) {
            if (position.emplace(k, keys.size()).second) keys.push_back(std::move(k));
        }
    }

    Table out;
    Column run_level("", Kind::Text);
    for (size_t i = 0; i < keys.size(); ++i) run_level.push_text(run);
    out.index.push_back(std::move(run_level));
    for (size_t l = 0; l < levels; ++l) {
        std::string name = slices.front().index[l].name;
        Kind kind = slices.front().index[l].kind;
        for (const Table& s : slices) {
            if (s.index[l].name != name) name.clear();
            kind = merged_kind(kind, s.index[l].kind);
        }
        if (kind == Kind::Text) kind = Kind::Double;  // numbers throughout
        Column lvl(name, kind);
        for (const Key& k : keys) k[l] == MISSING_KEY ? lvl.push_missing() : lvl.push_double(k[l]);
        out.index.push_back(std::move(lvl));
    }

    std::set<std::string> taken;
    for (const Table& s : slices) {
        // Row of this slice for each key (the first, should a key repeat).
        std::vector<size_t> source(keys.size(), SIZE_MAX);
        for (size_t r = s.rows(); r-- > 0;) source[position.at(key_of(s, r))] = r;
        for (const Column& c : s.columns) {
            Column col(free_name(c.name, s.name, taken), c.kind);
            taken.insert(col.name);
            col.reserve(keys.size());
            for (size_t i = 0; i < keys.size(); ++i) source[i] == SIZE_MAX ? col.push_missing() : col.push_from(c, source[i]);
            out.columns.push_back(std::move(col));
        }
    }
    return out;
}

// The runs' tables stacked in list order: the columns are the union of all
// columns in order of first occurrence, missing where a run lacks them; a
// level keeps its name only when every run gives it the same name.
Table stack_runs(const std::vector<Table>& runs, const std::string& name) {
    Table out;
    out.name = name;
    const Table& first = runs.front();
    for (size_t l = 0; l < first.index.size(); ++l) {
        Column lvl(first.index[l].name, first.index[l].kind);
        for (const Table& t : runs) {
            if (t.index[l].name != lvl.name) lvl.name.clear();
            lvl.kind = merged_kind(lvl.kind, t.index[l].kind);
        }
        for (const Table& t : runs)
            for (size_t r = 0; r < t.rows(); ++r) append_cell(lvl, t.index[l], r);
        out.index.push_back(std::move(lvl));
    }
    std::vector<std::string> names;
    std::map<std::string, Kind> kinds;
    for (const Table& t : runs) {
        for (const Column& c : t.columns) {
            auto [it, fresh] = kinds.emplace(c.name, c.kind);
            if (fresh) names.push_back(c.name);
            else it->second = merged_kind(it->second, c.kind);
        }
    }
    for (const std::string& n : names) {
        Column col(n, kinds.at(n));
        for (const Table& t : runs) {
            const Column* src = t.col(n);
            for (size_t r = 0; r < t.rows(); ++r) src ? append_cell(col, *src, r) : col.push_missing();
        }
        out.columns.push_back(std::move(col));
    }
    return out;
}

// The summary tables of one run, gathered before any of them is kept, so that
// a run that fails part-way leaves nothing behind.
struct RunSummary {
    FilesInfoRow info;
    Slices segments, trains, fire, subs;
    std::vector<std::string> unused_tables;  // keys of the tables that failed
};

const std::vector<std::string> STORE_TABLES{table_key::SSA, table_key::SSP, table_key::SA, table_key::TRA,
                                            table_key::SST, table_key::ST,  table_key::HSA};

// Reads one run's store and takes its slices at the chosen times.
RunSummary summarize_run(const std::string& listed, const std::set<int64_t>& wanted, bool fire, double time,
                         StatusSink* gui) {
    auto [data, meta] = read_h5_file(listed, STORE_TABLES, {meta_key::FORM4});
    RunSummary run;
    run.info = {fs::path(listed).stem().string(), meta.text(meta_key::FILE_TIME), meta.text(meta_key::FILE_PATH),
                meta.text(meta_key::UNITS), partial_note(meta)};

    for (const char* key : {table_key::SSA, table_key::SSP, table_key::SA, table_key::TRA}) {
        const Table* t = data.find(key);
        if (!t) continue;
        try {
            const std::vector<size_t> at_time = rows_at_chosen_time(*t, time);
            const bool is_tra = std::string_view(key) == table_key::TRA;
            std::vector<size_t> kept;
            for (size_t r : at_time)
                if (is_tra || number_in(t->index[1], r, wanted)) kept.push_back(r);
            if (kept.empty()) {
                run_msg(gui, std::string("  No requested segments found in ") + key);
            } else {
                (is_tra ? run.trains : run.segments).push_back(pick_rows(*t, kept, 1));
            }
            const Table* form4 = meta.table(meta_key::FORM4);
            if (fire && std::string_view(key) == table_key::SSA && form4 && form4->rows() > 0) {
                const Column* seg = form4->level("Segment");
                if (!seg || seg->missing(0)) throw Error("the Form 4 table has no fire segment");
                std::vector<size_t> fire_rows;
                for (size_t r : at_time)
                    if (!t->index[1].missing(r) && t->index[1].number(r) == seg->number(0)) fire_rows.push_back(r);
                if (!fire_rows.empty()) run.fire.push_back(pick_rows(*t, {fire_rows.front()}, 1));
            }
        } catch (const std::exception& e) {
            run_msg(gui, std::string("  Error processing data from ") + key + ": " + e.what());
            run.unused_tables.push_back(key);
        }
    }

    for (const char* key : {table_key::SST, table_key::ST, table_key::HSA}) {
        const Table* t = data.find(key);
        if (!t) continue;
        try {
            const bool is_hsa = std::string_view(key) == table_key::HSA;
            if (t->index.size() < (is_hsa ? 4u : 3u)) throw Error("Table " + t->name + " has too few index levels");
            const Column* segment = is_hsa ? t->level("Segment") : &t->index[1];
            if (!segment) throw Error("Table " + t->name + " has no Segment level");
            std::vector<size_t> kept;
            for (size_t r : rows_at_chosen_time(*t, time))
                if (number_in(*segment, r, wanted)) kept.push_back(r);
            if (kept.empty()) {
                run_msg(gui, std::string("No requested segments found in ") + key);
            } else {
                run.subs.push_back(pick_rows(*t, kept, 1, is_hsa ? "ZN" : ""));
            }
        } catch (const std::exception& e) {
            run_msg(gui, std::string("  Error processing data from ") + key + ": " + e.what());
            run.unused_tables.push_back(key);
        }
    }
    return run;
}

}  // namespace

bool valid_summary_option(const RunRecord& record) { return record.segments.has_value() || record.lookup_fire_data; }

SummaryData summarize_segment_data(const RunRecord& record, StatusSink* gui) {
    const std::set<int64_t> wanted = requested_segments(record);
    const bool fire = record.lookup_fire_data;
    const double time = record.summary_time;
    run_msg(gui, "Creating Summary file");

    SummaryData out;
    std::vector<Table> segments, fires, subs, trains;
    for (const std::string& listed : record.files) {
        try {
            RunSummary run = summarize_run(listed, wanted, fire, time, gui);
            const std::string& name = run.info.file_name;
            std::vector<Table> joined;
            for (const Slices* s : {&run.segments, &run.fire, &run.subs, &run.trains})
                joined.push_back(s->empty() ? Table{} : join_slices(*s, name));
            for (const std::string& key : run.unused_tables) out.unused_tables.push_back(key + " of " + name);
            out.files.push_back(std::move(run.info));
            if (!run.segments.empty()) segments.push_back(std::move(joined[0]));
            if (!run.fire.empty()) fires.push_back(std::move(joined[1]));
            if (!run.subs.empty()) subs.push_back(std::move(joined[2]));
            if (!run.trains.empty()) trains.push_back(std::move(joined[3]));
        } catch (const std::exception& e) {
            run_msg(gui, "Error processing file " + listed + ": " + e.what());
            out.failed_runs.push_back(listed);
        }
    }
    const std::pair<std::vector<Table>*, const char*> kinds[] = {
        {&segments, "Segments"}, {&fires, "Fire"}, {&subs, "Sub_Segments"}, {&trains, "Train"}};
    for (const auto& [runs, name] : kinds)
        if (!runs->empty()) out.tables.push_back(stack_runs(*runs, name));
    return out;
}

}  // namespace qv
