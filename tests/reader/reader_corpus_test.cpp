// Real SES reports: every one parses or fails with a clear message; several are
// checked against their own lines (quoted). Skipped when the collection is absent.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <set>

#include "core/error.hpp"
#include "reader/parse_file.hpp"
#include "reader_scan_fixture.hpp"

using namespace qv;
using namespace qv::test;
namespace fs = std::filesystem;

namespace {

// A path fixed at build time; each test checks for what it needs below it, because the collection
// may be absent.
fs::path corpus() { return fs::path(QV_CORPUS_DIR); }

// GTEST_SKIP returns from the function it stands in, so use this macro directly in a test body and
// not in a helper that returns a value. Used twice, it skips the test when either report is
// absent.
#define NEED_CORPUS(rel)                                                        \
    if (!fs::exists(corpus() / (rel))) GTEST_SKIP() << "no report " << (rel);

// The path is relative to the collection. A caller that does not care about the messages passes no
// sink, and they go to a local one that lives until parse_file returns.
std::pair<DataMap, Metadata> read(const std::string& rel, CollectingSink* sink = nullptr) {
    CollectingSink local;
    return parse_file((corpus() / rel).string(), sink ? sink : &local);
}

// Gives the error text of a report that should fail. When it parses after all, the returned "(no
// failure)" lacks the expected parts, so the caller's check fails and shows why.
std::string failure(const std::string& rel) {
    try {
        read(rel);
    } catch (const Error& e) {
        return e.what();
    }
    return "(no failure)";
}

}  // namespace

TEST(ReaderCorpus, EveryReportParsesOrFailsClearly) {
    if (!fs::exists(corpus())) GTEST_SKIP() << "no report collection";
    size_t seen = 0;
    // Goes into subfolders, because the reports are grouped in folders such as ses41 and openses.
    for (const auto& entry : fs::recursive_directory_iterator(corpus())) {
        const auto ext = entry.path().extension().string();
        // The comparison is case-sensitive: a file ending in ".out" is passed over and not
        // counted.
        if (ext != ".OUT" && ext != ".PRN" && ext != ".TMP") continue;
        ++seen;
        const std::string name = entry.path().filename().string();
        try {
            CollectingSink sink;
            auto [data, meta] = parse_file(entry.path().string(), &sink);
            for (const auto& t : data.tables) {
                // A table without rows or value columns must be left out of the result, not
                // returned empty.
                EXPECT_GT(t.rows(), 0u) << name << " " << t.name;
                EXPECT_FALSE(t.columns.empty()) << name << " " << t.name;
            }
            EXPECT_TRUE(meta.has("ses_version")) << name;
        } catch (const Error& e) {
            const std::string msg = e.what();
            // The message must end with the file name in brackets. The 3 counts the space and the
            // two brackets: for "a.OUT" the last 5 + 3 = 8 characters are " [a.OUT]".
            EXPECT_EQ(msg.substr(msg.size() - name.size() - 3), " [" + name + "]") << msg;
        }
    }
    // A collection folder that holds no reports would otherwise pass without testing anything.
    EXPECT_GT(seen, 0u);
}

TEST(ReaderCorpus, NormalSampleAgainstItsLines) {
    NEED_CORPUS("ses41/normal-41.PRN");
    auto [data, meta] = read("ses41/normal-41.PRN");
    EXPECT_EQ(meta.text("ses_version"), "IP");
    // Compares vectors, so the order of the tables is checked as well as their presence.
    EXPECT_EQ(keys(data), (std::vector<std::string>{"SSA", "SST", "TRA", "SA", "ST", "PER", "TES", "HSA", "ECS"}));
    // SSA is keyed by time and segment, SST by time, segment and subsegment. Airflow is stored in
    // thousands: the printed 39729.0 becomes 39.729.
    const Table& ssa = *data.find("SSA");
    const Table& sst = *data.find("SST");
    // "    1 -  1        39729.0    132.4      90.0" / "                                      0.0202" at 180 s
    EXPECT_DOUBLE_EQ(cell(ssa, "Airflow", {180, 1}), 39.729);
    // Unlike the airflow, the velocity keeps its printed value.
    EXPECT_DOUBLE_EQ(cell(ssa, "Air_Velocity", {180, 1}), 132.4);
    // The abbreviated line names no subsegment: its first temperature belongs to subsegment 1, and
    // the humidity for it comes from the line that follows.
    EXPECT_DOUBLE_EQ(cell(sst, "Air_Temp", {180, 1, 1}), 90.0);
    EXPECT_DOUBLE_EQ(cell(sst, "Humidity", {180, 1, 1}), 0.0202);
    // "    2 -  4      -318522.6  -1415.7      94.1      94.1      94.1" / "... 0.0188    0.0188    0.0187"
    EXPECT_DOUBLE_EQ(cell(sst, "Humidity", {180, 4, 3}), 0.0187);
    // Segment 4 prints three temperatures, so it has subsegments 1 to 3 and no row for a fourth;
    // row_of answers a key that is not there with a negative number.
    EXPECT_LT(row_of(sst, {180, 4, 4}), 0);
    // "           1 -  3 -  2           0.4           0.0           90.00     0.02017" at 0 s
    EXPECT_DOUBLE_EQ(cell(sst, "Sensible", {0, 3, 2}), 0.4);
    // The line at 0 s is of the longer form with three numbers, "1 -  3 -  2". The first is not
    // part of the key, which is time 0, segment 3, subsegment 2.
    EXPECT_DOUBLE_EQ(cell(sst, "Humidity", {0, 3, 2}), 0.02017);
    // "  5   1 1   2787.13   5.40      3.00      110.   15.79        5166. ..." at 180 s
    const Table& tra = *data.find("TRA");
    // The first number on a train line, here 5, is the train's key beside the time.
    EXPECT_DOUBLE_EQ(cell(tra, "Location", {180, 5}), 2787.13);
    EXPECT_DOUBLE_EQ(cell(tra, "Air_Drag", {180, 5}), 110.0);
    // This report gives no motor efficiency, which must read as NaN and not as 0.0, a value that a
    // report can really print (see the SI report below).
    EXPECT_TRUE(std::isnan(cell(tra, "Motor_Eff", {180, 5})));
    // The cast is needed because row_of is signed; the row must exist, since a negative result
    // would turn into a huge index.
    EXPECT_EQ(ssa.col("Title")->text_at(size_t(row_of(ssa, {180, 1}))), "WEST PORTAL TO 1100 FT - ROUTE 1");
    // std::get throws if the entry holds another type than the map from number to text, which also
    // fails the test.
    const auto& dampers = std::get<IntTextMap>(meta.get("damper_position")->v);
    EXPECT_EQ(dampers.count(103), 1u);
    EXPECT_EQ(dampers.count(104), 1u);
}

TEST(ReaderCorpus, WindowsLineEndsGiveTheSameTables) {
    NEED_CORPUS("openses/normal-Windows.OUT");
    NEED_CORPUS("openses/normal.OUT");
    auto [a, ma] = read("openses/normal.OUT");
    auto [b, mb] = read("openses/normal-Windows.OUT");
    // An ASSERT, as are the row and column checks below: the loops index both results by the same
    // positions, so a difference in shape must end the test first.
    ASSERT_EQ(keys(a), keys(b));
    for (size_t i = 0; i < a.tables.size(); ++i) {
        const Table &x = a.tables[i], &y = b.tables[i];
        ASSERT_EQ(x.rows(), y.rows()) << x.name;
        ASSERT_EQ(x.column_names(), y.column_names()) << x.name;
        for (size_t c = 0; c < x.columns.size(); ++c)
            for (size_t r = 0; r < x.rows(); ++r) {
                if (x.columns[c].kind == Kind::Text) {
                    // Missing state is compared first, and the text is read only where there is
                    // one.
                    EXPECT_EQ(x.columns[c].missing(r), y.columns[c].missing(r));
                    if (!x.columns[c].missing(r)) {
                        EXPECT_EQ(x.columns[c].text_at(r), y.columns[c].text_at(r));
                    }
                } else {
                    const double u = x.columns[c].number(r), v = y.columns[c].number(r);
                    // NaN never equals itself, so two missing numbers need their own test. All
                    // others must be exactly equal, as both reports print the same digits.
                    EXPECT_TRUE((std::isnan(u) && std::isnan(v)) || u == v) << x.name << " " << x.columns[c].name;
                }
            }
    }
}

// OpenSES option-5 report: abbreviated lines with short airflows, such as
// "  108 -108            0.0      0.0      77.0" / "                                      0.0113" at 5 s.
TEST(ReaderCorpus, ShortAirflowsInAbbreviatedLines) {
    NEED_CORPUS("generated/SES-032-ECZs-5-2.OUT");
    auto [data, meta] = read("generated/SES-032-ECZs-5-2.OUT");
    // A short airflow such as 0.0 leaves a wide gap after "108 -108"; the line must still be taken
    // as a segment line.
    EXPECT_DOUBLE_EQ(cell(*data.find("SSA"), "Airflow", {5, 108}), 0.0);
    EXPECT_DOUBLE_EQ(cell(*data.find("SST"), "Air_Temp", {5, 108, 1}), 77.0);
    EXPECT_DOUBLE_EQ(cell(*data.find("SST"), "Humidity", {5, 108, 1}), 0.0113);
    // find gives a null pointer for an absent table, so these checks come before the table is
    // used.
    ASSERT_NE(data.find("SSP"), nullptr);
    ASSERT_NE(data.find("TRA"), nullptr);
    EXPECT_NE(data.find("TRA")->col("Calculated_Energy_QV"), nullptr);
}

// Runs printed without temperatures: "  101 -101        17378.9     41.1" at 29 s.
TEST(ReaderCorpus, RunWithoutTemperatures) {
    NEED_CORPUS("ses41/SES-085-for-timeloop-example.PRN");
    auto [data, meta] = read("ses41/SES-085-for-timeloop-example.PRN");
    // Without printed temperatures there must be no SST table at all, rather than one full of NaN.
    EXPECT_EQ(data.find("SST"), nullptr);
    ASSERT_NE(data.find("SSA"), nullptr);
    // Again stored in thousands: 17378.9 becomes 17.3789.
    EXPECT_DOUBLE_EQ(cell(*data.find("SSA"), "Airflow", {29, 101}), 17.3789);
    EXPECT_DOUBLE_EQ(cell(*data.find("SSA"), "Air_Velocity", {29, 102}), 58.7);
}

// A run SES stopped with a simulation error, with train fields overflowed into
// asterisks at 21.4 s:
// "  1   1 1    999.00   0.00      0.00**********    0.00           0. ..."
// "  3   1 1    772.84  44.53      1.29******************        6132. ..."
TEST(ReaderCorpus, OverflowedTrainFields) {
    NEED_CORPUS("ses41/SES-052-train-crash-simerr.TMP");
    auto [data, meta] = read("ses41/SES-052-train-crash-simerr.TMP");
    EXPECT_EQ(meta.text("ses_version"), "IP");
    const Table& tra = *data.find("TRA");
    // The time in a key need not be a whole number.
    EXPECT_DOUBLE_EQ(cell(tra, "Location", {21.4, 1}), 999.0);
    // Asterisks fill a field whose number did not fit, so the value is unknown and must be NaN,
    // not 0.
    EXPECT_TRUE(std::isnan(cell(tra, "Air_Drag", {21.4, 1})));
    // The field after the asterisks must keep its place: 0.00 here is the coefficient, not the
    // drag.
    EXPECT_DOUBLE_EQ(cell(tra, "Air_Drag_Coeff", {21.4, 1}), 0.0);
    // For train 3 the asterisks of two neighbouring fields run together. Fields must therefore be
    // cut by column: split at blanks, the line would lose a field and 6132 would land under the
    // wrong name.
    EXPECT_DOUBLE_EQ(cell(tra, "Tractive_Effort", {21.4, 3}), 6132.0);
    EXPECT_TRUE(std::isnan(cell(tra, "Air_Drag_Coeff", {21.4, 3})));
}

TEST(ReaderCorpus, FormsOfRealReports) {
    NEED_CORPUS("ses41/SES-000-impl-impl-0.PRN");
    NEED_CORPUS("ses41/ok-049-v41.PRN");
    {
        // "        1        98.4             4.0            8.0            916.55     916.55        999.00     999.00"
        auto [data, meta] = read("ses41/SES-000-impl-impl-0.PRN");
        // at() throws when the key 832 is absent, so this checks both that the damper was found
        // and its state.
        EXPECT_EQ(std::get<IntTextMap>(meta.get("damper_position")->v).at(832), "CLOSED");
    }
    // These names can be declared again because the first report's results end with the block
    // above.
    auto [data, meta] = read("ses41/ok-049-v41.PRN");
    // "LOCATION OF SOURCE  ( LINE SECTION - SEGMENT - SUBSEGMENT )                    109 -109 -  3"
    // "SENSIBLE HEAT RATE                                                                170758800.   BTU/HR"
    const Table* f4 = meta.table("form4_df");
    // The table is dereferenced below, so a null pointer must stop the test here.
    ASSERT_NE(f4, nullptr);
    // Counts value columns only; the index is held apart from them.
    EXPECT_EQ(f4->columns.size(), 6u);
    // The source is printed as "109 -109 -  3", but its key is only segment 109 and subsegment 3,
    // without the line section.
    EXPECT_DOUBLE_EQ(cell(*f4, "sensible_heat_rate", {109, 3}), 170758800.0);
    EXPECT_DOUBLE_EQ(cell(*f4, "flame_temperature", {109, 3}), 1994.0);
    ASSERT_NE(meta.table("jet_fan_data"), nullptr);
    // "                           101                 101                32808.4    TO     33136.5"
    const Table* f8 = meta.table("form_8f_segment");
    ASSERT_NE(f8, nullptr);
    // Backward takes the number before "TO", 32808.4, and not the 33136.5 after it.
    EXPECT_DOUBLE_EQ(cell(*f8, "Backward", {1, 101}), 32808.4);
    // "TOTAL LENGTH OF TRAIN                                                                  524.9   FT"
    ASSERT_NE(meta.table("form9_df"), nullptr);
    EXPECT_DOUBLE_EQ(cell(*meta.table("form9_df"), "train_length", {1}), 524.9);
}

// "LOCATION OF SOURCE  ( LINE SECTION - SEGMENT - SUBSEGMENT )                    101 -101 - 26"
// in a fire run, without flame lines.
TEST(ReaderCorpus, HeatSourceOutsideFireSegment) {
    NEED_CORPUS("ses41/SES-fault-8261-fire-in-non-fire-segment.PRN");
    CollectingSink sink;
    auto [data, meta] = read("ses41/SES-fault-8261-fire-in-non-fire-segment.PRN", &sink);
    const Table* f4 = meta.table("form4_df");
    ASSERT_NE(f4, nullptr);
    EXPECT_EQ(f4->rows(), 1u);
    // The same count as for the source with flame lines in the test above: the missing lines must
    // not change the table's columns.
    EXPECT_EQ(f4->columns.size(), 6u);
    // A row number of 0 or more means that the key was found, here segment 101 and subsegment 26.
    EXPECT_GE(row_of(*f4, {101, 26}), 0);
}

TEST(ReaderCorpus, SiReportAndPressurePrints) {
    NEED_CORPUS("svs6/SES-fault-8034-SVS-malformed-file.OUT");
    NEED_CORPUS("ses41/SES-043-fire-3.PRN");
    auto [si, msi] = read("svs6/SES-fault-8034-SVS-malformed-file.OUT");
    EXPECT_EQ(msi.text("ses_version"), "SI");
    // "  1   1 1    304.50   0.00    0.00   0.00   0.00        0.    0.00     0.00      0.   0.00     29.44 ..."
    EXPECT_DOUBLE_EQ(cell(*si.find("TRA"), "Motor_Eff", {0, 1}), 0.0);
    // The SI train line has more fields than the IP line quoted earlier, so this value far along
    // it shows that the columns are matched to the right names.
    EXPECT_DOUBLE_EQ(cell(*si.find("TRA"), "Grid_Temp_Accel", {0, 1}), 29.44);
    auto [data, meta] = read("ses41/SES-043-fire-3.PRN");
    // The list is complete: tables for which this report prints nothing must be absent, and SSP
    // stands between SST and TRA.
    EXPECT_EQ(keys(data), (std::vector<std::string>{"SSA", "SST", "SSP", "TRA"}));
    EXPECT_NE(data.find("TRA")->col("Mode"), nullptr);
}

// Reports SES stopped early fail with a message that says what is missing.
TEST(ReaderCorpus, FailureMessages) {
    // Every text in parts must occur in the message, in any order.
    struct Case {
        const char* rel;
        std::vector<const char*> parts;
    };
    const Case cases[] = {
        {"ses41/SES-fault-8022-no-footer.PRN", {"ambient dry-bulb temperature", "ends at line"}},
        {"ses41/SES-fault-8041-ends-early.PRN", {"ambient dry-bulb temperature", "ends at line"}},
        {"ses41/SES-fault-8033-no-segments.PRN", {"no second-by-second segment lines"}},
        {"ses41/SES-fault-8121-duplicate-segments.PRN", {"LINE SEGMENT TYPE", "*ERROR* TYPE 162"}},
        {"openses/fault-1004-GetVersion.OUT", {"*ERROR* TYPE 1004", "before the simulation"}},
    };
    for (const auto& c : cases) {
        // An absent report passes over its own case only, where NEED_CORPUS would skip the whole
        // test and lose the other cases.
        if (!fs::exists(corpus() / c.rel)) continue;
        const std::string msg = failure(c.rel);
        for (const char* part : c.parts) EXPECT_NE(msg.find(part), std::string::npos) << c.rel << ": " << msg;
    }
}

// OpenSES 4.3 prints section pressures one per line ("SECTION:    5        -0.22915");
// OpenSES 4.2 prints the same model's pressures as a table. Both give the same SSP,
// except at 450 s and 720 s: there each report prints the time twice (before and
// after a summary) and the reader keeps the later print, which OpenSES 4.2 fills
// with other values. The first prints agree: "     1  0.05780     2  0.02386 ..."
// (4.2) and "SECTION:    1         0.05780" (4.3) at 450 s.
TEST(ReaderCorpus, PressuresOnePerLineMatchTheTableLayout) {
    NEED_CORPUS("openses/normal_5.OUT");
    NEED_CORPUS("openses/normal_5_42.OUT");
    auto [per_line, m43] = read("openses/normal_5.OUT");
    auto [table, m42] = read("openses/normal_5_42.OUT");
    const Table* a = per_line.find("SSP");
    const Table* b = table.find("SSP");
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    // Columns are compared by position below, which needs the same names in the same order.
    ASSERT_EQ(a->column_names(), b->column_names());
    // 17 times 15 is 255 rows: a time that is printed twice must not add rows of its own.
    ASSERT_EQ(a->rows(), 17u * 15u);  // 17 print times, 15 sections
    ASSERT_EQ(a->rows(), b->rows());
    std::set<double> differing;
    for (size_t r = 0; r < a->rows(); ++r) {
        // Row r must stand for the same time and section in both tables before its values may be
        // compared.
        for (size_t l = 0; l < a->index.size(); ++l) ASSERT_EQ(a->index[l].number(r), b->index[l].number(r)) << r;
        // Collects the time of a row that differs; the set keeps a time once, however many of its
        // sections differ.
        if (a->columns[0].number(r) != b->columns[0].number(r)) differing.insert(a->index[0].number(r));
    }
    // Fails in both directions: on a difference at another time, and when 450 s or 720 s no longer
    // differs, as it would if the reader kept the first print.
    EXPECT_EQ(differing, (std::set<double>{450, 720}));
    // In the 4.3 report the print that is kept at 450 s still has the value of the first one.
    EXPECT_DOUBLE_EQ(cell(*a, "Pressure_Change", {450, 1}), 0.05780);
    EXPECT_DOUBLE_EQ(cell(*a, "Pressure_Change", {180, 5}), -0.22915);
}
