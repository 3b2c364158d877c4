// Progress counters, the stage record and its template row, pool sizes, and
// what travels between the controller and its workers.
#include <gtest/gtest.h>

#include "app/literal.hpp"
#include "app/monitor_model.hpp"
#include "app/pool.hpp"
#include "app/record_reading.hpp"
#include "app/pool_messages.hpp"
#include "app/progress.hpp"
#include "core/error.hpp"

namespace {

using qv::ProcessSettings;
using qv::RunRecord;
using qv::Settings;
using qv::StatusRow;
using qv::Value;
using qv::ValueList;

// Fills in just the file type and the outputs, so every other field keeps its default. The result
// of the name lookup is dereferenced unchecked, so callers must pass a file type name the program
// knows, such as "output_file", "input_file" or "H5_file".
RunRecord record(const std::string& file_type, const std::vector<std::string>& outputs) {
    RunRecord s;
    s.file_type = *qv::file_type_named(file_type);
    s.outputs = outputs;
    return s;
}

// A record with the given stages active, built by hand as a caller may.
ProcessSettings stages(std::initializer_list<std::pair<const char*, bool>> on) {
    // Starting from a real settings object keeps the full stage list in its usual order. Only the
    // active flags change afterwards: the template row and the column index still belong to a
    // plain "output_file" run, so a test that reads status rows has to set the index itself.
    ProcessSettings p = qv::create_process_settings(record("output_file", {}));
    for (auto& [name, active] : p.stages) {
        // Clearing the flag first switches off every stage the caller leaves out. A name that
        // matches no stage is ignored without an error, so a misspelt one shows up only as a lower
        // total.
        active = false;
        for (const auto& [n, a] : on)
            if (name == n) active = a;
    }
    return p;
}

// A row holds the name, then one cell per stage in the order Simulation, Read Output, Visio,
// Excel, Route, with Charts appended when requested. "Queued" marks an active stage and "-" one
// that will not run.
TEST(StageRecord, ActiveStagesAndTemplateRowFollowTheRecord) {
    struct Case {
        const char* name;
        RunRecord settings;
        StatusRow template_row;
    };
    // Read Output is queued only when something needs what it reads. An input file with no output
    // is just simulated, and a store with only Average queues nothing, while writing the store
    // from an input file needs both the simulation and the reading.
    const Case cases[] = {
        {"output files, Excel only", record("output_file", {"Excel"}), {"name", "-", "Queued", "-", "Queued", "-"}},
        {"input files, no output", record("input_file", {}), {"name", "Queued", "-", "-", "-", "-"}},
        {"input files, all writers", record("input_file", {"Visio", "Excel", "Route"}),
         {"name", "Queued", "Queued", "Queued", "Queued", "Queued"}},
        {"stores with Excel", record("H5_file", {"Excel"}), {"name", "-", "Queued", "-", "Queued", "-"}},
        {"stores alone", record("H5_file", {"Average"}), {"name", "-", "-", "-", "-", "-"}},
        {"input files writing the store", record("input_file", {"H5_file"}), {"name", "Queued", "Queued", "-", "-", "-"}},
        // The charts have a column of their own, only in runs that make them.
        {"stores with charts only", record("H5_file", {"Charts"}), {"name", "-", "Queued", "-", "-", "-", "Queued"}},
        {"output files with Excel and charts", record("output_file", {"Excel", "Charts"}),
         {"name", "-", "Queued", "-", "Queued", "-", "Queued"}},
    };
    for (const Case& c : cases) {
        const ProcessSettings p = qv::create_process_settings(c.settings);
        EXPECT_EQ(p.process_status_start_values, c.template_row) << c.name;
        EXPECT_EQ(p.index_of("name"), 0);
        EXPECT_EQ(p.index_of("Route"), 5);
        // The name cell makes the row one longer than the stage list, so stage i sits in column i
        // + 1. This is an ASSERT because the next line indexes the list.
        ASSERT_EQ(p.stages.size(), c.template_row.size() - 1);
        EXPECT_EQ(p.stages[1].first, "Read Output");
        // A column that is not there is reported as -1. Charts is at 6 only in the rows of seven
        // cells.
        EXPECT_EQ(p.index_of("Charts"), c.template_row.size() == 7 ? 6 : -1) << c.name;
    }
    // Total units are files times active stages: one file with Read Output and Excel gives 2, and
    // below, three files with Charts added give 3 * 3 = 9.
    EXPECT_EQ(qv::ProgressTracker(1, qv::create_process_settings(record("output_file", {"Excel"}))).get_total_work_units(),
              2);
    // Charts count in the progress like every other stage.
    EXPECT_EQ(qv::ProgressTracker(3, qv::create_process_settings(record("output_file", {"Excel", "Charts"})))
                  .get_total_work_units(),
              9);
}

TEST(Progress, CountersAndTexts) {
    qv::ProgressTracker five(5, stages({{"Read Output", true}, {"Excel", true}, {"Route", true}}));
    EXPECT_EQ(five.get_total_work_units(), 15);
    // Five files with three stages each make 15 units, so the loop lands exactly on the total. The
    // extra increment after it must be held at 15, and the reset clears the count but keeps the
    // total.
    for (int i = 0; i < 15; ++i) five.increment_progress();
    EXPECT_EQ(five.get_progress_text(), "15/15 tasks (100.0%)");
    EXPECT_TRUE(five.is_complete());
    five.increment_progress();
    EXPECT_EQ(five.get_completed_work_units(), 15);
    five.reset();
    EXPECT_EQ(five.get_progress_text(), "0/15 tasks (0.0%)");

    // With no active stage the total is 0, and the percentage is defined as 100 instead of being
    // divided out, so such a run counts as complete from the start.
    qv::ProgressTracker none(4, stages({}));
    EXPECT_EQ(none.get_progress_text(), "0/0 tasks (100.0%)");
    EXPECT_TRUE(none.is_complete());

    qv::ProgressTracker third(15, stages({{"Read Output", true}, {"Excel", true}, {"Route", true}}));
    third.set_completed_work_units(15);
    EXPECT_EQ(third.get_progress_text(), "15/45 tasks (33.3%)");
    third.set_completed_work_units(50);  // set directly: neither capped nor rounded
    EXPECT_NEAR(third.get_progress_percentage(), 111.111, 0.001);

    // Each file weighs 3 for Simulation plus 2 for Excel, so four files make 20. One finished
    // Simulation adds 3, which is 15%.
    qv::WeightedProgressTracker weighted(4, stages({{"Simulation", true}, {"Excel", true}}));
    EXPECT_EQ(weighted.get_total_work_units(), 20.0);
    weighted.increment_progress_for_step("Simulation");
    EXPECT_EQ(weighted.get_progress_text(), "3.0/20.0 tasks (15.0%)");
    // Route weighs 2 in the table below, yet adds 1 here because the stage is off in this tracker.
    // With the unknown name's 1 the count goes from 3 to 5.
    weighted.increment_progress_for_step("Route");  // not active: weight 1
    weighted.increment_progress_for_step("Something else");
    EXPECT_EQ(weighted.get_completed_work_units(), 5.0);
    // The oversized second argument would overshoot the total by far; the count stops at 20.
    weighted.increment_progress_for_step("Excel", 100);
    EXPECT_EQ(weighted.get_completed_work_units(), 20.0);

    struct Weight {
        const char* stage;
        double weight;
    };
    for (const Weight w : {Weight{"Simulation", 3}, {"Read Output", 2}, {"Visio", 1}, {"Excel", 2}, {"Route", 2}, {"x", 1}})
        EXPECT_EQ(qv::get_step_weight(w.stage), w.weight) << w.stage;
}

TEST(Progress, CompletedUnitsFromStatusRows) {
    ProcessSettings p = stages({{"Simulation", true}, {"Read Output", true}, {"Excel", true}});
    // Replaces the full column layout with a compact one of the name and the three active stages,
    // so the rows below need four cells. Cells are found through this index, not by their place in
    // the stage list.
    p.process_status_value_index = {{"name", 0}, {"Simulation", 1}, {"Read Output", 2}, {"Excel", 3}};
    struct Case {
        const char* name;
        std::map<long, StatusRow> rows;
        long done_outside;
        long units;
    };
    // Each ended cell of an active stage is one unit: the first case gives 1 + 2 + 3 = 6. Files
    // finished outside the rows count for all active stages, so one Done cell plus two such files
    // gives 1 + 2 * 3 = 7. A row that ends early is read only as far as it goes.
    const Case cases[] = {
        {"rows of the Part",
         {{1, {"a", "Done", "Processing", "Queued"}}, {2, {"b", "Done", "Done", "Queued"}}, {3, {"c", "Done", "Done", "Done"}}},
         0, 6},
        {"short row counts what it has", {{1, {"a", "Done"}}}, 0, 1},
        {"processing counts nothing", {{1, {"a", "Processing", "Queued", "-"}}}, 0, 0},
        // A failed stage and the stages skipped after it have ended: the progress moves on.
        {"failed and skipped count as ended", {{1, {"a", "Failed", "Skipped", "Skipped"}}}, 0, 3},
        {"finished files outside the rows", {{1, {"a", "Done", "Queued", "Queued"}}}, 2, 7},
        {"no rows", {}, 0, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(qv::calculate_progress_from_status(c.rows, p, c.done_outside), c.units) << c.name;

    // A finished file whose row is still shown counts by its row, not twice; a
    // file that ended failed counts like one that went through.
    qv::Manager_Class manager;
    // This row uses the full layout, with Read Output at 2 and Excel at 4. It gives 2 units for
    // "a", and "b", which has no row, gives another 2, out of 3 * 2 = 6.
    manager.set_row(7, {"a", "-", "Done", "-", "Done", "-"});
    manager.append_ended("a");
    manager.append_ended("b");
    qv::ProgressTracker tracker(3, qv::create_process_settings(record("output_file", {"Excel"})));
    EXPECT_EQ(qv::refresh_progress(manager, tracker), "4/6 tasks (66.7%)");
}

TEST(Pool, SizeFollowsProcessorsFilesAndTheWorkersKey) {
    RunRecord plain = record("output_file", {"Excel"});
    RunRecord two = plain;
    two.workers = 2;
    struct Case {
        const RunRecord* settings;
        size_t files;
        unsigned processors;
        unsigned size;
    };
    // Without the key, the size is the smaller of the file count and the processors less one, but
    // at least 1: 20 files on 8 processors give 7, and a single processor still gives 1. With the
    // key at 2, the processor count no longer matters, even when it is 1, but the file count still
    // caps the size.
    const Case cases[] = {{&plain, 20, 8, 7}, {&plain, 3, 8, 3}, {&plain, 5, 1, 1}, {&plain, 5, 2, 1},
                          {&two, 20, 8, 2},   {&two, 1, 8, 1},   {&two, 20, 1, 2}};
    for (const Case& c : cases) EXPECT_EQ(qv::pool_size(*c.settings, c.files, c.processors), c.size);
}

TEST(PoolMessages, FieldsAndRecordsTravelUnchanged) {
    // The fields hold the characters that could break a line-based format: tab, newline, carriage
    // return and backslash. The literal backslash followed by "t" must not come back as a tab, and
    // the empty field must keep its place.
    const qv::PoolMessage m{"row", {"a\tb", "line\nbreak", "back\\slash\\t", "", "r\r"}};
    const std::string line = qv::encode_message(m);
    // The first newline has to be the last character, so one message is exactly one line. The
    // decoder takes the line without that newline, which is why it is cut off below.
    EXPECT_EQ(line.find('\n'), line.size() - 1);
    const qv::PoolMessage back = qv::decode_message(std::string_view(line).substr(0, line.size() - 1));
    EXPECT_EQ(back.kind, m.kind);
    EXPECT_EQ(back.fields, m.fields);

    Settings s;
    // Covers both kinds of quote, backslashes, a two-byte UTF-8 letter, a newline and a control
    // byte, each of which the literal has to write in a form the parser turns back into the same
    // bytes.
    s.set("ses_output_str", Value(ValueList{Value("C:\\runs\\it's \"a\".OUT"), Value("caf\xc3\xa9\n\x01")}));
    s.set("simtime", Value(-1));
    s.set("sim_time", Value(600.0));
    s.set("lookup_fire_data", Value(false));
    s.set("none", Value());
    s.set("nested", Value(ValueList{Value(ValueList{Value(1.5e-7)})}));
    const Settings read = qv::parse_settings_literal(qv::format_settings_literal(s));
    ASSERT_EQ(read.entries.size(), s.entries.size());
    for (size_t i = 0; i < s.entries.size(); ++i) {
        EXPECT_EQ(read.entries[i].first, s.entries[i].first);
        // Entries are compared through their literal text, one at a time, so order and content
        // both count.
        EXPECT_EQ(qv::format_settings_literal(Settings{{{read.entries[i]}}}),
                  qv::format_settings_literal(Settings{{{s.entries[i]}}}));
    }
    // Equal texts would not reveal a double written as a whole number, since 600 formats the same
    // again after being read. The type is therefore checked by itself.
    EXPECT_TRUE(read.get("sim_time")->is_double());
    EXPECT_EQ(read.texts("ses_output_str"), s.texts("ses_output_str"));
}

}  // namespace

namespace {

TEST(MonitorModel, SnapshotCountsBusyRowsAndColoursStatuses) {
    qv::Manager_Class manager;
    manager.set_queued_files({"c", "d"});
    manager.set_row(30, {"a", "-", "Done", "-", "Done", "-"});
    manager.set_row(20, {"b", "-", "Processing", "-", "Queued", "-"});
    manager.append_done("a");
    manager.append_error("b: Error creating Excel - x");
    qv::ProgressTracker tracker(4, qv::create_process_settings(record("output_file", {"Excel"})));
    // Only worker 20 has a stage in Processing, so one row is busy. The two Done cells of "a" are
    // the only units, 2 of 4 * 2; its entry in the done list adds nothing, as its row is still
    // shown.
    const qv::MonitorSnapshot s = qv::take_monitor_snapshot(manager, tracker);
    EXPECT_EQ(s.queued_files, (std::vector<std::string>{"c", "d"}));
    EXPECT_EQ(s.processing_count, 1u);
    EXPECT_EQ(s.processing_dictionary.begin()->first, 20);
    EXPECT_EQ(s.progress_text, "2/8 tasks (25.0%)");
    EXPECT_EQ(s.progress_percentage, 25.0);
    const std::pair<const char*, const char*> colours[] = {
        {"-", "black"}, {"Queued", "blue"}, {"Processing", "orange"}, {"Done", "green"}, {"Failed", "red"}, {"run1", "black"}};
    // The colours are C strings, so STREQ compares their text where EQ would compare pointers.
    // Text that is no status, such as the file name "run1", falls back to black.
    for (const auto& [status, colour] : colours) EXPECT_STREQ(qv::STATUS_FONT_COLOR(status), colour) << status;
    EXPECT_STREQ(qv::STATUS_FONT_COLOR("Skipped"), "grey");
}

TEST(MonitorModel, TableColumnsFollowTheStageRecord) {
    using Columns = std::vector<std::pair<std::string, int>>;
    EXPECT_EQ(qv::monitor_columns(qv::create_process_settings(record("output_file", {"Excel"}))),
              qv::COLUMN_HEADERS_AND_WIDTH);
    Columns with_charts = qv::COLUMN_HEADERS_AND_WIDTH;
    // The Charts column goes last, matching the place of its cell in the status row.
    with_charts.emplace_back("Charts", qv::DEFAULT_WIDTH);
    EXPECT_EQ(qv::monitor_columns(qv::create_process_settings(record("output_file", {"Excel", "Charts"}))), with_charts);
}

TEST(MonitorModel, StageClockTimesTheRunningStageOfEachWorker) {
    using namespace std::chrono_literals;
    qv::StageClock clock;
    // Times are passed in, so the test never waits. The base lies an hour past the zero time
    // point, which keeps every start distinct from a default-constructed one.
    const auto t0 = qv::StageClock::Clock::time_point{} + 1h;
    clock.update({{7, {"a", "Processing", "Queued"}}, {8, {"b", "Done", "Queued"}}}, t0);
    EXPECT_EQ(clock.elapsed(7, t0 + 3s), 3s);
    EXPECT_FALSE(clock.elapsed(8, t0 + 3s));  // nothing running
    EXPECT_FALSE(clock.elapsed(9, t0 + 3s));  // no such worker
    // The same stage of the same file keeps its start; a next stage or file starts anew.
    clock.update({{7, {"a", "Processing", "Queued"}}, {8, {"b", "Done", "Processing"}}}, t0 + 2s);
    EXPECT_EQ(clock.elapsed(7, t0 + 5s), 5s);
    EXPECT_EQ(clock.elapsed(8, t0 + 5s), 3s);
    // Worker 7 moves on to its second stage and worker 8 to another file, so both clocks restart
    // at t0 + 6s and read 1s a second later.
    clock.update({{7, {"a", "Done", "Processing"}}, {8, {"c", "Processing", "Queued"}}}, t0 + 6s);
    EXPECT_EQ(clock.elapsed(7, t0 + 7s), 1s);
    EXPECT_EQ(clock.elapsed(8, t0 + 7s), 1s);
    // A row with no stage running stops the clock, and so does an empty row, which has not even a
    // name cell to read.
    clock.update({{7, {"a", "Done", "Done"}}, {8, {}}}, t0 + 8s);
    EXPECT_FALSE(clock.elapsed(7, t0 + 9s));
    EXPECT_FALSE(clock.elapsed(8, t0 + 9s));

    // Below one second the text is empty. Minutes are padded only once there are hours: 37230s is
    // 10 * 3600 + 20 * 60 + 30, giving "10:20:30".
    const std::pair<std::chrono::steady_clock::duration, const char*> texts[] = {
        {999ms, ""}, {1s, "0:01"}, {59s, "0:59"}, {61s, "1:01"}, {3599s, "59:59"}, {3600s, "1:00:00"}, {37230s, "10:20:30"}};
    for (const auto& [d, text] : texts) EXPECT_EQ(qv::format_elapsed(d), text);
}

}  // namespace
