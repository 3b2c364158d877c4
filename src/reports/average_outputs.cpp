#include "reports/average_outputs.hpp"

#include <array>
#include <filesystem>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "core/keys.hpp"
#include "core/paths.hpp"
#include "reports/average_data.hpp"
#include "reports/results_workbook.hpp"
#include "reports/store_units.hpp"
#include "store/result_store.hpp"

namespace qv {

std::string average_run_path(const std::string& first_path, size_t runs, std::string_view statistic) {
    const std::filesystem::path first(first_path);
    const std::string others = std::to_string(runs == 0 ? 0 : runs - 1);
    const std::string name =
        std::string(statistic) + " of " + first.stem().string() + " and " + others + " others" + first.extension().string();
    // A bare file name stays in the working folder rather than the root.
    return (first.parent_path() / name).string();
}

Outcome average_outputs(const RunRecord& record, StatusSink* gui) {
    const std::vector<std::string>& paths = record.files;
    // The metadata of every store is read first, so that runs in different
    // units are refused before any table is read or anything is written.
    if (auto refused = refuse_mixed_units("average", read_store_units(paths), gui)) return *refused;
    AverageRuns runs = average_runs(paths, gui);
    const bool stores = record.has(output_option::STORE);

    const std::array<std::pair<const char*, const DataMap*>, 3> statistics{
        {{"Mean", &runs.mean}, {"Max", &runs.max}, {"Min", &runs.min}}};
    std::string failures;
    for (const auto& [statistic, data] : statistics) {
        Metadata& meta = runs.output_meta_data;
        meta.set(meta_key::FILE_PATH, MetaValue{average_run_path(paths.front(), paths.size(), statistic)});
        const std::string workbook = get_results_path2(meta, ".xlsx");
        const Outcome written = write_results_workbook(workbook, *data, run_title(meta), gui);
        if (!written.is_done()) failures += (failures.empty() ? "" : "; ") + file_name(workbook) + ": " + written.reason;
        // A store that fails to save ends the average here; one that may not
        // be written (held open elsewhere) has been reported and is skipped.
        if (stores && !save_h5_file(*data, meta, gui))
            failures += (failures.empty() ? "" : "; ") + std::string("cannot write ") +
                        store_path_for_report(meta.text(meta_key::FILE_PATH));
    }
    return failures.empty() ? Outcome::done() : Outcome::failed(failures);
}

}  // namespace qv
