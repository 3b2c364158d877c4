/*
 * Brings the shapes of a diagram page in line with the run results at one simulation time. Each
 * updater reads its segment number from a marker in the shape, looks that segment up in the
 * metadata or in a prepared SegmentInfo, and writes text and style cells into the shape's XML.
 * create_segment_info has to run before update_tunnel_segment, since it joins the flow rows with
 * the sets of segments that hold a fire or a train. A segment without data gets a placeholder or
 * default look, while a missing column or metadata of the wrong type throws Error.
 */
#include "diagram/shapes.hpp"

#include <cfenv>
#include <cmath>

#include "core/keys.hpp"
#include "core/error.hpp"
#include "core/numfmt.hpp"
#include "diagram/styles.hpp"
#include "units/column_units.hpp"

namespace qv {
namespace {

// First row whose first index level equals `key`.
std::optional<size_t> find_row(const Table& t, double key) {
    if (t.index.empty()) return std::nullopt;
    const Column& lvl = t.index.front();
    for (size_t r = 0; r < lvl.size(); ++r)
        if (!lvl.missing(r) && lvl.number(r) == key) return r;
    return std::nullopt;
}

// An ordinary column wins over an index level of the same name; callers need not know which of the
// two holds the data.
const Column& need_column(const Table& t, std::string_view name) {
    const Column* c = t.col(name);
    if (!c) c = t.level(name);
    if (!c) throw Error("Table " + t.name + " has no column " + std::string(name));
    return *c;
}

// A value as a number; texts are read as decimal numbers.
double number_at(const Column& c, size_t r) {
    if (c.missing(r)) throw Error("Column " + c.name + " has no value in row " + std::to_string(r));
    if (c.kind == Kind::Text) {
        auto v = parse_double(c.text_at(r));
        if (!v) throw Error("Column " + c.name + " value '" + c.text_at(r) + "' is not a number");
        return *v;
    }
    const double v = c.number(r);
    // A numeric NaN counts as no value. Let through, it would make every comparison with simtime
    // false and pass for a device that is off.
    if (std::isnan(v)) throw Error("Column " + c.name + " has no value in row " + std::to_string(r));
    return v;
}

// Only a null pointer throws. An entry that is present but empty passes, and the callers treat it
// as having no data for the segment.
const MetaValue& need_entry(const MetaValue* v, const char* key) {
    if (!v) throw Error(std::string("The run metadata has no ") + key);
    return *v;
}

// Applies a style to a shape and every shape nested in it.
void style_all(pugi::xml_node shape, const StyleTable& style) { update_nested_GL01(shape, style); }

pugi::xml_node need_subshape(pugi::xml_node shape, std::string_view name) {
    pugi::xml_node s = find_subshape(shape, name);
    if (!s) throw Error("Shape has no sub-shape " + std::string(name));
    return s;
}

// Round half to even, as the default floating-point rounding mode does.
int64_t round_half_even(double v) {
    // nearbyint follows the current rounding mode, so the mode is set for the call and then put
    // back. 2.5 gives 2 and 3.5 gives 4.
    const int old = std::fegetround();
    std::fesetround(FE_TONEAREST);
    const double r = std::nearbyint(v);
    std::fesetround(old);
    return static_cast<int64_t>(r);
}

}  // namespace

// A segment that is not in the map, or an empty entry, leaves the state at "STATUS?", which serves
// both as the label and as the key for the style.
void update_damper(pugi::xml_node shape, const MetaValue* damper_position) {
    const int64_t seg = marker_value(shape, "Damper_Segment");
    const MetaValue& entry = need_entry(damper_position, "damper_position");
    std::string state = "STATUS?";
    if (const auto* m = std::get_if<IntTextMap>(&entry.v)) {
        if (auto it = m->find(seg); it != m->end()) state = it->second;
    } else if (!entry.is_empty()) {
        throw Error("damper_position is not a map of segments");
    }
    // The label is optional, because GL02_text leaves a null shape alone; the closed lines below
    // are required.
    GL02_text(state, find_subshape(shape, "GL01_Damper_Position"));
    pugi::xml_node lines = need_subshape(shape, "Damper_Closed_Lines");
    style_all(lines, damper_settings(state));
}

// The blades are styled by the state and the centre line by the direction. A segment without a row
// keeps the state "unknown" together with direction 1, so its arrows are not switched off.
void update_fan(pugi::xml_node shape, const MetaValue* form5_fan_data, double simtime) {
    const int64_t seg = marker_value(shape, "Fan_Segment");
    const MetaValue& entry = need_entry(form5_fan_data, "form5_fan_data");
    std::string state = "unknown";
    std::optional<int64_t> direction = 1;  // nothing: arrows off
    const Table* fans = entry.table();
    if (!fans && !entry.is_empty()) throw Error("form5_fan_data is not a table");
    if (fans && !fans->empty()) {
        if (auto r = find_row(*fans, static_cast<double>(seg))) {
            const double on = number_at(need_column(*fans, "fan_on"), *r);
            const double off = number_at(need_column(*fans, "fan_off"), *r);
            // Both ends are exclusive: with on = 10 and off = 20, the fan is off at 10, on at 15
            // and off again at 20.
            if (on < simtime && simtime < off) {
                state = "on";
                const double d = number_at(need_column(*fans, "fan_direction"), *r);
                // Without this check the cast would silently turn 1.5 into direction 1.
                if (std::trunc(d) != d) throw Error("Fan direction is not a whole number");
                direction = static_cast<int64_t>(d);
            } else {
                state = "off";
                direction.reset();
            }
        }
    }
    pugi::xml_node blades = need_subshape(shape, "Fan_Blades");
    style_all(blades, fan_settings(state));
    pugi::xml_node centre = need_subshape(shape, "Fan_center_line");
    update_shape_GL01(centre, direction ? fan_settings(*direction) : fan_settings("fan_arrow_off"));
}

// Unlike the other fan, null metadata is accepted here and means "off", as does a segment without
// a row. The discharge velocity is read only while the fan runs, so a fan that is off shows the
// positive arrow.
void update_jet_fan(pugi::xml_node shape, const MetaValue* jet_fan_data, double simtime) {
    const int64_t seg = marker_value(shape, "Jet_Fan_Segment");
    std::string state = "off";
    bool negative = false;
    const Table* jets = jet_fan_data ? jet_fan_data->table() : nullptr;
    if (jet_fan_data && !jets && !jet_fan_data->is_empty()) throw Error("jet_fan_data is not a table");
    if (jets && !jets->empty()) {
        if (auto r = find_row(*jets, static_cast<double>(seg))) {
            const double on = number_at(need_column(*jets, "jet_fan_on"), *r);
            const double off = number_at(need_column(*jets, "jet_fan_off"), *r);
            if (on < simtime && simtime < off) {
                state = "on";
                negative = number_at(need_column(*jets, "discharge_velocity"), *r) < 0;
            }
        }
    }
    update_shape_GL01(need_subshape(shape, "jet_fan_outter_shell"), jet_fan_power(state));
    // Both arrows are written on each call, one black and one white, so a direction left from an
    // earlier update cannot remain.
    update_shape_GL01(need_subshape(shape, "Arrow_positive"), negative ? line_white : line_black);
    update_shape_GL01(need_subshape(shape, "Arrow_negative"), negative ? line_black : line_white);
}

void update_pressure_segment(pugi::xml_node shape, const MetaValue* form3_pressure) {
    const int64_t seg = marker_value(shape, "Pressure_Segment");
    const MetaValue& entry = need_entry(form3_pressure, "form3_pressure");
    std::optional<double> p;
    if (const auto* m = std::get_if<IntNumMap>(&entry.v)) {
        if (auto it = m->find(seg); it != m->end()) p = it->second;
    } else if (!entry.is_empty()) {
        throw Error("form3_pressure is not a map of segments");
    }
    if (p) {
        // The text is black, as the filled arrow is drawn with black lines.
        add_or_update_section(shape, "Character", "0",
                              {{"N", "Color"}, {"V", "#000000"}, {"F", "THEMEGUARD(RGB(0,0,0))"}});
        // The text carries the magnitude only, and the sign goes into FlipX below: -12.5 shows 12
        // with FlipX 1.
        GL02_text(format_int(round_half_even(std::fabs(*p))) + "\nPA", shape);
        update_shape_GL01(shape, {{"FillPattern_V", "1"}});
        update_shape_GL01(shape, line_black);
        // "0" is written out as well, so a shape that was flipped before turns back when the
        // pressure is zero or positive.
        update_shape_GL01(shape, {{"FlipX_V", *p < 0 ? "1" : "0"}});
    } else {
        // Without a pressure the text, fill and lines are blanked, while FlipX and the text colour
        // keep their last values.
        GL02_text("", shape);
        update_shape_GL01(shape, {{"FillPattern_V", "0"}});
        update_shape_GL01(shape, line_white);
    }
}

// A segment that is absent from `info` keeps Presence::Unknown, which is distinct from the No
// given to a listed segment without a fire or train.
void update_tunnel_segment(pugi::xml_node shape, const SegmentInfo& info) {
    const int64_t seg = marker_value(shape, "Tunnel_Segment_GL01");
    std::optional<double> airflow;
    Presence fire = Presence::Unknown, train = Presence::Unknown;
    std::string text = "Airflow?";
    if (auto it = info.find(seg); it != info.end()) {
        // NaN becomes an empty optional, so the text and the arrow both receive "no value" instead
        // of a number.
        if (!std::isnan(it->second.airflow)) airflow = it->second.airflow;
        text = flow_text(airflow, "Airflow?");
        fire = it->second.active_fire ? Presence::Yes : Presence::No;
        train = it->second.train_present ? Presence::Yes : Presence::No;
    }
    set_flow_arrow(shape, airflow);
    const std::string f = train_fire_values(fire), t = train_fire_values(train);
    update_shape(shape, "Fire", {{"FillForegndTrans", f}, {"FillBkgndTrans", f}});
    update_shape(shape, "Train", {{"FillForegndTrans", t}, {"FillBkgndTrans", t}});
    GL02_text(text, find_subshape(shape, "airflow_text_GL02"));
}

// Returns nothing when there is no form 4 table, and an empty set when the table lists no source
// active at simtime. One active row is enough to mark a segment.
std::optional<std::set<int64_t>> create_form4_truths(const Metadata& output_meta_data, double simtime) {
    const Table* f4 = output_meta_data.table(meta_key::FORM4);
    if (!f4) return std::nullopt;
    const Column* seg = f4->level("Segment");
    // Without a level named "Segment", the first index level stands in for it.
    if (!seg && !f4->index.empty()) seg = &f4->index.front();
    if (!seg) throw Error("form4_df has no Segment index level");
    const Column& active = need_column(*f4, "source_active");
    const Column& inactive = need_column(*f4, "source_inactive");
    std::set<int64_t> out;
    for (size_t r = 0; r < f4->rows(); ++r) {
        if (seg->missing(r) || active.missing(r) || inactive.missing(r)) continue;
        // Both ends are inclusive, unlike the fan times: a source active from 100 to 200 counts at
        // 100 and at 200.
        if (active.number(r) <= simtime && simtime <= inactive.number(r))
            out.insert(static_cast<int64_t>(seg->number(r)));
    }
    return out;
}

// Finds the segments touched by a train at simtime by comparing the stretch from its back to its
// front with the limits of each segment on its route. The result is either nothing or a set with
// at least one segment.
std::optional<std::set<int64_t>> create_train_truths(const Metadata& output_meta_data, const DataMap& data,
                                                     double simtime) {
    const Table* tra = data.find(table_key::TRA);
    const Table* types = output_meta_data.table(meta_key::FORM9);
    if (!tra || !types) return std::nullopt;
    const Table trains = rows_at(*tra, simtime);
    if (trains.rows() == 0) return std::nullopt;

    double factor = 1.0;
    const std::string units = output_meta_data.text(meta_key::UNITS);
    // Only the train location is scaled; train lengths and segment limits are used as they stand,
    // so the factor brings the location to their unit. If the factor for ft is 0.3048, "SI from
    // IP" turns a location of 30.48 into 100.
    if (units == "SI from IP" || units == "IP from SI") {
        const auto ft = ip_to_si_factor("ft");
        if (!ft) throw Error("No factor for ft");
        factor = units == "SI from IP" ? 1.0 / *ft : *ft;
    }
    const Table* routes = output_meta_data.table(meta_key::FORM8F_SEGMENTS);
    const Column& route_col = need_column(trains, "Route_Number");
    const Column& type_col = need_column(trains, "Train_Type_Number");
    const Column& loc_col = need_column(trains, "Location");
    const Column& length_col = need_column(*types, "train_length");
    // These columns may be null. If one is, no route counts as listed, and the first train ends in
    // the error below the loop.
    const Column* r_route = routes ? routes->level("Route_Number") : nullptr;
    const Column* r_seg = routes ? routes->level("Segment") : nullptr;
    const Column* r_back = routes ? routes->col("Backward") : nullptr;
    const Column* r_fwd = routes ? routes->col("Forward") : nullptr;

    std::set<int64_t> out;
    for (size_t i = 0; i < trains.rows(); ++i) {
        const double route = number_at(route_col, i);
        const double type = number_at(type_col, i);
        const double f = number_at(loc_col, i) * factor;
        const auto type_row = find_row(*types, type);
        if (!type_row) throw Error("Train type " + format_decimal(type) + " is not listed in form 9");
        const double b = f - number_at(length_col, *type_row);
        bool listed = false;
        if (r_route && r_seg && r_back && r_fwd) {
            for (size_t r = 0; r < routes->rows(); ++r) {
                if (r_route->missing(r) || r_route->number(r) != route) continue;
                // Set before the position is tested, so a train that lies outside every segment of
                // a known route is not an error.
                listed = true;
                const double back = r_back->number(r), fwd = r_fwd->number(r);
                // Three ways to overlap, ends included: the front lies in the segment, the train
                // covers it whole, or the back lies in it. For a segment from 100 to 200, a front
                // at 250 and a length of 200 put the back at 50, so only `spans` holds.
                const bool front_on = back <= f && f <= fwd;
                const bool spans = f >= fwd && b <= back;
                const bool back_on = back <= b && b <= fwd;
                // The sign of the segment number is dropped: -12 and 12 mark the same segment.
                if (front_on || spans || back_on) out.insert(std::llabs(static_cast<int64_t>(r_seg->number(r))));
            }
        }
        if (!listed) throw Error("Route " + format_decimal(route) + " is not listed in form 8F");
    }
    if (out.empty()) return std::nullopt;
    return out;
}

SegmentInfo create_segment_info(const DataMap& data, const Metadata& output_meta_data, double simtime) {
    return create_segment_info(flow_rows_at(data, simtime), data, output_meta_data, simtime);
}

// The flow rows decide which segments appear; a fire or train in a segment without a flow row is
// left out.
SegmentInfo create_segment_info(const FlowRows& ssa, const DataMap& data, const Metadata& output_meta_data,
                                double simtime) {
    const auto fires = create_form4_truths(output_meta_data, simtime);
    const auto trains = create_train_truths(output_meta_data, data, simtime);
    SegmentInfo info;
    for (const auto& [seg, flow] : ssa) {
        SegmentInfoRow row;
        row.airflow = flow.airflow;
        row.velocity = flow.velocity;
        // The optional is tested before it is used, so a missing set gives false for each segment.
        row.active_fire = fires && fires->count(seg);
        row.train_present = trains && trains->count(seg);
        info.emplace(seg, row);
    }
    return info;
}

}  // namespace qv
