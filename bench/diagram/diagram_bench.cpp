// Diagram writer timing: updating and writing a diagram with 500 result shapes
// (no export), and the export time per format through the office suite.
//
//   diagram_bench <example template.vsdx> [--export]
// Prints the median of several runs of each measurement.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <unzip.h>
#include <zip.h>
#include <zlib.h>

#include "bench_timing.hpp"
#include "core/paths.hpp"
#include "diagram/create_visio.hpp"
#include "diagram/export.hpp"
#include "diagram/package.hpp"

namespace fs = std::filesystem;
using namespace qv;

namespace {

// Both strings go into the single-quoted attributes unescaped, so callers must pass text without
// quotes, ampersands or angle brackets.
std::string cell(const std::string& n, const std::string& v) { return "<Cell N='" + n + "' V='" + v + "'/>"; }
// The rows become the User section of a group, which is how big_page ties each group to a segment
// number. A row keeps its value in a nested Value cell and its key in the row's own name.
std::string user(const std::vector<std::pair<std::string, std::string>>& rows) {
    std::string s = "<Section N='User'>";
    for (const auto& [n, v] : rows) s += "<Row N='" + n + "'>" + cell("Value", v) + "</Row>";
    return s + "</Section>";
}
// Shared by shape and group and never reset, so IDs stay unique across the whole page, nested
// shapes included.
int g_id = 1;
std::string shape(const std::string& name, const std::string& inner) {
    return "<Shape ID='" + std::to_string(g_id++) + "' Name='" + name + "' Type='Shape'>" + cell("PinX", "1") +
           cell("PinY", "1") + cell("Width", "1") + cell("Height", "0.2") + cell("LineColor", "#000000") +
           cell("EndArrow", "0") + cell("BeginArrow", "0") + inner + "</Shape>";
}
// The children are built as arguments before this body runs, so they take their IDs first: in the
// first group of the page the four children get 1 to 4 and the group itself gets 5.
std::string group(const std::string& name, const std::string& own, const std::string& subs) {
    return "<Shape ID='" + std::to_string(g_id++) + "' Name='" + name + "' Type='Group'>" + own + "<Shapes>" + subs +
           "</Shapes></Shape>";
}
std::string text_shape(const std::string& name) { return shape(name, "<Text>?</Text>"); }

// 500 result shapes: 100 each of tunnel segments, airflow, velocity and
// temperature labels, 50 dampers and 50 fans.
std::string big_page() {
    std::string s;
    for (int i = 1; i <= 100; ++i) {
        const std::string seg = std::to_string(i);
        s += group("Seg" + seg, user({{"Tunnel_Segment_GL01", seg}}),
                   shape("Arrow_GL02", "") + text_shape("airflow_text_GL02") + shape("Fire", "") + shape("Train", ""));
        s += group("A" + seg, user({{"Airflow_GL02", seg}}), shape("Arrow_GL02", "") + text_shape("airflow_text_GL02"));
        s += group("V" + seg, user({{"Velocity_GL02", seg}}), shape("Arrow_GL02", "") + text_shape("velocity_text_GL02"));
        // This group carries two User rows, segment and subsegment. The subsegment is fixed at 1,
        // the same value that the SST rows in main carry in their Sub column.
        s += group("T" + seg, user({{"Temperature_seg_GL02", seg}, {"temperature_sub_GL02", "1"}}),
                   shape("Arrow_GL02", "") + text_shape("airflow_text_GL02") + text_shape("air_temp_text_GL02") +
                       text_shape("wall_temp_text_GL02") + text_shape("actual_airflow_text_GL02"));
    }
    // Dampers sit on segments 201 to 250 and fans on 301 to 350. Both ranges lie within the 400
    // segments for which main makes table rows.
    for (int i = 1; i <= 50; ++i) {
        s += group("D" + std::to_string(i), user({{"Damper_Segment", std::to_string(200 + i)}}),
                   text_shape("GL01_Damper_Position") + group("Damper_Closed_Lines", "", shape("L1", "") + shape("L2", "")));
        s += group("F" + std::to_string(i), user({{"Fan_Segment", std::to_string(300 + i)}}),
                   group("Fan_Blades", "", shape("B1", "") + shape("B2", "")) + shape("Fan_center_line", ""));
    }
    // The two GL01 text shapes come on top of the 500 groups, and as they are built after the
    // loops they receive the highest IDs.
    return "<?xml version='1.0' encoding='utf-8' ?><PageContents "
           "xmlns='http://schemas.microsoft.com/office/visio/2012/main' "
           "xmlns:r='http://schemas.openxmlformats.org/officeDocument/2006/relationships' xml:space='preserve'>"
           "<Shapes>" +
           text_shape("GL01_SimNam") + text_shape("GL01_SimTime") + s + "</Shapes></PageContents>";
}

// A copy of the example template whose page is replaced by `page`.
void write_template(const std::string& from, const std::string& to, const std::string& page) {
    unzFile in = unzOpen64(from.c_str());
    zipFile out = zipOpen64(to.c_str(), APPEND_STATUS_CREATE);
    if (!in || !out) {
        std::fprintf(stderr, "cannot copy %s\n", from.c_str());
        std::exit(1);
    }
    // Stepping past the last entry returns a code other than UNZ_OK, which ends the loop. Entries
    // are therefore written in the order of the source archive.
    for (int err = unzGoToFirstFile(in); err == UNZ_OK; err = unzGoToNextFile(in)) {
        char name[512];
        unz_file_info64 info;
        unzGetCurrentFileInfo64(in, &info, name, sizeof name, nullptr, 0, nullptr, 0);
        std::string bytes;
        // Only this entry is swapped. Everything else in the package is carried over, so the
        // relationships and content types around the page stay as they were.
        if (std::string(name) == "visio/pages/page1.xml") {
            bytes = page;
        } else {
            // The entry is decompressed in 64 KiB pieces. A count of 0 marks its end and a
            // negative count an error, and either one stops the reading.
            unzOpenCurrentFile(in);
            char buf[65536];
            int n;
            while ((n = unzReadCurrentFile(in, buf, sizeof buf)) > 0) bytes.append(buf, n);
            unzCloseCurrentFile(in);
        }
        // Zero-initialised, so of the entry's attributes only the date is carried over.
        zip_fileinfo zi{};
        zi.dosDate = info.dosDate;
        zipOpenNewFileInZip64(out, name, &zi, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, Z_DEFAULT_COMPRESSION, 0);
        zipWriteInFileInZip(out, bytes.data(), bytes.size());
        zipCloseFileInZip(out);
    }
    // Closing writes the central directory, without which the new file could not be opened as a
    // zip archive.
    zipClose(out, nullptr);
    unzClose(in);
}

// Each row holds its index values first and its column values after them, so it needs at least
// levels.size() + cols.size() numbers. The SSA row {0, 1, -98.5, 0.01} becomes Time 0, Segment 1,
// Airflow -98.5 and Air_Velocity 0.01.
Table table(const std::string& name, const std::vector<std::string>& levels, const std::vector<std::string>& cols,
            const std::vector<std::vector<double>>& rows) {
    std::vector<Record> recs;
    for (const auto& r : rows) {
        Record rec;
        // Time stays a floating-point level, while the other levels are cut to 64-bit integers.
        for (size_t i = 0; i < levels.size(); ++i)
            rec.push_back(levels[i] == "Time" ? Field::number(levels[i], r[i]) : Field::integer(levels[i], int64_t(r[i])));
        for (size_t j = 0; j < cols.size(); ++j) rec.push_back(Field::number(cols[j], r[levels.size() + j]));
        recs.push_back(std::move(rec));
    }
    Table t = table_from_records(name, recs, levels);
    sort_by_index(t);
    return t;
}

using qv::bench::median;

// Stands in for the office suite in the timed runs: it gives out no export session and opens
// nothing, so those runs start no outside program.
struct NoApp : DiagramApp {
    std::unique_ptr<ExportSession> open_invisible(const std::string&) override { return nullptr; }
    void open_for_user(const std::string&) override {}
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: diagram_bench <example template.vsdx> [--export]\n");
        return 2;
    }
    const std::string example = argv[1];
    const bool with_export = argc > 2 && std::string(argv[2]) == "--export";
    std::string tmpl = (fs::temp_directory_path() / "qv-diagram-bench-XXXXXX").string();
    // mkdtemp overwrites the X characters in place, so tmpl holds the real folder name only after
    // this call. That is why dir is set from it afterwards.
    if (!mkdtemp(tmpl.data())) return 1;
    const fs::path dir = tmpl;
    const std::string big = (dir / "big-template.vsdx").string();
    write_template(example, big, big_page());

    DataMap data;
    std::vector<std::vector<double>> ssa, sst;
    // 61 times by 400 segments give 24,400 rows per table. The steps of 10 include 300, the
    // simtime that the timed runs ask for.
    for (int t = 0; t <= 600; t += 10)
        for (int seg = 1; seg <= 400; ++seg) {
            // Airflow runs from -98.5 in segment 1 to 500 in segment 400 and turns positive at
            // segment 67 (0.5), so the labelled segments 1 to 100 see both flow directions.
            ssa.push_back({double(t), double(seg), seg * 1.5 - 100, seg * 0.01});
            sst.push_back({double(t), double(seg), 1, 20.0 + seg * 0.1, 18.0, seg * 1.4});
        }
    data.put("SSA", table("SSA", {"Time", "Segment"}, {"Airflow", "Air_Velocity"}, ssa));
    data.put("SST", table("SST", {"Time", "Segment", "Sub"}, {"Air_Temp", "Wall_Temp", "Actual_Airflow_QV"}, sst));
    Metadata meta;
    meta.set("file_path", MetaValue{(dir / "bench.OUT").string()});
    meta.set("ses_version", MetaValue{std::string("SI")});
    IntTextMap dampers;
    // The keys repeat the Damper_Segment numbers of the page. Odd i is open and even i closed: 201
    // is OPEN and 202 is CLOSED.
    for (int i = 1; i <= 50; ++i) dampers[200 + i] = i % 2 ? "OPEN" : "CLOSED";
    meta.set("damper_position", MetaValue{dampers});
    meta.set("form5_fan_data", MetaValue{});

    NoApp none;
    std::vector<double> times;
    // Record and sink are made anew for each run and before the clock starts, so neither setup nor
    // earlier status lines count.
    for (int run = 0; run < 9; ++run) {
        RunRecord s;
        s.simtime = 300;
        s.visio_template = big;
        s.outputs = {"Visio"};
        CollectingSink sink;
        const auto t0 = std::chrono::steady_clock::now();
        create_visio_with(s, data, meta, &sink, none);
        times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    std::printf("update and write, 500 result shapes: median %.3f s of %zu runs (limit 0.5 s)\n", median(times),
                times.size());

    if (with_export) {
        // The export is timed on the unmodified example, not on the 500-shape page.
        fs::copy_file(example, (dir / "demo-300.vsdx"), fs::copy_options::overwrite_existing);
        const std::string demo = (dir / "demo-300.vsdx").string();
        // One application object serves all nine conversions and is made outside the timed part.
        auto app = make_office_app(300);
        for (const char* option : {"visio_2_pdf", "visio_2_png", "visio_2_svg"}) {
            std::vector<double> t;
            for (int run = 0; run < 3; ++run) {
                CollectingSink sink;
                const auto t0 = std::chrono::steady_clock::now();
                convert_visio(demo, {option}, &sink, *app);
                t.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
                // A search limited to position 0 tests whether the last status line begins with
                // "Error".
                if (sink.lines.back().rfind("Error", 0) == 0) std::printf("  %s failed\n", option);
            }
            std::printf("export %s of the example diagram: median %.2f s of %zu runs\n", option, median(t), t.size());
        }
    }
    // With an error code, a failed cleanup throws nothing and leaves the exit status at 0.
    std::error_code ec;
    fs::remove_all(dir, ec);
    return 0;
}
