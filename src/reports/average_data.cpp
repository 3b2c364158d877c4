#include "reports/average_data.hpp"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <unordered_map>
#include <utility>

#include "core/error.hpp"
#include "core/keys.hpp"
#include "core/paths.hpp"
#include "store/result_store.hpp"

namespace qv {

namespace {

constexpr double INF = std::numeric_limits<double>::infinity();
constexpr size_t NO_SLOT = size_t(-1);

// The column of the average tables that counts the runs having each index key.
constexpr char RUNS_COLUMN[] = "Runs";

// Value columns that identify rather than measure (numbered "#" in the units
// catalogue, coefficients aside): a route, a train type, a train's operating
// mode or a number that is usually an index level. Averaging them gives no
// valid number, so the first run with a value at a key gives it.
bool is_identifier(const std::string& name) {
    static const char* const names[] = {"Route_Number", "Train_Type_Number", "Mode",          "Train_Number",
                                        "Segment",      "Sub",               "Section",       "Energy_Sector",
                                        "ZN"};
    for (const char* n : names)
        if (name == n) return true;
    return false;
}

// Running statistics of one numeric column, one slot per index key; an
// identifier column keeps the first present value instead.
struct ColumnStats {
    std::string name;
    Kind kind;                      // kind of the max and min (or identifier) columns
    bool identifier;
    std::vector<double> sum, comp;  // compensated sum for the mean
    std::vector<double> max, min;   // for an identifier: max holds the first value
    std::vector<uint32_t> count;    // values that were present

    ColumnStats(std::string n, Kind k) : name(std::move(n)), kind(k), identifier(is_identifier(name)) {}

    // Makes room for `groups` index keys.
    void grow(size_t groups) {
        sum.resize(groups, 0.0);
        comp.resize(groups, 0.0);
        max.resize(groups, -INF);
        min.resize(groups, INF);
        count.resize(groups, 0);
    }

    // Counts one present value for index key `g`.
    void add(size_t g, double v) {
        if (identifier) {
            if (count[g]++ == 0) max[g] = v;
            return;
        }
        // Neumaier summation keeps the mean of many runs to the last digit.
        const double t = sum[g] + v;
        comp[g] += std::fabs(sum[g]) >= std::fabs(v) ? (sum[g] - t) + v : (v - t) + sum[g];
        sum[g] = t;
        if (v > max[g]) max[g] = v;
        if (v < min[g]) min[g] = v;
        ++count[g];
    }

    // The mean at index key `g`; NaN when no value was present.
    double mean(size_t g) const {
        if (count[g] == 0) return NaN;
        if (identifier || max[g] == min[g]) return max[g];  // equal values give themselves exactly
        const double total = std::isfinite(sum[g]) ? sum[g] + comp[g] : sum[g];
        return total / double(count[g]);
    }
    // The maximum and minimum at `g` (an identifier's first value for both).
    double high(size_t g) const { return max[g]; }
    double low(size_t g) const { return identifier ? max[g] : min[g]; }
};

// Appends the bytes of a value to a key text.
template <class T>
void append_bytes(std::string& key, T v) {
    char bytes[sizeof(T)];
    std::memcpy(bytes, &v, sizeof(T));
    key.append(bytes, sizeof(T));
}

// Whether two index values are equal: numbers by value whatever their kind,
// texts by text, missing only to missing.
bool same_value(const Column& a, size_t i, const Column& b, size_t j) {
    const bool a_missing = a.missing(i), b_missing = b.missing(j);
    if (a_missing || b_missing) return a_missing && b_missing;
    if (a.kind == Kind::Text || b.kind == Kind::Text)
        return a.kind == b.kind && a.text_at(i) == b.text_at(j);
    return a.number(i) == b.number(j);
}

// Mean, max and min of one table key, fed one run's table at a time. Runs of
// one model usually list the same index keys in the same order, so each row is
// first matched against the key that the same row had in the previous table;
// only rows that differ are looked up by their whole key.
class KeyAverager {
public:
    explicit KeyAverager(bool keep_first_texts) : keep_texts_(keep_first_texts) {}

    // Adds one run's table; throws Error when its index levels differ from the first table's.
    void add(const Table& t) {
        const bool first = tables_ == 0;
        if (first) start(t);
        else check_levels(t);
        ++tables_;

        // Statistics slot of each column (adding slots may move the others, so
        // the pointers are taken once all exist). A column counting the runs of
        // an earlier average is not a result: the runs are counted afresh.
        std::vector<size_t> slots;
        for (const Column& c : t.columns)
            slots.push_back(c.kind == Kind::Text || c.name == RUNS_COLUMN ? NO_SLOT : slot_for(c));
        std::vector<ColumnStats*> stats;
        for (size_t slot : slots) stats.push_back(slot == NO_SLOT ? nullptr : &stats_[slot]);
        // This table's column of each kept text column.
        std::vector<const Column*> own_texts;
        for (const Column& c : texts_) {
            const Column* own = t.col(c.name);
            own_texts.push_back(own && own->kind == Kind::Text ? own : nullptr);
        }
        std::vector<size_t> groups(t.rows());
        for (size_t r = 0; r < t.rows(); ++r) {
            const size_t g = group_of(t, r);
            groups[r] = g;
            if (last_table_[g] != tables_) {
                last_table_[g] = uint32_t(tables_);
                ++runs_[g];
            }
            for (size_t k = 0; k < texts_.size(); ++k) {
                Column& c = texts_[k];
                if (c.missing(g) && own_texts[k] && !own_texts[k]->missing(r)) {
                    c.texts[g] = own_texts[k]->text_at(r);
                    c.valid[g] = 1;
                }
            }
            for (size_t j = 0; j < t.columns.size(); ++j) {
                if (!stats[j] || t.columns[j].missing(r)) continue;
                const double v = t.columns[j].number(r);
                if (!std::isnan(v)) stats[j]->add(g, v);
            }
        }
        previous_ = std::move(groups);
    }

    // The three statistic tables, sorted by index, named `name`. Each ends
    // with the Runs column: how many runs have the row's index key.
    void result(const std::string& name, Table& mean, Table& max, Table& min) const {
        for (Table* t : {&mean, &max, &min}) {
            *t = Table{};
            t->name = name;
            t->index = index_;
            t->columns = texts_;
        }
        const size_t n = groups();
        for (const ColumnStats& s : stats_) {
            Column m(s.name, s.identifier ? s.kind : Kind::Double), hi(s.name, s.kind), lo(s.name, s.kind);
            m.reserve(n);
            hi.reserve(n);
            lo.reserve(n);
            for (size_t g = 0; g < n; ++g) {
                if (s.count[g] == 0) {
                    m.push_missing();
                    hi.push_missing();
                    lo.push_missing();
                    continue;
                }
                m.push_double(s.mean(g));
                hi.push_double(s.high(g));
                lo.push_double(s.low(g));
            }
            mean.columns.push_back(std::move(m));
            max.columns.push_back(std::move(hi));
            min.columns.push_back(std::move(lo));
        }
        Column runs(RUNS_COLUMN, Kind::Int);
        runs.reserve(n);
        for (size_t g = 0; g < n; ++g) runs.push_int(int64_t(runs_[g]));
        for (Table* t : {&mean, &max, &min}) t->columns.push_back(runs);
        // All three share the index, so one order serves them all.
        if (is_sorted_by_index(mean)) return;
        Table order;
        order.index = index_;
        Column& row = order.add_column("row", Kind::Int);
        row.reserve(n);
        for (size_t g = 0; g < n; ++g) row.push_int(int64_t(g));
        sort_by_index(order);
        const std::vector<size_t> rows(order.columns.front().ints.begin(), order.columns.front().ints.end());
        mean.take(rows);
        max.take(rows);
        min.take(rows);
    }

private:
    bool keep_texts_;
    size_t tables_ = 0;
    std::vector<Column> index_;  // one row per index key, in order of first appearance
    std::vector<Column> texts_;  // the first table's text columns, one row per index key
    std::vector<ColumnStats> stats_;
    std::vector<uint32_t> runs_;        // runs having each index key
    std::vector<uint32_t> last_table_;  // the last table (counted from 1) that had each index key
    std::unordered_map<std::string, size_t> by_key_;
    std::vector<size_t> previous_;  // index key of each row of the previous table

    size_t groups() const { return index_.empty() ? 0 : index_.front().size(); }

    // Takes the index levels and (when kept) the text columns from the first table.
    void start(const Table& t) {
        for (const Column& lvl : t.index) index_.emplace_back(lvl.name, lvl.kind);
        if (keep_texts_)
            for (const Column& c : t.columns)
                if (c.kind == Kind::Text) texts_.emplace_back(c.name, Kind::Text);
        if (index_.empty()) throw Error("Cannot average the table " + t.name + ": it has no index");
    }

    void check_levels(const Table& t) const {
        bool same = t.index.size() == index_.size();
        for (size_t l = 0; same && l < index_.size(); ++l) same = t.index[l].name == index_[l].name;
        if (same) return;
        auto names = [](const std::vector<Column>& levels) {
            std::string s;
            for (const Column& c : levels) s += (s.empty() ? "" : ", ") + c.name;
            return s;
        };
        throw Error("Cannot average the " + t.name + " tables: this run has the index levels " + names(t.index) +
                    ", the first run " + names(index_));
    }

    // The statistics slot of a numeric column; slots are added in first-met order.
    size_t slot_for(const Column& c) {
        for (size_t k = 0; k < stats_.size(); ++k) {
            if (stats_[k].name != c.name) continue;
            if (c.kind == Kind::Double) stats_[k].kind = Kind::Double;  // decimals in any run make max and min decimal
            return k;
        }
        stats_.emplace_back(c.name, c.kind);
        stats_.back().grow(groups());
        return stats_.size() - 1;
    }

    // Whether row `r` of `t` has the index key of group `g`.
    bool same_key(const Table& t, size_t r, size_t g) const {
        for (size_t l = 0; l < index_.size(); ++l)
            if (!same_value(t.index[l], r, index_[l], g)) return false;
        return true;
    }

    // The lookup text of row `r`'s whole index key.
    static std::string key_text(const Table& t, size_t r) {
        std::string key;
        for (const Column& lvl : t.index) {
            if (lvl.missing(r)) {
                key.push_back('\0');
            } else if (lvl.kind == Kind::Text) {
                key.push_back('\2');
                append_bytes(key, uint64_t(lvl.text_at(r).size()));
                key += lvl.text_at(r);
            } else {
                key.push_back('\1');
                const double v = lvl.number(r);
                append_bytes(key, v == 0.0 ? 0.0 : v);  // -0 and 0 are one key
            }
        }
        return key;
    }

    // The group of row `r`, added when its index key is new (its texts are
    // then missing until a run that has them fills them in).
    size_t group_of(const Table& t, size_t r) {
        if (r < previous_.size() && same_key(t, r, previous_[r])) return previous_[r];
        const auto [it, added] = by_key_.try_emplace(key_text(t, r), groups());
        if (!added) return it->second;
        for (size_t l = 0; l < index_.size(); ++l) index_[l].push_from(t.index[l], r);
        for (Column& c : texts_) c.push_missing();
        for (ColumnStats& s : stats_) s.grow(groups());
        runs_.push_back(0);
        last_table_.push_back(0);
        return it->second;
    }
};

bool keeps_texts(const std::string& key) { return key == table_key::SSA || key == table_key::SST; }

}  // namespace

void average_tables(const std::vector<const Table*>& tables, bool keep_first_texts, Table& mean, Table& max,
                    Table& min) {
    if (tables.empty()) throw Error("Cannot average no tables");
    KeyAverager averager(keep_first_texts);
    for (const Table* t : tables) averager.add(*t);
    averager.result(tables.front()->name, mean, max, min);
}

AverageRuns average_runs(const std::vector<std::string>& paths, StatusSink* gui) {
    const std::string count = std::to_string(paths.size());
    run_msg(gui, "Finding mean, max, and min of " + count + " output files.");
    if (paths.empty()) throw Error("No result stores listed to average");

    std::vector<std::string> keys;  // the first run's keys with rows, in its store order
    std::vector<KeyAverager> averagers;
    AverageRuns out;
    // The earliest end among runs that SES did not finish: the statistics are partial from there.
    std::optional<MetaValue> stopped;
    double stopped_at = INFINITY;
    for (size_t i = 0; i < paths.size(); ++i) {
        auto [data, meta] = read_h5_file(paths[i]);
        if (const MetaValue* v = meta.get(meta_key::STOPPED_AT_TIME)) {
            const double* t = std::get_if<double>(&v->v);
            if (!stopped || (t && *t < stopped_at)) {
                stopped = *v;
                if (t) stopped_at = *t;
            }
        }
        if (i == 0) {
            for (const Table& t : data.tables) {
                if (t.rows() == 0) continue;
                keys.push_back(t.name);
                averagers.emplace_back(keeps_texts(t.name));
            }
            if (keys.empty()) throw Error("Cannot average: " + file_name(paths[0]) + " holds no table with rows");
        }
        for (const Table& t : data.tables) {
            if (t.rows() == 0) continue;
            size_t k = 0;
            while (k < keys.size() && keys[k] != t.name) ++k;
            if (k == keys.size())
                throw Error("Cannot average " + file_name(paths[i]) + ": it has " + t.name + " data, which the first run " +
                            file_name(paths[0]) + " lacks");
            try {
                averagers[k].add(t);
            } catch (const Error& e) {
                throw Error(file_name(paths[i]) + ": " + e.what());
            }
        }
        out.output_meta_data = std::move(meta);
        out.output_meta_data.erase(meta_key::STOPPED_AT_TIME);
        run_msg(gui, "Parsed " + file_name(paths[i]) + ", " + std::to_string(i + 1) + " of " + count + " output files");
    }

    if (stopped) out.output_meta_data.set(meta_key::STOPPED_AT_TIME, *stopped);
    for (size_t k = 0; k < keys.size(); ++k) {
        Table mean, max, min;
        averagers[k].result(keys[k], mean, max, min);
        out.mean.put(keys[k], std::move(mean));
        out.max.put(keys[k], std::move(max));
        out.min.put(keys[k], std::move(min));
    }
    return out;
}

}  // namespace qv
