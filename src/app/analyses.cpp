/*
 * Runs the analyses over several runs one after another and turns each failure into one line, so
 * that a failing analysis does not end the sequence. run_analyses walks the catalogue's rows,
 * takes each requested one through run_one, which keeps the analysis's thrown errors from
 * escaping, and collects the outcomes that AnalysesResult::ok looks through. The record handed to
 * the analyses is a working copy: a row on stores puts the sorted store paths into it, and later
 * rows keep them.
 */
#include "app/analyses.hpp"

#include <algorithm>
#include <cctype>
#include <exception>

#include "app/literal.hpp"
#include "core/log.hpp"

namespace qv {

namespace {

// Empty parts are kept: "/Runs/A.h5" gives "", "runs" and "a.h5". Comparing parts puts "a/x"
// before "a-b/x"; as plain text "-" sorts before "/", which would turn the two round.
std::vector<std::string> components(const std::string& path) {
    std::vector<std::string> out(1);
    for (char c : path) {
        if (c == '/' || c == '\\') {
            out.emplace_back();
        } else {
            out.back() += char(std::tolower(static_cast<unsigned char>(c)));
        }
    }
    return out;
}

// Runs one analysis; a thrown failure becomes a failed outcome with its text.
Outcome run_one(const AnalysisRow& row, const RunRecord& record, StatusSink* gui) {
    try {
        Outcome outcome = row.run(record, gui);
        if (outcome.is_failed() && outcome.reason.empty()) outcome.reason = "unknown error";
        return outcome;
    } catch (const std::exception& e) {
        return Outcome::failed(*e.what() ? e.what() : "unknown error");
    } catch (...) {
        return Outcome::failed("unknown error");
    }
}

// The paths as a list literal, for the log.
std::string path_list(const std::vector<std::string>& paths) {
    ValueList list;
    for (const auto& p : paths) list.push_back(Value(p));
    Settings s;
    s.set("p", Value(std::move(list)));
    const std::string text = format_settings_literal(s);
    // The opening takes six characters and the closing brace one, hence 6 and 7; both numbers
    // depend on the key being one letter long.
    return text.substr(6, text.size() - 7);  // "{'p': " ... "}"
}

}  // namespace

std::vector<std::string> sorted_store_paths(std::vector<std::string> paths) {
    // Stable, so paths that differ only in case or in the kind of separator keep the order they
    // came in.
    std::stable_sort(paths.begin(), paths.end(),
                     [](const std::string& a, const std::string& b) { return components(a) < components(b); });
    return paths;
}

RunRecord analysis_record(const RunRecord& record) {
    if (record.file_type != FileType::Input) return record;
    std::vector<std::string> reports;
    for (const auto& f : record.files) reports.push_back(processed_file(record, f));
    RunRecord r = record.with_files(std::move(reports));
    // Without this the record would still count as input files, and a second call would map the
    // reports once more.
    r.file_type = FileType::Output;
    return r;
}

bool analyses_only(const RunRecord& record) {
    return record.file_type == FileType::Store && !asks_for_file_outputs(record);
}

bool AnalysesResult::ok() const {
    return std::none_of(outcomes.begin(), outcomes.end(), [](const auto& o) { return o.second.is_failed(); });
}

AnalysesResult run_analyses(const StageCatalogue& catalogue, const RunRecord& record,
                            const std::optional<std::vector<std::string>>& stores, StatusSink* gui,
                            const AnalysisEvents& events) {
    AnalysesResult result;
    RunRecord current = record;
    for (const AnalysisRow& row : catalogue.analyses) {
        if (!record.has(row.output)) continue;
        if (events.stop_requested && events.stop_requested()) {
            result.stopped = true;
            return result;
        }
        if (events.progress_label) events.progress_label(row.progress_label);
        if (stores && row.on_stores) {
            log::info("QV File Paths: " + path_list(*stores));
            current = record.with_files(sorted_store_paths(*stores));
        }
        const Outcome outcome = run_one(row, current, gui);
        result.outcomes.emplace_back(row.analysis, outcome);
        if (!outcome.is_failed()) continue;
        const std::string line = stores ? row.batch_failure + outcome.reason : row.direct_failure + outcome.reason + "\n";
        log::error(line);
        if (events.failed) {
            events.failed(row, line, outcome.reason);
        } else {
            run_msg(gui, line);
        }
    }
    // A stop asked for during the last analysis is still reported, with that analysis's outcome in
    // the list.
    if (events.stop_requested && events.stop_requested()) result.stopped = true;
    return result;
}

}  // namespace qv
