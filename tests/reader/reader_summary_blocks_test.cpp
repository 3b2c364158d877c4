// Summary blocks read into SA, ST, PER, TES, HSA and ECS. The fixtures are written
// in the fixed-column layout of real SES reports; each quotes the line it copies.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "reader/summary.hpp"
#include "reader/text.hpp"

using namespace qv;
using namespace qv::reader;

namespace {

// The page of one segment in a summary block (SES 4.10 layout). Modelled on:
// AIR FLOW RATE          ( CFM )       1 -  1          447888.      302.1         26405.      277.7    166309.          0.
const char* const kSegment1Page = R"(                               SUMMARY OF SIMULATION FROM    270.00 TO    360.00 SECONDS

(TUNNEL)                                 WEST PORTAL TO 1100 FT - ROUTE 1                     FROM NODE   1 TO NODE   3

LENGTH   100.0 FT
AREA     300.0 SQ FT                                M  A  X  I M  U  M        M  I  N  I  M  U  M       A V E R A G E
                                       SYSTEM       -------------------       -------------------      ---------------
                                    PARTITIONING      VALUE      TIME           VALUE      TIME             VALUE
                                    ------------    ---------   -------       ---------   -------          -------
                                                                                                    POSITIVE    NEGATIVE
                                                                                                    --------    --------

AIR FLOW RATE          ( CFM )       1 -  1          447888.      302.1         26405.      277.7    166309.          0.

AIR VELOCITY           ( FPM )       1 -  1            1493.      302.1            88.      277.7       554.          0.

AIR FLOW DIRECTION     ( PERCENT )   1 -  1                                                             75.0        25.0

DRY-BULB TEMPERATURE   ( DEG F )     1 -  1 -  1        93.2      301.3           90.0      270.0       30.0        20.0

HUMIDITY RATIO         ( LB/LB )     1 -  1 -  1      0.0202      301.3         0.0202      336.5           0.0202


                                              AVERAGE HEAT GAINS WITHIN THE SEGMENT
                                              ------- ---- ----- ------ --- -------
                                                                                          SENSIBLE         LATENT
                                                                                          (BTU/HR)        (BTU/HR)

      TRAIN PROPULSION AND BRAKING SYSTEM HEAT                                             44675.6

      TRAIN AUXILIARY SYSTEM AND PASSENGER HEAT                                            13100.2          1255.0

      SEGMENT UNSTEADY-STATE HEAT SOURCES, EVAPORATION AND VISCOUS HEATING                 -4524.7          5025.5

      HEAT SINK                                                                            -4282.3



       FILE: normal.inp                                                              SIMULATION TIME: 01 FEB 2019 18:21:35
)"
                                  "\f"
                                  R"(       SES VER 4.10                   SAMPLE SES INPUT FILE FOR NORMAL OPERATIONS SIMULATION                   PAGE:    61


)";

// A segment of three-digit number written against its dash, with a velocity
// exceedance line, continuation sub-segment lines, a percentage table and no heat
// lines. Modelled on:
// AIR FLOW RATE          ( CFM )     831 -831           49006.      987.0         45662.      925.8     47572.          0.
//    EXCEEDS  2500.0 FPM             831 -831                                                                    0.0
//                                      9 -  9 -  2       103.6      328.5           99.8      270.0      101.8       102.0
const char* const kSegment831Page = R"(                               SUMMARY OF SIMULATION FROM    270.00 TO    360.00 SECONDS

( VENTILATION SHAFT )                    HLVB, eastbound OTE, fan                             FROM NODE 831 TO NODE 832

AIR FLOW RATE          ( CFM )     831 -831           49006.      987.0        -45662.      925.8     47572.     -2000.

AIR VELOCITY           ( FPM )     831 -831             364.      987.0           339.      925.8       354.          0.

AIR FLOW DIRECTION     ( PERCENT ) 831 -831                                                            100.0         0.0

PERCENTAGE OF TIME OUTFLOW VELOCITY
   EXCEEDS  2500.0 FPM             831 -831                                                                   12.5

DRY-BULB TEMPERATURE   ( DEG F )   831 -831 -  1        84.7     1101.2           80.5     1011.6       82.4         0.0
                                   831 -831 -  2        85.7     1101.2           81.5     1011.6       83.4         0.0

HUMIDITY RATIO         ( LB/LB )   831 -831 -  1      0.0248     1129.8         0.0225      900.0           0.0240
                                   831 -831 -  2      0.0249     1129.8         0.0226      900.0           0.0241


                                         P E R C E N T A G E  O F  T I M E  T E M P E R A T U R E  I S  A B O V E

                                                      70.0       75.0       80.0       85.0       90.0       95.0
                                                    --------   --------   --------   --------   --------   --------

                                   831 -831 -  1     100.0      100.0      100.0       40.0        0.0        0.0
                                   831 -831 -  2     100.0      100.0      100.0       55.5        0.0        0.0

)"
                                    "\f\n";

// Splits a fixture into line views (each with its line feed) and keeps the text alive.
struct Fixture {
    // Owns the text that the views point into, so a Fixture must outlive each span taken from it.
    Lines lines;
    // Takes the text by value and moves it on, which lets tests pass literals and joined strings
    // alike.
    explicit Fixture(std::string text) : lines(split_lines(std::move(text))) {}
    std::span<const std::string_view> all() const { return lines.kept(); }
};

// Row of `t` whose index equals `keys` (level by level), or fails the test.
size_t row_of(const Table& t, std::vector<double> keys) {
    // Compares as many levels as there are keys, so callers give the full index to name a single
    // row. Asking for more levels than the table has makes at throw.
    for (size_t r = 0; r < t.rows(); ++r) {
        bool same = true;
        for (size_t i = 0; i < keys.size(); ++i) same = same && t.index.at(i).number(r) == keys[i];
        if (same) return r;
    }
    // Records the failure but lets the test go on with row 0, so value checks that follow may fail
    // as well. The first message is the one to look at.
    ADD_FAILURE() << "no row in " << t.name;
    return 0;
}

// Reports an absent column by name and returns NaN, which no equality check accepts. A misspelt
// column therefore cannot pass unnoticed.
double value(const Table& t, const char* column, size_t row) {
    const Column* c = t.col(column);
    if (!c) {
        ADD_FAILURE() << t.name << " lacks " << column;
        return NAN;
    }
    return c->number(row);
}

// Feeds the blocks to one collector in order and builds the tables once at the end. Records from
// several summary periods therefore meet in the same tables, told apart by their time.
DataMap read_blocks(const std::vector<std::string>& blocks, std::string_view version, bool summary_flag = true) {
    SummaryCollector c("tunnel.OUT");
    for (const auto& b : blocks) {
        // The fixture ends with each round of the loop, so the collector must by then hold its own
        // copies of whatever it keeps.
        Fixture f(b);
        // Rows come out under the end time in the block's heading, 360 or 450 in these tests, and
        // not under the 999.0 passed here.
        c.sum_parser(f.all(), 999.0);
    }
    DataMap data;
    add_summary_tables(data, c, summary_flag, version);
    // Building the tables empties the collector, also when summary_flag is false and no table is
    // made.
    EXPECT_TRUE(c.segment.empty() && c.subsegment.empty() && c.percentage.empty());
    return data;
}

// Keeps the order of the tables, so comparing with a list checks their order as well as their
// presence.
std::vector<std::string> keys_of(const DataMap& d) {
    std::vector<std::string> k;
    for (const auto& t : d.tables) k.push_back(t.name);
    return k;
}

}  // namespace

// Lines of one segment are merged into one SA row; heat columns a segment did not
// print hold 0; IP airflows are in thousands.
TEST(ReaderSummaryBlocks, SegmentLinesMergeIntoOneRow) {
    // Joins two different segments into one block. Segment 1 has heat lines and no exceedance
    // line; segment 831 has it the other way round, so each must be filled up with zeros in the
    // other's columns.
    DataMap d = read_blocks({std::string(kSegment1Page) + kSegment831Page}, "IP");
    EXPECT_EQ(keys_of(d), (std::vector<std::string>{"SA", "ST", "PER"}));
    const Table& sa = *d.find("SA");
    ASSERT_EQ(sa.rows(), 2u);
    EXPECT_EQ(sa.level_names(), (std::vector<std::string>{"Time", "Segment"}));
    // Columns appear for the kinds of line found in the block. Neither page prints cooling pipes,
    // so no such column is listed, while heat and exceedance columns appear although just one page
    // has each.
    EXPECT_EQ(sa.column_names(),
              (std::vector<std::string>{
                  "Max_Airflow", "Max_Airflow_Time", "Min_Airflow", "Min_Airflow_Time", "Average_Positive_Airflow",
                  "Average_Negative_Airflow", "Max_Velocity", "Max_Velocity_Time", "Min_Velocity",
                  "Min_Velocity_Time", "Average_Velocity_Positive", "Average_Velocity_Negative",
                  "Airflow_Direction_Positive", "Airflow_Direction_Negative", "Train_Propulsion_and_Braking_Heat",
                  "Train_Aux_and_Passenger_Sensible", "Train_Aux_and_Passenger_Latent", "Unsteady_State_Heat_Sensible",
                  "Unsteady_State_Heat_Latent", "Heat_Sink", "Outflow_Velocity_Exceedance",
                  "Percentage_of_Velocity_Exceedance"}));
    EXPECT_EQ(sa.index[1].kind, Kind::Int);
    // 360 is the second time of the heading, the end of the period. The key then takes the segment
    // number, the one after the dash.
    const size_t r1 = row_of(sa, {360.0, 1}), r831 = row_of(sa, {360.0, 831});
    EXPECT_EQ(r1, 0u);
    // 447888 divided by 1000. The time beside it and the velocities below are stored as printed.
    EXPECT_DOUBLE_EQ(value(sa, "Max_Airflow", r1), 447.888);
    EXPECT_DOUBLE_EQ(value(sa, "Max_Airflow_Time", r1), 302.1);
    EXPECT_DOUBLE_EQ(value(sa, "Average_Positive_Airflow", r1), 166.309);
    EXPECT_DOUBLE_EQ(value(sa, "Max_Velocity", r1), 1493.0);
    EXPECT_DOUBLE_EQ(value(sa, "Train_Propulsion_and_Braking_Heat", r1), 44675.6);
    // The train auxiliary line has two values: 13100.2 goes to the sensible column and 1255.0 to
    // the latent one. The propulsion line has a single value and so a single column.
    EXPECT_DOUBLE_EQ(value(sa, "Train_Aux_and_Passenger_Latent", r1), 1255.0);
    EXPECT_DOUBLE_EQ(value(sa, "Unsteady_State_Heat_Sensible", r1), -4524.7);
    EXPECT_DOUBLE_EQ(value(sa, "Heat_Sink", r1), -4282.3);
    // The page of segment 1 has no exceedance line, so the zero is filled in and not read.
    EXPECT_DOUBLE_EQ(value(sa, "Outflow_Velocity_Exceedance", r1), 0.0);
    // Segment 831: no heat lines, an exceedance line, a negative minimum airflow.
    EXPECT_DOUBLE_EQ(value(sa, "Min_Airflow", r831), -45.662);
    // -2000. becomes -2.0: the average flow in the negative direction keeps its printed sign.
    EXPECT_DOUBLE_EQ(value(sa, "Average_Negative_Airflow", r831), -2.0);
    EXPECT_DOUBLE_EQ(value(sa, "Heat_Sink", r831), 0.0);
    EXPECT_DOUBLE_EQ(value(sa, "Train_Propulsion_and_Braking_Heat", r831), 0.0);
    // This is the velocity limit printed in the line, 2500.0, which is not scaled like an airflow.
    // The next check reads the share of time, 12.5.
    EXPECT_DOUBLE_EQ(value(sa, "Outflow_Velocity_Exceedance", r831), 2500.0);
    EXPECT_DOUBLE_EQ(value(sa, "Percentage_of_Velocity_Exceedance", r831), 12.5);
}

// Temperature and humidity lines (continuation lines included) merge per sub-segment;
// Average_Dry_Bulb_QV weights the directional averages by the direction percentages.
TEST(ReaderSummaryBlocks, SubSegmentLinesAndAverageDryBulb) {
    DataMap d = read_blocks({std::string(kSegment1Page) + kSegment831Page}, "IP");
    const Table& st = *d.find("ST");
    // Sub-segment 1 of segment 1, and sub-segments 1 and 2 of segment 831. Each row merges a
    // temperature line with the humidity line of the same numbers.
    ASSERT_EQ(st.rows(), 3u);
    EXPECT_EQ(st.level_names(), (std::vector<std::string>{"Time", "Segment", "Sub"}));
    EXPECT_EQ(st.column_names(),
              (std::vector<std::string>{"Max_Dry_Bulb", "Max_Dry_Bulb_Time", "Min_Dry_Bulb", "Min_Dry_Bulb_Time",
                                        "Average_Positive_Dry_Bulb", "Average_Negative_Dry_Bulb", "Max_Humidity",
                                        "Max_Humidity_Time", "Min_Humidity", "Min_Humidity_Time",
                                        "Average_Humidity", "Average_Dry_Bulb_QV"}));
    const size_t r = row_of(st, {360.0, 1, 1});
    EXPECT_DOUBLE_EQ(value(st, "Max_Dry_Bulb", r), 93.2);
    // Temperature and humidity have their own times of maximum, so merging must keep both columns
    // apart even where they agree, as here at 301.3.
    EXPECT_DOUBLE_EQ(value(st, "Max_Humidity_Time", r), 301.3);
    EXPECT_DOUBLE_EQ(value(st, "Average_Humidity", r), 0.0202);
    EXPECT_DOUBLE_EQ(value(st, "Average_Dry_Bulb_QV", r), 27.5);  // (30 x 75 + 20 x 25) / 100
    // The lines for sub-segment 2 carry no label. They belong to the labelled line before them, so
    // 85.7 must land under temperature and 0.0241 under humidity.
    const size_t r2 = row_of(st, {360.0, 831, 2});
    EXPECT_DOUBLE_EQ(value(st, "Max_Dry_Bulb", r2), 85.7);
    EXPECT_DOUBLE_EQ(value(st, "Average_Humidity", r2), 0.0241);
    // Segment 831 flows one way all the time: (83.4 x 100 + 0 x 0) / 100 gives 83.4. The
    // percentages come from the segment's record and apply to each of its sub-segments.
    EXPECT_DOUBLE_EQ(value(st, "Average_Dry_Bulb_QV", r2), 83.4);
}

TEST(ReaderSummaryBlocks, PercentageTable) {
    DataMap d = read_blocks({std::string(kSegment1Page) + kSegment831Page}, "IP");
    const Table& per = *d.find("PER");
    // Two rows, both from segment 831, since the page of segment 1 prints no percentage table.
    ASSERT_EQ(per.rows(), 2u);
    EXPECT_EQ(per.column_names(),
              (std::vector<std::string>{"Percentage_Above_T1", "Percentage_Above_T2", "Percentage_Above_T3",
                                        "Percentage_Above_T4", "Percentage_Above_T5", "Percentage_Above_T6", "T1",
                                        "T2", "T3", "T4", "T5", "T6"}));
    const size_t r = row_of(per, {360.0, 831, 2});
    // Column T4 stands for the fourth heading, 85.0, so 55.5 is the percentage of time above 85.0.
    EXPECT_DOUBLE_EQ(value(per, "Percentage_Above_T4", r), 55.5);
    // The six temperatures of the heading are repeated in each row, so a row can be read without
    // the heading line.
    EXPECT_DOUBLE_EQ(value(per, "T1", r), 70.0);
    EXPECT_DOUBLE_EQ(value(per, "T6", r), 95.0);
}

// SI reports keep their airflows; two summary periods give a row per period,
// each at the end time of its heading.
TEST(ReaderSummaryBlocks, TwoPeriodsInSiUnits) {
    // Makes two blocks from the same page and changes the period and one airflow in the second.
    // The rows can then differ by time alone, and the value shows which block each came from.
    std::string first = kSegment1Page;
    std::string second = kSegment1Page;
    // Both texts are 19 characters long, which leaves the columns of the line in place. The same
    // holds for the 7 characters replaced below.
    second.replace(second.find("270.00 TO    360.00"), 19, "360.00 TO    450.00");
    second.replace(second.find("447888."), 7, "447889.");
    DataMap d = read_blocks({first, second}, "SI");
    const Table& sa = *d.find("SA");
    ASSERT_EQ(sa.rows(), 2u);
    // The numbers stay as printed, because the version passed is SI. The same value in an IP
    // report gives 447.888.
    EXPECT_DOUBLE_EQ(value(sa, "Max_Airflow", row_of(sa, {360.0, 1})), 447888.0);
    EXPECT_DOUBLE_EQ(value(sa, "Max_Airflow", row_of(sa, {450.0, 1})), 447889.0);
    // The sub-segment also gets one row per period, even though its values are the same in both.
    EXPECT_EQ(d.find("ST")->rows(), 2u);
}

// A segment printed twice in one period (two pages) is summed into one row.
TEST(ReaderSummaryBlocks, RepeatedSegmentLinesAreSummed) {
    // Puts both pages into one block with the same period. The two sets of lines then share time
    // and segment, unlike the two periods above, which must stay apart.
    DataMap d = read_blocks({std::string(kSegment1Page) + kSegment1Page}, "SI");
    const Table& sa = *d.find("SA");
    ASSERT_EQ(sa.rows(), 1u);
    // -4282.3 twice gives -8564.6, where keeping just the first or last line would give -4282.3.
    EXPECT_DOUBLE_EQ(value(sa, "Heat_Sink", 0), 2 * -4282.3);
}

TEST(ReaderSummaryBlocks, NoTablesWithoutSummaryFlagOrSegmentRecords) {
    // The page is complete, so the false flag alone keeps the tables away.
    EXPECT_TRUE(read_blocks({kSegment1Page}, "IP", false).empty());
    // Only a heading: nothing read, nothing built.
    EXPECT_TRUE(read_blocks({std::string(kSegment1Page).substr(0, 200)}, "IP").empty());
}

// Heat lines before any segment line go to segment -1.
TEST(ReaderSummaryBlocks, HeatLineBeforeAnySegment) {
    // Works on the collector directly, since segment -1 is a matter of the raw records, before
    // tables are built from them.
    SummaryCollector c;
    Fixture f(R"(                               SUMMARY OF SIMULATION FROM    270.00 TO    360.00 SECONDS
      HEAT SINK                                                                            -4282.3
      SEGMENT COOLING PIPES                                                                  -12.5          3.25
)");
    c.sum_parser(f.all(), 0.0);
    // Each line makes a record of its own at this stage. Merging lines of one segment happens
    // later, in add_summary_tables.
    ASSERT_EQ(c.segment.rows, 2u);
    EXPECT_EQ((*c.segment.column("Segment"))[0], -1.0);
    // The second record comes from the cooling-pipe line, with -12.5 as its sensible and 3.25 as
    // its latent part.
    EXPECT_EQ((*c.segment.column("Cooling_Pipes_Sensible"))[1], -12.5);
    EXPECT_EQ((*c.segment.column("Cooling_Pipes_Latent"))[1], 3.25);
}

// Lines that look like summary lines but do not match in full are not read.
TEST(ReaderSummaryBlocks, LinesThatDoNotMatch) {
    // Each entry differs from a readable line in one respect, so a looser pattern would let that
    // entry through. A line that does not match is passed over without an error.
    const char* const lines[] = {
        // a fourth value on a direction line
        "AIR FLOW DIRECTION     ( PERCENT )   1 -  1                                        100.0         0.0         0.0\n",
        // a minus sign on an unsigned field (the time of the maximum)
        "AIR FLOW RATE          ( CFM )       1 -  1          447888.     -302.1         26405.      277.7    166309.          0.\n",
        // trailing text after the last value
        "      HEAT SINK                                                                            -4282.3 X\n",
        // a temperature line whose label is shorter than 33 characters
        "DRY-BULB   1 -  1 -  1        93.2      301.3           90.0      270.0       30.0        20.0\n",
        // the second and third values closer than seven blanks, and only five values for humidity: no match
        "DRY-BULB TEMPERATURE   ( DEG F )     1 -  1 -  1        93.2      301.3     90.0      270.0       30.0        20.0\n",
    };
    for (const char* line : lines) {
        // A new collector for each line, so a record from one entry cannot hide or cause a failure
        // in another.
        SummaryCollector c;
        // Starts with a proper heading, which the parser needs. What is left unread is then due to
        // the line under test.
        std::string text = std::string("                               SUMMARY OF SIMULATION FROM    270.00 TO    360.00 SECONDS\n") + line;
        Fixture f(text);
        c.sum_parser(f.all(), 0.0);
        EXPECT_TRUE(c.segment.empty() && c.subsegment.empty()) << line;
    }
}

// A train energy summary over two pages is one part, whether the form feed stands on
// the page header line (SES 4.10) or alone directly before the heading (OpenSES).
// Modelled on:
//                                                       ENERGY SECTOR  1
//       PROPULSION ENERGY FROM THIRD RAIL                                                    27.162   KWH
TEST(ReaderSummaryBlocks, TrainEnergyOverTwoPages) {
    // Builds one page with two sectors, first_sector and the next. The heading with its period is
    // printed again on each page, as it is when the summary runs over a page break.
    auto page = [](int first_sector) {
        std::string s = R"(                                                    TRAIN ENERGY SUMMARY
                                                    ----- ------ -------

                         TOTAL OF ENERGY CONSUMED FROM SIMULATION TIME    270.00 TO    360.00 SECONDS
      (THIS IS THE AMOUNT OF ENERGY CONSUMED DURING THE SUMMARY INTERVAL, NOT THE AMOUNT OF ENERGY CONSUMED IN ONE HOUR.)

)";
        for (int k = first_sector; k < first_sector + 2; ++k) {
            s += "\n                                                      ENERGY SECTOR  " + std::to_string(k) + "\n";
            s += "                                                      ----------------\n\n";
            // Puts the sector number into the energy, so sector 1 has 21.162 and sector 4 has
            // 24.162. A value stored under the wrong sector is noticed.
            s += "      PROPULSION ENERGY FROM THIRD RAIL                                                    2" +
                 std::to_string(k) + ".162   KWH\n\n";
            s += "      EQUIVALENT THIRD RAIL PROPULSION ENERGY FROM FLYWHEEL                                 0.000   KWH\n\n";
            s += "      AUXILIARY ENERGY                                                                      3.898   KWH\n\n";
            s += "      REGENERATED ENERGY ACCEPTED BY THIRD RAIL                                            -1.355   KWH\n\n";
        }
        return s;
    };
    // A complete segment page comes first, because the energy summary is read as a later part of a
    // summary block and the block must open with its own heading.
    const std::string heading = std::string(kSegment1Page);
    // The footer line and the page header line stand between the two pages. The form feed shares
    // its line with the header.
    const std::string ses41_break =
        "       FILE: normal.inp                                                              SIMULATION TIME: 01 FEB 2019\n"
        "\f       SES VER 4.10                   SAMPLE SES INPUT FILE FOR NORMAL OPERATIONS SIMULATION     PAGE:    79\n\n\n";
    // Here the form feed has a line to itself and the next line is already the heading.
    const std::string openses_break = "\f\n";
    // Other text after a page break ends the energy summary. Its lines must not be taken for
    // energy lines.
    const std::string after = "\f       SES VER 4.10    PAGE:    80\n\nINTEGRATION STEP SIZE\n     AERODYNAMIC    RATIO = 2\n";
    for (const std::string& page_break : {ses41_break, openses_break}) {
        // Pages with sectors 1 and 2, then 3 and 4, and the same expected table for both kinds of
        // break.
        DataMap d = read_blocks({heading + page(1) + page_break + page(3) + after}, "IP");
        const Table* tes = d.find("TES");
        ASSERT_NE(tes, nullptr);
        EXPECT_EQ(tes->level_names(), (std::vector<std::string>{"Time", "Energy_Sector"}));
        EXPECT_EQ(tes->column_names(), (std::vector<std::string>{"From_Third_Rail", "From_Flywheel", "Auxiliary_Energy",
                                                                 "Regenerated_Energy_to_Third_Rail"}));
        // All four sectors must be there: fewer would mean that reading stopped at the page break,
        // or that the second heading replaced the first part.
        ASSERT_EQ(tes->rows(), 4u);
        for (int k = 1; k <= 4; ++k) {
            const size_t r = row_of(*tes, {360.0, double(k)});
            // Adding k to 20.162 gives back the printed value, for example 23.162 for sector 3.
            // The regenerated energy is the same in each sector and keeps its minus sign.
            EXPECT_DOUBLE_EQ(value(*tes, "From_Third_Rail", r), 20.162 + k);
            EXPECT_DOUBLE_EQ(value(*tes, "Regenerated_Energy_to_Third_Rail", r), -1.355);
        }
        EXPECT_EQ(tes->index[1].kind, Kind::Int);
    }
}

// Heat sink analysis: uncontrolled zones 1 and 2 into HSA, a controlled zone into ECS
// (whole numbers). A three-digit sub-segment touching its dash is read.
// Modelled on:
//   1 -  1 -  1        76.5                79.8                80.1                89.7             0.01365            0.02018
//   7 -  7 - 1   341925    24415    60500    35750     -13611     144705    500942         0         0   -533519   -561107   -1094626
TEST(ReaderSummaryBlocks, HeatSinkZones) {
    // Covers two zones of wall and air temperatures on separate pages and one zone of load
    // estimates. The zone number stands above its rows, so each row takes the last number read
    // before it.
    const std::string hsa = R"(                                                  SES HEAT SINK ANALYSIS
                                                  --- ---- ---- --------




                                                      ZONE NUMBER   1



    SYSTEM    MORNING RUSH HOUR   EVENING RUSH HOUR   MORNING RUSH HOUR   EVENING RUSH HOUR  MORNING RUSH HOUR  EVENING RUSH HOUR
 PARTITIONING WALL SURFACE TEMP.  WALL SURFACE TEMP.  AVERAGE AIR TEMP.   AVERAGE AIR TEMP.    HUMIDITY RATIO     HUMIDITY RATIO
                   (DEG F)             (DEG F)             (DEG F)             (DEG F)             (LB/LB)            (LB/LB)

  1 -  1 -  1        76.5                79.8                80.1                89.7             0.01365            0.02018

  1 -  1 -  2        76.6                80.0                80.1                89.2             0.01366            0.02019

)" "\f" R"(       SES VER 4.10                   SAMPLE SES INPUT FILE FOR NORMAL OPERATIONS SIMULATION                   PAGE:   103


                                                  SES HEAT SINK ANALYSIS
                                                  --- ---- ---- --------




                                                      ZONE NUMBER   4



 10 -110 -  1        79.1                89.2                80.1                90.2             0.01326            0.01943
 10 -124 -100        -9.1                89.2                80.1                90.2             0.01326            0.01943

)" "\f" R"(       SES VER 4.10                   SAMPLE SES INPUT FILE FOR NORMAL OPERATIONS SIMULATION                   PAGE:   105


                                            ENVIRONMENTAL CONTROL SYSTEM LOAD ESTIMATES

----------------  ZONE NUMBER  2  -----  DESIGN CONDITION  -----  80.0 DEG F DRY BULB  -----  70.0 DEG F WET BULB  ----------------

              SENSIBLE  LATENT  SENSIBLE  LATENT   SENSIBLE   SENSIBLE    LATENT  SENSIBLE    LATENT  SENSIBLE    LATENT    TOTAL


  7 -  7 - 1   341925    24415    60500    35750     -13611     144705    500942         0         0   -533519   -561107   -1094626

 12 - 11 - 1   367283    23917    60500    35750     -13893    1587961   2960350         0         0  -2001851  -3020017   -5021868
              -------  -------  -------  -------    -------    -------   -------   -------   -------   -------   -------   --------
 ZONE TOTAL   2391087   161811   330000   220000     -85943    1721039   3567408         0         0  -4356183  -3949219   -8305402
)";
    // The segment page gives the block its heading and its period, so the zone rows are filed
    // under 360 as well.
    DataMap d = read_blocks({std::string(kSegment1Page) + hsa}, "IP");
    EXPECT_EQ(keys_of(d), (std::vector<std::string>{"SA", "ST", "HSA", "ECS"}));
    const Table& h = *d.find("HSA");
    EXPECT_EQ(h.level_names(), (std::vector<std::string>{"Time", "ZN", "Segment", "Sub"}));
    EXPECT_EQ(h.column_names(), (std::vector<std::string>{"Morning_Wall_Temp", "Evening_Wall_Temp", "Morning_Air_Temp",
                                                          "Evening_Air_Temp", "Morning_Humidity", "Evening_Humidity"}));
    // Two rows from zone 1 and two from zone 4, across a page break.
    ASSERT_EQ(h.rows(), 4u);
    EXPECT_DOUBLE_EQ(value(h, "Evening_Humidity", row_of(h, {360.0, 1, 1, 2})), 0.02019);
    // In \"10 -124 -100\" the 124 is the segment and 100 the sub-segment; the 10 before them is
    // not part of the index. The minus sign of -9.1 must not be lost beside it.
    EXPECT_DOUBLE_EQ(value(h, "Morning_Wall_Temp", row_of(h, {360.0, 4, 124, 100})), -9.1);
    // Level 1 is ZN, and the last of the four rows belongs to zone 4.
    EXPECT_EQ(h.index[1].number(3), 4);  // sorted by zone first
    const Table& e = *d.find("ECS");
    // The dashed line and the ZONE TOTAL line follow the rows directly and must not become rows
    // themselves.
    ASSERT_EQ(e.rows(), 2u);
    EXPECT_EQ(e.column_names().size(), 12u);
    // Checks the two ends of the list: the twelve numbers of a line go to the columns from left to
    // right, the first to trains and the last to the total.
    EXPECT_EQ(e.columns.front().name, "Trains_and_Misc_Sensible");
    EXPECT_EQ(e.columns.back().name, "EC_Requirement_Total");
    for (const auto& c : e.columns) EXPECT_EQ(c.kind, Kind::Int) << c.name;
    // Taken from \"12 - 11 - 1\", where the key uses segment 11 and not the 12 before it.
    const size_t r = row_of(e, {360.0, 2, 11, 1});
    EXPECT_EQ(e.col("EC_Requirement_Total")->int_at(r), -5021868);
    // The seventh number of the line. The two zeros after it are printed values and take columns
    // of their own.
    EXPECT_EQ(e.col("Airflow_Latent")->int_at(r), 2960350);
}

// Malformed blocks fail with a message that names the problem and the file.
TEST(ReaderSummaryBlocks, MalformedBlocksFail) {
    // The pieces below are put together into blocks that each break at one point. A valid heading
    // comes first in all but one case, where a blank line stands before it.
    const std::string heading = "                               SUMMARY OF SIMULATION FROM    270.00 TO    360.00 SECONDS\n";
    const std::string te = "                                                    TRAIN ENERGY SUMMARY\n";
    // The expected message quotes this row without its two leading blanks and its line feed. That
    // is why the case takes the part from position 2 with three characters fewer.
    const std::string zone_row =
        "  1 -  1 -  1        76.5                79.8                80.1                89.7             0.01365            0.02018\n";
    const std::string percent_head =
        "                                         P E R C E N T A G E  O F  T I M E  T E M P E R A T U R E  I S  A B O V E\n";
    // Six temperatures, the dashes and a blank line, as in a correct table, so the cases that use
    // it fail later, at the rows or at the end of the table.
    const std::string thresholds =
        "                                                      70.0       75.0       80.0       85.0       90.0       95.0\n"
        "                                                    --------   --------   --------   --------   --------   --------\n\n";
    // The energy heading may follow its form feed directly, as the test over two pages shows, but
    // a blank line between them is an error. The percentage cases fail in turn for a missing blank
    // line at the end, a row with one value and a blank temperature line. The last two lack energy
    // lines and a zone number.
    struct Case {
        std::string block;
        std::string message;
    } cases[] = {
        {"\n" + heading, "Error with Summary of Simulation, Line 1 [tunnel.OUT]"},
        {heading + "\f\n\n" + te, "Error with Train Energny Summary, Line 3 [tunnel.OUT]"},
        {heading + percent_head + "\n" + thresholds + "                                     1 -  1 -  1     100.0\n",
         "Error with Percentage of Time table, no empty line ends the table, Line 1 [tunnel.OUT]"},
        {heading + percent_head + "\n" + thresholds + "                                     1 -  1 -  1     100.0\n\n",
         "Error with Percentage of Time table, a row does not read: 1 -  1 -  1     100.0 [tunnel.OUT]"},
        {heading + percent_head + "\n\n\n\n\n", "Error with Percentage of Time table, the temperature line does not read [tunnel.OUT]"},
        {heading + "\f\n" + te + "\n\n\n\n\n\n" + "                                                      ENERGY SECTOR  3\n\n\n" +
             "      PROPULSION ENERGY FROM THIRD RAIL                                                    27.162   KWH\n",
         "Error with Train Energy Summary, energy sector 3 lacks its energy lines [tunnel.OUT]"},
        {heading + "\f\n" + "                                                  SES HEAT SINK ANALYSIS\n\n\n\n\n\n" + zone_row,
         "Error with Heat Sink Analysis, a row comes before any zone number: " + zone_row.substr(2, zone_row.size() - 3) +
             " [tunnel.OUT]"},
    };
    for (const auto& c : cases) {
        // The name given here is what appears in the tag at the end of each message.
        SummaryCollector col("tunnel.OUT");
        Fixture f(c.block);
        try {
            col.sum_parser(f.all(), 0.0);
            ADD_FAILURE() << "no failure for:\n" << c.block;
        } catch (const Error& e) {
            // Compares the whole text, tag included, so a change of wording in the reader has to
            // be made here too.
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
}

// SA without sub-segment lines, or without direction lines, cannot give ST's average.
TEST(ReaderSummaryBlocks, SummaryWithoutSubSegmentOrDirectionLinesFails) {
    // Removes a line together with its line feed, by erasing from the start of the match up to and
    // including the next \"\\n\". The argument must be the beginning of a line, or the front part
    // would stay. If it is not found, erase throws, so a test cannot run on an unchanged page by
    // mistake.
    auto drop_line = [](std::string s, const char* start) {
        const size_t a = s.find(start);
        return s.erase(a, s.find('\n', a) + 1 - a);
    };
    // Both kinds of sub-segment line have to go, as either one alone would still leave sub-segment
    // records.
    const std::string no_sub = drop_line(drop_line(kSegment1Page, "DRY-BULB"), "HUMIDITY");
    // The temperatures stay, but without the percentages for each direction there are no weights
    // for their average.
    const std::string no_direction = drop_line(kSegment1Page, "AIR FLOW DIRECTION");
    // Pairs each page with the words its message must contain, so the error names what is lacking.
    for (const auto& [block, text] : {std::pair{no_sub, std::string("sub-segment")},
                                      std::pair{no_direction, std::string("air flow direction")}}) {
        SummaryCollector c("tunnel.OUT");
        Fixture f(block);
        // Stands outside the try block because reading must succeed: such a page is well formed,
        // and the gap shows when the tables are built.
        c.sum_parser(f.all(), 0.0);
        DataMap d;
        try {
            add_summary_tables(d, c, true, "IP");
            ADD_FAILURE() << "no failure without " << text;
        } catch (const Error& e) {
            EXPECT_NE(std::string(e.what()).find(text), std::string::npos) << e.what();
            // The collector's file name must reach errors raised while building tables, not just
            // those raised while reading.
            EXPECT_NE(std::string(e.what()).find("[tunnel.OUT]"), std::string::npos);
        }
    }
}
