/*
 * Finds the file to show for a run and loads it for viewing. viewable_file picks a store or report
 * on disk, and read_view_run reads it, from a store perhaps only some tables.
 * read_other_view_tables then brings the tables not yet held, and add_view_tables moves them into
 * the run. Both readers pass their tables through prepare_view_run.
 */
#include "app/view_runs.hpp"

#include <algorithm>
#include <cctype>
#include <exception>
#include <filesystem>
#include <tuple>

#include "core/error.hpp"
#include "core/keys.hpp"
#include "core/paths.hpp"
#include "reader/parse_file.hpp"
#include "store/result_store.hpp"

namespace qv {

namespace {

std::string lower_extension(const std::string& path) {
    const size_t slash = path.find_last_of("/\\");
    const size_t dot = path.rfind('.');
    // A dot before the last slash belongs to a folder: "runs.v2/case" has no extension, while
    // "runs.v2/case.OUT" gives ".out".
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    std::string ext = path.substr(dot);
    // tolower is undefined for negative values, which a plain char may hold for letters beyond
    // ASCII; hence the cast.
    for (char& c : ext) c = char(std::tolower((unsigned char)c));
    return ext;
}

}  // namespace

bool is_store_path(const std::string& path) {
    const std::string ext = lower_extension(path);
    return ext == ".h5" || ext == ".qv";
}

const std::vector<std::string>& first_view_tables() {
    static const std::vector<std::string> tables{table_key::SSA};
    return tables;
}

std::string viewable_file(const std::string& stem, const std::vector<std::string>& stores,
                          const std::vector<std::string>& files) {
    namespace fs = std::filesystem;
    const auto stem_of = [](const std::string& p) { return fs::path(p).stem().string(); };
    std::error_code ec;
    // Listed stores come first, in list order. Only the stem is compared, so of two stores with
    // the same stem in different folders the first one on disk is taken.
    for (const std::string& s : stores)
        if (stem_of(s) == stem && fs::is_regular_file(s, ec)) return s;
    for (const std::string& f : files) {
        if (stem_of(f) != stem) continue;
        const std::string store = store_path_for_report(f);
        if (fs::is_regular_file(store, ec)) return store;
        const std::string ext = lower_extension(f);
        if (ext == ".inp" || ext == ".ses") {
            // Both spellings are tried because some file systems tell upper from lower case. An
            // .OUT report is preferred to a .PRN one, and the input file itself is never returned.
            for (const char* out : {".OUT", ".out", ".PRN", ".prn"}) {
                const std::string report = get_file_path_with_suffix(f, out);
                if (fs::is_regular_file(report, ec)) return report;
            }
        } else if (fs::is_regular_file(f, ec)) {
            return f;
        }
    }
    return {};
}

ViewRun read_view_run(const std::string& path, StatusSink* sink, const std::vector<std::string>& tables) {
    ViewRun run;
    run.path = path;
    run.name = file_name(path);
    try {
        if (is_store_path(path)) {
            std::tie(run.data, run.meta) = read_h5_file(path, tables);
        } else {
            std::tie(run.data, run.meta) = parse_file(path, sink);
        }
    } catch (const std::exception& e) {
        throw Error("Cannot open " + run.name + ": " + e.what());
    }
    prepare_view_run(run);
    return run;
}

DataMap read_other_view_tables(const std::string& path, const std::vector<std::string>& held) {
    // A report was parsed without a table selection in read_view_run, so there is nothing more to
    // fetch.
    if (!is_store_path(path)) return {};
    // A key no store holds ("/") reads no metadata.
    std::vector<std::string> missing;
    for (const char* key : {table_key::SSA, table_key::SST, table_key::SSP, table_key::TRA, table_key::SA,
                            table_key::ST, table_key::PER, table_key::TES, table_key::HSA, table_key::ECS})
        if (std::find(held.begin(), held.end(), key) == held.end()) missing.push_back(key);
    if (missing.empty()) return {};
    ViewRun rest;
    try {
        std::tie(rest.data, std::ignore) = read_h5_file(path, missing, {"/"}, false);
    } catch (const std::exception& e) {
        throw Error("Cannot open " + file_name(path) + ": " + e.what());
    }
    prepare_view_run(rest);
    // The tables are a member of a local object, which a plain return would copy; the move avoids
    // that.
    return std::move(rest.data);
}

void add_view_tables(ViewRun& run, DataMap tables) {
    for (Table& t : tables.tables) {
        // Copied first, because the table that holds the name is moved away in the next statement.
        const std::string key = t.name;
        run.data.put(key, std::move(t));
    }
}

}  // namespace qv
