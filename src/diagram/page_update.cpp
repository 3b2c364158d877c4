/*
 * Fills one template page with the results of one simulation time. emod_visXML parses the page,
 * sorts its result shapes by marker row in a single walk, and then updates the groups in a fixed
 * order. The SSA and SST rows of that time are first gathered into maps keyed by segment number,
 * so updating a flow or temperature shape means reading its marker value and looking it up. A NaN
 * result becomes an absent value, which the label shows as a text such as "Airflow?". The
 * collected shapes are handles into the page tree and are valid only while that tree lives.
 */
#include "diagram/page_update.hpp"

#include <array>
#include <cmath>
#include <exception>
#include <unordered_set>
#include <vector>

#include "core/keys.hpp"
#include "core/error.hpp"
#include "core/log.hpp"
#include "core/numfmt.hpp"
#include "diagram/shapes.hpp"
#include "units/column_units.hpp"

namespace qv {
namespace {

// Marker rows in the order of the table of marker names.
enum Marker : size_t {
    // These values index both kMarkerNames and PageShapes::by_marker, so the enum and the name
    // table must change together, with MarkerCount kept last.
    AirflowLabel,
    VelocityLabel,
    TemperatureSeg,
    TemperatureSub,
    TunnelSegment,
    Damper,
    Fan,
    JetFan,
    Pressure,
    MarkerCount
};
// A name left out here would still compile and leave an empty string, which equals the N of a Row
// without that attribute.
constexpr std::array<std::string_view, MarkerCount> kMarkerNames{
    "Airflow_GL02",     "Velocity_GL02", "Temperature_seg_GL02", "temperature_sub_GL02", "Tunnel_Segment_GL01",
    "Damper_Segment",   "Fan_Segment",   "Jet_Fan_Segment",      "Pressure_Segment"};

// Paired with kTitleNames and PageShapes::titles by position, in the same way as the markers.
enum Title : size_t { SimNam, FileTime, SimTime, TitleCount };
constexpr std::array<std::string_view, TitleCount> kTitleNames{"GL01_SimNam", "GL01_FileTime", "GL01_SimTime"};

// Result shapes of one page found through their marker rows (each shape once
// per marker, in document order of the rows), and the title shapes.
struct PageShapes {
    std::array<std::vector<pugi::xml_node>, MarkerCount> by_marker;
    std::array<std::vector<pugi::xml_node>, TitleCount> titles;
};

// Only collects and changes nothing, so the updates that later append cells or text cannot disturb
// the walk.
PageShapes collect_shapes(const pugi::xml_document& page) {
    PageShapes out;
    std::array<std::unordered_set<const void*>, MarkerCount> seen;
    for_each_element_below(page, [&](pugi::xml_node el) {
        const std::string_view name = el.name();
        if (name == "Row") {
            const std::string_view n = el.attribute("N").value();
            for (size_t m = 0; m < MarkerCount; ++m) {
                if (n != kMarkerNames[m]) continue;
                // Two steps up from the row, past its section. A marker row whose grandparent is
                // not a Shape is ignored.
                pugi::xml_node shape = el.parent().parent();
                if (is_element(shape, "Shape")) {
                    // Node handles are compared by the address of the node they point to, so a
                    // shape that repeats a marker row is still updated once.
                    if (seen[m].insert(shape.internal_object()).second) out.by_marker[m].push_back(shape);
                }
                break;
            }
        } else if (name == "Shape") {
            const std::string_view n = el.attribute("Name").value();
            for (size_t t = 0; t < TitleCount; ++t)
                if (n == kTitleNames[t]) out.titles[t].push_back(el);
        }
    });
    return out;
}

// Runs one shape's update; a failure becomes one status line.
template <class F>
void guarded(StatusSink* gui, const char* line, F&& update) {
    // Changes made to the shape before the exception stay in the tree. An update should therefore
    // read whatever can fail before it writes.
    try {
        update();
    } catch (const std::exception& e) {
        // The status sink gets the fixed line only; the reason goes to the log.
        run_msg(gui, line);
        log::warning(std::string(line) + ": " + e.what());
    }
}

std::optional<double> present(double v) {
    if (std::isnan(v)) return std::nullopt;
    return v;
}

// Accepts whole numbers written as decimals: "12.0" gives 12, while "12.5" throws. The 9e15 bound
// lies just below 2^53, where a double still holds every whole number exactly, and it keeps the
// cast within int64_t.
int64_t whole_number(std::string_view text, std::string_view what) {
    if (auto i = parse_int(text)) return *i;
    if (auto d = parse_double(text); d && std::isfinite(*d) && std::trunc(*d) == *d && std::fabs(*d) < 9e15)
        return static_cast<int64_t>(*d);
    throw Error(std::string(what) + " value '" + std::string(text) + "' is not a whole number");
}

}  // namespace

std::string simulation_name(const std::string& stem, const Metadata& output_meta_data, StatusSink* gui) {
    const MetaValue* v = output_meta_data.get(meta_key::UNITS);
    if (!v || !v->text()) {
        run_msg(gui, "Error checking SES version");
        return stem;
    }
    // The labels are compared exactly; any other label leaves the stem unchanged.
    if (*v->text() == "SI from IP") return stem + "_SI";
    if (*v->text() == "IP from SI") return stem + "_IP";
    return stem;
}

namespace {

// Rows of a table whose first index level (Time) equals `simtime`, without copying the table.
std::vector<size_t> rows_at_time(const Table& t, double simtime) {
    std::vector<size_t> rows;
    if (t.index.empty()) throw Error("Table " + t.name + " has no time index");
    const Column& time = t.index.front();
    // The times are compared exactly, without a tolerance, so `simtime` must be the very value the
    // table holds; a rounded time finds no rows.
    for (size_t r = 0; r < time.size(); ++r)
        if (!time.missing(r) && time.number(r) == simtime) rows.push_back(r);
    return rows;
}

}  // namespace

FlowRows flow_rows_at(const DataMap& data, double simtime) {
    const Table* ssa = data.find(table_key::SSA);
    if (!ssa) throw Error("The results hold no SSA table");
    const Column* seg = ssa->level("Segment");
    if (!seg) throw Error("SSA has no Segment index level");
    // A missing value column is not an error: the field keeps its NaN and the labels show their
    // unavailable text.
    const Column* airflow = ssa->col("Airflow");
    const Column* velocity = ssa->col("Air_Velocity");
    FlowRows out;
    for (size_t r : rows_at_time(*ssa, simtime)) {
        if (seg->missing(r)) continue;
        SegmentFlow f;
        if (airflow) f.airflow = airflow->number(r);
        if (velocity) f.velocity = velocity->number(r);
        // emplace keeps the first row when a segment number occurs twice at this time.
        out.emplace(static_cast<int64_t>(seg->number(r)), f);
    }
    return out;
}

TempRows temp_rows_at(const DataMap& data, double simtime) {
    const Table* sst = data.find(table_key::SST);
    if (!sst) throw Error("The results hold no SST table");
    const std::vector<size_t> rows = rows_at_time(*sst, simtime);
    // Without this check, a wrong time would pass silently and give unavailable texts in place of
    // temperatures. flow_rows_at has no such check and returns an empty map.
    if (rows.empty()) throw Error("SST holds no rows at time " + format_decimal(simtime));
    const Column* seg = sst->level("Segment");
    const Column* sub = sst->level("Sub");
    if (!seg || !sub) throw Error("SST has no Segment and Sub index levels");
    const Column* air = sst->col("Air_Temp");
    const Column* wall = sst->col("Wall_Temp");
    const Column* actual = sst->col("Actual_Airflow_QV");
    TempRows out;
    for (size_t r : rows) {
        if (seg->missing(r) || sub->missing(r)) continue;
        SubsegmentTemps t;
        if (air) t.air_temp = air->number(r);
        if (wall) t.wall_temp = wall->number(r);
        if (actual) t.actual_airflow = actual->number(r);
        out.emplace(std::make_pair(static_cast<int64_t>(seg->number(r)), static_cast<int64_t>(sub->number(r))), t);
    }
    return out;
}

int64_t marker_value(pugi::xml_node shape, std::string_view marker) {
    pugi::xml_node row = find_descendant(shape, "Row", "N", marker);
    if (!row) throw Error("Shape has no " + std::string(marker) + " row");
    pugi::xml_node cell;
    // This marker's cell is picked by name, so its place among the row's cells does not matter;
    // the other markers take whichever Cell comes first.
    if (marker == "Tunnel_Segment_GL01") {
        for (pugi::xml_node c : row.children("Cell"))
            if (std::string_view(c.attribute("N").value()) == "Value") {
                cell = c;
                break;
            }
    } else {
        cell = row.child("Cell");
    }
    if (!cell) throw Error("Row " + std::string(marker) + " has no cell");
    pugi::xml_attribute v = cell.attribute("V");
    // The -1 is looked up like any segment number; when the results hold no such segment, the
    // label shows its unavailable text.
    if (!v) return -1;
    return whole_number(v.value(), marker);
}

void set_flow_arrow(pugi::xml_node shape, std::optional<double> value) {
    // Zero and absent values count as forward. Both ends are written each time so that an
    // arrowhead already in the template does not remain: -3.2 sets EndArrow to "0" and BeginArrow
    // to "5".
    const bool reverse = value && *value < 0;
    update_shape(shape, "Arrow_GL02", {{"EndArrow", reverse ? "0" : "5"}, {"BeginArrow", reverse ? "5" : "0"}});
}

std::string flow_text(std::optional<double> value, std::string_view unavailable) {
    if (!value) return std::string(unavailable);
    // The sign is dropped because the arrow carries the direction: -12.34 becomes "12.3".
    return format_one_decimal(std::fabs(*value));
}

namespace {

// A segment without a row and a row holding NaN both give an absent value.
std::optional<double> segment_airflow(const FlowRows& ssa, int64_t seg) {
    auto it = ssa.find(seg);
    if (it == ssa.end()) return std::nullopt;
    return present(it->second.airflow);
}

std::string temperature_text(double v, std::string_view unavailable) {
    if (std::isnan(v)) return std::string(unavailable);
    // Unlike a flow, a temperature keeps its sign: -3.26 becomes "-3.3" followed by the degree
    // symbol.
    return format_one_decimal(v) + DEGREE_SYMBOL;
}

}  // namespace

void update_airflow_GL02(const FlowRows& ssa, pugi::xml_node shape) {
    const int64_t seg = marker_value(shape, "Airflow_GL02");
    const auto v = segment_airflow(ssa, seg);
    set_flow_arrow(shape, v);
    // When the text subshape is missing, GL02_text gets an empty node and returns without an
    // error.
    GL02_text(flow_text(v, "Airflow?"), find_subshape(shape, "airflow_text_GL02"));
}

void update_velocity_GL02(const FlowRows& ssa, pugi::xml_node shape) {
    const int64_t seg = marker_value(shape, "Velocity_GL02");
    std::optional<double> v;
    if (auto it = ssa.find(seg); it != ssa.end()) v = present(it->second.velocity);
    set_flow_arrow(shape, v);
    GL02_text(flow_text(v, "Velocity?"), find_subshape(shape, "velocity_text_GL02"));
}

void update_temperature_GL02(const FlowRows& ssa, const TempRows& sst, pugi::xml_node shape) {
    // Both markers are read before anything is written, so a bad marker leaves the shape
    // untouched.
    const int64_t seg = marker_value(shape, "Temperature_seg_GL02");
    const int64_t sub = marker_value(shape, "temperature_sub_GL02");
    const auto v = segment_airflow(ssa, seg);
    // The arrow follows the SSA airflow. The actual airflow from SST is shown below without its
    // sign and does not affect the arrow.
    set_flow_arrow(shape, v);
    // Starts as all NaN, so a subsegment without a row shows the unavailable text in each of its
    // three labels.
    SubsegmentTemps t;
    if (auto it = sst.find({seg, sub}); it != sst.end()) t = it->second;
    GL02_text(flow_text(v, "Airflow?"), find_subshape(shape, "airflow_text_GL02"));
    GL02_text(temperature_text(t.air_temp, "Air Temp?"), find_subshape(shape, "air_temp_text_GL02"));
    GL02_text(temperature_text(t.wall_temp, "Wall Temp?"), find_subshape(shape, "wall_temp_text_GL02"));
    GL02_text(flow_text(present(t.actual_airflow), "Actual Flow?"), find_subshape(shape, "actual_airflow_text_GL02"));
}

PageTree emod_visXML(std::string_view page_bytes, const DataMap& data, const std::string& file_stem, double simtime,
                     Metadata& output_meta_data, StatusSink* gui, std::string_view member_name) {
    PageTree page = parse_page(page_bytes, member_name);
    const PageShapes shapes = collect_shapes(*page);
    // Read for every page, so results without an SSA table stop even a page that has no flow
    // labels.
    const FlowRows ssa = flow_rows_at(data, simtime);

    std::string sim_name = simulation_name(file_stem, output_meta_data, gui);
    // Results of a run that SES did not finish say so beside the run's name.
    if (const std::string partial = partial_note(output_meta_data); !partial.empty())
        sim_name += " (" + partial + ")";
    const std::string file_time = output_meta_data.text(meta_key::FILE_TIME);
    const std::string sim_time = format_decimal(simtime);
    for (auto s : shapes.titles[SimNam]) GL02_text(sim_name, s);
    for (auto s : shapes.titles[FileTime]) GL02_text(file_time, s);
    for (auto s : shapes.titles[SimTime]) GL02_text(sim_time, s);

    for (auto s : shapes.by_marker[Damper])
        guarded(gui, "Error Updating Damper", [&] { update_damper(s, output_meta_data.get(meta_key::DAMPER_POSITION)); });
    for (auto s : shapes.by_marker[Fan])
        guarded(gui, "Error Updating Fan", [&] { update_fan(s, output_meta_data.get(meta_key::FORM5_FANS), simtime); });
    // Done before the loop so that the entry exists when the jet fans ask for it. It stays in the
    // caller's metadata afterwards.
    if (!output_meta_data.has(meta_key::JET_FANS)) output_meta_data.set(meta_key::JET_FANS, MetaValue{});
    for (auto s : shapes.by_marker[JetFan])
        guarded(gui, "Error Updating Jet Fan",
                [&] { update_jet_fan(s, output_meta_data.get(meta_key::JET_FANS), simtime); });
    for (auto s : shapes.by_marker[AirflowLabel])
        guarded(gui, "Error updating airflow_GL02", [&] { update_airflow_GL02(ssa, s); });
    for (auto s : shapes.by_marker[VelocityLabel])
        guarded(gui, "Error Updating velocity_GL02", [&] { update_velocity_GL02(ssa, s); });
    // SST is read only when the page has temperature shapes, so other pages work without that
    // table. The read stands outside guarded, so its failure ends the page and not just one shape.
    if (!shapes.by_marker[TemperatureSeg].empty()) {
        const TempRows sst = temp_rows_at(data, simtime);
        for (auto s : shapes.by_marker[TemperatureSeg])
            guarded(gui, "Error Updating temperature_GL02", [&] { update_temperature_GL02(ssa, sst, s); });
    }
    if (!shapes.by_marker[TunnelSegment].empty()) {
        // Built once and shared by all tunnel segments of the page, also outside guarded.
        const SegmentInfo info = create_segment_info(ssa, data, output_meta_data, simtime);
        for (auto s : shapes.by_marker[TunnelSegment])
            guarded(gui, "Error Updating Tunnel Segment", [&] { update_tunnel_segment(s, info); });
    }
    for (auto s : shapes.by_marker[Pressure])
        guarded(gui, "Error Updating Pressure Segment",
                [&] { update_pressure_segment(s, output_meta_data.get(meta_key::FORM3_PRESSURE)); });
    return page;
}

}  // namespace qv
