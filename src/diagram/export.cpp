/*
 * Exports a written diagram and opens it for the user through one of two interchangeable
 * applications. The export loop opens a session, asks it for the PDF and then for page images, and
 * ends it on success and failure alike. The office session makes a single PDF in its work folder
 * at first need, and page images are cut from that PDF. Errors inside sessions are thrown, and the
 * export loop turns them into a message and a false result.
 */
#include "diagram/export.hpp"

#include <algorithm>
#include <filesystem>

#include "core/error.hpp"
#include "core/log.hpp"
#include "core/office_convert.hpp"
#include "core/paths.hpp"
#include "core/process.hpp"

namespace qv {
namespace {

bool has_option(const std::vector<std::string>& options, const char* o) {
    return std::find(options.begin(), options.end(), o) != options.end();
}

class OfficeSession : public ExportSession {
public:
    OfficeSession(std::string diagram, double timeout) : diagram_(std::move(diagram)), timeout_(timeout) {
        // Checked up front so that a missing diagram fails on opening, before any conversion is
        // started.
        if (!fs::is_regular_file(diagram_)) throw Error("No diagram at " + diagram_);
        pages_ = read_page_list(diagram_);
    }
    ~OfficeSession() override { quit(); }

    std::vector<DiagramPage> pages() override { return pages_; }

    void export_pdf(const std::string& pdf_path) override { place_file(pdf(), pdf_path); }

    // Takes a zero-based index in document order and turns it into the page's one-based number in
    // the PDF, where the order differs.
    void export_page(size_t page, const std::string& image_path) override {
        if (page >= pages_.size()) throw Error("The diagram has no page " + std::to_string(page + 1));
        // The office suite writes the foreground pages first and the background pages after them.
        size_t number = 0;
        const bool bg = pages_[page].background;
        // Foreground pages are counted first as the offset for a background page; a foreground
        // page starts again from zero. For pages A, B (background) and C, C is number 2, and B is
        // 2 + 1 = 3.
        for (size_t i = 0; i < pages_.size(); ++i)
            if (!pages_[i].background) ++number;
        if (!bg) number = 0;
        for (size_t i = 0; i <= page; ++i)
            if (pages_[i].background == bg) ++number;
        const std::string k = std::to_string(number);
        const std::string ext = fs::path(image_path).extension().string();
        const fs::path out = work_.path() / ("page-" + k + ext);
        if (ext == ".png") {
            // For PNG the tool adds the extension itself, so it gets the name without one;
            // -singlefile keeps it from adding a page number too. The result is then exactly the
            // path in out.
            run_tool({"pdftocairo", "-png", "-singlefile", "-f", k, "-l", k, pdf().string(),
                      (work_.path() / ("page-" + k)).string()},
                     timeout_);
        } else if (ext == ".svg") {
            run_tool({"pdftocairo", "-svg", "-f", k, "-l", k, pdf().string(), out.string()}, timeout_);
        } else {
            throw Error("No image export to " + ext + " files");
        }
        place_file(out, image_path);
    }

    // Runs a second time from the destructor after an explicit call, so removing the work folder
    // has to tolerate repetition.
    void quit() override { work_.remove(); }

private:
    std::string diagram_;
    double timeout_;
    ConversionFolder work_;
    fs::path pdf_;
    std::vector<DiagramPage> pages_;

    // Converts the diagram once; each conversion has a profile of its own.
    const fs::path& pdf() {
        // The path is set only once the conversion has returned, so after a failed conversion the
        // next call tries again.
        if (!pdf_.empty()) return pdf_;
        if (work_.removed()) throw Error("The conversion has ended");
        pdf_ = office_convert(diagram_, "pdf", ".pdf", work_.path(), timeout_);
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
        // An empty result means that the opener is still running, which counts as success; only an
        // opener that ended within the wait is judged by its status.
        const std::optional<ProcessResult> r = opener.wait_for(Seconds(10));
        if (!r) {
            opener.release();
            return;
        }
        if (r->end == ProcessEnd::Exited && r->code != 0)
            throw Error("The viewer exited with status " + std::to_string(r->code));
        if (!r->succeeded()) throw Error(tool_failure("xdg-open", *r, 10));
    }

private:
    double timeout_;
};

// Stands in where no automation exists: both calls throw, which the callers report as a failed
// export or opening.
class VisioComApp : public DiagramApp {
public:
    std::unique_ptr<ExportSession> open_invisible(const std::string&) override {
        throw Error("Visio automation is not available in this build");
    }
    void open_for_user(const std::string&) override { throw Error("Visio automation is not available in this build"); }
};

// Page names may not lead out of the diagram's folder.
std::string safe_page_name(std::string name) {
    // Both separators are replaced on every platform, so "Level 1/2" becomes "Level 1_2" and stays
    // a single file name.
    for (char& c : name)
        if (c == '/' || c == '\\') c = '_';
    return name;
}

}  // namespace

std::unique_ptr<DiagramApp> make_office_app(double timeout_seconds) {
    return std::make_unique<OfficeApp>(timeout_seconds);
}

std::unique_ptr<DiagramApp> make_visio_com_app() { return std::make_unique<VisioComApp>(); }

// The application is built at the first call and kept until the program ends, so the returned
// reference stays valid for callers.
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
    // The count passed by convert_visio includes background pages, so one drawing page with one
    // background already gets the longer name.
    if (page_count == 1) return get_file_path_with_suffix(diagram_path, ext);
    const fs::path d(diagram_path);
    std::string name = safe_page_name(page_name);
    // Only the part after the last dot goes. With diagram run-12.vsdx, page "Roof.old" of several
    // and ".png", the result is run-12-Roof.png in the diagram's folder.
    if (const size_t dot = name.rfind('.'); dot != std::string::npos) name.erase(dot);
    return (d.parent_path() / (d.stem().string() + "-" + name + ext)).string();
}

bool convert_visio(const std::string& diagram_path, const std::vector<std::string>& options, StatusSink* gui,
                   DiagramApp& app) {
    const std::string name = file_name(diagram_path);
    run_msg(gui, "Preparing to convert Visio files " + name);
    // Declared outside the try block so that the handler can still end the session; it stays null
    // when opening itself failed.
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
                // Backgrounds are skipped but not removed from the list, because export_page needs
                // the index in the full document order.
                if (pages[i].background) continue;
                if (png) session->export_page(i, export_image_path(diagram_path, pages[i].name, pages.size(), ".png"));
                if (svg) session->export_page(i, export_image_path(diagram_path, pages[i].name, pages.size(), ".svg"));
            }
            run_msg(gui, "Created png or svg or both of " + name);
        }
        // Ending the session is part of the attempt: an exception here also makes the export count
        // as failed.
        session->quit();
        return true;
    } catch (const std::exception& e) {
        // The first failure skips all remaining exports, while files already put in place are left
        // there.
        log::warning(std::string("Diagram export failed: ") + e.what());
        if (session) {
            try {
                // A second error while cleaning up is swallowed, so that the first one remains the
                // reported failure and nothing escapes to the caller.
                session->quit();
            } catch (...) {
            }
        }
        run_msg(gui, "Error creating PDF or PNG for " + diagram_path);
        return false;
    }
}

}  // namespace qv
