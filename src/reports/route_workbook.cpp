#include "reports/route_workbook.hpp"

#include "core/error.hpp"
#include "core/keys.hpp"
#include "core/paths.hpp"
#include "reports/results_workbook.hpp"
#include "reports/route_data.hpp"

namespace qv {

namespace {

// The run file's name with "-Routes.out" in place of its extension, in the
// same folder: the name the route workbook and its title block are given.
std::string routes_file_path(const std::string& file_path) {
    const fs::path p(file_path);
    return (p.parent_path() / (p.stem().string() + "-Routes.out")).string();
}

}  // namespace

Outcome create_route_excel(const RunRecord&, const DataMap& data, const Metadata& output_meta_data, StatusSink* gui) {
    const Table* tra = data.find(table_key::TRA);
    if (!tra || tra->rows() == 0) {
        run_msg(gui, "INFO: Route Data is skipped because trains are not operating in the output file.");
        return Outcome::skipped("trains are not operating in the output file");
    }
    if (!output_meta_data.has(meta_key::FILE_PATH)) throw Error("The run metadata has no file_path");
    const DataMap routes = create_route_data(data, output_meta_data);

    // The workbook is named and titled after the substitute path; the run's own
    // metadata is left as it is.
    Metadata named;
    named.set(meta_key::FILE_PATH, MetaValue{routes_file_path(output_meta_data.text(meta_key::FILE_PATH))});
    named.set(meta_key::FILE_TIME, MetaValue{output_meta_data.text(meta_key::FILE_TIME)});
    if (const MetaValue* stopped = output_meta_data.get(meta_key::STOPPED_AT_TIME))
        named.set(meta_key::STOPPED_AT_TIME, *stopped);
    named.set(meta_key::UNITS, MetaValue{output_meta_data.text(meta_key::UNITS)});
    return write_results_workbook(get_results_path2(named, ".xlsx"), routes, run_title(named), gui);
}

}  // namespace qv
