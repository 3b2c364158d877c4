/*
 * Runs the average, comparison and summary analyses over result stores and reduces their failures
 * to one true or false. Both runners hand the same Settings from one analysis to the next, so a
 * change made to it is seen by the later ones. They differ in the file list:
 * run_finishing_analyses replaces it with the sorted stores before an average or a comparison,
 * while run_store_analyses uses it as it stands. The other functions work out from the settings
 * whether stores must be produced first or whether the analyses are the whole job.
 */
#include "app/finishing.hpp"

#include <algorithm>
#include <cctype>
#include <exception>

#include "core/keys.hpp"
#include "core/log.hpp"
#include "reports/average_outputs.hpp"
#include "reports/comparison.hpp"
#include "reports/summary_workbook.hpp"

namespace qv {

namespace {

// Each separator opens a new part, so "Runs\A/x.h5" gives "runs", "a", "x.h5", and an empty path
// gives one empty part.
std::vector<std::string> components(const std::string& path) {
    std::vector<std::string> out(1);
    for (char c : path) {
        if (c == '/' || c == '\\') {
            out.emplace_back();
        } else {
            // The cast is needed because tolower is undefined for the negative values a plain char
            // can hold.
            out.back() += char(std::tolower(static_cast<unsigned char>(c)));
        }
    }
    return out;
}

// Runs one analysis; a failure becomes the line `prefix` + its text (+ `tail`).
bool guarded(const std::function<Outcome(Settings&, StatusSink*)>& analysis, Settings& settings, StatusSink* gui,
             const std::string& prefix, const std::string& tail = {}) {
    try {
        const Outcome outcome = analysis(settings, gui);
        if (!outcome.is_failed()) return true;
        // A failure the analysis returns goes to the log without the tail; one it throws goes to
        // the status sink with it.
        log::error(prefix + outcome.reason);
        return false;
    } catch (const std::exception& e) {
        run_msg(gui, prefix + e.what() + tail);
        return false;
    }
}

}  // namespace

std::vector<std::string> sorted_store_paths(std::vector<std::string> paths) {
    // Comparing parts puts "a/x" before "a-1/x", although '-' sorts before '/' in plain text.
    // Paths that differ only in case or slash style compare equal and keep their given order.
    std::stable_sort(paths.begin(), paths.end(),
                     [](const std::string& a, const std::string& b) { return components(a) < components(b); });
    return paths;
}

bool run_finishing_analyses(const AnalysisTable& table, Settings& settings, const std::vector<std::string>& stores,
                            StatusSink* gui) {
    bool ok = true;
    const auto use_sorted_stores = [&] {
        ValueList sorted;
        for (const auto& p : sorted_store_paths(stores)) sorted.push_back(Value(p));
        settings.set(setting::FILES, Value(std::move(sorted)));
    };
    if (settings.has_output(output_option::AVERAGE)) {
        use_sorted_stores();
        ok = guarded(table.average, settings, gui, "CRITICAL: Error with averaging - ") && ok;
    }
    if (settings.has_output(output_option::COMPARE)) {
        use_sorted_stores();
        // The call stands left of &&, so the comparison runs even when the average failed.
        ok = guarded(table.compare, settings, gui, "CRITICAL: Error with comparing - ") && ok;
    }
    if (settings.has_output(output_option::SUMMARY))
        ok = guarded(table.summary, settings, gui, "CRITICAL: Error creating summary - ") && ok;
    return ok;
}

void add_store_for_analyses(Settings& settings) {
    const bool analyses = settings.has_output(output_option::AVERAGE) || settings.has_output(output_option::COMPARE) ||
                          settings.has_output(output_option::SUMMARY);
    // Files that are stores already need no store output, and one already asked for is not added
    // twice.
    if (!analyses || settings.has_output(output_option::STORE) || settings.text(setting::FILE_TYPE) == file_kind::STORE)
        return;
    if (Value* out = settings.get(setting::OUTPUT); out && out->is_list()) out->list().push_back(Value(output_option::STORE));
}

bool analyses_only(const Settings& settings) {
    if (settings.text(setting::FILE_TYPE) != file_kind::STORE) return false;
    // Only these four outputs rule it out, so an empty output list also gives true.
    for (const auto& o : settings.texts(setting::OUTPUT))
        if (o == output_option::EXCEL || o == output_option::VISIO || o == output_option::ROUTE ||
            o == output_option::CHARTS)
            return false;
    return true;
}

bool run_store_analyses(const AnalysisTable& table, Settings& settings, StatusSink* gui) {
    bool ok = true;
    if (settings.has_output(output_option::AVERAGE))
        ok = guarded(table.average, settings, gui, "Error with average outputs: ", "\n") && ok;
    if (settings.has_output(output_option::COMPARE))
        ok = guarded(table.compare, settings, gui, "Error with compare outputs: ", "\n") && ok;
    if (settings.has_output(output_option::SUMMARY))
        ok = guarded(table.summary, settings, gui, "Error with summary creation: ", "\n") && ok;
    return ok;
}

AnalysisTable AnalysisTable::real() {
    AnalysisTable t;
    t.average = average_outputs;
    t.compare = compare_outputs;
    t.summary = create_excel_summary;
    return t;
}

}  // namespace qv
