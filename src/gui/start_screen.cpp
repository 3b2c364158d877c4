/*
 * Builds the main window, where the user chooses input files, output options, conversion and
 * analysis, and keeps these choices in step with the variables in state_. A user's change to a
 * control writes its variable first and then runs the rule that depends on it; a change made in
 * code goes through set_var, which writes the variable and then shows it with signals blocked.
 * Construction builds the controls, loads the settings file, shows the loaded values and applies
 * the rules, in that order. Closing can write the same state back, together with the window's
 * place. The results viewer opens from here as a separate window.
 */
#include "gui/frames.hpp"
#include "gui/start_screen.hpp"
#include "gui/results_viewer.hpp"

#include <algorithm>

#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QShortcut>
#include <QThread>
#include <QVBoxLayout>

#include "core/keys.hpp"
#include "gui/placement.hpp"
#include "gui/qt_text.hpp"
#include "units/column_units.hpp"

namespace qv::gui {

namespace {

// Used by padded: the side margins are 5 + 3 = 8 pixels, those above and below 3, and the gap
// between controls 2 * 3 = 6.
constexpr int FRAME_BORDER = 5;   // border of the titled frames
constexpr int FRAME_PADDING = 3;  // inner padding of the frames
constexpr int CONTROL_PADDING = 3;

// The layout with the frames' border and padding and the controls' spacing.
template <class Layout>
Layout* padded(Layout* layout) {
    layout->setContentsMargins(FRAME_BORDER + FRAME_PADDING, FRAME_PADDING, FRAME_BORDER + FRAME_PADDING,
                               FRAME_PADDING);
    layout->setSpacing(2 * CONTROL_PADDING);
    return layout;
}

}  // namespace

// One window variable and the control (or radio buttons) bound to it.
struct Start_Screen::Binding {
    // One of box, group and entry is set, and show_variable uses that to choose how to display the
    // value. The widget pointers do not own anything; Qt's parents do. The name is also the
    // variable's key in state_, so changing it changes which stored value the control shows.
    std::string name;
    QCheckBox* box = nullptr;
    std::string on_value;  // a ticked box's value; empty for the boolean variable
    QButtonGroup* group = nullptr;
    std::vector<std::pair<QRadioButton*, std::string>> radios;
    QLineEdit* entry = nullptr;
};

// The order matters. The layout must exist before the window is sized from content_, and the
// settings are loaded after the default placement so that a saved geometry replaces it. The rules
// come last because they read the loaded variables and may correct them.
Start_Screen::Start_Screen(StartScreenOptions options) : options_(std::move(options)) {
    dialogs_ = options_.dialogs;
    if (!dialogs_) {
        own_dialogs_ = std::make_unique<QtDialogs>();
        dialogs_ = own_dialogs_.get();
    }
    setWindowTitle(QString("Quenvale ") + VERSION_NUMBER);
    build_layout();
    // The window's minimum as far as the screen has room; on a smaller screen the content scrolls.
    fit_minimum_size(this, QSize(550, 790));
    fit_to_screen(this, content_->sizeHint());
    place_centred(this, nullptr);
    load_settings();
    // Showing a value blocks the control's signals, so loading does not run the click rules by
    // itself; the two calls that follow bring the enabled states into line with the loaded
    // choices.
    for (const auto& b : bindings_) show_variable(*b);
    update_output_options();
    update_frame_ses_exe();
}

Start_Screen::~Start_Screen() {
    // The worker reports to this window: it must end before the window goes.
    if (worker_) {
        worker_->wait();
        delete worker_;
    }
}

// Each binding is allocated separately, so the returned reference stays valid when bindings_ grows
// and moves its pointers. Names are not checked for duplicates: binding() would find just the
// first one.
Start_Screen::Binding& Start_Screen::bind(const std::string& name) {
    bindings_.push_back(std::make_unique<Binding>());
    bindings_.back()->name = name;
    return *bindings_.back();
}

// Returns null for a variable without a control; set_var relies on this to store such a variable
// without showing it.
Start_Screen::Binding* Start_Screen::binding(const std::string& name) const {
    for (const auto& b : bindings_)
        if (b->name == name) return b.get();
    return nullptr;
}

// The controls are created first, which registers their bindings, and are then placed into frames.
// The frames and boxes that the rules enable or disable are kept in members, so those must be set
// before the constructor calls the rules.
void Start_Screen::build_layout() {
    content_ = new QWidget;
    content_->setObjectName("start_content");
    scrolling_content(this, content_);
    auto* grid = new QGridLayout(content_);
    grid->setContentsMargins(CONTROL_PADDING, CONTROL_PADDING, CONTROL_PADDING, CONTROL_PADDING);
    grid->setSpacing(2 * CONTROL_PADDING);

    // A check box bound to a text variable, calling `rule` when clicked.
    const auto check = [this](const QString& label, const std::string& name, const std::string& on,
                              void (Start_Screen::*rule)() = nullptr) {
        auto* box = new QCheckBox(label);
        box->setObjectName(to_q(name));
        Binding& b = bind(name);
        b.box = box;
        b.on_value = on;
        // toggled fires for any change of the tick, clicked only for a user's action. Qt emits
        // toggled first, so the variable already holds the new value when the rule below reads it.
        connect(box, &QCheckBox::toggled, this, [this, name, on](bool ticked) {
            // An unticked text box stores an empty text, not a missing value. For example, Excel
            // stores "Excel" when ticked and "" when not, while an empty `on`, as for Fire
            // Segment, stores true or false.
            state_.variables.set(name, on.empty() ? Value(ticked) : Value(ticked ? on : std::string()));
        });
        if (rule) connect(box, &QCheckBox::clicked, this, [this, rule] { (this->*rule)(); });
        return box;
    };
    // Radio buttons bound to one variable, each calling `rule` when clicked.
    const auto radios = [this](const std::string& name, const std::vector<std::pair<QString, std::string>>& choices,
                               void (Start_Screen::*rule)() = nullptr) {
        Binding& b = bind(name);
        // The group, not the parent widget, decides which buttons exclude each other. The file
        // type and the ses buttons sit in the same frame, and without separate groups Qt would let
        // only one of all six be chosen.
        b.group = new QButtonGroup(this);
        for (const auto& [label, value] : choices) {
            auto* radio = new QRadioButton(label);
            radio->setObjectName(to_q(name + ":" + value));
            b.group->addButton(radio);
            b.radios.emplace_back(radio, value);
            // The value is copied into the capture because `choices` is gone by the time the
            // button is used.
            connect(radio, &QRadioButton::toggled, this, [this, name, value = value](bool on) {
                // A switch between two choices also reports the old button going off. That report
                // is ignored, or it could overwrite the new choice, depending on which signal came
                // last.
                if (on) state_.variables.set(name, Value(value));
            });
            if (rule) connect(radio, &QRadioButton::clicked, this, [this, rule] { (this->*rule)(); });
        }
        return b.radios;
    };
    const auto entry = [this](const std::string& name) {
        auto* line = new QLineEdit;
        line->setObjectName(to_q(name));
        bind(name).entry = line;
        connect(line, &QLineEdit::textChanged, this,
                [this, name](const QString& text) { state_.variables.set(name, Value(to_std(text))); });
        // A path longer than its entry is shown whole as the tooltip (several files one per line).
        connect(line, &QLineEdit::textChanged, line, [line](const QString& text) {
            line->setToolTip(QString(text).replace("; ", "\n"));
            if (!line->hasFocus()) line->setCursorPosition(0);
        });
        return line;
    };
    const auto button = [this](const QString& label, const char* name, std::function<void()> action) {
        auto* b = new QPushButton(label);
        b->setObjectName(name);
        connect(b, &QPushButton::clicked, this, std::move(action));
        return b;
    };

    // The variables in the order they are created and saved; controls are placed below.
    QCheckBox* visio = check("Visio", "cbo_visio", "Visio", &Start_Screen::update_output_options);
    QCheckBox* excel = check("Excel", "cbo_excel", "Excel");
    QCheckBox* route = check("Route Data", "cbo_route", "Route");
    qv_file_box_ = check("H5 File", "cbo_qv_file", "H5_file");
    QCheckBox* summary = check("Summary*", "cbo_summary", "Summary", &Start_Screen::update_output_options);
    const auto conversion = radios("conversion", {{"None", ""}, {"IP to SI", "IP_TO_SI"}, {"SI to IP", "SI_TO_IP"}});
    QCheckBox* compare = check("Compare two\noutputs", "cbo_compare", "Compare", &Start_Screen::average_off);
    QCheckBox* average = check("Staggered\nheadways\nmean, max, min*", "cbo_average", "Average",
                               &Start_Screen::update_output_options);
    const auto file_type = radios("file_type",
                                  {{"Input     ", "input_file"}, {"Output     ", "output_file"},
                                   {"H5 File     ", "H5_file"}},
                                  &Start_Screen::update_frame_ses_exe);
    // The labels are blank because the button beside each choice names it. The order File, Files,
    // Folder must match the arrays `rows` and `row_entries`, which are joined to it by index
    // further down.
    const auto ses = radios("ses", {{"", "File"}, {"", "Files"}, {"", "Folder"}}, &Start_Screen::update_output_options);
    QLineEdit* path_file = entry("path_file");
    QLineEdit* path_files = entry("path_files");
    QLineEdit* path_folder = entry("path_folder");
    QLineEdit* path_exe = entry("path_exe");
    QLineEdit* path_visio = entry("path_visio");
    const auto time = radios("rbo_time", {{"End", "end"}, {"Specified", "user_time"}});
    QLineEdit* user_time = entry("user_time");
    visio_open_box_ = check("Open in Visio", "cbo_visio_open_option", "visio_open");
    QCheckBox* pdf = check("PDF", "cbo_pdf", "visio_2_pdf");
    QCheckBox* png = check("PNG", "cbo_png", "visio_2_png");
    QCheckBox* svg = check("SVG", "cbo_svg", "visio_2_svg");
    QCheckBox* fire = check("Fire Segment", "cbo_fire_segment", "");
    QLineEdit* segments = entry("segment_numbers_str");
    QCheckBox* charts = check("Charts", "cbo_charts", "Charts");
    QCheckBox* partial = check("Post-process partial reports", "cbo_post_process_partial", "post_process_partial");
    partial->setToolTip("When SES stops at a simulation error, read the report it wrote up to then "
                        "and mark every output of it as partial.");

    // 1. SES Files to Process
    auto* files = titled_frame("SES Files to Process", "frame_files");
    frame_files_ = files;
    auto* files_grid = padded(new QGridLayout(files));
    auto* type_line = new QHBoxLayout;
    type_line->setSpacing(0);  // the choices' own trailing blanks space them
    auto* type_label = new QLabel("File Type to Process: ");
    type_label->setMinimumWidth(type_label->sizeHint().width());
    type_line->addWidget(type_label);
    // The label's trailing blank takes no room when drawn: give it its width back.
    type_line->addSpacing(QFontMetrics(type_label->font()).horizontalAdvance(' ') + CONTROL_PADDING);
    for (const auto& [radio, value] : file_type) {
        // At the minimum width a choice gives up its trailing blanks before the label is squeezed.
        radio->setMinimumWidth(QRadioButton(radio->text().trimmed()).sizeHint().width());
        type_line->addWidget(radio);
    }
    type_line->addStretch(1);
    files_grid->addLayout(type_line, 0, 0, 1, 3);
    QPushButton* rows[] = {
        button("One file", "button_one_file", [this] { select_files("", false); }),
        button("Many files", "button_many_files", [this] { select_files("", true); }),
        button("Folder", "button_folder", [this] { ses_folder(); }),
    };
    QLineEdit* row_entries[] = {path_file, path_files, path_folder};
    // Row r joins the choice, the button and the entry of the same index: r = 1 puts "Files",
    // "Many files" and path_files on grid row 2, since row 0 holds the file types.
    for (int r = 0; r < 3; ++r) {
        files_grid->addWidget(ses[size_t(r)].first, r + 1, 0);
        files_grid->addWidget(rows[r], r + 1, 1);
        files_grid->addWidget(row_entries[r], r + 1, 2);
    }
    files_grid->setColumnStretch(2, 1);

    // 2. SES Executable (for input files)
    auto* exe = titled_frame("SES Executable (for input files)", "frame_exe");
    frame_exe_ = exe;
    auto* exe_lines = padded(new QVBoxLayout(exe));
    auto* exe_line = new QHBoxLayout;
    exe_line->addWidget(button("SES EXE", "button_exe", [this] { select_files("EXE", false); }));
    exe_line->addWidget(path_exe, 1);
    exe_lines->addLayout(exe_line);
    // Being in this frame, the box is enabled and disabled with the executable's path by
    // update_frame_ses_exe, so it is available for input files alone.
    exe_lines->addWidget(partial);

    // 3. Visio Template
    auto* template_frame = titled_frame("Visio Template", "frame_visio");
    frame_visio_ = template_frame;
    auto* visio_lines = padded(new QVBoxLayout(template_frame));
    auto* line1 = new QHBoxLayout;
    line1->addWidget(button("Select", "button_visio", [this] { select_files("Visio", false); }));
    line1->addWidget(path_visio, 1);
    visio_lines->addLayout(line1);
    auto* line2 = new QHBoxLayout;
    line2->addWidget(new QLabel("Simulation Time: "));
    for (const auto& [radio, value] : time) line2->addWidget(radio);
    line2->addWidget(user_time, 1);
    visio_lines->addLayout(line2);
    // This box follows two conditions, the frame's state and the choice of a single file;
    // visio_open_off has to run after the frame is enabled to apply the second.
    visio_lines->addWidget(visio_open_box_);
    auto* line4 = new QHBoxLayout;
    line4->addWidget(new QLabel("Convert Visio to: "));
    line4->addWidget(pdf);
    line4->addWidget(png);
    line4->addWidget(svg);
    line4->addStretch(1);
    visio_lines->addLayout(line4);
    visio_lines->addWidget(new QLabel("Note: Conversions are time-consuming"));

    // 4. Summary Options (Requires H5 File)
    auto* summary_frame = titled_frame("Summary Options (Requires H5 File)", "frame_summary");
    frame_summary_ = summary_frame;
    auto* summary_lines = padded(new QVBoxLayout(summary_frame));
    summary_lines->addWidget(fire);
    summary_lines->addWidget(new QLabel("Segment numbers (comma-separated):"));
    summary_lines->addWidget(segments);

    // 5. Post Processing
    auto* post = titled_frame("Post Processing", "frame_post");
    auto* post_lines = padded(new QVBoxLayout(post));
    for (QCheckBox* box : {excel, visio, route, qv_file_box_, summary, charts}) post_lines->addWidget(box);
    post_lines->addStretch(1);

    // 6. Output Conversion and 7. Analysis, in a plain column with the footnote.
    auto* conversion_frame = titled_frame("Output Conversion", "frame_conversion");
    auto* conversion_lines = padded(new QVBoxLayout(conversion_frame));
    for (const auto& [radio, value] : conversion) conversion_lines->addWidget(radio);
    auto* analysis = titled_frame("Analysis", "frame_analysis");
    frame_analysis_ = analysis;
    auto* analysis_lines = padded(new QVBoxLayout(analysis));
    analysis_lines->addWidget(compare);
    analysis_lines->addWidget(average);
    auto* side = new QWidget;
    auto* side_lines = new QVBoxLayout(side);
    side_lines->setContentsMargins(0, 0, 0, 0);
    side_lines->setSpacing(2 * CONTROL_PADDING);
    side_lines->addWidget(conversion_frame);
    side_lines->addWidget(analysis);
    // The footnote sits beside the Analysis frame, not inside it, so it is not greyed when that
    // frame is disabled.
    side_lines->addWidget(new QLabel("* Requires H5 Files"));
    auto* view_button = new QPushButton("View results");
    view_button->setObjectName("view_results_button");
    view_button->setToolTip("Look at result stores or SES reports: time histories, route profiles, runs compared");
    connect(view_button, &QPushButton::clicked, this, [this] { view_results(); });
    side_lines->addStretch(1);

    // 8. Run: a plain dark button.
    run_button_ = new QPushButton("Run");
    run_button_->setObjectName("run_button");
    // The focused border grows by a pixel and the padding shrinks by one (1 + 6 = 2 + 5 = 7), so
    // the button does not change size when it gains the focus. The colours of the disabled state
    // are set here too, because a style sheet replaces the platform's own greying.
    run_button_->setStyleSheet(
        "QPushButton { background-color: #444444; color: white; border: 1px solid #222222; padding: 6px; }"
        "QPushButton:focus { border: 2px solid #5aa9ff; padding: 5px; }"
        "QPushButton:pressed { background-color: #222222; color: white; }"
        "QPushButton:disabled { background-color: #444444; color: #c8c8c8; }");
    run_button_->setFocusPolicy(Qt::StrongFocus);
    run_button_->setToolTip("Run (Ctrl+R)");
    connect(run_button_, &QPushButton::clicked, this, [this] { run(); });
    auto* run_key = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_R), this);
    connect(run_key, &QShortcut::activated, this, [this] {
        // The shortcut belongs to the window and fires even while the button is disabled, so the
        // button's state is checked here to keep a run from being started by key when the button
        // would refuse it.
        if (run_button_->isEnabled()) run();
    });
    auto* quit_key = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q), this);
    // Goes through close(), so the question in closeEvent is asked here as well.
    connect(quit_key, &QShortcut::activated, this, &QWidget::close);

    // 9. Status
    auto* status = titled_frame("Status", "frame_status");
    auto* status_lines = padded(new QVBoxLayout(status));
    status_pane_ = new StatusPane("status_pane");
    connect(status_pane_, &StatusPane::line_shown, this, &Start_Screen::status_line_shown);
    status_lines->addWidget(status_pane_);
    busy_ = new BusyLine;
    // Each line shown in the status pane also moves the busy line on, so its movement reflects
    // reported output.
    connect(status_pane_, &StatusPane::line_shown, busy_, &BusyLine::step);

    grid->addWidget(files, 0, 0);
    grid->addWidget(exe, 1, 0);
    grid->addWidget(template_frame, 2, 0);
    grid->addWidget(summary_frame, 3, 0);
    // "Post Processing" is taller than the files' frame: it reaches down beside the
    // executable's, so that no row of the left column is taller than its controls.
    grid->addWidget(post, 0, 1, 2, 1);
    grid->addWidget(side, 2, 1, 2, 1);
    // The row of Run: the button, then the sign of life of a running step. A further
    // button of the window goes into this row.
    run_row_ = new QHBoxLayout;
    run_row_->setSpacing(2 * CONTROL_PADDING);
    // The stretch factors share the row's width at roughly 3 : 2 : 1 between Run, the busy line
    // and the viewer's button.
    run_row_->addWidget(run_button_, 3);
    run_row_->addWidget(busy_, 2);
    run_row_->addWidget(view_button, 1);
    grid->addLayout(run_row_, 4, 0, 1, 2);
    grid->addWidget(status, 5, 0, 1, 2);
    // Extra width goes to the left column with its path entries and extra height to the status
    // row, so the option frames keep their height when the window grows.
    grid->setColumnStretch(0, 1);
    grid->setRowStretch(5, 1);
}

QSize Start_Screen::content_minimum() const { return content_->minimumSizeHint(); }

// Copies a variable into its control without emitting signals, so neither the variable nor a rule
// is touched in return. A missing or non-text value reads as empty text: a text box is then clear,
// and a radio button is chosen only if its own value is empty, as "None" is for the conversion.
void Start_Screen::show_variable(const Binding& b) {
    const Value* v = state_.variables.get(b.name);
    const std::string text = v && v->is_text() ? v->text() : std::string();
    if (b.box) {
        const QSignalBlocker block(b.box);
        b.box->setChecked(b.on_value.empty() ? (v && v->is_bool() && std::get<bool>(v->v)) : text == b.on_value);
    } else if (b.group) {
        // An unknown value (a hand-edited file) leaves every choice clear.
        b.group->setExclusive(false);
        for (const auto& [radio, value] : b.radios) {
            const QSignalBlocker block(radio);
            radio->setChecked(value == text);
        }
        b.group->setExclusive(true);
    } else if (b.entry) {
        const QSignalBlocker block(b.entry);
        // Setting the same text again would move the cursor and drop the undo history, so an
        // unchanged entry is left alone.
        if (b.entry->text() != to_q(text)) b.entry->setText(to_q(text));
    }
}

// A missing variable and one of another type both read as empty, so the rules can compare the
// result directly without checking for absence.
std::string Start_Screen::var(const std::string& name) const {
    const Value* v = state_.variables.get(name);
    return v && v->is_text() ? v->text() : std::string();
}

// The fire segment variable is stored as a boolean, so var() would return empty text for it;
// anything but a stored true counts as false.
bool Start_Screen::fire_segment() const {
    const Value* v = state_.variables.get("cbo_fire_segment");
    return v && v->is_bool() && std::get<bool>(v->v);
}

// The variable is written before the control is shown, since show_variable reads it back from
// state_. No rule runs as a result, so a rule can call this without starting itself again.
void Start_Screen::set_var(const std::string& name, const Value& value) {
    state_.variables.set(name, value);
    if (const Binding* b = binding(name)) show_variable(*b);
}

// Group boxes and plain QWidget containers are walked through, not disabled themselves; the state
// is set on the controls inside. Widgets in nested layouts are reached too, because Qt parents
// them to the widget that holds the layout. Widget kinds not listed below keep their state, and a
// null widget is ignored.
void Start_Screen::configure_widget_state(QWidget* widget, bool enabled) {
    if (!widget) return;
    if (qobject_cast<QGroupBox*>(widget) || widget->metaObject() == &QWidget::staticMetaObject) {
        for (QWidget* child : widget->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            configure_widget_state(child, enabled);
        return;
    }
    if (widget->objectName() == "run_button") return;  // the Run button keeps its own state
    if (qobject_cast<QRadioButton*>(widget) || qobject_cast<QLineEdit*>(widget) || qobject_cast<QCheckBox*>(widget) ||
        qobject_cast<QPushButton*>(widget) || qobject_cast<QLabel*>(widget))
        widget->setEnabled(enabled);
}

// Applies the choices that depend on one another, in an order that matters: a single file clears
// both analyses before they are looked at, and the Visio frame is set before its "Open in Visio"
// box. With "Files" chosen and both analyses ticked, the mean wins: Compare is cleared and the H5
// file is ticked. Any ses value other than "File", even an empty one, is treated as several files.
void Start_Screen::update_output_options() {
    const bool one_file = var("ses") == "File";
    if (one_file) {
        visio_open_box_->setEnabled(true);
        set_var("cbo_average", Value(""));
        set_var("cbo_compare", Value(""));
        configure_widget_state(frame_analysis_, false);
    } else {
        visio_open_box_->setEnabled(false);
        configure_widget_state(frame_analysis_, true);
    }
    const bool visio = var("cbo_visio") == output_option::VISIO;
    configure_widget_state(frame_visio_, visio);
    if (var("cbo_summary") == output_option::SUMMARY) {
        configure_widget_state(frame_summary_, true);
        // The summary is made from the H5 file, so that output is ticked along with it. Unticking
        // Summary later leaves the H5 file ticked.
        set_var("cbo_qv_file", Value(output_option::STORE));
    } else {
        configure_widget_state(frame_summary_, false);
    }
    if (var("cbo_average") == output_option::AVERAGE) {
        set_var("cbo_compare", Value(""));
        set_var("cbo_qv_file", Value(output_option::STORE));
    }
    // Enabling the frame above also enabled the "Open in Visio" box, even for several files; this
    // sets it again from the ses choice. With Visio off, the box stays disabled with the rest of
    // the frame.
    if (visio) visio_open_off();
}

// The counterpart of the Average branch in update_output_options: whichever of the two analyses
// was ticked last clears the other. Unticking Compare changes nothing.
void Start_Screen::average_off() {
    if (var("cbo_compare") == output_option::COMPARE) set_var("cbo_average", Value(""));
}

void Start_Screen::visio_open_off() { visio_open_box_->setEnabled(var("ses") == "File"); }

// With an H5 file as input there is no H5 output to choose and the conversion returns to "None".
// Going back to another file type enables the box again but does not restore the earlier
// conversion.
void Start_Screen::update_frame_ses_exe() {
    configure_widget_state(frame_exe_, var("file_type") == file_kind::INPUT);
    if (var("file_type") == file_kind::STORE) {
        qv_file_box_->setEnabled(false);
        set_var("conversion", Value(""));
    } else {
        qv_file_box_->setEnabled(true);
    }
    // The controls are found by object name, so these names must match those given in
    // build_layout; a name that is not found is skipped.
    for (const char* name : {"button_many_files", "button_folder", "path_files", "path_folder"})
        if (auto* w = frame_files_->findChild<QWidget*>(name)) w->setEnabled(true);
}

// Problems are reported and the window still opens. The inner handler covers errors in the
// settings file, including a bad geometry thrown by apply_geometry; the outer one covers other
// standard exceptions. The geometry is applied after the file has been read, so a bad one does not
// stop the reading of the other settings.
void Start_Screen::load_settings() {
    try {
        try {
            load_settings_file(options_.settings_path, state_);
            if (!state_.window_geometry.empty()) apply_geometry(state_.window_geometry);
        } catch (const SettingsFileError& e) {
            dialogs_->information(this, "Error", QString("Error loading ") + SETTINGS_FILE_NAME + ": " + e.what());
        }
    } catch (const std::exception& e) {
        dialogs_->information(this, "Error", QString("Error loading settings: ") + e.what());
    }
}

void Start_Screen::apply_geometry(const std::string& text) {
    const auto g = parse_geometry(text);
    if (!g) throw SettingsFileError("bad window geometry \"" + text + "\"");
    // A size saved on a larger screen shrinks to this one; the window stays on it.
    const QSize size =
        QSize(std::max(g->width, minimumWidth()), std::max(g->height, minimumHeight())).boundedTo(room_for_window(this));
    resize(size);
    // Without a known screen the saved rectangle stands in for it, so there is still an area to
    // place the window in.
    const QRect screen = this->screen() ? this->screen()->availableGeometry() : QRect(g->x, g->y, size.width(), size.height());
    move(centred_position(size, QRect(g->x, g->y, size.width(), size.height()), screen));
}

// Cancel keeps the window open. After Yes or No it closes, and a failed save is reported but does
// not hold it back.
void Start_Screen::closeEvent(QCloseEvent* event) {
    const Dialogs::Answer answer = dialogs_->yes_no_cancel(this, "Quit Quenvale?",
                                                           "Click 'Yes' to quit and save the most recent settings.\n"
                                                           "Click 'No' to exit without saving.\n"
                                                           "Click 'Cancel' to return back to Quenvale\n");
    if (answer == Dialogs::Answer::Cancel) {
        event->ignore();
        return;
    }
    if (answer == Dialogs::Answer::Yes) {
        const QRect frame = frameGeometry();
        // The size is taken without the window's frame and the position with it, which is how
        // resize() and move() in apply_geometry read them; mixing them would shift or grow the
        // window at every restart.
        state_.window_geometry = format_geometry({width(), height(), frame.x(), frame.y()});
        try {
            save_settings_file(options_.settings_path, state_);
        } catch (const std::exception& e) {
            dialogs_->error(this, "Error", QString("Failed to save settings: ") + e.what());
        }
    }
    event->accept();
}

// Choosing no file opens nothing. The viewer has no parent, so it is an independent window, but it
// uses the same dialogs and settings path as this one.
void Start_Screen::view_results() {
    const QStringList files = dialogs_->open_files(
        this, "View results", QString(),
        FileFilter{"Result stores and SES reports", {"*.h5", "*.qv", "*.OUT", "*.PRN", "*.TMP"}});
    if (files.isEmpty()) return;
    ViewerOptions options;
    options.dialogs = dialogs_;
    options.settings_path = options_.settings_path;
    viewer_ = new ResultsViewer(nullptr, options);
    // Qt deletes the viewer when it is closed, so nothing here does. Opening another one points
    // viewer_ at the new window and leaves the earlier one open.
    viewer_->setAttribute(Qt::WA_DeleteOnClose, true);
    viewer_->show();
    viewer_->open_files(files);
}

ResultsViewer* Start_Screen::viewer() const { return viewer_.data(); }

}  // namespace qv::gui
