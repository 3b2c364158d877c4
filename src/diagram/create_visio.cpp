/*
 * Turns one run's results into a filled diagram file: it settles the time, derives the output path
 * from it, updates each page of the template in memory, writes the package and then exports and
 * opens it on request. The order matters, since the path depends on the time and both later steps
 * read the written file. Missing input throws, while a failed write, export or opening is reported
 * in the result.
 */
#include "diagram/create_visio.hpp"

#include <cmath>

#include "core/keys.hpp"
#include "core/error.hpp"
#include "core/numfmt.hpp"
#include "core/paths.hpp"
#include "core/simtime.hpp"
#include "diagram/export.hpp"
#include "diagram/package.hpp"
#include "diagram/page_update.hpp"

namespace qv {

DiagramResult create_visio(const RunRecord& record, const DataMap& data, const Metadata& output_meta_data,
                           StatusSink* gui) {
    return create_visio_with(record, data, output_meta_data, gui, default_diagram_app());
}

DiagramResult create_visio_with(const RunRecord& record, const DataMap& data, const Metadata& output_meta_data,
                                StatusSink* gui, DiagramApp& app) {
    const Table* ssa = data.find(table_key::SSA);
    if (!ssa) throw Error("The results hold no SSA table for the diagram");
    DiagramResult result;
    const double simtime = result.time = valid_simtime(record.simtime, *ssa, gui);
    // The fraction is cut off, not rounded: 12.7 gives a name ending in -12.vsdx, so times with
    // the same whole part share one path.
    const std::string new_path = result.path =
        get_results_path2(output_meta_data, "-" + format_int(static_cast<int64_t>(std::trunc(simtime))) + ".vsdx");
    // Tested before the template is read, so a blocked target costs no page work.
    if (!can_write_file(new_path, gui)) {
        result.outcome = Outcome::failed("cannot write " + new_path);
        return result;
    }

    const std::string name = file_name(new_path);
    run_msg(gui, "Creating Visio diagram " + name + " for simulation time " + format_decimal(simtime) + ".");

    const std::string& template_path = record.visio_template;
    if (template_path.empty()) throw Error("No diagram template was given");
    const MemberBytes members = get_visXML(template_path);
    // One copy serves all pages, so what one page's update adds is there for the next.
    Metadata meta = output_meta_data;  // the page update may add an empty jet_fan_data
    const std::string stem = fs::path(output_meta_data.text(meta_key::FILE_PATH)).stem().string();  // as the diagram's name uses
    PageTrees pages;
    pages.reserve(members.size());
    for (const auto& [member, bytes] : members)
        pages.emplace_back(member, emod_visXML(bytes, data, stem, simtime, meta, gui, member));

    // A diagram that was not written is neither exported nor opened: an older
    // file of the same name would stand in for it.
    std::string why;
    if (!write_visio(pages, template_path, new_path, gui, &why)) {
        result.outcome = Outcome::failed("the diagram was not written: " + why);
        return result;
    }

    const std::vector<std::string>& options = record.outputs;
    bool export_asked = false;
    for (const auto& o : options) export_asked = export_asked || o.find("visio_2_") != std::string::npos;
    Outcome& outcome = result.outcome;
    // A failed export does not return here: the diagram itself exists and can still be opened
    // below.
    if (export_asked && !convert_visio(new_path, options, gui, app)) outcome = Outcome::failed("the export failed");

    if (record.has("visio_open")) {
        run_msg(gui, "Opening " + name + " in Visio.");
        try {
            app.open_for_user(new_path);
        } catch (const std::exception&) {
            run_msg(gui, "Error Openning " + new_path);
            outcome = Outcome::failed("the diagram could not be opened");
        }
    }
    return result;
}

}  // namespace qv
