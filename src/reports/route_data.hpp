// Route tables: the results of a run laid out along each train route, by time
// and by the stationing of each sub-segment's (or section's) midpoint.
#pragma once

#include <string_view>
#include <vector>

#include "core/metadata.hpp"

namespace qv {

// One sub-segment passage of a route: where its midpoint lies along the route,
// and whether the route runs with the segment's positive direction (+1) or
// against it (-1, a negative segment number in Form 8F).
struct SubPoint {
    int64_t segment;  // without sign
    int64_t sub;
    double mid_point;
    int direction = 1;
};

// One section of a route and its midpoint along the route.
struct SectionPoint {
    int64_t section;
    double mid_point;
};

// The midpoints of one route, in Form 8F order.
struct RouteMidpoints {
    double route;
    std::vector<SubPoint> subs;
    std::vector<SectionPoint> sections;
};

// A midpoint rounded to one decimal place, exact ties to the even neighbour.
double round_one_decimal(double v);

// The midpoints of every route, in order of first occurrence in Form 8F.
// Throws Error when the metadata has no Form 8F segment table, when a route
// segment has no sub-segments in SST at its last time, or when a route has no
// Form 8F section row.
std::vector<RouteMidpoints> route_midpoints(const DataMap& data, const Metadata& output_meta_data);

// Name of the column that the SST route tables gain when SSA has air
// velocities: the segment's air velocity times the route's direction there,
// so that air moving with the trains of the route is positive all along it.
inline constexpr char TRAVEL_VELOCITY[] = "Air_Velocity_in_Travel_Direction";

// A segment's air velocity seen in the route's direction of travel (never -0).
inline double along_route(double velocity, int direction) { return velocity * double(direction) + 0.0; }

// Re-indexes one joined table by (Time, Mid_Point): the other index levels
// become leading columns, the Mid_Point column becomes the second level; rows
// are sorted by time then midpoint (stable) and the table is named
// <table_key>-RT<route>.
Table format_df(double route, Table joined, std::string_view table_key);

// The route tables of SST, SSP, ST, SA and HSA (those with rows), each table
// for every route in route order, keyed by their names. When SSA has an
// Air_Velocity column, every SST route table ends with the TRAVEL_VELOCITY
// column (empty where SSA has no row for that time and segment).
DataMap create_route_data(const DataMap& data, const Metadata& output_meta_data);

}  // namespace qv
