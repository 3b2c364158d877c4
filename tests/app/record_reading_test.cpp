// Reading the settings literal into the typed run record: the names it does not
// know, the keys it carries along, the values of the wrong kind, and the way back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/literal.hpp"
#include "app/record_reading.hpp"
#include "app/stages.hpp"

using namespace qv;

namespace {

// The inside of a settings literal with no 'output' key, so each case appends its own. Leaving
// that key out is itself a case below and yields a malformed entry.
const std::string kBase = "'file_type': 'output_file', 'ses_output_str': ['a.OUT'], 'path_exe': '', "
                          "'visio_template': '', 'simtime': -1";

// Adds the braces, so callers pass bare entries. The helper goes through the real literal parser,
// which means the text must already be valid literal syntax.
RecordReading read(const std::string& entries) { return read_run_record(parse_settings_literal("{" + entries + "}")); }

}  // namespace

// Problems fall into three separate lists, and each case checks all three, so a message that lands
// in the wrong list fails as surely as a missing one.
TEST(RecordReading, NamesItDoesNotKnowAndKeysItCarries) {
    struct Case {
        const char* name;
        std::string entries;
        std::vector<std::string> unknown, warnings, malformed;
    };
    // A near miss or a difference in case gets one suggestion; an output with nothing near gets
    // the whole list of known names instead. Reading goes on after a problem, so one record can
    // report several: 'outptu' gives a warning and also leaves 'output' missing. A missing
    // 'visio_template' is reported only when Visio is among the outputs, as the file type case
    // lacks it too and draws no complaint.
    const Case cases[] = {
        {"a good record", kBase + ", 'output': ['Excel', '', 'qv_file']", {}, {}, {}},
        {"an output one letter off", kBase + ", 'output': ['Routes']", {"Unknown output 'Routes'; did you mean 'Route'?"}, {}, {}},
        {"an output in the wrong case", kBase + ", 'output': ['excel', 'h5_file']",
         {"Unknown output 'excel'; did you mean 'Excel'?", "Unknown output 'h5_file'; did you mean 'H5_file'?"}, {}, {}},
        {"nothing near", kBase + ", 'output': ['Spreadsheet']",
         {"Unknown output 'Spreadsheet'; known: 'H5_file', 'Visio', 'Excel', 'Route', 'Charts', 'Summary', "
          "'Average', 'Compare', 'visio_2_pdf', 'visio_2_png', 'visio_2_svg', 'visio_open', 'charts_2_pdf', "
          "'charts_2_png', 'test_output_files'"},
         {},
         {}},
        {"a file type", "'file_type': 'output', 'ses_output_str': [], 'simtime': -1, 'output': []",
         {"Unknown file type 'output'; did you mean 'output_file'?"}, {}, {}},
        {"a conversion", kBase + ", 'output': [], 'output_conversion': 'IP_TO_S'",
         {"Unknown conversion 'IP_TO_S'; did you mean 'IP_TO_SI'?"}, {}, {}},
        {"a key one letter off", kBase + ", 'outptu': ['Excel']", {},
         {"Warning: the setting 'outptu' is not known and is ignored; did you mean 'output'?"},
         {"the settings record has no 'output'"}},
        {"a key of another tool", kBase + ", 'output': [], 'made_by': 'planner 2'", {},
         {"Warning: the setting 'made_by' is not known and is ignored."}, {}},
        {"values of the wrong kind", kBase + ", 'output': 'Excel', 'segments_2_lookup': 'all', 'lookup_fire_data': 1",
         {}, {}, {"'output' must be a list", "segments_2_lookup must be a list of whole numbers",
                  "'lookup_fire_data' must be True or False"}},
        {"Visio without its template key", "'file_type': 'output_file', 'ses_output_str': [], 'output': ['Visio']", {}, {},
         {"the settings record has no 'simtime'", "the settings record has no 'visio_template'"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RecordReading r = read(c.entries);
        EXPECT_EQ(r.unknown, c.unknown);
        EXPECT_EQ(r.warnings, c.warnings);
        EXPECT_EQ(r.malformed, c.malformed);
    }
    // Empty names are dropped, 'qv_file' is stored as "H5_file", and the second 'Excel' is
    // removed, leaving the order of first appearance.
    EXPECT_EQ(read(kBase + ", 'output': ['Excel', '', 'qv_file', 'Excel']").record.outputs,
              (std::vector<std::string>{"Excel", "H5_file"}));
}

TEST(RecordReading, TypedValues) {
    // A single path in place of a list becomes a list of one. 'simtime' and 'sim_time' are
    // different keys: the first fills simtime, the second summary_time.
    const RecordReading r = read("'file_type': 'input_file', 'ses_output_str': 'one.inp', 'output': ['Summary'], "
                                 "'simtime': '120', 'segments_2_lookup': [3, 7.0, 3], 'lookup_fire_data': True, "
                                 "'sim_time': 600, 'workers': 3, 'output_conversion': 'SI_TO_IP'");
    EXPECT_TRUE(r.malformed.empty());
    EXPECT_EQ(r.record.file_type, FileType::Input);
    EXPECT_EQ(r.record.files, std::vector<std::string>{"one.inp"});
    EXPECT_EQ(r.record.simtime, 120);
    EXPECT_FALSE(r.simtime_is_number);  // the command line's check refuses it
    // The double 7.0 is accepted because it is whole. Unlike outputs, segments keep their repeats
    // and their order.
    EXPECT_EQ(r.record.segments, (std::vector<int64_t>{3, 7, 3}));
    EXPECT_TRUE(r.record.lookup_fire_data);
    EXPECT_EQ(r.record.summary_time, 600);
    EXPECT_EQ(r.record.workers, 3);
    EXPECT_EQ(r.record.conversion, Conversion::SiToIp);
    // An empty segment list still asks for the summary; None counts as an empty list.
    EXPECT_EQ(read(kBase + ", 'output': [], 'segments_2_lookup': None").record.segments, std::vector<int64_t>{});
    // A missing key leaves the field unset, which has to stay distinct from the empty list above.
    EXPECT_FALSE(read(kBase + ", 'output': []").record.segments.has_value());
}

// The literal of a record reads back to the same record, keys of other tools included.
TEST(RecordReading, LiteralRoundTrip) {
    // Four backslashes in the source are two in the literal and one in the path read from it. The
    // second path is in double quotes because it contains an apostrophe.
    const RecordReading r = read("'file_type': 'H5_file', 'ses_output_str': ['C:\\\\runs\\\\a b.h5', \"it's.h5\"], "
                                 "'output': ['Average', 'H5_file'], 'simtime': 12.5, 'path_exe': 'x', "
                                 "'visio_template': 't.vsdx', 'segments_2_lookup': [2, 1], 'workers': 2, "
                                 "'made_by': ['planner', 2]");
    // Runs the full circle from record to literal to text and back. The warnings are not checked
    // on the way back, because 'made_by' draws one on each reading.
    const RecordReading back = read_run_record(parse_settings_literal(format_settings_literal(record_literal(r.record))));
    EXPECT_TRUE(back.unknown.empty());
    EXPECT_TRUE(back.malformed.empty());
    EXPECT_EQ(format_settings_literal(record_literal(back.record)), format_settings_literal(record_literal(r.record)));
    // A field that the literal left out would be absent from both texts and pass the comparison
    // above, so the main fields are also compared directly.
    EXPECT_EQ(back.record.files, r.record.files);
    EXPECT_EQ(back.record.outputs, r.record.outputs);
    EXPECT_EQ(back.record.segments, r.record.segments);
    EXPECT_EQ(back.record.simtime, 12.5);
    // Exactly one entry shows that the unknown key was carried along and that no known key was put
    // there as well.
    EXPECT_EQ(back.record.extra.entries.size(), 1u);
}

// The rules a batch reads: which outputs each file writes and where its store goes.
TEST(StageCatalogue, BatchRecordAndStorePaths) {
    RunRecord r;
    r.file_type = FileType::Input;
    r.ses_exe = "bin/SES41.EXE";
    r.outputs = {"Excel", "Summary", "visio_open", "Visio"};
    // The per-file record drops Summary and visio_open, keeps Excel and Visio in their order and
    // appends H5_file. The batch record itself is left as it was and is used again below.
    const RunRecord each = batch_file_record(r);
    EXPECT_EQ(each.outputs, (std::vector<std::string>{"Excel", "Visio", "H5_file"}));
    // The store sits beside the input file with its extension replaced by .h5; a path that already
    // names a store is returned unchanged.
    EXPECT_EQ(store_path_for(r, "runs/t1.inp"), "runs/t1.h5");
    r.file_type = FileType::Store;
    EXPECT_EQ(store_path_for(r, "runs/t1.h5"), "runs/t1.h5");
    EXPECT_FALSE(batch_file_record(r).has("H5_file"));  // stores are read, never written

    // Every stage and analysis output is a known name, and each has its row.
    for (const auto& row : StageCatalogue::real().stages) {
        // An empty output name marks a row that no output asks for, so there is nothing to look
        // up. The pointer is dereferenced here and must not be null.
        if (!*row.output) continue;
        const auto& known = known_outputs();
        EXPECT_NE(std::find(known.begin(), known.end(), row.output), known.end()) << row.output;
    }
}
