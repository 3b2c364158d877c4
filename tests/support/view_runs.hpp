// Small runs for the results viewer's tests: a route, a fire, trains, and
// values that are easy to check by hand.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "reports/result_view.hpp"
#include "store/result_store.hpp"
#include "support/result_tables.hpp"
#include "support/route_meta.hpp"

namespace qv::test {

// Route 1: segment 1 (0 to 100 ft) forwards, then segment 2 (100 to 300 ft)
// backwards; a fire in segment 3.
inline Metadata view_meta(const std::string& units) {
    Metadata m;
    m.set("file_path", MetaValue{std::string("run.OUT")});
    m.set("ses_version", MetaValue{units});
    set_route_one(m, {{1, 100}, {-2, 200}});
    std::vector<Record> fire{
        {Field::integer("Segment", 3), Field::integer("Sub", 1), Field::text("flame_temperature", "1500")}};
    m.set("form4_df", MetaValue{table_from_records("form4_df", fire, {"Segment", "Sub"})});
    return m;
}

// A run at times 0, 10, 20 (and `extra` when given): segments 1 to 3 with
// airflow scale * s * t and velocity s + t / 100; segments 1 and 2 with two
// sub-segments at 20 + s + sub / 10 degrees, 5 warmer at time 10; train 1 on
// route 1 at 50 + t ft, train 2 on route 2.
inline ViewRun view_run(const std::string& name, const std::string& units = "IP", double scale = 1,
                 std::optional<double> extra = std::nullopt) {
    std::vector<double> times{0, 10, 20};
    if (extra) times.push_back(*extra);
    Rows ssa, sst, tra;
    for (double t : times) {
        for (int s = 1; s <= 3; ++s) ssa.push_back({t, double(s), scale * s * t, s + t / 100});
        for (int s = 1; s <= 2; ++s)
            for (int b = 1; b <= 2; ++b) sst.push_back({t, double(s), double(b), 20 + s + b / 10.0 + (t == 10 ? 5 : 0)});
        tra.push_back({t, 1, 1, 50 + t, 30});
        tra.push_back({t, 2, 2, 10, 40});
    }
    ViewRun run;
    run.path = name;
    run.name = name;
    run.meta = view_meta(units);
    run.data.put("SSA", test::ssa_table(ssa));
    run.data.put("SST", test::sst_table(sst));
    run.data.put("TRA", test::result_table("TRA", {"Time", "Train_Number"}, {"Route_Number", "Location", "Speed"}, tra));
    prepare_view_run(run);
    return run;
}

// Writes the run of view_run as the store <dir>/<name>.h5 and returns its path.
inline std::string write_view_store(const std::string& dir, const std::string& name, const std::string& units = "IP",
                                    double scale = 1, std::optional<double> extra = std::nullopt) {
    ViewRun run = view_run(name + ".h5", units, scale, extra);
    run.meta.set("file_path", MetaValue{dir + "/" + name + ".OUT"});
    if (!save_h5_file(run.data, run.meta)) return {};
    return dir + "/" + name + ".h5";
}

}  // namespace qv::test
