// Export of a written diagram to PDF, PNG and SVG, and opening it for the user,
// behind a small interface: an office suite here, Visio automation on Windows.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/status.hpp"
#include "diagram/package.hpp"

namespace qv {

// An opened diagram in an application instance without a window.
class ExportSession {
public:
    virtual ~ExportSession() = default;
    // Every page, background pages included, in document order.
    virtual std::vector<DiagramPage> pages() = 0;
    // The whole document as one PDF.
    virtual void export_pdf(const std::string& pdf_path) = 0;
    // One page (an index into pages()) as an image; the format follows the path's extension.
    virtual void export_page(size_t page, const std::string& image_path) = 0;
    // Ends the instance.
    virtual void quit() = 0;
};

class DiagramApp {
public:
    virtual ~DiagramApp() = default;
    virtual std::unique_ptr<ExportSession> open_invisible(const std::string& diagram_path) = 0;
    // Opens the diagram in a window for the user and leaves it open.
    virtual void open_for_user(const std::string& diagram_path) = 0;
};

// Converts through LibreOffice headless (PDF) and poppler's pdftocairo (one
// page of the PDF per image); opens with the desktop's default application.
std::unique_ptr<DiagramApp> make_office_app(double timeout_seconds = 180);
// Visio automation; a build without it reports every export and opening as failed.
std::unique_ptr<DiagramApp> make_visio_com_app();
// The application used by the diagram writer on this platform.
DiagramApp& default_diagram_app();

// Image file of one page: the diagram path with `ext` for a one-page document,
// else the diagram's stem, "-" and the page name with its extension replaced.
std::string export_image_path(const std::string& diagram_path, const std::string& page_name, size_t page_count,
                              const std::string& ext);

// Exports as the options ask ("visio_2_pdf", "visio_2_png", "visio_2_svg");
// reports every step and never throws; false when an export failed.
bool convert_visio(const std::string& diagram_path, const std::vector<std::string>& options, StatusSink* gui,
                   DiagramApp& app);

}  // namespace qv
