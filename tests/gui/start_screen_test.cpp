// The start screen under the offscreen platform with fake dialogs: defaults,
// the rules that enable and clear controls, the record Run builds, validation,
// the dispatch of the work, the worker thread and the settings file at closing.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <QApplication>
#include <QCheckBox>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QGroupBox>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QShortcut>
#include <QTimer>

#include "core/keys.hpp"
#include "core/paths.hpp"
#include "fake_dialogs.hpp"
#include "gui/placement.hpp"
#include "gui/start_screen.hpp"
#include "support/scratch_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace qv;
using namespace qv::gui;
using qv::test::FakeDialogs;
using qv::test::ScratchDir;

// Processes events until `done` holds or `seconds` have passed; whether it holds.
template <class Pred>
bool wait_until(Pred done, double seconds = 30) {
    // The deadline uses the steady clock, so a change of the system time neither shortens nor
    // stretches the wait. The double duration lets a caller pass fractions of a second.
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    // The condition is tested before the clock, so one that already holds returns true without
    // processing an event, and one that came true in the last batch still counts after the
    // deadline.
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        // Timers and calls queued to the window thread are delivered while events are processed,
        // so a plain sleep here would hold up what the condition waits for. The 20 ms bound a busy
        // batch, after which condition and deadline are looked at again.
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// The file is created or overwritten with one byte. The temporary stream closes at the end of the
// statement, so the file is complete before the caller's next step.
void touch(const std::string& path) { std::ofstream(path) << "x"; }

// One window over a scratch folder, its settings file there, its work replaceable.
struct Screen {
    // The folder and the dialogs are declared before the window and so destroyed after it. The
    // window's options hold a pointer to the dialogs and a path in this folder, so keep `w` last.
    ScratchDir dir;
    FakeDialogs dialogs;
    std::vector<RunRecord> single_runs;  // the records single_sim received
    // Names of the analyses in the order they were started. A failing one is in the list too,
    // because its name is added before it throws.
    std::vector<std::string> analyses_run;
    // Held by pointer so that a test can put a second window in its place, built from changed
    // options or after a settings file was laid down.
    std::unique_ptr<Start_Screen> w;

    // The settings text must be on disk before the window is built, as the window reads it while
    // starting. An empty text means no file at all, not an empty file. Binary mode keeps line ends
    // as given.
    explicit Screen(const std::string& settings_file = {}) {
        if (!settings_file.empty()) std::ofstream(dir / "QV_settings.toml", std::ios::binary) << settings_file;
        w = std::make_unique<Start_Screen>(options());
    }
    // Each call builds new options, which a test may alter before making its own window. The
    // functions in them capture `this`, so the Screen must stay where it is and outlive the
    // windows built from them.
    StartScreenOptions options() {
        StartScreenOptions o;
        o.settings_path = dir / "QV_settings.toml";
        o.dialogs = &dialogs;
        o.monitor.pool.worker_program = std::string(QV_BINARY_DIR) + "/quenvale";
        // Stands in for the processing of one file: it keeps the record and sends one line, which
        // tests then look for in the status text. It runs on the worker thread, so `single_runs`
        // is read after the run has ended.
        o.run.single_sim = [this](const RunRecord& s, StatusSink* gui) {
            single_runs.push_back(s);
            gui->gui_text("single_sim ran");
            return FileOutcome{};
        };
        const auto analysis = [this](const char* name, bool fails) {
            return [this, name, fails](const RunRecord&, StatusSink*) -> Outcome {
                analyses_run.push_back(name);
                if (fails) throw Error("boom");
                return Outcome{};
            };
        };
        // The average fails and the other two succeed, so a run with average and summary shows
        // both that "boom" reaches the status text and that the summary is still started after it.
        o.run.catalogue.row(Analysis::Average).run = analysis("average", true);
        o.run.catalogue.row(Analysis::Compare).run = analysis("compare", false);
        o.run.catalogue.row(Analysis::Summary).run = analysis("summary", false);
        return o;
    }
    template <class T = QWidget>
    T* find(const char* name) const {
        // Radio buttons are named by variable and value, as in "file_type:output_file";
        // "conversion:" is the button for the empty value. An unknown name is reported here with
        // its text, before the null pointer reaches the caller.
        T* found = w->findChild<T*>(name);
        EXPECT_TRUE(found) << name;
        return found;
    }
    bool enabled(const char* name) const { return find(name)->isEnabled(); }
    // QAbstractButton::click does nothing on a disabled button. Tests must therefore open a frame
    // first, for example choose "ses:Files" before ticking an analysis.
    void click(const char* name) const { find<QAbstractButton>(name)->click(); }
    // Enabled state of every control of a frame.
    std::vector<bool> frame_states(const char* frame) const {
        std::vector<bool> out;
        // The search goes through all levels below the frame. Buttons (check boxes and radio
        // buttons among them) and line edits count; labels and nested containers are passed over.
        for (QWidget* c : find(frame)->findChildren<QWidget*>())
            if (qobject_cast<QAbstractButton*>(c) || qobject_cast<QLineEdit*>(c)) out.push_back(c->isEnabled());
        return out;
    }
    bool frame_enabled(const char* frame) const {
        const auto s = frame_states(frame);
        // all_of holds for an empty list, so the emptiness test keeps a frame without controls
        // from passing as enabled.
        return !s.empty() && std::all_of(s.begin(), s.end(), [](bool b) { return b; });
    }
    // Not the opposite of frame_enabled: a frame with states {true, false} satisfies neither, and
    // nor does one without controls.
    bool frame_disabled(const char* frame) const {
        const auto s = frame_states(frame);
        return !s.empty() && std::none_of(s.begin(), s.end(), [](bool b) { return b; });
    }
    QPushButton* run_button() const { return find<QPushButton>("run_button"); }
    // Presses Run and waits until the work has ended.
    void run() {
        // Calls the window's run directly instead of clicking the button. It returns while the
        // work may still be going on, hence the wait. If nothing was started, the condition holds
        // at the first test and no events are processed.
        w->run();
        ASSERT_TRUE(wait_until([&] { return !w->is_running(); }));
    }
    // Returns the texts of all boxes with this title in the order shown, so comparing with a list
    // of one text also proves that the box came exactly once.
    std::vector<std::string> box_texts(const std::string& title) const {
        std::vector<std::string> out;
        for (const auto& b : dialogs.boxes)
            if (b.title == title) out.push_back(b.text);
        return out;
    }
};

TEST(StartScreen, OpensWithTheDefaultsWithoutASettingsFile) {
    Screen s;
    EXPECT_EQ(s.w->windowTitle(), "Quenvale 5G");
    // boundedTo takes the smaller value for width and height separately. With room for 800 by 600
    // the expected minimum would be 550 by 600, so the test does not depend on the size of the
    // offscreen screen.
    EXPECT_EQ(s.w->minimumSize(), QSize(550, 790).boundedTo(qv::gui::room_for_window(s.w.get())));
    EXPECT_EQ(s.w->var("file_type"), "output_file");
    EXPECT_EQ(s.w->var("ses"), "File");
    EXPECT_EQ(s.w->var("rbo_time"), "end");
    EXPECT_TRUE(s.find<QRadioButton>("file_type:output_file")->isChecked());
    // The empty value is the choice of no conversion, and it has a radio button of its own.
    EXPECT_TRUE(s.find<QRadioButton>("conversion:")->isChecked());
    EXPECT_TRUE(s.w->output_options().empty());
    EXPECT_TRUE(s.frame_disabled("frame_analysis"));
    EXPECT_TRUE(s.frame_disabled("frame_visio"));
    EXPECT_TRUE(s.frame_disabled("frame_exe"));
    EXPECT_TRUE(s.frame_disabled("frame_summary"));
    EXPECT_TRUE(s.frame_enabled("frame_files"));
    EXPECT_TRUE(s.frame_enabled("frame_post"));
    EXPECT_TRUE(s.run_button()->isEnabled());
    EXPECT_EQ(s.run_button()->text(), "Run");
    EXPECT_TRUE(s.dialogs.boxes.empty());
    // The labels are compared whole, including their trailing spaces, so trimming or padding one
    // of them fails the test.
    for (const char* label : {"Input     ", "Output     ", "H5 File     "}) {
        bool found = false;
        for (auto* r : s.w->findChildren<QRadioButton*>()) found = found || r->text() == label;
        EXPECT_TRUE(found) << '"' << label << '"';
    }
}

TEST(StartScreen, RulesThatEnableAndClearControls) {
    struct Case {
        const char* name;
        std::function<void(Screen&)> act;
        std::function<void(Screen&)> check;
    };
    const std::vector<Case> cases = {
        {"Summary ticks the store and opens its options",
         [](Screen& s) { s.click("cbo_summary"); },
         [](Screen& s) {
             // A ticked box stores its option name in its variable and an unticked one stores an
             // empty text. Both the variable and the box are checked, since one could change
             // without the other.
             EXPECT_EQ(s.w->var("cbo_qv_file"), "H5_file");
             EXPECT_TRUE(s.find<QCheckBox>("cbo_qv_file")->isChecked());
             EXPECT_TRUE(s.frame_enabled("frame_summary"));
         }},
        {"average and comparison exclude each other; the average ticks the store",
         [](Screen& s) {
             // Several files must be chosen first: with one file the analysis frame is disabled
             // and a click on the average would do nothing.
             s.click("ses:Files");
             s.click("cbo_average");
             EXPECT_EQ(s.w->var("cbo_qv_file"), "H5_file");
             s.click("cbo_compare");
         },
         [](Screen& s) {
             EXPECT_TRUE(s.frame_enabled("frame_analysis"));
             EXPECT_EQ(s.w->var("cbo_average"), "");
             EXPECT_EQ(s.w->var("cbo_compare"), "Compare");
             // The steps before went from average to comparison; this click goes back, so the
             // exclusion is checked in both directions.
             s.click("cbo_average");
             EXPECT_EQ(s.w->var("cbo_compare"), "");
             EXPECT_FALSE(s.find<QCheckBox>("cbo_compare")->isChecked());
         }},
        {"the one-file row clears and locks the analyses",
         [](Screen& s) {
             s.click("ses:Files");
             s.click("cbo_average");
             // Going back to one file empties the analysis variable as well as disabling its box.
             // The Visio open option behaves otherwise: it keeps its value while disabled.
             s.click("ses:File");
         },
         [](Screen& s) {
             EXPECT_EQ(s.w->var("cbo_average"), "");
             EXPECT_TRUE(s.frame_disabled("frame_analysis"));
         }},
        {"result stores lock the store output and reset the conversion, which stays choosable",
         [](Screen& s) {
             // A conversion is picked before the file type changes, so that the reset is visible.
             // The check then picks another one, which shows that the reset happens at the change
             // of type and does not lock the row.
             s.click("conversion:SI_TO_IP");
             s.click("file_type:H5_file");
         },
         [](Screen& s) {
             EXPECT_FALSE(s.enabled("cbo_qv_file"));
             EXPECT_EQ(s.w->var("conversion"), "");
             EXPECT_TRUE(s.find<QRadioButton>("conversion:")->isChecked());
             s.click("conversion:IP_TO_SI");
             EXPECT_EQ(s.w->var("conversion"), "IP_TO_SI");
             s.click("file_type:output_file");
             EXPECT_TRUE(s.enabled("cbo_qv_file"));
         }},
        {"input files open the executable frame; the other rows stay open",
         [](Screen& s) { s.click("file_type:input_file"); },
         [](Screen& s) {
             EXPECT_TRUE(s.frame_enabled("frame_exe"));
             EXPECT_TRUE(s.frame_enabled("frame_files"));
             s.click("file_type:output_file");
             EXPECT_TRUE(s.frame_disabled("frame_exe"));
         }},
        {"Open in Visio only with Visio and one file",
         [](Screen& s) {
             s.click("cbo_visio");
             EXPECT_TRUE(s.frame_enabled("frame_visio"));
             // The option can be ticked here because Visio is on and the one-file row is the
             // default. Choosing several files afterwards takes away the second condition.
             s.click("cbo_visio_open_option");
             EXPECT_TRUE(s.enabled("cbo_visio_open_option"));
             s.click("ses:Files");
         },
         [](Screen& s) {
             EXPECT_FALSE(s.enabled("cbo_visio_open_option"));
             EXPECT_TRUE(s.enabled("path_visio"));
             EXPECT_EQ(s.w->var("cbo_visio_open_option"), "visio_open");  // a disabled control keeps its value
             // This click unticks Visio, which disables the rest of the frame, including the
             // template path that was still open a moment ago.
             s.click("cbo_visio");
             EXPECT_TRUE(s.frame_disabled("frame_visio"));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts with a new window in a new folder, so no case depends on what an
        // earlier one clicked.
        Screen s;
        c.act(s);
        c.check(s);
    }
}

// The expected lists have a fixed order that does not follow the clicks: svg, png and pdf are
// ticked in that order and come out as pdf, png, svg. "H5_file" appears without a click of its own
// because Summary ticks it.
TEST(StartScreen, OptionListOrderForSeveralControlStates) {
    struct Case {
        const char* name;
        std::function<void(Screen&)> act;
        std::vector<std::string> options;
    };
    const auto tick_all = [](Screen& s) {
        s.click("cbo_visio");  // first: it opens the export boxes
        for (const char* n : {"cbo_svg", "cbo_png", "cbo_pdf", "cbo_route", "cbo_summary", "cbo_excel", "cbo_charts"})
            s.click(n);
        s.click("cbo_visio_open_option");
    };
    const std::vector<Case> cases = {
        {"one file, every box",
         tick_all,
         {"Excel", "Visio", "Summary", "Route", "H5_file", "visio_2_pdf", "visio_2_png", "visio_2_svg", "Charts",
          "visio_open"}},
        {"several files never open Visio",
         [&](Screen& s) {
             // All boxes are ticked while one file is chosen, so the Visio open option is on
             // before several files disable it. It keeps its value then, yet must be missing from
             // the list. The average can be ticked only after the change.
             tick_all(s);
             s.click("ses:Files");
             s.click("cbo_average");
         },
         {"Excel", "Visio", "Summary", "Route", "Average", "H5_file", "visio_2_pdf", "visio_2_png", "visio_2_svg",
          "Charts"}},
        {"result stores leave the store box out",
         [](Screen& s) {
             // Summary ticks the store box while it is still open. The later change to result
             // stores locks that box, and the list must then leave "H5_file" out.
             s.click("ses:Folder");
             s.click("cbo_summary");
             s.click("cbo_compare");
             s.click("file_type:H5_file");
         },
         {"Summary", "Compare"}},
    };
    for (const auto& c : cases) {
        Screen s;
        c.act(s);
        s.w->update_output_options();
        EXPECT_EQ(s.w->output_options(), c.options) << c.name;
    }
}

TEST(StartScreen, RunBuildsTheRecordWithItsKeysInOrder) {
    struct Case {
        const char* segments;
        std::vector<int64_t> numbers;
        bool warned;
    };
    // Spaces around the commas are ignored, so "3, 7 ,12" gives 3, 7 and 12. One part that is no
    // number empties the whole list: "3, x" gives no segments, not even the 3, and adds a warning.
    for (const Case& c : {Case{"3, 7 ,12", {3, 7, 12}, false}, Case{"3, x", {}, true}}) {
        Screen s;
        const std::string file = s.dir / "tunnel.out";
        s.w->set_var("path_file", Value(file));
        s.click("cbo_excel");
        s.click("cbo_summary");
        s.click("cbo_fire_segment");
        s.w->set_var("segment_numbers_str", Value(c.segments));
        s.run();
        ASSERT_EQ(s.single_runs.size(), 1u) << "the run goes on after a warning";
        EXPECT_EQ(s.single_runs[0].outputs, (std::vector<std::string>{"Excel", "Summary", "H5_file"}));
        const Settings& r = s.w->settings();
        std::vector<std::string> keys;
        // The keys are collected in stored order and compared as a sequence, so a key that is
        // added, dropped or moved fails the test even if its value is right.
        for (const auto& [k, v] : r.entries) keys.push_back(k);
        EXPECT_EQ(keys, (std::vector<std::string>{"ses_output_str", "visio_template", "simtime", "output_conversion",
                                                  "output", "file_type", "path_exe", "lookup_fire_data",
                                                  "segments_2_lookup"}));
        EXPECT_EQ(r.texts(setting::FILES), std::vector<std::string>{file});
        EXPECT_EQ(r.texts(setting::OUTPUT), (std::vector<std::string>{"Excel", "Summary", "H5_file"}));
        // -1 is what the record holds when no simulation time was typed; the time choice is still
        // at its default, "end".
        EXPECT_EQ(r.get(setting::SIMTIME)->number(), -1);
        // std::get throws when the value holds another type, so this checks that the setting is
        // stored as a bool and not as text. The segment numbers below are checked for int64_t in
        // the same way.
        EXPECT_TRUE(std::get<bool>(r.get(setting::SUMMARY_FIRE)->v));
        std::vector<int64_t> numbers;
        for (const auto& n : r.get(setting::SUMMARY_SEGMENTS)->list()) numbers.push_back(std::get<int64_t>(n.v));
        EXPECT_EQ(numbers, c.numbers);
        // The warning comes first because the record is built before the work starts. The window
        // ends each line it receives with a line break: "single_sim ran" was sent without one and
        // is expected with one.
        const std::string warning = "Warning: Invalid segment numbers format. Using empty list.\n\n";
        EXPECT_EQ(s.w->status_text().toStdString(),
                  (c.warned ? warning : "") + "single_sim ran\nPost processing completed.\n\n");
        EXPECT_EQ(s.run_button()->text(), "Run");
        EXPECT_TRUE(s.run_button()->isEnabled());
    }
}

TEST(StartScreen, ValidationLinesAndBoxes) {
    struct Case {
        const char* name;
        std::function<void(Screen&)> act;
        std::string settings_box;        // empty: validation passes
        std::string invalid_files_box;   // empty: no such box
        std::string status_before;       // status lines before the validation line
    };
    const std::vector<Case> cases = {
        {"a folder without files",
         [](Screen& s) {
             // The folder holds one file whose suffix does not fit the chosen type. The expected
             // result is the same box as for a folder that cannot be listed, but another status
             // line.
             touch(s.dir / "notes.txt");
             s.w->set_var("path_folder", Value(s.dir.root()));
             s.w->set_var("ses", Value("Folder"));
         },
         "No files to process. Check if input or output files are present.\n", "",
         "No files found in folder to process.\n\n"},
        {"a folder that cannot be listed",
         [](Screen& s) {
             s.w->set_var("path_folder", Value(s.dir / "missing"));
             s.w->set_var("ses", Value("Folder"));
         },
         "No files to process. Check if input or output files are present.\n", "",
         "ERROR finding input, output, or H5 Files\n"},
        {"a decimal simulation time",
         [](Screen& s) {
             // The file need not exist, as these checks look at its name. A template is given so
             // that the decimal time is the single thing refused and the box holds one message.
             s.w->set_var("path_file", Value("a.OUT"));
             s.click("cbo_visio");
             s.w->set_var("path_visio", Value("t.vsdx"));
             s.click("rbo_time:user_time");
             s.w->set_var("user_time", Value("12.5"));
         },
         "Specify a number for Visio's Simulation Time\n", "", ""},
        {"Visio without a template",
         [](Screen& s) {
             s.w->set_var("path_file", Value("a.OUT"));
             s.click("cbo_visio");
         },
         "No Visio Template File is Specified. \n", "", ""},
        {"a comparison of three stores, and a wrong extension",
         [](Screen& s) {
             // Two rules fail at once: c.out has the wrong suffix and there are three files
             // instead of two. Both messages share one settings box, while the bad names get a box
             // of their own. b.H5 is not listed there, so the case of a suffix does not matter.
             s.click("file_type:H5_file");
             s.w->set_var("path_files", Value("a.h5; b.H5; c.out"));
             s.click("ses:Files");
             s.click("cbo_compare");
         },
         "Invalid file extensions to progress.\nNeed excatly 2 files to compare files.\n",
         "The following files have invalid extensions for the selected file type:\nc.out", ""},
        {"an average of one file",
         [](Screen& s) {
             s.w->set_var("path_files", Value("a.OUT"));
             s.click("ses:Files");
             s.click("cbo_average");
         },
         "Need at least 2 files to for average analysis.\n", "", ""},
        {"input files without an executable",
         [](Screen& s) {
             s.click("file_type:input_file");
             s.w->set_var("path_file", Value("tunnel.inp"));
             s.w->set_var("path_exe", Value("/no/such/ses.exe"));
         },
         "Select an SES executable to perform simulations.\n(There is no SES executable at /no/such/ses.exe.)\n", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Screen s;
        c.act(s);
        s.run();
        EXPECT_TRUE(s.single_runs.empty());
        // The comparison with a list of one text also fails if the messages were spread over
        // several boxes.
        EXPECT_EQ(s.box_texts("Error with settings"), std::vector<std::string>{c.settings_box});
        EXPECT_EQ(s.box_texts("Invalid File Types"),
                  c.invalid_files_box.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.invalid_files_box});
        EXPECT_EQ(s.w->status_text().toStdString(), c.status_before + "Error with Validation of Settings\n");
        EXPECT_TRUE(s.run_button()->isEnabled());
    }
}

TEST(StartScreen, RunWithNothingChosenSaysSo) {
    struct Case {
        const char* ses;
        const char* entry;
        std::string message;
    };
    const Case cases[] = {
        {"File", "path_file", "No file chosen to process."},
        {"Files", "path_files", "No files chosen to process."},
        {"Folder", "path_folder", "No folder chosen to process."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ses);
        Screen s;
        s.w->set_var("ses", Value(c.ses));
        // Blanks count as nothing chosen. This is found before the validation, so the user gets
        // one box that fits the chosen row and none of the validation messages.
        s.w->set_var(c.entry, Value("  "));
        s.run();
        ASSERT_EQ(s.dialogs.boxes.size(), 1u);  // no box about file types or settings
        EXPECT_EQ(s.dialogs.boxes[0].title, "No file chosen");
        EXPECT_EQ(s.dialogs.boxes[0].text, c.message + "\nChoose one file, several files or a folder, then press Run.");
        EXPECT_EQ(s.w->status_text(), "No file chosen.\n");
        EXPECT_TRUE(s.single_runs.empty());
        EXPECT_TRUE(s.run_button()->isEnabled());
    }
}

TEST(StartScreen, KeysRunAndQuitAndRunShowsItsFocus) {
    Screen s;
    s.w->set_var("path_file", Value("a.OUT"));
    // The shortcuts are found by their key sequence. The null result is cast so that both return
    // statements give the lambda the same type.
    const auto shortcut = [&](const QKeySequence& keys) {
        for (auto* sc : s.w->findChildren<QShortcut*>())
            if (sc->key() == keys) return sc;
        return static_cast<QShortcut*>(nullptr);
    };
    QShortcut* run_key = shortcut(QKeySequence("Ctrl+R"));
    QShortcut* quit_key = shortcut(QKeySequence("Ctrl+Q"));
    ASSERT_TRUE(run_key && quit_key);
    s.w->show();
    // The signal is emitted directly, so the test does not rely on key presses or keyboard focus
    // reaching an offscreen window.
    emit run_key->activated();
    ASSERT_TRUE(wait_until([&] { return !s.w->is_running(); }));
    ASSERT_EQ(s.single_runs.size(), 1u);
    // Cancel keeps the window open, which lets the checks after the quit key still look at it.
    s.dialogs.answer = Dialogs::Answer::Cancel;
    emit quit_key->activated();
    ASSERT_EQ(s.dialogs.boxes.size(), 1u);
    EXPECT_EQ(s.dialogs.boxes[0].title, "Quit Quenvale?");
    EXPECT_TRUE(s.w->isVisible());
    EXPECT_EQ(s.run_button()->focusPolicy(), Qt::StrongFocus);
    EXPECT_TRUE(s.run_button()->styleSheet().contains("QPushButton:focus")) << "a visible focus ring";
}

TEST(StartScreen, ASlowStepShowsItsTimeUnderTheStatusPane) {
    Screen s;
    // Atomic because the window thread sets it while the worker thread reads it.
    std::atomic<bool> seen{false};
    StartScreenOptions o = s.options();
    o.run.single_sim = [&](const RunRecord&, StatusSink* gui) {
        gui->gui_text("Creating PDF of a.vsdx");
        // The step stays busy until the window has shown its time. The limit of 20 s ends the work
        // even if that text never appears, so the test fails instead of hanging.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!seen && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return FileOutcome{};
    };
    s.w = std::make_unique<Start_Screen>(o);
    s.w->set_var("path_file", Value("a.OUT"));
    s.w->run();
    EXPECT_TRUE(s.w->busy_line().running());
    EXPECT_EQ(s.w->busy_line().text(), "");  // a step younger than a second shows nothing
    EXPECT_TRUE(wait_until([&] { return s.w->busy_line().text() == "Working\u2026 0:01 on this step"; }, 10))
        << s.w->busy_line().text().toStdString();
    // Lets the worker finish. It must come before the wait for the end, which would otherwise last
    // until the step's own limit.
    seen = true;
    ASSERT_TRUE(wait_until([&] { return !s.w->is_running(); }));
    EXPECT_FALSE(s.w->busy_line().running());
    EXPECT_EQ(s.w->busy_line().text(), "");
}

TEST(StartScreen, ValidationSetsTheSimulationTimeOnlyForVisio) {
    struct Case {
        bool visio;
        const char* typed;
        double simtime;
    };
    // Both cases choose a typed time. With Visio "120" becomes 120; without it "12.5", which
    // validation refuses for Visio, is not looked at, and the time stays -1.
    for (const Case& c : {Case{true, "120", 120}, Case{false, "12.5", -1}}) {
        Screen s;
        s.w->set_var("path_file", Value("a.OUT"));
        if (c.visio) {
            s.click("cbo_visio");
            // Without a template name validation would stop the run, and no record would arrive.
            s.w->set_var("path_visio", Value("t.vsdx"));
        }
        s.w->set_var("rbo_time", Value("user_time"));
        s.w->set_var("user_time", Value(c.typed));
        s.run();
        ASSERT_EQ(s.single_runs.size(), 1u);
        EXPECT_EQ(s.single_runs[0].simtime, c.simtime);
    }
}

TEST(StartScreen, SeveralStoresWithAnalysesOnlyRunThemHereEachGuarded) {
    Screen s;
    s.click("file_type:H5_file");
    s.w->set_var("path_files", Value("b.h5; a.h5"));
    s.click("ses:Files");
    s.click("cbo_average");
    s.click("cbo_summary");
    s.run();
    EXPECT_EQ(s.analyses_run, (std::vector<std::string>{"average", "summary"}));
    // The failing average leaves one line with its error text, and the summary that ran after it
    // adds none.
    EXPECT_EQ(s.w->status_text().toStdString(), "Error with average outputs: boom\n\n");
    EXPECT_TRUE(s.w->record().has("H5_file"));

    // With a per-file output (the chart workbook is one too) they go to the monitor,
    // which Run leaves working.
    for (const char* per_file : {"cbo_excel", "cbo_charts"}) {
        Screen m;
        m.click("file_type:H5_file");
        // The division binds before the plus, so two paths in the scratch folder are joined into
        // one text, the "; " between them coming from the end of the first.
        m.w->set_var("path_files", Value(m.dir / "b.h5; " + m.dir / "a.h5"));
        m.click("ses:Files");
        m.click("cbo_compare");
        m.click(per_file);
        m.run();
        EXPECT_TRUE(m.analyses_run.empty()) << per_file;
        EXPECT_TRUE(m.run_button()->isEnabled());
        // QPointer turns null when the monitor is destroyed, which is how the wait below sees that
        // it has gone. The checks on the monitor itself must therefore stand before that wait.
        QPointer<Monitor_GUI> monitor = m.w->findChild<Monitor_GUI*>();
        ASSERT_TRUE(monitor) << per_file;
        EXPECT_EQ(monitor->windowModality(), Qt::WindowModal);
        EXPECT_TRUE(monitor->record().has("Compare"));
        ASSERT_TRUE(wait_until([&] { return monitor.isNull(); }, 60));
        ASSERT_FALSE(m.dialogs.boxes.empty());  // the missing stores fail their reading
        EXPECT_EQ(m.dialogs.boxes.back().kind, "warning");
    }
}

TEST(StartScreen, WorkRunsOffTheWindowThreadWithLinesInOrder) {
    Screen s;
    // The timer sets this on the window thread while the worker polls it, hence the atomic. The
    // two plain variables below are written by the worker and read after the run has ended.
    std::atomic<bool> timer_fired{false};
    bool window_answered = false;
    std::thread::id worker;
    StartScreenOptions o = s.options();
    o.run.single_sim = [&](const RunRecord&, StatusSink* gui) {
        worker = std::this_thread::get_id();
        for (int i = 0; i < 200; ++i) gui->gui_text("line " + std::to_string(i));
        // The window thread must fire its timer while the work goes on.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!timer_fired && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        window_answered = timer_fired;
        return FileOutcome{};
    };
    s.w = std::make_unique<Start_Screen>(o);
    s.w->set_var("path_file", Value("a.OUT"));
    // The timer can fire only if the window thread processes events while single_sim is still
    // looping. If the work ran on the window thread, the loop would reach its 10 s limit and
    // `window_answered` would stay false.
    QTimer::singleShot(50, [&] { timer_fired = true; });
    s.w->run();
    // Checked right after run returns and before events are processed, so the button must be
    // locked by run itself and not by a later message from the worker.
    EXPECT_FALSE(s.run_button()->isEnabled());
    EXPECT_EQ(s.run_button()->text(), "In-progress");
    ASSERT_TRUE(wait_until([&] { return !s.w->is_running(); }));
    EXPECT_TRUE(window_answered);
    EXPECT_NE(worker, std::this_thread::get_id());
    std::string expected;
    for (int i = 0; i < 200; ++i) expected += "line " + std::to_string(i) + "\n";
    EXPECT_EQ(s.w->status_text().toStdString(), expected + "Post processing completed.\n\n");
    EXPECT_TRUE(s.run_button()->isEnabled());
}

TEST(StartScreen, RunsTheBundledExampleIntoAWorkbook) {
    ScratchDir dir;
    const std::string report = dir / "demo.OUT";
    // The example is copied because the workbook is written beside its report: demo.OUT in the
    // scratch folder gives demo.xlsx there, and the source tree stays unchanged.
    fs::copy_file(std::string(QV_SOURCE_DIR) + "/examples/demo.OUT", report);
    FakeDialogs dialogs;
    StartScreenOptions o;
    o.settings_path = dir / "QV_settings.toml";
    o.dialogs = &dialogs;
    // Built without the Screen helper, whose options replace the processing, so the real import
    // and export run here.
    Start_Screen w(o);
    w.set_var("path_file", Value(report));
    w.findChild<QCheckBox*>("cbo_excel")->click();
    int ticks = 0;
    QTimer timer;
    // Counts timer events during the run. A count above zero shows that the window thread went on
    // handling events while the report was processed.
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start(1);
    w.run();
    ASSERT_TRUE(wait_until([&] { return !w.is_running(); }, 100));
    const std::string status = w.status_text().toStdString();
    EXPECT_EQ(status.find("Parsing data from"), 0u) << status;
    EXPECT_NE(status.find("Finished importing data from"), std::string::npos) << status;
    EXPECT_TRUE(status.ends_with("Post processing completed.\n\n")) << status;
    EXPECT_TRUE(fs::exists(dir / "demo.xlsx"));
    EXPECT_TRUE(w.findChild<QPushButton*>("run_button")->isEnabled());
    EXPECT_GT(ticks, 0);
    EXPECT_TRUE(dialogs.boxes.empty());
}

TEST(StartScreen, FileDialogsFillTheirTargetsAndRememberFolders) {
    Screen s;
    const std::string sub = s.dir / "runs";
    fs::create_directory(sub);
    s.dialogs.files_to_choose = {QString::fromStdString(sub + "/tunnel.OUT")};
    s.click("button_one_file");
    EXPECT_EQ(s.dialogs.last_title, "Select SES Output File(s)");
    EXPECT_EQ(s.dialogs.last_filter.name, "SES Output");
    EXPECT_EQ(s.dialogs.last_filter.patterns, (QStringList{"*.PRN", "*.OUT"}));
    // No folder has been remembered yet, so the dialog gets an empty one. The choice just made
    // stores its folder under the file type, and the next dialog starts there.
    EXPECT_EQ(s.dialogs.last_folder, "");
    EXPECT_EQ(s.w->var("path_file"), sub + "/tunnel.OUT");
    EXPECT_EQ(s.w->state().directory_cache.folder("output_file"), sub);

    s.dialogs.files_to_choose = {"/a/x.OUT", "/b/y.PRN"};
    s.click("button_many_files");
    EXPECT_EQ(s.dialogs.last_folder, QString::fromStdString(sub));
    EXPECT_EQ(s.w->var("path_files"), "/a/x.OUT; /b/y.PRN");
    EXPECT_EQ(s.w->var("ses"), "Files");
    // With files from several folders the folder of the first is remembered, here /a and not /b,
    // and it replaces the one from the earlier choice.
    EXPECT_EQ(s.w->state().directory_cache.folder("output_file"), "/a");

    s.dialogs.files_to_choose = {};  // cancelled: nothing changes
    s.click("button_one_file");
    EXPECT_EQ(s.w->var("ses"), "Files");

    s.dialogs.files_to_choose = {"/opt/ses/SES.EXE"};
    s.click("button_exe");  // disabled for output files, but the dialog itself still works
    s.w->select_files("EXE", false);
    EXPECT_EQ(s.dialogs.last_title, "Select SES Executable");
    EXPECT_EQ(s.w->var("path_exe"), "/opt/ses/SES.EXE");
    // Picking an executable fills its own entry and leaves the choice between one file, several
    // files and a folder as it was.
    EXPECT_EQ(s.w->var("ses"), "Files");

    s.dialogs.files_to_choose = {"/t/template.vsdx"};
    s.w->select_files("Visio", false);
    EXPECT_EQ(s.dialogs.last_filter.patterns, QStringList{"*.vsdx"});
    EXPECT_EQ(s.w->var("path_visio"), "/t/template.vsdx");

    s.dialogs.folder_to_choose = "";  // a cancelled folder dialog empties the row
    s.w->set_var("path_folder", Value("/old"));
    s.click("button_folder");
    EXPECT_EQ(s.dialogs.last_title, "Select folder with files to process");
    EXPECT_EQ(s.w->var("path_folder"), "");
    EXPECT_EQ(s.w->var("ses"), "Folder");
}

TEST(StartScreen, FolderFilesMatchTheirSuffixRegardlessOfCase) {
    Screen s;
    for (const char* f : {"tunnel.inp", "B.SES", "c.Inp", "notes.txt", "d.OUT"}) touch(s.dir / f);
    // A folder whose name carries a fitting suffix must not be taken for an input file.
    fs::create_directory(s.dir / "sub.INP");
    s.click("file_type:input_file");
    s.w->set_var("path_folder", Value(s.dir.root()));
    s.w->set_var("ses", Value("Folder"));
    s.w->get_files_2_process_in_str();
    std::vector<std::string> names;
    for (const auto& p : s.w->ses_output_str) names.push_back(fs::path(p).filename().string());
    // A folder listing has no promised order, so the names are sorted. Capitals come before small
    // letters, which puts B.SES first.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"B.SES", "c.Inp", "tunnel.inp"}));
}

TEST(StartScreen, ClosingAsksAndSavesOnlyOnYes) {
    Screen s;
    const std::string path = s.dir / "QV_settings.toml";
    s.dialogs.answer = Dialogs::Answer::Cancel;
    s.w->show();
    // close returns false when the window refuses to close, which is what Cancel must bring about.
    // The answer No further down closes it, again without writing a file.
    EXPECT_FALSE(s.w->close());
    ASSERT_EQ(s.dialogs.boxes.size(), 1u);
    EXPECT_EQ(s.dialogs.boxes[0].title, "Quit Quenvale?");
    EXPECT_EQ(s.dialogs.boxes[0].text,
              "Click 'Yes' to quit and save the most recent settings.\nClick 'No' to exit without saving.\n"
              "Click 'Cancel' to return back to Quenvale\n");
    EXPECT_FALSE(fs::exists(path));
    s.dialogs.answer = Dialogs::Answer::No;
    EXPECT_TRUE(s.w->close());
    EXPECT_FALSE(fs::exists(path));
}

TEST(StartScreen, SettingsSurviveAClosingAndTheNextStart) {
    // The file starts with a folder entry that no step below touches, so finding it in the second
    // window shows that loading and saving carry it along.
    Screen first("[directory_cache]\nlegacy = \"/kept\"\n");
    // Backslashes and quotes have to be escaped in the settings file; this path checks that they
    // come back unchanged.
    first.w->set_var("path_file", Value(R"(C:\runs\"A"\tunnel.OUT)"));
    first.w->set_var("path_files", Value("a.OUT; b.OUT"));
    first.w->set_var("user_time", Value("600"));
    first.w->set_var("segment_numbers_str", Value("3, 7 ,12"));
    first.click("cbo_excel");
    first.click("cbo_visio");
    first.w->set_var("cbo_fire_segment", Value(true));
    first.click("conversion:IP_TO_SI");
    first.click("rbo_time:user_time");
    first.dialogs.files_to_choose = {"/models/t.vsdx"};
    first.w->select_files("Visio", false);
    first.w->resize(640, 820);
    first.dialogs.answer = Dialogs::Answer::Yes;
    first.w->show();
    EXPECT_TRUE(first.w->close());
    const std::string saved = read_file(first.dir / "QV_settings.toml");
    // The size is checked but not the position after the plus sign, which the test does not set.
    EXPECT_TRUE(saved.starts_with("window_geometry = \"640x820+")) << saved;

    // This window starts in a folder of its own without settings. It is replaced once the saved
    // file has been copied there, because the file is read while a window is being built.
    Screen second;
    fs::copy_file(first.dir / "QV_settings.toml", second.dir / "QV_settings.toml");
    second.w = std::make_unique<Start_Screen>(second.options());
    for (const auto& [name, value] : first.w->state().variables.entries) {
        // This variable holds a bool while the loop compares texts, so it is checked separately
        // below.
        if (name == "cbo_fire_segment") continue;
        // The segment numbers are saved as a list and written out again with even spacing: "3, 7
        // ,12" returns as "3, 7, 12". Other variables must return exactly as they were.
        EXPECT_EQ(second.w->var(name), name == "segment_numbers_str" ? "3, 7, 12" : value.text()) << name;
    }
    EXPECT_TRUE(second.w->fire_segment());
    EXPECT_TRUE(second.find<QCheckBox>("cbo_fire_segment")->isChecked());
    EXPECT_EQ(second.find<QLineEdit>("path_file")->text().toStdString(), R"(C:\runs\"A"\tunnel.OUT)");
    EXPECT_TRUE(second.find<QRadioButton>("conversion:IP_TO_SI")->isChecked());
    // A size saved on a larger screen shrinks to this one.
    EXPECT_EQ(second.w->size(), QSize(640, 820).boundedTo(qv::gui::room_for_window(second.w.get())));
    EXPECT_EQ(second.w->state().directory_cache.folder("legacy"), "/kept");
    EXPECT_EQ(second.w->state().directory_cache.folder("Visio"), "/models");
    EXPECT_TRUE(second.frame_enabled("frame_visio"));
    EXPECT_TRUE(second.dialogs.boxes.empty());
}

TEST(StartScreen, SettingsFileEdgeCasesAtStart) {
    // The rule for result stores applies to loaded settings as it does to a click, so the saved
    // conversion is reset. The names are quoted because a bare dot in a TOML key would start a
    // nested table.
    Screen stores("[gui_settings]\n\"self.file_type\" = \"H5_file\"\n\"self.conversion\" = \"IP_TO_SI\"\n");
    EXPECT_FALSE(stores.enabled("cbo_qv_file"));
    EXPECT_EQ(stores.w->var("conversion"), "");
    EXPECT_TRUE(stores.find<QRadioButton>("conversion:")->isChecked());

    // The two entries for the fire lookup disagree, and the one under summary_settings must win.
    Screen fire("[gui_settings]\n\"self.cbo_fire_segment\" = false\n[summary_settings]\nlookup_fire_data = true\n");
    EXPECT_TRUE(fire.find<QCheckBox>("cbo_fire_segment")->isChecked());

    // The missing bracket makes the whole file unreadable, so one box reports it and the window
    // starts with its defaults.
    Screen damaged("[gui_settings\n");
    ASSERT_EQ(damaged.dialogs.boxes.size(), 1u);
    EXPECT_TRUE(damaged.dialogs.boxes[0].text.starts_with("Error loading QV_settings.toml: "))
        << damaged.dialogs.boxes[0].text;
    EXPECT_EQ(damaged.w->var("file_type"), "output_file");

    // This is valid TOML, but "huge" is no window size, so a later step fails than with the
    // damaged file.
    Screen geometry("window_geometry = \"huge\"\n[gui_settings]\n\"self.ses\" = \"Files\"\n");
    ASSERT_EQ(geometry.dialogs.boxes.size(), 1u);
    EXPECT_TRUE(geometry.dialogs.boxes[0].text.starts_with("Error loading QV_settings.toml: "));
    EXPECT_EQ(geometry.w->var("ses"), "Files");  // applied before the failing step
}

TEST(StartScreen, AFailedSaveReportsAndLeavesTheEarlierFile) {
    Screen s("[gui_settings]\n\"self.ses\" = \"Files\"\n");
    const std::string path = s.dir / "QV_settings.toml";
    const std::string before = read_file(path);
    s.w->set_var("ses", Value("Folder"));
    s.dialogs.answer = Dialogs::Answer::Yes;
    // Without write permission on the folder no file can be created or renamed in it, so the save
    // must fail, whatever the permissions of the settings file itself.
    fs::permissions(s.dir.path, fs::perms::owner_read | fs::perms::owner_exec);
    // Root writes into read-only folders: save as nobody, as a user would.
    const bool root = ::geteuid() == 0;
    if (root) {
        ASSERT_EQ(::seteuid(65534), 0);
    }
    const bool closed = s.w->close();
    // The user is switched back before the permissions are restored, since only the owner or root
    // may change them. The result of closing is kept in a variable so that its check can wait
    // until both are undone.
    if (root) {
        ASSERT_EQ(::seteuid(0), 0);
    }
    fs::permissions(s.dir.path, fs::perms::owner_all);
    EXPECT_TRUE(closed);  // the window closes all the same
    ASSERT_EQ(s.box_texts("Error").size(), 1u);
    EXPECT_TRUE(s.box_texts("Error")[0].starts_with("Failed to save settings: ")) << s.box_texts("Error")[0];
    EXPECT_EQ(read_file(path), before);
    // The listing shows that the failed save left no half-written or temporary file beside the
    // earlier one.
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(s.dir.path)) left.push_back(e.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"QV_settings.toml"});
}

}  // namespace

namespace {

// The desktop's file dialog, set up as the window does, offers files whatever the case of their suffix.
TEST(FileDialog, PatternsMatchRegardlessOfCase) {
    qv::test::ScratchDir dir;
    for (const char* f : {"tunnel.inp", "B.SES", "c.Inp", "notes.txt"}) touch(dir / f);
    QFileDialog dialog(nullptr, "Select SES Input File(s)", QString::fromStdString(dir.root()));
    qv::gui::configure_file_dialog(dialog, {"SES Input", {"*.INP", "*.SES"}});
    EXPECT_EQ(dialog.nameFilters(), QStringList{"SES Input (*.INP *.SES)"});
    auto* model = dialog.findChild<QFileSystemModel*>();
    ASSERT_TRUE(model);
    const QModelIndex folder = model->index(QString::fromStdString(dir.root()));
    // The model reads the folder in the background and reports no rows at first, so the test
    // processes events until at least the three matching files are in.
    ASSERT_TRUE(wait_until([&] { return model->rowCount(folder) >= 3; }, 20));
    QStringList offered;
    for (int r = 0; r < model->rowCount(folder); ++r) {
        const QModelIndex i = model->index(r, 0, folder);
        // A file that does not match may be listed but greyed out instead of hidden, so a row
        // counts as offered when it is enabled.
        if (model->flags(i) & Qt::ItemIsEnabled) offered << model->fileName(i);
    }
    offered.sort();
    EXPECT_EQ(offered, (QStringList{"B.SES", "c.Inp", "tunnel.inp"}));
}

}  // namespace
