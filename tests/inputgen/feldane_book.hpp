// A Feldane workbook that reaches every form builder branch.
#pragma once

#include <string>

#include "test_book.hpp"

namespace qv::testing {

struct BookOptions {
    int train_performance_option = 1;
    int fan_types = 1;
    int environment_control_zones = 2;
};

inline TestBook feldane_book(const BookOptions& o = {}) {
    TestBook b;
    const char* f01 = "F01";
    // Titles: D3, D4 (a piece of exactly ten characters), D7; D5 and D6 stay blank lines.
    b.set(f01, "D3", V::formula_str("=\"Test tunnel\"&\" title\"", "Test tunnel title"))
        .set(f01, "D4", "0123456789abc")
        .set(f01, "D7", "Fifth title line")
        .set(f01, "D9", 42);  // a number is no title: blank, and removed with the other blank lines at the end
    b.column(f01, "D23", {10, 20, 30});
    b.column(f01, "D26", {o.train_performance_option, 1, 1, 1, 0, 0, 0, 0});
    b.column(f01, "D34", {3, V::formula_num("=2+2", 4), 1, 1, 0, 1, o.fan_types});
    b.column(f01, "D41", {1, 2, o.environment_control_zones, 0, 0, 0, 0, 1});
    b.set(f01, "G48", "restart_file_name.dat");
    b.column(f01, "D49", {35, 25, 101.3, 30, 20, 35, 25, 5});
    b.column(f01, "D57", {100, 1, 1, 1, 1, 80, 1, 1});
    b.column(f01, "D65", {1, 0, 0, 0, 2});

    // Form 2: 3 plain sections and 1 ventilation shaft section.
    b.row("F02A", "B5", {101, 1, 2, 1, 0}).row("F02A", "B6", {102, 2, 3, 1, 0}).row("F02A", "B7", {103, 3, 4, 1, 0.5});
    b.row("F02B", "B5", {201, 2, 5, 1});

    // Form 3: segment 1 (4 subsegments in two groups, 2 heat sources), a note in B6 that the
    // segment's second row must skip, an empty row, segment 2 (1 subsegment, 3 heat sources,
    // a note in B10), segment 3 (no subsegments, no heat sources).
    const char* f03 = "F03";
    b.row(f03, "B5", {101, 1, "Westbound running tunnel from portal"});
    b.row(f03, "E5", {250, 30.5, 22.1, 0.02, 0.5});
    b.row(f03, "J5", {1, 2, 3, 4, 5, 6, 7, 8});
    b.row(f03, "R5", {10, 20, 30, 40, 50, 60, 70, 80});
    b.row(f03, "Z5", {0, 0, 1, 1, 0, 4, 2});
    b.row(f03, "AG5", {1, 2, 1, 1500, 200, "Lighting heat"});
    b.row(f03, "AG6", {3, 4, 1, 2500, 300, "Pumps"});
    b.row(f03, "AM5", {1, 2, 20, 21, 22});
    b.row(f03, "AM6", {3, 4, 23, 24, 25});
    b.row(f03, "AR5", {1.5, 0.3, 1.7, 0.0008, 2.1, 0.0009, 18});
    b.set(f03, "B6", "note");
    b.row(f03, "B8", {102, 1, "Station"});
    b.row(f03, "E8", {100, 60, 35, 0.01, 0.4});
    b.row(f03, "Z8", {0, 0, 1, 1, 0, 1, 3});
    b.row(f03, "AG8", {1, 1, 1, 100, 10, "A"});
    b.row(f03, "AG9", {1, 1, 1, 200, 20, "B"});
    b.row(f03, "AG10", {1, 1, 1, 300, 30, "C"});
    b.row(f03, "AM8", {1, 1, 19, 19, 19});
    b.set(f03, "B10", "note");
    b.row(f03, "B11", {103, 1, "Eastbound"});
    b.row(f03, "Z11", {0, 0, 1, 1, 0, 0, 0});

    // Form 4: one unsteady heat source.
    b.row("F04", "B5", {"Train fire at platform", 102, 1});
    b.row("F04", "E5", {5000000, 1000000, 0, 600, 1000, 2});

    // Form 5: shaft 1 (type 1, 2 subsegments, fan cells M..P), empty row, shaft 2 (type 3,
    // cells Q..T), empty row, shaft 3 (type 2, no subsegments).
    const char* f05 = "F05";
    b.row(f05, "B5", {201, 1, "Vent shaft with fan"});
    b.row(f05, "E5", {2, 0, 20, 5, 25, 24, 23, 15});
    b.row(f05, "M5", {1, 0, 999, 1});
    b.row(f05, "Q5", {-1, -1, -1, -1});
    b.row(f05, "U5", {10, 20, 15, 1, 1, 0, 0});
    b.row(f05, "U6", {11, 21, 16, 2, 2, 0, 0});
    b.row(f05, "B8", {202, 3, "Pressure relief"});
    b.row(f05, "E8", {1, 0, 10, 2, 25, 24, 23, 15});
    b.row(f05, "M8", {-2, -2, -2, -2});
    b.row(f05, "Q8", {0, 1, 2, 3});
    b.row(f05, "U8", {12, 22, 17, 3, 3, 0, 0});
    b.row(f05, "B10", {203, 2, "Blocked"});
    b.row(f05, "E10", {0, 0, 10, 2, 25, 24, 23, 15});
    b.row(f05, "M10", {4, 0, 5, 1});

    // Form 6: one node of each aerodynamic type, thermodynamic types 1, 2 and 3; each cell
    // E..AY holds 100 * node + its column number so that the lines show which block was read.
    const int aero[] = {1, 2, 3, 4, 5, 6, 8, 7};
    const int thermo[] = {3, 1, 1, 1, 1, 2, 1, 1};
    for (int i = 0; i < 8; ++i) {
        std::string r = std::to_string(5 + i);
        b.row("F06", "B" + r, {i + 1, aero[i], thermo[i]});
        for (int c = 4; c <= 50; ++c)
            b.set("F06", std::string(c < 26 ? "" : "A") + char('A' + c % 26) + r, 100 * (i + 1) + c);
    }

    // Form 7: one fan type; 7C one jet fan type; 7D one line.
    b.row("F07", "B5", {"Axial fan type one", 60, 120, 1.2, 0.5});
    b.row("F07", "G5", {100, 0, 90, 20, 80, 40, 70, 60});
    b.row("F07", "O5", {60, 80, 50, 100, 40, 110, 0, 120});
    b.row("F07C", "B5", {1000, 1, 30, 1, 1, 1.2, 5});
    b.row("F07D", "B5", {1, 2, 3, 4, 5, 6, 7, 8});

    // Form 8: route 1 (2 train groups, 2 track sections, 2 stops, 2 speed-time points,
    // 2 sections), an empty row, route 2 (1 group, 1 track section, no stops, 1 point, 1 section).
    b.set("F08A", "B5", "Route one westbound").row("F08A", "C5", {1, 2, 2, 0, 1, 40, 0});
    b.set("F08A", "B7", "Route two").row("F08A", "C7", {2, 1, 1, 0, 1, 50, 0});
    b.row("F08B", "B4", {1, 120, 1});
    b.row("F08B", "E4", {9, 9, 9});
    b.row("F08C", "B5", {0, 100, 0, 0, 80, 0, 0, 0}).row("F08C", "B6", {100, 250, 1, 0, 60, 0, 0, 0});
    b.row("F08C", "J5", {0, 300, 0, 0, 70, 0, 0, 0});
    b.column("F08D", "D2", {2, 30}).row("F08D", "B7", {100, 30, 0}).row("F08D", "B8", {200, 40, 0});
    b.column("F08D", "G2", {0, 20});
    b.set("F08E", "F2", 2).row("F08E", "B6", {0, 0, 1, 0, 0}).row("F08E", "B7", {60, 40, 1, 0, 0});
    b.set("F08E", "K2", 1).row("F08E", "G6", {0, 30, 2, 0, 0});
    b.column("F08F", "D2", {2, 1}).column("F08F", "D5", {101, -102});
    b.column("F08F", "G2", {1, 2}).column("F08F", "G5", {103});

    // Form 9: type F (controller 2, flywheel 2), type G (controller 1; its flywheel cell says 2
    // but only a controller 2 type reads it), column H without a name, type I (controller 3).
    const char* f09 = "F09";
    const char* type_columns[] = {"F", "G", "H", "I"};
    const int controllers[] = {2, 1, 2, 3};
    for (int t = 0; t < 4; ++t) {
        std::string c = type_columns[t];
        if (t != 2) b.set(f09, c + "3", std::string("Train type ") + char('A' + t));
        for (int r = 4; r <= 108; ++r) b.set(f09, c + std::to_string(r), 1000 * (t + 1) + r);
        b.set(f09, c + "41", "Motor " + std::to_string(t + 1));
        b.set(f09, c + "61", controllers[t]);
        b.set(f09, c + "71", 2);
    }

    b.row("F10", "B5", {1, 2, 3, 4, 5, 6, 7, 8});

    // Form 11: zone 1 with 19 sections, zone 2 with 3.
    b.row("F11A", "B5", {1, 19, 20, 21, 22, 23}).row("F11A", "B6", {2, 3, 24, 25, 26, 27});
    for (int i = 0; i < 19; ++i) b.set("F11B", "B" + std::to_string(3 + i), 101 + i);
    b.column("F11B", "C3", {201, 202, 203});

    b.column("F12", "D2", {1, 2}).row("F12", "B5", {1, 2, 3, 4, 5, 6, 7});
    b.row("F13", "B4", {1, 2, 3, 4});

    // Form 14: pipe 1 (2 inlets, 3 sections, 14C data in column B), pipe 2 (no inlets, 2 sections,
    // 14C data in column C), pipe 3 (1 inlet, 1 section, nothing in column D).
    b.row("F14AB", "B4", {"Cooling pipe one", 2, 3, 1, 2, 3, 4, 5}).row("F14AB", "J4", {1, 2, 3});
    b.row("F14AB", "J5", {4, 5, 6});
    b.row("F14AB", "B6", {"Pipe two", 0, 2, 1, 2, 3, 4, 5});
    b.row("F14AB", "B7", {"Pipe three", 1, 1, 1, 2, 3, 4, 5}).row("F14AB", "J7", {7, 8, 9});
    b.column("F14C", "B4", {3, -2, 0, 99}).column("F14C", "C4", {4.0, "x"}).set("F14C", "E4", 5);
    return b;
}

}  // namespace qv::testing
