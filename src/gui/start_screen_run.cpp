// The start screen's work: the file dialogs, collecting the files, the record
// that Run builds and validates, and the worker thread that runs the work.
#include <exception>

#include <QCheckBox>
#include <QFileInfo>
#include <QPushButton>
#include <QThread>

#include "app/record_reading.hpp"
#include "core/keys.hpp"
#include "core/log.hpp"
#include "gui/qt_text.hpp"
#include "gui/start_screen.hpp"
#include "gui/work_thread.hpp"

namespace qv::gui {

namespace {

// The filter and title of each kind of file dialog.
struct DialogKind {
    const char* kind;
    const char* filter_name;
    QStringList patterns;
    const char* title;
};

// Every kind of file dialog, as the window offers them.
const std::vector<DialogKind>& dialog_kinds() {
    // Built once, on the first call, and never changed afterwards, so the pointers that
    // find_dialog_kind hands out into it stay valid.
    static const std::vector<DialogKind> kinds{
        {"input_file", "SES Input", {"*.INP", "*.SES"}, "Select SES Input File(s)"},
        {"output_file", "SES Output", {"*.PRN", "*.OUT"}, "Select SES Output File(s)"},
        {"H5_file", "H5 Files", {"*.H5"}, "Select H5 File(s)"},
        {"EXE", "SES Executable", {"*.EXE"}, "Select SES Executable"},
        {"Visio", "Visio", {"*.vsdx"}, "Select Visio Template File"},
    };
    return kinds;
}

// The dialog of one kind, or nothing for a kind outside the table.
const DialogKind* find_dialog_kind(const std::string& kind) {
    for (const auto& k : dialog_kinds())
        if (kind == k.kind) return &k;
    return nullptr;
}

// The folder of a chosen path, as the dialog gave it.
std::string folder_of(const QString& path) { return to_std(QFileInfo(path).absolutePath()); }

}  // namespace

// Cancelling either dialog returns before anything is stored, so the earlier paths, remembered
// folder and chosen row all stay as they were.
void Start_Screen::select_files(const std::string& file_type, bool multiple) {
    const std::string kind = file_type.empty() ? var("file_type") : file_type;
    const DialogKind* k = find_dialog_kind(kind);
    FileFilter filter;
    QString title = multiple ? "Select files" : "Select a file";
    // A kind outside the table still gets a dialog, with the general title and a default-built
    // filter.
    if (k) {
        filter = {k->filter_name, k->patterns};
        title = k->title;
    }
    const QString start = to_q(state_.directory_cache.folder(kind).value_or(std::string()));
    const bool ses_kind = kind == file_kind::INPUT || kind == file_kind::OUTPUT || kind == file_kind::STORE;
    if (multiple) {
        const QStringList chosen = dialogs_->open_files(this, title, start, filter);
        if (chosen.isEmpty()) return;
        // Only the first file's folder is remembered as the starting point for this kind's next
        // dialog.
        state_.directory_cache.set_folder(kind, folder_of(chosen.front()));
        // The joined text is the only copy kept of the choice; get_files_2_process_in_str splits
        // it at the same "; ", so the two must change together.
        set_var("path_files", Value(to_std(chosen.join("; "))));
        set_var("ses", Value("Files"));
        return;
    }
    const QString chosen = dialogs_->open_file(this, title, start, filter);
    if (chosen.isEmpty()) return;
    state_.directory_cache.set_folder(kind, folder_of(chosen));
    if (kind == "EXE") {
        set_var("path_exe", Value(to_std(chosen)));
    } else if (kind == "Visio") {
        set_var("path_visio", Value(to_std(chosen)));
    } else {
        // A hand-edited file type of no known kind still fills the one-file row.
        set_var("path_file", Value(to_std(chosen)));
        // Choosing an executable or a template never gets here, so it does not change which file
        // row the next run uses.
        if (ses_kind) set_var("ses", Value("File"));
    }
}

void Start_Screen::ses_folder() {
    const std::string kind = var("file_type");
    const QString start = to_q(state_.directory_cache.folder(kind).value_or(std::string()));
    const std::string chosen = to_std(dialogs_->existing_folder(this, "Select folder with files to process", start));
    set_var("path_folder", Value(chosen));
    set_var("ses", Value("Folder"));
    state_.directory_cache.set_folder(kind, chosen);
}

// Whatever the row, the list is rebuilt from nothing, so files of an earlier run never remain in
// it.
void Start_Screen::get_files_2_process_in_str() {
    ses_output_str.clear();
    const std::string ses = var("ses");
    if (ses == "File") {
        ses_output_str.push_back(var("path_file"));
    } else if (ses == "Folder") {
        ses_output_str = files_in_folder(var("path_folder"), var("file_type"));
        // An empty folder is reported but does not stop the run here; the empty list goes on to
        // validation.
        if (ses_output_str.empty()) gui_text("No files found in folder to process.\n");
    } else {
        const std::string text = var("path_files");
        size_t start = 0;
        while (true) {
            // For "a.INP; b.INP" the separator is found at 5, giving "a.INP"; the search resumes
            // at 7, finds none, and the rest, "b.INP", is the last entry. Text without a separator
            // gives one entry.
            const size_t at = text.find("; ", start);
            ses_output_str.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
            if (at == std::string::npos) break;
            start = at + 2;
        }
    }
}

// Each check box variable holds the option's own text while chosen and is empty otherwise, so the
// texts can be collected directly, in the order of the names.
std::vector<std::string> Start_Screen::output_options() const {
    std::vector<std::string> names{"cbo_excel", "cbo_visio", "cbo_summary", "cbo_route", "cbo_compare", "cbo_average"};
    // With stores as input this option is left out, even if its variable still holds text.
    if (var("file_type") != file_kind::STORE) names.push_back("cbo_qv_file");
    for (const char* n : {"cbo_pdf", "cbo_png", "cbo_svg", "cbo_charts"}) names.push_back(n);
    std::vector<std::string> out;
    for (const auto& n : names)
        if (!var(n).empty()) out.push_back(var(n));
    // A disabled box counts as not chosen, whatever its variable holds.
    if (visio_open_box_->isEnabled() && !var("cbo_visio_open_option").empty())
        out.push_back(output_option::VISIO_OPEN);
    return out;
}

void Start_Screen::run() {
    if (worker_) return;  // Run stays disabled until the work has ended
    // Must come before output_options, which reads the variables and the enabled state that these
    // rules settle.
    update_output_options();
    run_button_->setText("In-progress");
    run_button_->setEnabled(false);
    // Paints the button at once; the steps below run on this thread, so an ordinary update would
    // wait until they return.
    run_button_->repaint();

    // Nothing chosen in the chosen row: say so plainly, not as a file of a wrong kind.
    const std::string ses = var("ses");
    const std::string chosen = var(ses == "File" ? "path_file" : ses == "Folder" ? "path_folder" : "path_files");
    // A row holding only spaces or tabs counts as empty.
    if (chosen.find_first_not_of(" \t") == std::string::npos) {
        const QString what = ses == "Folder" ? "folder" : ses == "File" ? "file" : "files";
        dialogs_->information(this, "No file chosen",
                              "No " + what + " chosen to process.\n"
                              "Choose one file, several files or a folder, then press Run.");
        gui_text("No file chosen.");
        // Each way out of this method after the button was disabled must pass through end_run,
        // here or by way of work_finished, or Run would stay disabled.
        end_run();
        return;
    }

    const std::vector<std::string> options = output_options();
    try {
        get_files_2_process_in_str();
    } catch (const std::exception& e) {
        log::error(std::string("Collecting the files failed: ") + e.what());
        // Drops a partly filled list, so validation sees no files instead of some of them.
        ses_output_str.clear();
        gui_text("ERROR finding input, output, or H5 Files");
    }
    const bool lookup_fire_data = fire_segment();
    auto segments = parse_segment_numbers(var("segment_numbers_str"));
    if (!segments) {
        gui_text("Warning: Invalid segment numbers format. Using empty list.\n");
        // Gives the optional an empty list, so the loop below can dereference it.
        segments.emplace();
    }

    Settings record;
    ValueList files, outputs, numbers;
    for (const auto& f : ses_output_str) files.emplace_back(f);
    for (const auto& o : options) outputs.emplace_back(o);
    for (const int64_t n : *segments) numbers.emplace_back(n);
    record.set(setting::FILES, Value(std::move(files)));
    record.set(setting::VISIO_TEMPLATE, Value(var("path_visio")));
    // The typed time is not put in here; validation reads it from the window and hands it to the
    // check separately.
    record.set(setting::SIMTIME, Value(-1));
    record.set(setting::CONVERSION, Value(var("conversion")));
    record.set(setting::OUTPUT, Value(std::move(outputs)));
    record.set(setting::FILE_TYPE, Value(var("file_type")));
    record.set(setting::SES_EXE, Value(var("path_exe")));
    record.set(setting::SUMMARY_FIRE, Value(lookup_fire_data));
    record.set(setting::SUMMARY_SEGMENTS, Value(std::move(numbers)));
    // The key is set only for input files with the box chosen; otherwise it is absent, not false.
    if (var("file_type") == file_kind::INPUT && !var("cbo_post_process_partial").empty())
        record.set(setting::POST_PROCESS_PARTIAL, Value(true));
    // Stored before validation, so settings() shows what was built even when the record is
    // refused, while record_ then keeps its earlier value.
    settings_ = record;

    const std::optional<RunRecord> checked = validation(settings_);
    if (!checked) {
        gui_text("Error with Validation of Settings");
        end_run();
        return;
    }
    record_ = *checked;
    const RunShape shape = run_shape(record_);
    try {
        // The monitor takes over here: worker_ stays null, so Run is enabled again at once and
        // run_finished is not emitted.
        if (shape == RunShape::Batch) {
            open_monitor_gui();
            end_run();
            return;
        }
        const HereFunctions functions = options_.run;
        // The worker gets its own copies of the record and the functions, so it does not read
        // members that this thread may change. The second function touches widgets and waits for
        // the thread, so it must be called on the window's thread.
        worker_ = start_work(this, this, [this, shape, functions, record = record_] {
            run_here(record, shape, Starter::StartScreen, this, functions);
        }, [this] { work_finished(); });  // Run is enabled again when the work ends
        busy_->start();
    } catch (const std::exception& e) {
        log::error(std::string("Starting the work failed: ") + e.what());
        gui_text("Error after validation, before single_sim or multiple_sim. \n");
        end_run();
    }
}

// Every problem becomes text in `lines`, and the record passes only if that text stays empty; an
// unknown entry in the settings therefore stops the run too.
std::optional<RunRecord> Start_Screen::validation(const Settings& built) {
    const RecordReading reading = read_run_record(built);
    std::optional<std::string> user_time;
    if (var("rbo_time") == "user_time") user_time = var("user_time");
    const StartScreenCheck check = start_screen_check(reading.record, user_time);
    QString lines;
    for (const auto& line : reading.unknown) lines += to_q(line + "\n");
    for (const auto& line : check.problems) {
        // Matched by its exact text, line break included, so the wording must stay equal to the
        // check's. The files get a dialog of their own, and the line still joins the general one.
        if (line == "Invalid file extensions to progress.\n") {
            QStringList invalid;
            for (const auto& f : check.invalid_files) invalid << to_q(f);
            dialogs_->error(this, "Invalid File Types",
                            "The following files have invalid extensions for the selected file type:\n" +
                                invalid.join("\n"));
        }
        lines += to_q(line);
    }
    // Returns the check's record, not the one first read, since the check also received the typed
    // time.
    if (lines.isEmpty()) return check.record;
    dialogs_->information(this, "Error with settings", lines);
    return std::nullopt;
}

void Start_Screen::open_monitor_gui() {
    // Works on a copy, so filling in the dialogs leaves the stored options unchanged.
    MonitorOptions options = options_.monitor;
    if (!options.dialogs) options.dialogs = dialogs_;
    open_monitor(this, record_, options);
}

void Start_Screen::work_finished() {
    // The thread must have ended before it is deleted below, and after that it can queue no more
    // lines behind the flush.
    worker_->wait();
    status_pane_->flush();  // every line is shown before Run is enabled again
    delete worker_;
    worker_ = nullptr;
    busy_->stop();
    end_run();
    // Comes last, when worker_ is null and the button is enabled, so a receiver may call run()
    // again straight away.
    emit run_finished();
}

void Start_Screen::end_run() {
    run_button_->setText("Run");
    run_button_->setEnabled(true);
}

void Start_Screen::gui_text(const std::string& status) { status_pane_->add_line(to_q(status)); }

QString Start_Screen::status_text() const { return status_pane_->toPlainText(); }

}  // namespace qv::gui
