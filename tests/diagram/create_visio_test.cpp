// The diagram writer's entry on the example template: naming, messages, settings,
// export and opening through a fake application, and one real conversion.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/error.hpp"
#include "core/paths.hpp"
#include "core/process.hpp"
#include "diagram/create_visio.hpp"
#include "diagram/export.hpp"
#include "diagram_fixtures.hpp"
#include "support/scratch_dir.hpp"

namespace qv {
namespace {

namespace fs = std::filesystem;
using namespace test;

const std::string kTemplate = std::string(QV_SOURCE_DIR) + "/examples/demo-template.vsdx";

// Results of a small run of the example network at times 0, 12.9 and 60.
DataMap demo_data() {
    DataMap d;
    std::vector<std::vector<double>> ssa_rows, sst_rows;
    for (double t : {0.0, 12.9, 60.0}) {
        // Segment 2 alone gets a negative flow, so that its arrow and its number can be told from
        // the others.
        for (double seg : {1.0, 2.0, 3.0, 5.0, 102.0, 104.0}) ssa_rows.push_back({t, seg, seg == 2 ? -55.55 : 40.0 + seg, 3.25});
        sst_rows.push_back({t, 3, 2, 31.26, 28.0, 41.0});
    }
    d.put("SSA", ssa(ssa_rows));
    d.put("SST", number_table("SST", {"Time", "Segment", "Sub"}, {"Air_Temp", "Wall_Temp", "Actual_Airflow_QV"}, sst_rows));
    // Train fronts are given in metres, as in a converted run: 1500 ft is 457.2 m and 2000 ft is
    // 609.6 m. There is no train at time 0.
    d.put("TRA", number_table("TRA", {"Time", "Train_Number"}, {"Route_Number", "Train_Type_Number", "Location"},
                              {{12.9, 1, 1, 1, 1500 * 0.3048}, {60, 1, 1, 1, 2000 * 0.3048}}));
    return d;
}

// The folder decides where the diagram goes, since its path is made from file_path: demo.OUT gives
// demo-12.vsdx beside it. The units text tells whether the run was converted, and with it whether
// train positions must be turned back into feet.
Metadata demo_meta(const std::string& folder, const char* units) {
    Metadata m;
    m.set("file_path", MetaValue{folder + "/demo.OUT"});
    m.set("file_time", MetaValue{std::string("2026-12-15, 02:50:00")});
    m.set("ses_version", MetaValue{std::string(units)});
    m.set("form3_pressure", MetaValue{IntNumMap{{2, -249.6}}});
    // The fire in Segment 5 burns from 30 to 600, so it is out at 12.9 and burning at 60.
    m.set("form4_df", MetaValue{number_table("form4_df", {"Segment", "Sub"}, {"source_active", "source_inactive"},
                                             {{5, 1, 30, 600}})});
    m.set("damper_position", MetaValue{IntTextMap{{102, "OPEN"}, {104, "CLOSED"}}});
    Record fan{Field::integer("Segment", 102), Field::text("fan_type", "1"), Field::text("fan_on", "0"),
               Field::text("fan_off", "9000"), Field::text("fan_direction", "1")};
    m.set("form5_fan_data", MetaValue{table_from_records("form5_fan_data", {fan}, {"Segment"})});
    // The route positions are in feet and adjoin: Segment 2 covers 1000 to 1400 and Segment 3
    // covers 1400 to 1800. With the train length of 390 set below, they decide which segments a
    // train covers.
    m.set("form_8f_segment", MetaValue{number_table("form_8f_segment", {"Route_Number", "Segment"},
                                                    {"Backward", "Forward"},
                                                    {{1, 1, 200, 1000}, {1, 2, 1000, 1400}, {1, 3, 1400, 1800},
                                                     {1, 5, 1800, 2600}})});
    m.set("form9_df", MetaValue{number_table("form9_df", {"train_type"}, {"train_length"}, {{1, 390}})});
    return m;
}

// Stands in for the drawing application and writes no files. It notes each call in order, with
// file names only, so that the expected lists do not depend on the scratch folder.
struct FakeApp : DiagramApp {
    std::vector<std::string> calls;
    bool fail_open = false;
    struct Session : ExportSession {
        // The session writes into the application's own list, so the calls outlast the session;
        // the application must in turn outlive it.
        FakeApp& app;
        explicit Session(FakeApp& a) : app(a) {}
        std::vector<DiagramPage> pages() override { return {{"Network", false}}; }
        void export_pdf(const std::string& p) override { app.calls.push_back("pdf " + file_name(p)); }
        void export_page(size_t, const std::string& p) override { app.calls.push_back("page " + file_name(p)); }
        void quit() override { app.calls.push_back("quit"); }
    };
    std::unique_ptr<ExportSession> open_invisible(const std::string& p) override {
        calls.push_back("open " + file_name(p));
        return std::make_unique<Session>(*this);
    }
    void open_for_user(const std::string& p) override {
        // Noted before the throw, so that a failed opening still shows up in the list.
        calls.push_back("show " + file_name(p));
        if (fail_open) throw Error("no desktop");
    }
};

class CreateVisio : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip in SetUp also keeps the test body from running, so the tests may take the
        // template as present.
        if (!fs::exists(kTemplate)) GTEST_SKIP() << "example template missing";
    }
    RunRecord settings(double simtime, std::vector<std::string> output) {
        RunRecord s;
        s.simtime = simtime;
        s.visio_template = kTemplate;
        s.outputs = std::move(output);
        return s;
    }
    // GoogleTest makes a new fixture object for each test, so no test sees the files of another.
    test::ScratchDir dir_;
};

TEST_F(CreateVisio, NamesByWholeSecondsAndFillsThePage) {
    RunRecord s = settings(12.9, {"Visio", "visio_2_png", "visio_open"});
    FakeApp app;
    // Opening is the last step. Its failure must be reported in the outcome while the diagram and
    // the picture made before it remain valid.
    app.fail_open = true;
    CollectingSink sink;
    const DiagramResult made = create_visio_with(s, demo_data(), demo_meta(dir_.root(), "SI from IP"), &sink, app);

    // The time is cut to whole seconds for the name, 12.9 to 12 and not 13; the result, the
    // messages and the page keep 12.9.
    const std::string path = dir_.file("demo-12.vsdx");
    EXPECT_EQ(made.time, 12.9);
    EXPECT_EQ(made.path, path);
    EXPECT_EQ(made.outcome.reason, "the diagram could not be opened");
    const std::vector<std::string> lines{"Creating Visio diagram demo-12.vsdx for simulation time 12.9.",
                                         "Created Visio diagram demo-12.vsdx.",
                                         "Preparing to convert Visio files demo-12.vsdx",
                                         "Created png or svg or both of demo-12.vsdx",
                                         "Opening demo-12.vsdx in Visio.",
                                         "Error Openning " + path};
    EXPECT_EQ(sink.lines, lines);
    // The invisible session is ended before the diagram is shown to the user. There is no pdf call
    // because only a png was asked for.
    EXPECT_EQ(app.calls, (std::vector<std::string>{"open demo-12.vsdx", "page demo-12.png", "quit", "show demo-12.vsdx"}));

    PageTree page = parse_page(read_member(path, "visio/pages/page1.xml"));
    const auto& doc = *page;
    EXPECT_EQ(text(doc, "GL01_SimTime"), "12.9");
    EXPECT_EQ(text(doc, "GL01_SimNam"), "demo_SI");
    EXPECT_EQ(text(doc, "GL01_FileTime"), "2026-12-15, 02:50:00");
    EXPECT_EQ(text(doc, "GL01_Damper_Position"), "CLOSED");
    EXPECT_EQ(cell(doc, "Blade upper", "FillForegnd"), "#00b050");
    EXPECT_EQ(cell(doc, "Fan_center_line", "BeginArrow"), "1");
    EXPECT_EQ(cell(doc, "Blade 1", "LineColor"), "#FF0000");
    // The pressure of -249.6 is shown rounded and without its sign.
    EXPECT_EQ(text(doc, "Pressure 2"), "250\nPA");
    EXPECT_EQ(text(doc, "velocity_text_GL02"), "3.2");  // 3.25 is a tie: to even
    EXPECT_EQ(text(doc, "air_temp_text_GL02"), "31.3°");
    // Segment 2 flows backwards; the train (front 1500 ft after conversion back) stands in 2 and 3.
    pugi::xml_node seg2 = named(doc, "Segment 2");
    EXPECT_EQ(std::string(find_subshape(seg2, "Arrow_GL02").find_child_by_attribute("Cell", "N", "BeginArrow").attribute("V").value()), "5");
    // The flow of -55.55 loses its minus sign in the text; the arrow checked above tells the
    // direction.
    EXPECT_EQ(std::string(find_subshape(seg2, "airflow_text_GL02").child("Text").text().get()), "55.5");
    // Reads the fill transparency of a sub-shape: "1" is fully transparent, so the train or fire
    // is hidden, and "0" is solid. The shapes stay on the page either way.
    auto trans = [&](const char* seg, const char* sub) {
        return std::string(find_subshape(named(doc, seg), sub).find_child_by_attribute("Cell", "N", "FillForegndTrans").attribute("V").value());
    };
    // The converted run's train front (457.2 m) is 1500 ft on the route: front in 3, back (1110 ft) in 2.
    EXPECT_EQ(trans("Segment 1", "Train"), "1");
    EXPECT_EQ(trans("Segment 2", "Train"), "0");
    EXPECT_EQ(trans("Segment 3", "Train"), "0");
    EXPECT_EQ(trans("Segment 5", "Fire"), "1");   // not yet burning at 12.9
}

TEST_F(CreateVisio, RefusedTargetWritesNothing) {
    // A time of -1 names no moment of the run; the last one in the data, 60, is used, as the
    // expected file name below shows.
    RunRecord s = settings(-1, {"Visio", "visio_2_pdf", "visio_open"});
    FakeApp app;
    CollectingSink sink;
    const std::string folder = dir_.file("missing-folder");
    const DiagramResult made = create_visio_with(s, demo_data(), demo_meta(folder, "IP"), &sink, app);
    // The single line shows that the target is checked before the "Creating" message and before
    // the application is called.
    ASSERT_EQ(sink.lines.size(), 1u);
    EXPECT_EQ(sink.lines[0].rfind("Error: Directory ", 0), 0u) << sink.lines[0];
    EXPECT_TRUE(app.calls.empty());
    // The intended path is still reported, so a path in the result does not mean that the file
    // exists; the outcome has to be looked at.
    EXPECT_EQ(made.path, folder + "/demo-60.vsdx");
    EXPECT_TRUE(made.outcome.is_failed());
}

TEST_F(CreateVisio, TemplateThatIsNoPackageFailsTheDiagram) {
    RunRecord s = settings(-1, {"Visio"});
    s.visio_template = dir_.file("missing.vsdx");
    FakeApp app;
    // Unlike a missing target folder, a missing template is thrown as an Error and not returned as
    // a failed outcome. No half-made diagram may be left behind.
    EXPECT_THROW(create_visio_with(s, demo_data(), demo_meta(dir_.root(), "IP"), nullptr, app), Error);
    EXPECT_FALSE(fs::exists(dir_.file("demo-60.vsdx")));
}

// One real conversion through LibreOffice and poppler, each step under a time limit.
TEST_F(CreateVisio, OfficeExportWritesPdfPngAndSvg) {
    // Only started() is asked: a tool that runs counts as present whatever its exit status, and a
    // machine without the tools skips the test instead of failing it.
    if (!run_process(tool_command({"soffice", "--version"}), Seconds(60)).started() ||
        !run_process(tool_command({"pdftotext", "-v"}), Seconds(30)).started())
        GTEST_SKIP() << "LibreOffice or poppler-utils missing";
    RunRecord s = settings(60, {"Visio", "visio_2_pdf", "visio_2_png", "visio_2_svg"});
    auto app = make_office_app(240);
    CollectingSink sink;
    create_visio_with(s, demo_data(), demo_meta(dir_.root(), "SI from IP"), &sink, *app);
    for (const char* name : {"demo-60.vsdx", "demo-60.pdf", "demo-60.png", "demo-60.svg"}) {
        std::error_code ec;
        EXPECT_GT(fs::file_size(dir_.file(name), ec), 0u) << name << " " << ec.message();
    }
    EXPECT_EQ(sink.lines.back(), "Created png or svg or both of demo-60.vsdx");
    const std::string txt = dir_.file("demo-60.txt");
    // Turning the PDF back into text proves that the values reached the exported page, not just
    // the diagram file.
    ASSERT_TRUE(run_process(tool_command({"pdftotext", dir_.file("demo-60.pdf"), txt}), Seconds(60)).succeeded());
    const std::string words = read_file(txt);
    // The texts have one decimal: 60 is written as 60.0, and 31.26 as 31.3.
    for (const char* w : {"demo_SI", "60.0", "CLOSED", "55.5", "31.3"}) EXPECT_NE(words.find(w), std::string::npos) << w;
    // Nothing of the conversion is left beside the diagram.
    int files = 0;
    for (const auto& e : fs::directory_iterator(dir_.root())) files += e.is_regular_file() ? 1 : 0;
    // The diagram, its three exports and the text file made by pdftotext above. A leftover
    // temporary file in this folder would raise the count.
    EXPECT_EQ(files, 5);
}

}  // namespace
}  // namespace qv
