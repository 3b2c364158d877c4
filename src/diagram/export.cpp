#include "diagram/export.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "core/error.hpp"
#include "core/log.hpp"
#include "core/paths.hpp"
#include "core/process.hpp"

namespace qv {
namespace {

bool has_option(const std::vector<std::string>& options, const char* o) {
    return std::find(options.begin(), options.end(), o) != options.end();
}

// Copies a finished file to its place through a temporary file and a rename.
void place_file(const fs::path& from, const std::string& target) {
    std::error_code ec;
    if (!fs::is_regular_file(from, ec) || fs::file_size(from, ec) == 0 || ec)
        throw Error("The converter wrote no " + fs::path(target).extension().string() + " file for " + target);
    AtomicFile file(target);
    fs::copy_file(from, file.temp_path(), fs::copy_options::overwrite_existing, ec);
    if (ec) throw Error("Cannot write " + target + ": " + ec.message());
    file.commit();
}

// Why a helper program did not succeed, in a few words.
std::string failure_of(const std::string& program, const ProcessResult& r, double timeout) {
    switch (r.end) {
        case ProcessEnd::Exited: return program + " exited with status " + std::to_string(r.code);
        case ProcessEnd::Signalled: return program + " ended by signal " + std::to_string(r.code);
        case ProcessEnd::TimedOut:
            return program + " did not finish within " + std::to_string(static_cast<int>(timeout)) + " s";
        case ProcessEnd::NotFound:
        case ProcessEnd::StartFailed: break;
    }
    return program + ": " + r.error;
}

// Runs a helper program from PATH, output discarded, killed with all it started when
// it takes longer than `timeout` seconds; throws Error unless it exits with 0.
void run_or_throw(const std::vector<std::string>& argv, double timeout) {
    const ProcessResult r = run_process(tool_command(argv), Seconds(timeout));
    if (!r.succeeded()) throw Error(failure_of(argv[0], r, timeout));
}

// A fresh private folder for one conversion (its output and its office profile).
fs::path make_work_folder() {
#ifdef _WIN32
    static std::atomic<unsigned> counter{0};
    const fs::path p = fs::temp_directory_path() /
                       ("qv-export-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) +
                        "-" + std::to_string(counter++));
    std::error_code ec;
    if (!fs::create_directory(p, ec)) throw Error("Cannot create a folder for the conversion");
    return p;
#else
    std::string tmpl = (fs::temp_directory_path() / "qv-export-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw Error("Cannot create a folder for the conversion");
    return tmpl;
#endif
}

class OfficeSession : public ExportSession {
public:
    OfficeSession(std::string diagram, double timeout) : diagram_(std::move(diagram)), timeout_(timeout) {
        if (!fs::is_regular_file(diagram_)) throw Error("No diagram at " + diagram_);
        pages_ = read_page_list(diagram_);
        work_ = make_work_folder();
    }
    ~OfficeSession() override { quit(); }

    std::vector<DiagramPage> pages() override { return pages_; }

    void export_pdf(const std::string& pdf_path) override { place_file(pdf(), pdf_path); }

    void export_page(size_t page, const std::string& image_path) override {
        if (page >= pages_.size()) throw Error("The diagram has no page " + std::to_string(page + 1));
        // The office suite writes the foreground pages first and the background pages after them.
        size_t number = 0;
        const bool bg = pages_[page].background;
        for (size_t i = 0; i < pages_.size(); ++i)
            if (!pages_[i].background) ++number;
        if (!bg) number = 0;
        for (size_t i = 0; i <= page; ++i)
            if (pages_[i].background == bg) ++number;
        const std::string k = std::to_string(number);
        const std::string ext = fs::path(image_path).extension().string();
        const fs::path out = work_ / ("page-" + k + ext);
        if (ext == ".png") {
            run_or_throw({"pdftocairo", "-png", "-singlefile", "-f", k, "-l", k, pdf().string(),
                          (work_ / ("page-" + k)).string()},
                         timeout_);
        } else if (ext == ".svg") {
            run_or_throw({"pdftocairo", "-svg", "-f", k, "-l", k, pdf().string(), out.string()}, timeout_);
        } else {
            throw Error("No image export to " + ext + " files");
        }
        place_file(out, image_path);
    }

    void quit() override {
        if (work_.empty()) return;
        std::error_code ec;
        fs::remove_all(work_, ec);
        work_.clear();
    }

private:
    std::string diagram_;
    double timeout_;
    fs::path work_;
    fs::path pdf_;
    std::vector<DiagramPage> pages_;

    // Converts the diagram once; each conversion has a profile of its own.
    const fs::path& pdf() {
        if (!pdf_.empty()) return pdf_;
        if (work_.empty()) throw Error("The conversion has ended");
        const fs::path out = work_ / "out";
        run_or_throw({"soffice", "-env:UserInstallation=file://" + (work_ / "profile").string(), "--headless",
                      "--invisible", "--norestore", "--nolockcheck", "--convert-to", "pdf", "--outdir", out.string(),
                      diagram_},
                     timeout_);
        // The office suite exits with 0 also when it converted nothing.
        const fs::path written = out / (fs::path(diagram_).stem().string() + ".pdf");
        std::error_code ec;
        if (!fs::is_regular_file(written, ec) || fs::file_size(written, ec) == 0)
            throw Error("LibreOffice did not convert " + diagram_);
        pdf_ = written;
        return pdf_;
    }
};

class OfficeApp : public DiagramApp {
public:
    explicit OfficeApp(double timeout) : timeout_(timeout) {}
    std::unique_ptr<ExportSession> open_invisible(const std::string& diagram_path) override {
        return std::make_unique<OfficeSession>(diagram_path, timeout_);
    }
    // The desktop's default application; an opener still running after a few
    // seconds is the viewer itself and is left to the user.
    void open_for_user(const std::string& diagram_path) override {
        if (!fs::is_regular_file(diagram_path)) throw Error("No diagram at " + diagram_path);
        ChildProcess opener(tool_command({"xdg-open", diagram_path}));
        const std::optional<ProcessResult> r = opener.wait_for(Seconds(10));
        if (!r) {
            opener.release();
            return;
        }
        if (r->end == ProcessEnd::Exited && r->code != 0)
            throw Error("The viewer exited with status " + std::to_string(r->code));
        if (!r->succeeded()) throw Error(failure_of("xdg-open", *r, 10));
    }

private:
    double timeout_;
};

class VisioComApp : public DiagramApp {
public:
    std::unique_ptr<ExportSession> open_invisible(const std::string&) override {
        throw Error("Visio automation is not available in this build");
    }
    void open_for_user(const std::string&) override { throw Error("Visio automation is not available in this build"); }
};

// Page names may not lead out of the diagram's folder.
std::string safe_page_name(std::string name) {
    for (char& c : name)
        if (c == '/' || c == '\\') c = '_';
    return name;
}

}  // namespace

std::unique_ptr<DiagramApp> make_office_app(double timeout_seconds) {
    return std::make_unique<OfficeApp>(timeout_seconds);
}

std::unique_ptr<DiagramApp> make_visio_com_app() { return std::make_unique<VisioComApp>(); }

DiagramApp& default_diagram_app() {
#ifdef _WIN32
    static std::unique_ptr<DiagramApp> app = make_visio_com_app();
#else
    static std::unique_ptr<DiagramApp> app = make_office_app();
#endif
    return *app;
}

std::string export_image_path(const std::string& diagram_path, const std::string& page_name, size_t page_count,
                              const std::string& ext) {
    if (page_count == 1) return get_file_path_with_suffix(diagram_path, ext);
    const fs::path d(diagram_path);
    std::string name = safe_page_name(page_name);
    if (const size_t dot = name.rfind('.'); dot != std::string::npos) name.erase(dot);
    return (d.parent_path() / (d.stem().string() + "-" + name + ext)).string();
}

bool convert_visio(const std::string& diagram_path, const std::vector<std::string>& options, StatusSink* gui,
                   DiagramApp& app) {
    const std::string name = file_name(diagram_path);
    run_msg(gui, "Preparing to convert Visio files " + name);
    std::unique_ptr<ExportSession> session;
    try {
        session = app.open_invisible(diagram_path);
        if (has_option(options, "visio_2_pdf")) {
            run_msg(gui, "Creating PDF of " + name);
            session->export_pdf(get_file_path_with_suffix(diagram_path, ".pdf"));
            run_msg(gui, "Created PDF of " + name);
        }
        const bool png = has_option(options, "visio_2_png");
        const bool svg = has_option(options, "visio_2_svg");
        if (png || svg) {
            const std::vector<DiagramPage> pages = session->pages();
            for (size_t i = 0; i < pages.size(); ++i) {
                if (pages[i].background) continue;
                if (png) session->export_page(i, export_image_path(diagram_path, pages[i].name, pages.size(), ".png"));
                if (svg) session->export_page(i, export_image_path(diagram_path, pages[i].name, pages.size(), ".svg"));
            }
            run_msg(gui, "Created png or svg or both of " + name);
        }
        session->quit();
        return true;
    } catch (const std::exception& e) {
        log::warning(std::string("Diagram export failed: ") + e.what());
        if (session) {
            try {
                session->quit();
            } catch (...) {
            }
        }
        run_msg(gui, "Error creating PDF or PNG for " + diagram_path);
        return false;
    }
}

}  // namespace qv
