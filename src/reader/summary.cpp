/*
 * Turns the text of an SES summary into records and then into tables. sum_parser walks the lines
 * of one summary, cuts it at its headings and hands each part to its own parser, which appends
 * rows to the collector's record sets. These rows pile up over repeated calls until
 * add_summary_tables builds the tables, adds the derived dry-bulb column, stores the non-empty
 * ones in the data map and clears the collector. So parsing has to come before that call.
 * calculate_actual_airflow works on two finished tables instead, and shares the Time and Segment
 * lookup with the dry-bulb calculation.
 */
#include "reader/summary.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <string>

#include "core/keys.hpp"
#include "core/error.hpp"
#include "reader/line_scanners.hpp"
#include "reader/patterns/second.hpp"
#include "reader/patterns/summary.hpp"
#include "reader/prefilters.hpp"
#include "reader/text.hpp"

namespace qv::reader {

namespace {

// A line that is a line feed alone (or an empty last line).
bool blank_line(std::string_view l) {
    // Stricter than whitespace_only: a line of spaces, or one ending in a carriage return and line
    // feed, does not count as blank here.
    return l.empty() || l == "\n";
}

bool has_form_feed(std::string_view l) {
    return l.find('\f') != std::string_view::npos;
}

// A line holding only whitespace.
bool whitespace_only(std::string_view l) {
    // An empty line passes too, because all_of over no characters is true.
    return std::all_of(l.begin(), l.end(), is_blank);
}

// Starts a record in `r` with its key fields, in that order.
void start_record(Records& r, std::initializer_list<std::pair<std::string_view, double>> keys) {
    // The new row must come first, since set and the later set_groups or set_text calls write to
    // the row opened last.
    r.new_row();
    for (const auto& [name, v] : keys) r.set(name, v);
}

// Sets the named fields of the current record from match groups first, first+1, ...
void set_groups(Records& r, const rx::Match& m, int first, std::initializer_list<std::string_view> names) {
    // Names and groups are paired by position: with first = 3 and six names, groups 3 to 8 are
    // read. A reordered name list would put values under the wrong column without any error.
    int g = first;
    for (auto name : names) r.set_text(name, m[g++]);
}

}  // namespace

// Empties the six record sets but leaves file_name alone, so later error messages can still name
// the report.
void SummaryCollector::clear() {
    segment.clear();
    subsegment.clear();
    percentage.clear();
    train_energy.clear();
    uncontrolled.clear();
    controlled.clear();
}

// Finds the part headings and passes each part on with the time its records should carry. Lines
// outside a known part are stepped over one at a time.
void SummaryCollector::sum_parser(std::span<const std::string_view> lines, double time) {
    const auto& p = pat::summary_patterns();
    const size_t n = lines.size();
    // Outlives the simulation part: once a heading gives an end time, the train energy and heat
    // sink parts after it use that time as well. Called with time 100 and a heading that reads
    // 120, all of them are recorded at 120.
    double block_time = time;
    rx::Match m;
    size_t i = 0;
    while (i < n) {
        const std::string_view l = lines[i];
        if (blank_line(l)) {
            ++i;
            continue;
        }
        // The cheap prefilter only rules lines out; the pattern makes the decision and fills m.
        if (may_be_summary_heading(l) && pat::sum_time().match(l, m)) {
            double t = Records::to_number(m[1]);
            // A heading whose end time does not read as a number keeps the print time.
            if (!std::isnan(t)) block_time = t;
            // A heading on the very last line has no body, so the summary was cut off.
            if (i + 1 >= n)
                throw Error(tag_with_file("Error with Summary of Simulation, Line " + std::to_string(i), file_name));
            size_t e = i;
            while (e < n && !has_form_feed(lines[e])) ++e;
            summary_of_simulation_parser(lines.subspan(i, e - i), block_time);
            // Steps over the form feed line that ended the part; if no form feed was found, e is n
            // and the loop ends.
            i = e + 1;
        } else if (may_be_wide_heading(l, 'T') && p.train_energy.matches(l)) {
            if (i + 1 >= n)
                throw Error(tag_with_file("Error with Train Energny Summary, Line " + std::to_string(i), file_name));
            // The part ends at a form feed unless the page after it (past blank lines)
            // starts with the heading again: a summary continued over several pages.
            size_t e = i;
            while (e < n) {
                if (has_form_feed(lines[e])) {
                    size_t k = e + 1;
                    while (k < n && whitespace_only(lines[k]) && !has_form_feed(lines[k])) ++k;
                    if (k >= n || !p.train_energy.matches(lines[k])) break;
                    e = k;
                }
                ++e;
            }
            // A continued part keeps its form feeds and repeated headings in the span. te_parser
            // tolerates them between sectors, as it passes over lines that do not match a sector
            // heading.
            te_parser(lines.subspan(i, e - i), block_time);
            i = e + 1;
        } else if (may_be_wide_heading(l, 'S') && p.heat_sink.matches(l)) {
            // The heat sink part takes everything that is left, form feeds included, so nothing
            // after its heading is looked at for other parts.
            he_parser(lines.subspan(i), block_time);
            return;
        } else {
            ++i;
        }
    }
}

// Goes through the part line by line and files each recognised line as a record of its own. The
// segment number is carried from line to line because the heat lines do not print one.
void SummaryCollector::summary_of_simulation_parser(std::span<const std::string_view> p_lines, double time) {
    const auto& p = pat::summary_patterns();
    const size_t n = p_lines.size();
    double current_segment = -1;
    rx::Match m;
    // A segment record for `seg` from groups first.. of the match.
    auto seg_record = [&](double seg, int first, std::initializer_list<std::string_view> names) {
        // Each airflow, velocity, direction or heat line opens its own row, so one segment yields
        // several rows with the same Time and Segment, each filling different fields. m is
        // captured by reference, so this must run before the next match overwrites the groups.
        start_record(segment, {{"Time", time}, {"Segment", seg}});
        set_groups(segment, m, first, names);
    };
    size_t i = 0;
    while (i < n) {
        const std::string_view l = p_lines[i];
        if (blank_line(l)) {
            ++i;
            continue;
        }
        // Cheap dispatch on the line's start; the patterns keep their order of trial.
        if (l.starts_with("AIR") && p.airflow.match(l, m)) {
            current_segment = Records::to_number(m[1]);
            seg_record(current_segment, 2,
                       {"Max_Airflow", "Max_Airflow_Time", "Min_Airflow", "Min_Airflow_Time",
                        "Average_Positive_Airflow", "Average_Negative_Airflow"});
        } else if (l.starts_with("AIR") && p.velocity.match(l, m)) {
            current_segment = Records::to_number(m[1]);
            seg_record(current_segment, 2,
                       {"Max_Velocity", "Max_Velocity_Time", "Min_Velocity", "Min_Velocity_Time",
                        "Average_Velocity_Positive", "Average_Velocity_Negative"});
        } else if (l.starts_with("AIR") && p.airflow_direction.match(l, m)) {
            current_segment = Records::to_number(m[1]);
            seg_record(current_segment, 2, {"Airflow_Direction_Positive", "Airflow_Direction_Negative"});
        } else if (l.size() > 33 && may_be_subsegment_line(l) &&
                   decided(scan_temperature_summary_line(l, m), p.temperature, l, m)) {
            // Groups 1 and 2 are the segment and sub-segment, which is why the values start at
            // group 3. The segment is also remembered for the heat lines that may follow.
            current_segment = Records::to_number(m[1]);
            start_record(subsegment, {{"Time", time}, {"Segment", current_segment}, {"Sub", Records::to_number(m[2])}});
            set_groups(subsegment, m, 3,
                       {"Max_Dry_Bulb", "Max_Dry_Bulb_Time", "Min_Dry_Bulb", "Min_Dry_Bulb_Time",
                        "Average_Positive_Dry_Bulb", "Average_Negative_Dry_Bulb"});
        } else if (l.size() > 33 && may_be_subsegment_line(l) &&
                   decided(scan_humidity_summary_line(l, m), p.humidity, l, m)) {
            current_segment = Records::to_number(m[1]);
            // Humidity opens a separate row from the temperatures, though both carry the same
            // Time, Segment and Sub.
            start_record(subsegment, {{"Time", time}, {"Segment", current_segment}, {"Sub", Records::to_number(m[2])}});
            set_groups(subsegment, m, 3,
                       {"Max_Humidity", "Max_Humidity_Time", "Min_Humidity", "Min_Humidity_Time", "Average_Humidity"});
        } else if (p.percentage.matches(l)) {
            // Thresholds two lines below the heading, rows from the fifth line below
            // it up to the next empty line.
            size_t e = i + 5;
            while (e < n && !blank_line(p_lines[e])) ++e;
            // The table must be closed by an empty line inside this part; running into the end
            // means rows may be lacking, so it is an error and not a short table.
            if (e >= n)
                throw Error(tag_with_file(
                    "Error with Percentage of Time table, no empty line ends the table, Line " + std::to_string(i),
                    file_name));
            percentage_parser(p_lines.subspan(i + 2, e - (i + 2)), time);
            i = e + 1;
            continue;
        } else if (p.V_E.match(l, m)) {
            // The exceedance velocity is printed before the segment number, so the groups are not
            // in record order and set_groups cannot be used.
            current_segment = Records::to_number(m[2]);
            start_record(segment, {{"Time", time}, {"Segment", current_segment}});
            segment.set_text("Outflow_Velocity_Exceedance", m[1]);
            segment.set_text("Percentage_of_Velocity_Exceedance", m[3]);
        } else if (l.size() > 6 && whitespace_only(l.substr(0, 6))) {
            // Heat lines belong to the segment read last.
            if (p.HTPB.match(l, m))
                seg_record(current_segment, 1, {"Train_Propulsion_and_Braking_Heat"});
            else if (p.HTA.match(l, m))
                seg_record(current_segment, 1, {"Train_Aux_and_Passenger_Sensible", "Train_Aux_and_Passenger_Latent"});
            else if (p.HSS.match(l, m))
                seg_record(current_segment, 1, {"Steady_State_Heat_Sensible", "Steady_State_Heat_Latent"});
            else if (p.HU.match(l, m))
                seg_record(current_segment, 1, {"Unsteady_State_Heat_Sensible", "Unsteady_State_Heat_Latent"});
            else if (p.HE.match(l, m))
                seg_record(current_segment, 1,
                           {"Environental_Control_System_Sensible", "Environental_Control_System_Latent"});
            else if (p.HC.match(l, m))
                seg_record(current_segment, 1, {"Cooling_Pipes_Sensible", "Cooling_Pipes_Latent"});
            else if (p.HS.match(l, m))
                seg_record(current_segment, 1, {"Heat_Sink"});
        }
        // Moves on by one line for every case that did not set i itself, including lines that
        // matched nothing.
        ++i;
    }
}

// Expects the threshold line first and the rows from index 3; the two lines between are not read.
// Every remaining line must be a row, and one that does not match raises an error.
void SummaryCollector::percentage_parser(std::span<const std::string_view> p_lines, double time) {
    const auto& p = pat::summary_patterns();
    rx::Match m;
    if (p_lines.empty() || !p.percent_temperature.match(p_lines[0], m))
        throw Error(
            tag_with_file("Error with Percentage of Time table, the temperature line does not read", file_name));
    // Converted before the row loop, which reuses m and would overwrite these groups.
    double thresholds[6];
    for (int k = 0; k < 6; ++k) thresholds[k] = Records::to_number(m[k + 1]);
    static const char* const kAbove[] = {"Percentage_Above_T1", "Percentage_Above_T2", "Percentage_Above_T3",
                                         "Percentage_Above_T4", "Percentage_Above_T5", "Percentage_Above_T6"};
    static const char* const kT[] = {"T1", "T2", "T3", "T4", "T5", "T6"};
    for (size_t i = 3; i < p_lines.size(); ++i) {
        if (!p.percent_time.match(p_lines[i], m))
            throw Error(tag_with_file(
                "Error with Percentage of Time table, a row does not read: " + std::string(trim(p_lines[i])),
                file_name));
        start_record(percentage,
                     {{"Time", time}, {"Segment", Records::to_number(m[1])}, {"Sub", Records::to_number(m[2])}});
        for (int k = 0; k < 6; ++k) percentage.set_text(kAbove[k], m[k + 3]);
        // The thresholds are printed once per table but repeated in every row, so each row can be
        // read without its heading.
        for (int k = 0; k < 6; ++k) percentage.set(kT[k], thresholds[k]);
    }
}

// Looks for energy sector headings and picks up the four energy lines at fixed distances below
// each. A sector with a missing or unreadable line raises an error and leaves no partial row.
void SummaryCollector::te_parser(std::span<const std::string_view> p_lines, double time) {
    const auto& p = pat::summary_patterns();
    const size_t n = p_lines.size();
    rx::Match m;
    size_t i = 7;
    while (i < n) {
        if (!p.es.match(p_lines[i], m)) {
            ++i;
            continue;
        }
        const std::string_view m_sector = m[1];
        const double sector = Records::to_number(m_sector);
        std::string_view values[4];
        const rx::Regex* value_patterns[4] = {&p.et, &p.ef, &p.ea, &p.er};
        size_t at = i;
        for (int k = 0; k < 4; ++k) {
            at = i + 3 + 2 * size_t(k);  // three lines below the heading, then every second line
            if (at >= n || !value_patterns[k]->match(p_lines[at], m))
                throw Error(tag_with_file("Error with Train Energy Summary, energy sector " +
                                              std::string(trim(m_sector)) + " lacks its energy lines",
                                          file_name));
            values[k] = m[1];
        }
        // The row is opened only after all four values have matched.
        start_record(train_energy, {{"Time", time}, {"Energy_Sector", sector}});
        train_energy.set_text("From_Third_Rail", values[0]);
        train_energy.set_text("From_Flywheel", values[1]);
        train_energy.set_text("Auxiliary_Energy", values[2]);
        train_energy.set_text("Regenerated_Energy_to_Third_Rail", values[3]);
        i = at + 1;
    }
}

// Zone lines set the zone for the rows below them, up to the next zone line. Rows go to the
// uncontrolled or controlled records by whichever pattern matches first; other lines are passed
// over.
void SummaryCollector::he_parser(std::span<const std::string_view> p_lines, double time) {
    const auto& p = pat::summary_patterns();
    rx::Match m;
    double zone = NaN;
    for (size_t i = 6; i < p_lines.size(); ++i) {
        const std::string_view l = p_lines[i];
        if (blank_line(l)) continue;
        if (p.ZN.match(l, m)) {
            zone = Records::to_number(m[1]);
            continue;
        }
        Records* target = nullptr;
        if (p.uncontrolled.match(l, m)) {
            target = &uncontrolled;
        } else if (p.controlled.match(l, m)) {
            target = &controlled;
        } else {
            continue;
        }
        // NaN marks that no zone has been read yet. A zone number that does not convert is caught
        // here too, at the first row under it.
        if (std::isnan(zone))
            throw Error(tag_with_file(
                "Error with Heat Sink Analysis, a row comes before any zone number: " + std::string(trim(l)),
                file_name));
        start_record(
            *target,
            {{"Time", time}, {"ZN", zone}, {"Segment", Records::to_number(m[1])}, {"Sub", Records::to_number(m[2])}});
        if (target == &uncontrolled) {
            set_groups(uncontrolled, m, 3,
                       {"Morning_Wall_Temp", "Evening_Wall_Temp", "Morning_Air_Temp", "Evening_Air_Temp",
                        "Morning_Humidity", "Evening_Humidity"});
        } else {
            set_groups(
                controlled, m, 3,
                {"Trains_and_Misc_Sensible", "Trains_and_Misc_Latent", "Steady_State_Sensible", "Steady_State_Latent",
                 "Heat_Sink_Sensible", "Airflow_Sensible", "Airflow_Latent", "EC_Sensible", "EC_Latent",
                 "EC_Requirement_Sensible", "EC_Requirement_Latent", "EC_Requirement_Total"});
        }
    }
}

namespace {

// For each row of `rows` (index levels Time, Segment first), the row of `lookup`
// (index Time, Segment) with the same Time and Segment, or -1. Both tables are
// normally sorted, so a cursor walks `lookup` once; anything else falls back to
// a binary search over a sorted order of `lookup`.
std::vector<ptrdiff_t> match_time_segment(const Table& rows, const Table& lookup) {
    const size_t n = rows.rows(), m = lookup.rows();
    std::vector<ptrdiff_t> out(n, -1);
    // Leaves every row at -1 if there is nothing to look up. It also guarantees at least one key,
    // which the cursor below relies on when it reads position 0.
    if (rows.index.size() < 2 || lookup.index.size() < 2 || m == 0) return out;
    const Column &rt = rows.index[0], &rs = rows.index[1];
    const Column &lt = lookup.index[0], &ls = lookup.index[1];
    auto less = [](double t1, double s1, double t2, double s2) { return t1 < t2 || (t1 == t2 && s1 < s2); };
    std::vector<size_t> order(m);
    for (size_t i = 0; i < m; ++i) order[i] = i;
    // The lookup table is normally in order already (then the sort would keep it
    // as it is); with a missing key anywhere the sort decides.
    bool in_order = true;
    // Equal neighbours still count as ordered; only a step backwards fails. Keys (10,1), (10,2),
    // (20,1) pass, while (10,2), (10,1) do not.
    for (size_t i = 0; i < m && in_order; ++i) {
        const double t = lt.number(i), sg = ls.number(i);
        in_order = !std::isnan(t) && !std::isnan(sg) && (i == 0 || !less(t, sg, lt.number(i - 1), ls.number(i - 1)));
    }
    if (!in_order)
        std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
            return less(lt.number(a), ls.number(a), lt.number(b), ls.number(b));
        });
    std::vector<double> kt(m), ks(m);
    // Keys are laid out in sorted order, so position i here belongs to lookup row order[i].
    for (size_t i = 0; i < m; ++i) {
        kt[i] = lt.number(order[i]);
        ks[i] = ls.number(order[i]);
    }
    size_t cur = 0;
    for (size_t r = 0; r < n; ++r) {
        const double t = rt.number(r), s = rs.number(r);
        // A missing key matches nothing, so the row keeps -1 and the cursor stays where it is.
        if (std::isnan(t) || std::isnan(s)) continue;
        // Three tries, cheapest first: the same key as the last row, the next key, then a binary
        // search. Several sub-segments of one segment hit the first case; moving to the next
        // segment hits the second. When the search finds nothing the cursor does not move.
        if (!(kt[cur] == t && ks[cur] == s)) {
            if (cur + 1 < m && kt[cur + 1] == t && ks[cur + 1] == s) {
                ++cur;
            } else {
                size_t lo = 0, hi = m;
                while (lo < hi) {
                    size_t mid = (lo + hi) / 2;
                    if (less(kt[mid], ks[mid], t, s))
                        lo = mid + 1;
                    else
                        hi = mid;
                }
                if (lo == m || !(kt[lo] == t && ks[lo] == s)) continue;
                cur = lo;  // the first of equal keys
            }
        }
        // Translates the sorted position back to the row number in the lookup table, which is what
        // callers index its columns with.
        out[r] = ptrdiff_t(order[cur]);
    }
    return out;
}

}  // namespace

// Weights the two directional averages of each sub-segment by the percentage of time its segment's
// air flowed each way. For example, 80 at 75 % and 70 at 25 % give (80 * 75 + 70 * 25) / 100 =
// 77.5. Sub-segments without a matching segment row get NaN.
void calculate_average_dry_bulb(Table& st, const Table& sa, std::string_view file_name) {
    const Column* pos_dir = sa.col("Airflow_Direction_Positive");
    const Column* neg_dir = sa.col("Airflow_Direction_Negative");
    if (!pos_dir || !neg_dir)
        throw Error(tag_with_file("Cannot compute Average_Dry_Bulb_QV: the summary printed no air flow direction lines",
                                  file_name));
    const auto match = match_time_segment(st, sa);
    const Column* pos_t = st.col("Average_Positive_Dry_Bulb");
    const Column* neg_t = st.col("Average_Negative_Dry_Bulb");
    const size_t n = st.rows();
    std::vector<double> v(n, NaN);
    // Without temperature lines the directional averages are missing, and so is the result.
    if (pos_t && neg_t)
        for (size_t r = 0; r < n; ++r)
            if (match[r] >= 0) {
                const size_t a = size_t(match[r]);
                v[r] = (pos_t->number(r) * pos_dir->number(a) + neg_t->number(r) * neg_dir->number(a)) / 100.0;
            }
    Column& c = st.add_column("Average_Dry_Bulb_QV", Kind::Double);
    c.dbls = std::move(v);
}

// Scales each segment's airflow by the ratio of absolute air temperature to absolute ambient
// temperature. In SI, ambient 20 and air 40 turn a flow of 100 into 100 * 313.15 / 293.15, about
// 106.8.
void calculate_actual_airflow(Table& sst, const Table& ssa, std::optional<double> ambient_temperature,
                              std::string_view version, std::string_view file_name) {
    const size_t n = sst.rows();
    // An empty table returns before the ambient check, so it raises no error for a missing ambient
    // temperature, and it gets no new column.
    if (n == 0) return;
    if (!ambient_temperature)
        throw Error(tag_with_file(
            "Cannot compute Actual_Airflow_QV: the report gives no ambient air dry-bulb temperature", file_name));
    // Makes temperatures absolute, as the ratio needs. Any version other than "IP" gets the
    // Celsius offset.
    const double offset = version == "IP" ? 459.69 : 273.15;
    const double ambient_abs = *ambient_temperature + offset;
    const auto match = match_time_segment(sst, ssa);
    const Column* temp = sst.col("Air_Temp");
    const Column* flow = ssa.col("Airflow");
    // The column is added even if Air_Temp or Airflow is absent, or a row has no match; those
    // values stay NaN.
    std::vector<double> v(n, NaN);
    if (temp && flow)
        for (size_t r = 0; r < n; ++r)
            if (match[r] >= 0) v[r] = (temp->number(r) + offset) * flow->number(size_t(match[r])) / ambient_abs;
    Column& c = sst.add_column("Actual_Airflow_QV", Kind::Double);
    c.dbls = std::move(v);
}

void add_summary_tables(DataMap& data, SummaryCollector& c, bool summary_flag, std::string_view version) {
    // Without the flag or any segment records no table is stored, but the collector is still
    // cleared at the end.
    if (summary_flag && c.has_segment_records()) {
        // The scaling below works on this table and not on the records, and has to be done before
        // the table is moved into the data map. For IP, a flow of 250000 becomes 250; absent or
        // non-Double columns are left out.
        Table sa = to_dataframe2(c.segment, {"Segment"}, {"Time", "Segment"}, true);
        if (version == "IP")
            for (const char* name :
                 {"Max_Airflow", "Min_Airflow", "Average_Positive_Airflow", "Average_Negative_Airflow"})
                if (Column* col = sa.col(name); col && col->kind == Kind::Double)
                    for (double& d : col->dbls) d /= 1000.0;
        if (c.subsegment.empty())
            throw Error(
                tag_with_file("Cannot compute Average_Dry_Bulb_QV: the summary printed no sub-segment "
                              "temperature or humidity lines",
                              c.file_name));
        Table st = to_dataframe2(c.subsegment, {"Segment", "Sub"}, {"Time", "Segment", "Sub"}, true);
        // Needs both tables intact, so it must run before the loop below moves them away.
        calculate_average_dry_bulb(st, sa, c.file_name);
        Table per = to_dataframe2(c.percentage);
        Table tes = to_dataframe2(c.train_energy, {"Energy_Sector"}, {"Time", "Energy_Sector"});
        Table hsa = to_dataframe2(c.uncontrolled, {"Segment", "Sub", "ZN"}, {"Time", "ZN", "Segment", "Sub"});
        Table ecs = to_dataframe2(
            c.controlled,
            {"Segment", "Sub", "ZN", "Trains_and_Misc_Sensible", "Trains_and_Misc_Latent", "Steady_State_Sensible",
             "Steady_State_Latent", "Heat_Sink_Sensible", "Airflow_Sensible", "Airflow_Latent", "EC_Sensible",
             "EC_Latent", "EC_Requirement_Sensible", "EC_Requirement_Latent", "EC_Requirement_Total"},
            {"Time", "ZN", "Segment", "Sub"});
        const std::pair<const char*, Table*> tables[] = {{table_key::SA, &sa},   {table_key::ST, &st},   {table_key::PER, &per},
                                                         {table_key::TES, &tes}, {table_key::HSA, &hsa}, {table_key::ECS, &ecs}};
        // An empty table gets no entry, so users of the map must expect any of these keys to be
        // absent.
        for (auto& [key, t] : tables)
            if (!t->empty()) data.put(key, std::move(*t));
    }
    // Keeps rows of this report from turning up again in the tables of a later call.
    c.clear();
}

}  // namespace qv::reader
