// The form builders: one workbook that reaches every branch, rendered as SES input text.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/error.hpp"
#include "core/paths.hpp"
#include "inputgen/feldane.hpp"
#include "inputgen/feldane_translator.hpp"
#include "feldane_book.hpp"
#include "support/scratch_dir.hpp"

namespace qv {
namespace {

using testing::V;

// The whole input file of testing::feldane_book() for target units "SI".
const char* const kExpectedSI = R"(Test tunnel title
0123456789abc


Fifth title line
10.       20.       30.
1.        1.        1.        1.        0.        0.        0.        0.
3.        4.        1.        1.        0.        1.        1.
1.        2.        2.        0.        0.        0.        0.        1.
35.       25.       101.3     30.       20.       35.       25.       5.
100.      1.        1.        1.        1.        80.       1.        1.
1.        0.        0.        0.        2.
101.      1.        2.        1.        0.
102.      2.        3.        1.        0.
103.      3.        4.        1.        0.5
201.      2.        5.        1.
101.      1.        Westbound running tunnel from portal
250.      30.5      22.1      0.02      0.5
1.        2.        3.        4.        5.        6.        7.        8.
10.       20.       30.       40.       50.       60.       70.       80.
0.        0.        1.        1.        0.        4.        2.
1.        2.        1.        1500.     200.      Lighting heat
3.        4.        1.        2500.     300.      Pumps
1.        2.        20.       21.       22.
3.        4.        23.       24.       25.
1.5       0.3       1.7       0.0008    2.1       0.0009    18.
102.      1.        Station
100.      60.       35.       0.01      0.4


0.        0.        1.        1.        0.        1.        3.
1.        1.        1.        100.      10.       A
1.        1.        1.        200.      20.       B
1.        1.        1.        300.      30.       C
1.        1.        19.       19.       19.

103.      1.        Eastbound



0.        0.        1.        1.        0.        0.        0.

Train fire at platform                  102.      1.
5000000.  1000000.  0.        600.      1000.     2.
201.      1.        Vent shaft with fan
2.        0.        20.       5.        25.       24.       23.       15.
1.        0.        999.      1.
10.       20.       15.       1.        1.        0.        0.
11.       21.       16.       2.        2.        0.        0.
202.      3.        Pressure relief
1.        0.        10.       2.        25.       24.       23.       15.
0.        1.        2.        3.
12.       22.       17.       3.        3.        0.        0.
203.      2.        Blocked
0.        0.        10.       2.        25.       24.       23.       15.
4.        0.        5.        1.
1.        1.        3.
104.      105.      106.      107.      108.      109.
110.      111.      112.      113.      114.
2.        2.        1.
215.      216.      217.
3.        3.        1.
318.      319.      320.      321.
4.        4.        1.
422.      423.      424.      425.      426.
5.        5.        1.
527.      528.      529.      530.      531.
6.        6.        2.
632.      633.      634.      635.      636.      637.      638.
7.        8.        1.
745.      746.      747.      748.      749.      750.
8.        7.        1.
Axial fan type one                      60.       120.      1.2       0.5
100.      0.        90.       20.       80.       40.       70.       60.
60.       80.       50.       100.      40.       110.      0.        120.
1000.     1.        30.       1.        1.        1.2       5.
1.        2.        3.        4.        5.        6.        7.        8.
Route one westbound
1.        2.        2.        0.        1.        40.       0.
1.        120.      1.
0.        100.      0.        0.        80.       0.        0.        0.
100.      250.      1.        0.        60.       0.        0.        0.
2.        30.
100.      30.       0.
200.      40.       0.
2.        1.
101.
-102.
Route two
2.        1.        1.        0.        1.        50.       0.
0.        300.      0.        0.        70.       0.        0.        0.
0.        20.
1.        2.
103.
Train type A                            1004.     1005.     1006.     1007.
1008.     1009.     1010.     1011.     1012.
1013.     1014.     1015.     1016.     1017.     1018.
1019.     1020.     1021.     1022.     1023.     1024.     1025.     1026.
1027.     1028.     1029.     1030.     1031.     1032.     1033.     1034.
1035.     1036.     1037.     1038.     1039.     1040.
Motor 1                                 1042.     1043.
1044.     1045.     1046.     1047.     1048.
1049.     1050.     1051.     1052.
1053.     1054.     1055.     1056.
1057.     1058.     1059.     1060.
2.
1062.     1063.     1064.     1065.     1066.
1067.     1068.     1069.     1070.     2.
1087.     1088.     1089.     1090.     1091.
1092.     1093.     1094.     1095.     1096.
1097.     1098.     1099.     1100.     1101.
1102.     1103.     1104.     1105.     1106.     1107.     1108.
Train type B                            2004.     2005.     2006.     2007.
2008.     2009.     2010.     2011.     2012.
2013.     2014.     2015.     2016.     2017.     2018.
2019.     2020.     2021.     2022.     2023.     2024.     2025.     2026.
2027.     2028.     2029.     2030.     2031.     2032.     2033.     2034.
2035.     2036.     2037.     2038.     2039.     2040.
Motor 2                                 2042.     2043.
2044.     2045.     2046.     2047.     2048.
2049.     2050.     2051.     2052.
2053.     2054.     2055.     2056.
2057.     2058.     2059.     2060.
1.
2087.     2088.     2089.     2090.     2091.
2092.     2093.     2094.     2095.     2096.
Train type D                            4004.     4005.     4006.     4007.
4008.     4009.     4010.     4011.     4012.
4013.     4014.     4015.     4016.     4017.     4018.
4019.     4020.     4021.     4022.     4023.     4024.     4025.     4026.
4027.     4028.     4029.     4030.     4031.     4032.     4033.     4034.
4035.     4036.     4037.     4038.     4039.     4040.
Motor 4                                 4042.     4043.
4044.     4045.     4046.     4047.     4048.
4049.     4050.     4051.     4052.
4053.     4054.     4055.     4056.
4057.     4058.     4059.     4060.
3.
4072.     4073.     4074.     4075.     4076.
4077.     4078.     4079.     4080.     4081.
4082.     4083.     4084.     4085.     4086.
4087.     4088.     4089.     4090.     4091.
4092.     4093.     4094.     4095.     4096.
1.        2.        3.        4.        5.        6.        7.        8.
1.        19.       20.       21.       22.       23.
101.      102.      103.      104.      105.      106.      107.      108.
109.      110.      111.      112.      113.      114.      115.      116.
117.      118.      119.
2.        3.        24.       25.       26.       27.
201.      202.      203.
1.        2.
1.        2.        3.        4.        5.        6.        7.
1.        2.        3.        4.
Cooling pipe one
2.        3.        1.        2.        3.        4.        5.
1.        2.        3.
4.        5.        6.
+3.
-2.
0.
Pipe two
0.        2.        1.        2.        3.        4.        5.
+4.
x
Pipe three
1.        1.        1.        2.        3.        4.        5.
7.        8.        9.
restart_file_name.dat

)";

// The file name is fixed, so a second save into the same scratch directory replaces the first
// workbook. A test that changes its book and saves again must be finished with whatever still
// needs the earlier file.
std::string save(const testing::TestBook& book, const std::string& dir) {
    std::string path = dir + "/Feldane.xlsm";
    book.save(path);
    return path;
}

// Runs f and turns its outcome into text that a test can search. When f returns normally the
// result is "<no error>", so a search for the expected message fails and the printed text shows
// why. Exceptions not derived from std::exception pass through to the test framework.
std::string error_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "<no error>";
}

// Compares the whole text at once, so a changed column, a trailing blank or a missing blank line
// in any form shows up here. A deliberate change to the layout means kExpectedSI has to change
// with it.
TEST(FeldaneForms, EveryBuilderBranchGivesTheFixedColumnFile) {
    test::ScratchDir scratch;
    auto dir = scratch.root();
    auto book = save(testing::feldane_book(), dir);
    const std::string out = dir + "/tunnel.inp";
    create_input_files(book, out, "SI");
    EXPECT_EQ(read_file(out), kExpectedSI);

    // Replacing an existing file leaves the complete new text and no temporary file.
    create_input_files(book, out, "SI");
    EXPECT_EQ(read_file(out), kExpectedSI);
    // The two entries are Feldane.xlsm and tunnel.inp. A temporary file left behind by the second
    // write would make it three.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator()), 2);
}

// SES reads one line after the restart file name; without that blank line it reads past the end.
TEST(FeldaneForms, RestartLineIsFollowedByABlankLine) {
    test::ScratchDir scratch;
    auto dir = scratch.root();
    auto book = testing::feldane_book();
    // Row 3 carries the headings and row 6 the first iteration, so this table makes one file,
    // run.inp, with 9 in place of cell B4 of sheet F13. The varied cell has nothing to do with the
    // restart line, which must come through the iteration path unchanged.
    book.row("Iteration", "B3", {"File Name", "=F13!B4"}).row("Iteration", "B6", {"run", 9});
    Feldane with_restart(save(book, dir), dir, "SI");
    // The tail begins with the last form 14C line so that the match also proves nothing stands
    // between it and the file name. The first "\n" after the name ends that line, and the second
    // one is the blank line.
    const std::string tail = "7.        8.        9.\nrestart_file_name.dat\n\n";
    EXPECT_TRUE(with_restart.base_string.ends_with(tail));
    auto written = with_restart.create_iterations("Iteration");
    ASSERT_EQ(written.size(), 1u);
    EXPECT_TRUE(read_file(written[0]).ends_with(tail)) << read_file(written[0]);

    // D48 switches the restart on and G48 holds the file name. With 0 in D48 both the name line
    // and its blank line must go, so the text ends right after the last 14C line although G48 is
    // still filled.
    book.set("F01", "D48", 0);
    Feldane without(save(book, dir), dir, "SI");
    EXPECT_TRUE(without.base_string.ends_with("Pipe three\n1.        1.        1.        2.        3.        4.        5.\n"
                                              "7.        8.        9.\n"));
}

// Rows, columns, lines and entries count from 0 here, so D39 of F01 is row 38, column 3. An entry
// is ten characters wide: a full title line spans 8 entries, a segment title 6 and a train type
// name 4.
TEST(FeldaneForms, CellMapRecordsWhereEachCellWent) {
    test::ScratchDir scratch;
    auto dir = scratch.root();
    Feldane f(save(testing::feldane_book(), dir), dir, "SI");
    f.create_map_df();
    struct Case { const char* sheet; long row, column, line, entry, entries; };
    const Case cases[] = {
        {"F01", 2, 3, 0, 0, 8},     // first title
        {"F01", 6, 3, 4, 0, 8},     // fifth title, after two blank ones
        {"F01", 38, 3, 7, 5, 1},    // form 1D, sixth cell
        {"F03", 4, 3, 16, 2, 6},    // segment title
        {"F03", 5, 37, 22, 5, 3},   // second heat source's text
        {"F03", 5, 39, 24, 1, 1},   // second subsegment group
        {"F06", 9, 32, 68, 0, 1},   // thermodynamic line of a type 2 node
        {"F09", 2, 5, 94, 0, 4},    // train type name
        {"F09", 70, 5, 107, 4, 1},  // flywheel option
        {"F11B", 20, 1, 147, 2, 1}, // nineteenth section of zone 1
        {"F01", 47, 6, 167, 0, 8},  // restart file name
    };
    // The ASSERT on the iterator must come before it is dereferenced. It ends the whole test, so
    // cases after a cell that is not in the map are not checked.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.sheet) + " " + std::to_string(c.row) + "," + std::to_string(c.column));
        auto it = f.map_df.find({c.sheet, c.row, c.column});
        ASSERT_NE(it, f.map_df.end());
        EXPECT_EQ(it->second.input_line, c.line);
        EXPECT_EQ(it->second.input_entry, c.entry);
        EXPECT_EQ(it->second.number_of_entries, c.entries);
    }
    EXPECT_EQ(f.map_df.count({"F01", 8, 3}), 0u);  // removed with its blank title line
    EXPECT_EQ(f.map_df.count({"F14C", 3, 1}), 0u);  // 14C cells are not recorded
    EXPECT_EQ(f.input_df.size(), 169u);  // the restart line is followed by a blank line
    // The type 6 node (reserved: SES reads no line for it) has no line of its block AN..AS.
    EXPECT_EQ(f.map_df.count({"F06", 10, 39}), 0u);
}

// Ends each piece with a line end, so a block built here matches only where its lines follow one
// another directly and the last one has nothing after its final number.
std::string lines(std::initializer_list<const char*> ls) {
    std::string s;
    for (const char* l : ls) s += std::string(l) + "\n";
    return s;
}

// Checks which blocks appear under each train performance option, by searching the text for marker
// numbers of the test workbook instead of comparing whole files.
TEST(FeldaneForms, TrainPerformanceOptionsFanTypesAndZones) {
    struct Case {
        const char* what;
        // The three numbers are, in order, the train performance option, the fan types and the
        // zones. Option 2 is the case run with no fan types and one zone.
        testing::BookOptions options;
        std::vector<std::string> present, absent;
    };
    // The stop table belongs to option 1. It must be missing under options 2 and 3, where the
    // points block takes its place.
    const std::string stops = lines({"2.        30.", "100.      30.       0.", "200.      40.       0."});
    const std::string points = lines({"2.", "0.        0.        1.        0.        0.", "60.       40.       1.        0.        0."});
    // The start of a track section line of route one, wanted under options 1 and 2 but not under
    // 3.
    const std::string track = "0.        100.      0.        0.        80.";
    // The section list of zone 1. It is wanted with two zones and must be missing with a single
    // one.
    const std::string zone_sections = "101.      102.      103.      104.      105.      106.      107.      108.";
    // Markers that begin with "\n" match at the start of a line only, so "\n1087." cannot be
    // satisfied by the same number further along a line. For option 0 the marker joins the end of
    // one block to the first zone line, which shows that no route or train lines come between
    // them.
    const std::vector<Case> cases = {
        {"option 1", {1, 1, 2}, {stops, track, "\n1092.", "\n1087.", "\nMotor 1", zone_sections}, {points}},
        {"option 2, no fan types, one zone",
         {2, 0, 1},
         {points + lines({"2.        1.", "101.", "-102."}), lines({"1.", "0.        30.       2.        0.        0.", "1.        2.", "103."}),
          track, "\n1087.", "\n1097."},
         {stops, "\n1092.", "1.        0.        999.", zone_sections}},
        {"option 3", {3, 1, 2}, {points, "\n1035."}, {track, stops, "\nMotor 1", "\n1087.", "\n1092.", "\n1097.", "\n1062."}},
        {"option 0", {0, 1, 2}, {"\n1.        2.        3.        4.        5.        6.        7.        8.\n1.        19."},
         {"Route one", "Train type A", "\n1035."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::ScratchDir scratch;
        auto dir = scratch.root();
        // A fresh directory and workbook for each case keep the options of one case from reaching
        // the next.
        Feldane f(save(testing::feldane_book(c.options), dir), dir, "SI");
        for (const auto& s : c.present) EXPECT_NE(f.base_string.find(s), std::string::npos) << s;
        for (const auto& s : c.absent) EXPECT_EQ(f.base_string.find(s), std::string::npos) << s;
    }
}

// Blank lines come out as empty strings, so an index into the result is the line number in the
// input file. The line end that closes the text adds no further empty element, because the loop
// stops once start reaches the size.
std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

TEST(FeldaneForms, TargetUnitsDecideForm1DAnd1H) {
    test::ScratchDir scratch;
    auto dir = scratch.root();
    auto book = testing::feldane_book();
    // Seven different values show which cell went to which entry. In the plain workbook several of
    // these counts are equal, and a swapped pair would go unnoticed.
    book.column("F01", "D34", {10, 20, 30, 40, 50, 60, 70});
    auto path = save(book, dir);
    const std::string d_si = "10.       20.       30.       40.       50.       60.       70.";
    // The IP layout has eight entries: a 0 is inserted as the sixth, which moves D39 and D40 one
    // place to the right, here 60 and 70.
    const std::string d_ip = "10.       20.       30.       40.       50.       0.        60.       70.";
    const std::string h = "1.        0.        0.        0.        2.";
    struct Case { const char* version; std::string line_1d; bool has_1h; };
    // The units of the finished file decide the layout, not those of the workbook. SI_TO_IP
    // therefore behaves like IP, and IP_TO_SI like SI.
    const Case cases[] = {{"SI", d_si, true}, {"IP", d_ip, false}, {"IP_TO_SI", d_si, true}, {"SI_TO_IP", d_ip, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version);
        auto text = split_lines(Feldane(path, dir, c.version).base_string);
        // The checks below read up to index 12, so the text must have at least 13 lines before any
        // of them runs.
        ASSERT_GT(text.size(), 12u);
        EXPECT_EQ(text[6], "1.        1.        1.        1.        0.        0.        0.        0.");  // 1C
        // Walks down the file instead of using fixed numbers because form 1H is there only for SI.
        // After 1D, 1E, 1F and 1G the walk stands at index 11, which is the 1H line for SI and
        // already the first shaft line for IP.
        size_t next = 7;
        EXPECT_EQ(text[next++], c.line_1d);
        EXPECT_EQ(text[next++], "1.        2.        2.        0.        0.        0.        0.        1.");  // 1E
        next += 2;  // 1F, 1G
        EXPECT_EQ(text[next] == h, c.has_1h);
        // 20 sections of which 30 are ventilation sections: no plain section line, 30 shaft lines.
        EXPECT_EQ(text[next + (c.has_1h ? 1 : 0)], "201.      2.        5.        1.");
    }
}

// Form 3F lines only when the temperature simulation (1C, D27) and the load evaluation (D29) both ask for them.
TEST(FeldaneForms, Form3FNeedsTemperaturesAndLoadEvaluation) {
    // The line ends on both sides make this match the complete line and not a part of a longer
    // one.
    const std::string form_3f = "\n1.5       0.3       1.7       0.0008    2.1       0.0009    18.\n";
    struct Case { V temperatures, load; bool has_3f; };
    // Any of the tried values other than 0 counts as a request, so 2 works like 1. An empty cell
    // counts as 0. One request without the other gives no line.
    const Case cases[] = {{1, 1, true}, {2, 2, true}, {0, 1, false}, {V(), 2, false}, {1, 0, false}, {2, V(), false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.temperatures.num) + " " + std::to_string(c.load.num));
        test::ScratchDir scratch;
        auto dir = scratch.root();
        auto book = testing::feldane_book();
        book.set("F01", "D27", c.temperatures).set("F01", "D29", c.load);
        Feldane f(save(book, dir), dir, "SI");
        EXPECT_EQ(f.base_string.find(form_3f) != std::string::npos, c.has_3f);
        f.create_map_df();
        // The map has to follow the text: a cell whose line was not written must not have an entry
        // that points at some other line.
        EXPECT_EQ(f.map_df.count({"F03", 4, 43}), c.has_3f ? 1u : 0u);  // cell AR5
    }
}

// With all form 1D counts 0 there is no tunnel system and SES reads no form 8F: the route
// section counts may be empty and no 8F line is written.
TEST(FeldaneForms, NoTunnelSystemWritesNoForm8F) {
    test::ScratchDir scratch;
    auto dir = scratch.root();
    auto book = testing::feldane_book();
    // D34 to D40 are the seven form 1D counts. All of them have to be 0 for this case, so the
    // usual D35 to D40 are cleared together with D34.
    book.column("F01", "D34", {0, 0, 0, 0, 0, 0, 0});
    // D2 and G2 are the section counts of route one and route two. Leaving them empty shows that
    // they are not read, since with a tunnel system an empty one is an error.
    book.set("F08F", "D2", V()).set("F08F", "G2", V());
    Feldane f(save(book, dir), dir, "SI");
    EXPECT_FALSE(f.tunnel_system);
    const auto text = split_lines(f.base_string);
    EXPECT_EQ(text[7], "0.        0.        0.        0.        0.        0.        0.");
    // Route two: its 8A to 8E lines and then straight on to the first train type.
    const std::vector<std::string> route_two = {"Route two", "2.        1.        1.        0.        1.        50.       0.",
                                                "0.        300.      0.        0.        70.       0.        0.        0.",
                                                "0.        20.", "Train type A                            1004.     1005.     1006.     1007."};
    // std::search finds the five lines only as an unbroken run. A form 8F line for route two would
    // fall between "0.        20." and the first train type and so break the match.
    auto at = std::search(text.begin(), text.end(), route_two.begin(), route_two.end());
    EXPECT_NE(at, text.end());
    f.create_map_df();
    // Columns 3 and 6 of row 1 are the cells D2 and G2 emptied above.
    for (long column : {3L, 6L}) EXPECT_EQ(f.map_df.count({"F08F", 1, column}), 0u);

    book.drop("F08F");  // not needed at all
    EXPECT_NO_THROW(Feldane(save(book, dir), dir, "SI"));

    // With a tunnel system an empty section count still stops the translation.
    book = testing::feldane_book();
    // Only the count of route one is emptied here, and the message must name that sheet and cell
    // so that the user can find it.
    book.set("F08F", "D2", V());
    EXPECT_NE(error_of([&] { Feldane(save(book, dir), dir, "SI"); }).find("Sheet F08F, cell D2: the number of sections is empty"),
              std::string::npos);
}

// A positive 14C number becomes "+n."; one too large for a whole-number text stays a number.
TEST(FeldaneForms, Form14CHugeNumberStaysANumber) {
    test::ScratchDir scratch;
    auto dir = scratch.root();
    auto book = testing::feldane_book();
    // B5 is the second number of pipe one, "-2." in the plain workbook. The search includes its
    // neighbours "+3." and "0.", so the check also shows that they keep their signed and plain
    // forms next to the exponent form.
    book.set("F14C", "B5", 1e300);
    Feldane f(save(book, dir), dir, "SI");
    EXPECT_NE(f.base_string.find("\n+3.\n1.00E+300\n0.\n"), std::string::npos) << f.base_string;
}

TEST(FeldaneForms, WithoutTitlesOneBlankTitleLineRemains) {
    test::ScratchDir scratch;
    auto dir = scratch.root();
    auto book = testing::feldane_book();
    // Clears the title cells of F01 so that no title text is left. Blank title lines at the end
    // are dropped, but the first stays, because the file must open with a title line before the
    // form 1B numbers.
    for (const char* cell : {"D3", "D4", "D7", "D9"}) book.set("F01", cell, V());
    Feldane f(save(book, dir), dir, "SI");
    auto text = split_lines(f.base_string);
    EXPECT_EQ(text[0], "");
    EXPECT_EQ(text[1], "10.       20.       30.");
    f.create_map_df();
    // The remaining blank line still belongs to D3, while D4, whose line was dropped, has no
    // entry.
    EXPECT_EQ(f.map_df.at({"F01", 2, 3}).input_line, 0);
    EXPECT_EQ(f.map_df.count({"F01", 3, 3}), 0u);
}

TEST(FeldaneForms, ConversionWhileBuilding) {
    test::ScratchDir scratch;
    auto dir = scratch.root();
    auto book = testing::feldane_book();
    // These three cells start form 1F. The same numbers serve both directions: 59 becomes 138.2
    // when read as deg C and 15 when read as deg F, and 29.92 is a normal air pressure in inches
    // of mercury.
    book.column("F01", "D49", {59, 25, 29.92});
    auto path = save(book, dir);

    auto ip = split_lines(Feldane(path, dir, "SI_TO_IP").base_string);
    EXPECT_EQ(ip[7], "3.        4.        1.        1.        0.        0.        1.        1.");  // 1D, IP layout
    // Temperatures follow 1.8 * t + 32, so 25 becomes 77. The last entry is a temperature
    // difference and takes the factor alone, so 5 becomes 9.
    EXPECT_EQ(ip[9], "138.2     77.       8.83538   86.       68.       95.       77.       9.");
    EXPECT_EQ(ip[10], "220.46    1.        1.        1.        1.        49.71     1.        1.");
    EXPECT_EQ(ip[11], "101.      1.        2.        1.        0.");  // no 1H line
    // The SI cell holds a thrust and the IP file wants a flow. With thrust 1000, density 1.2 and
    // velocity 30 the flow is 1000 / (1.2 * 30) = 27.78, times 2118.88 about 58858, written as
    // 58860. The velocity is 30 * 196.8504, about 5906. The density entry stays blank in IP.
    const std::string jet_fan = "58860.    1.        5906.     1.        1.                  0.";
    EXPECT_NE(std::find(ip.begin(), ip.end(), jet_fan), ip.end());

    Feldane si(path, dir, "IP_TO_SI");
    // 59 deg F, 25 deg F and 29.92 inches of mercury give this density. The jet fan line below
    // depends on it.
    EXPECT_NEAR(si.ambient_density, 1.2249, 5e-5);
    si.create_map_df();
    const auto& fan = si.input_df.at(size_t(si.map_df.at({"F07C", 4, 1}).input_line));
    // The opposite way, the flow 1000 and velocity 30 are converted first, and their product with
    // the ambient density is the thrust. The tight tolerance shows that the stored number is not
    // rounded to what fits in ten columns.
    EXPECT_NEAR(fan[0].number, si.ambient_density * (30 / 196.8504) * (1000 / 2118.88), 1e-12);
    EXPECT_DOUBLE_EQ(fan[2].number, 0.1524);
    // The IP line has no density to copy, so the ambient density fills that entry. The two entries
    // after it must be empty.
    EXPECT_DOUBLE_EQ(fan[5].number, si.ambient_density);
    EXPECT_TRUE(fan[6].empty());
    EXPECT_TRUE(fan[7].empty());
    const auto& temperatures = si.input_df.at(9);  // 1F in deg C
    EXPECT_DOUBLE_EQ(temperatures[0].number, 15.0);
    // 25 deg F is -3.888..., so the stored temperature is already rounded to two decimals.
    EXPECT_DOUBLE_EQ(temperatures[1].number, -3.89);
}

TEST(FeldaneForms, FailuresStopTheTranslationAndWriteNothing) {
    struct Case {
        const char* what;
        // Applied to a fresh copy of the plain workbook, so every case has exactly one fault in
        // it.
        std::function<void(testing::TestBook&)> change;
        // Each piece must occur somewhere in the error text, in any order.
        std::vector<std::string> message;
    };
    // The counts are changed so that they are absent, not whole numbers, or far too large. In the
    // last case the second group ends at subsegment 3 while AE5 asks for 4, so no row gives data
    // for subsegment 4. The two huge counts must be stopped by the line limit while the text is
    // being built.
    const std::vector<Case> cases = {
        {"missing sheet", [](testing::TestBook& b) { b.drop("F13"); }, {"F13"}},
        {"missing route sheet", [](testing::TestBook& b) { b.drop("F08F"); }, {"F08F"}},
        {"empty subsegment count", [](testing::TestBook& b) { b.set("F03", "AE5", V()); }, {"F03", "AE5", "empty"}},
        {"text subsegment count", [](testing::TestBook& b) { b.set("F03", "AE5", "four"); }, {"AE5", "four"}},
        {"fractional heat source count", [](testing::TestBook& b) { b.set("F03", "AF8", 2.5); }, {"AF8", "2.5"}},
        {"empty sections", [](testing::TestBook& b) { b.set("F01", "D35", V()); }, {"F01", "D35"}},
        {"empty stop count", [](testing::TestBook& b) { b.set("F08D", "D2", V()); }, {"F08D", "D2"}},
        {"count far beyond any input file", [](testing::TestBook& b) { b.set("F01", "D39", 1e9); },
         {"Sheet F04, cell ", ": the input file would grow past 200000 lines, far more than SES reads"}},
        {"pipe section count far beyond any input file", [](testing::TestBook& b) { b.set("F14AB", "D4", 5e8); },
         {"Sheet F14C", "grow past 200000 lines"}},
        {"subsegment groups never reach the count",
         [](testing::TestBook& b) { b.set("F03", "AN6", 3); }, {"F03", "row 5", "subsegment 4"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::ScratchDir scratch;
        auto dir = scratch.root();
        auto book = testing::feldane_book();
        c.change(book);
        auto path = save(book, dir);
        std::string msg = error_of([&] { create_input_files(path, dir + "/out.inp", "SI"); });
        for (const auto& piece : c.message) EXPECT_NE(msg.find(piece), std::string::npos) << msg;
        // The output file is absent because building the text fails before anything is written.
        EXPECT_FALSE(std::filesystem::exists(dir + "/out.inp"));
    }
    // Sheets that only some workbooks need: no F02B without shaft sections, no route
    // sheets without train performance, no pipe sheets without cooling pipes.
    test::ScratchDir scratch;
    auto dir = scratch.root();
    auto book = testing::feldane_book({0, 1, 2});
    // D36 is the count of shaft sections, which needs F02B, and D69 governs the cooling pipes,
    // which need F14AB and F14C. The first option, 0, takes away the need for the F08 sheets, F09
    // and F10.
    book.set("F01", "D36", 0).set("F01", "D69", 0);
    for (const char* s : {"F02B", "F08A", "F08B", "F08C", "F08D", "F08E", "F08F", "F09", "F10", "F14AB", "F14C"}) book.drop(s);
    EXPECT_NO_THROW(create_input_files(save(book, dir), dir + "/out.inp", "SI"));
}

TEST(FeldaneForms, UnknownTargetUnitsAreRefusedBeforeAnythingIsRead) {
    test::ScratchDir scratch;
    auto dir = scratch.root();
    auto book = save(testing::feldane_book(), dir);
    // The names are compared exactly: lower case, an empty text and a trailing blank are all
    // refused.
    for (const char* units : {"XYZ", "si", "", "SI "}) {
        SCOPED_TRACE(units);
        std::string msg = error_of([&] { create_input_files(book, dir + "/out.inp", units); });
        EXPECT_NE(msg.find("Unknown target units '" + std::string(units) + "' (ses_version)"), std::string::npos) << msg;
        EXPECT_NE(msg.find("SI, IP, SI_TO_IP or IP_TO_SI"), std::string::npos) << msg;
        // absent.xlsm does not exist. Getting the message about units and not one about the file
        // shows that the check comes before the workbook is opened.
        msg = error_of([&] { create_iterations_from_feldane(dir + "/absent.xlsm", dir, units); });
        EXPECT_NE(msg.find("Unknown target units"), std::string::npos) << msg;
    }
    EXPECT_FALSE(std::filesystem::exists(dir + "/out.inp"));
}

TEST(FeldaneForms, UnreadableWorkbookIsReportedOnTheConsole) {
    test::ScratchDir scratch;
    auto dir = scratch.root();
    // The name has the right extension but the content is plain text, so the failure comes from
    // reading the workbook and not from a missing file.
    std::FILE* f = std::fopen((dir + "/bad.xlsm").c_str(), "wb");
    std::fputs("not a workbook", f);
    std::fclose(f);
    ::testing::internal::CaptureStdout();
    std::string msg = error_of([&] { create_input_files(dir + "/bad.xlsm", dir + "/out.inp", "SI"); });
    std::string console = ::testing::internal::GetCapturedStdout();
    // rfind with position 0 can match only at the start, so the notice must be the first thing on
    // the console. The exception still reaches the caller, and both texts name the file.
    EXPECT_EQ(console.rfind("Error loading Feldane Excel file: ", 0), 0u) << console;
    EXPECT_NE(console.find("bad.xlsm"), std::string::npos);
    EXPECT_NE(msg.find("bad.xlsm"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(dir + "/out.inp"));
}

}  // namespace
}  // namespace qv
