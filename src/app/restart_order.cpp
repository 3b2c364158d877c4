/*
 * Turns the text of SES inputs into an order of running them. `plan_restarts` first calls
 * `restart_use` on each file to learn the path it writes and the path it reads, then matches the
 * two as plain strings through a map from path to writers. A match becomes a link in `writer_of`,
 * and following the links gives each file's level. Trouble found on the way is put into `problems`
 * rather than thrown, so the levels are a usable order only when that list is empty.
 */
#include "app/restart_order.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>

#include "core/numfmt.hpp"
#include "core/text.hpp"

namespace qv {

namespace fs = std::filesystem;

namespace {

// The eight ten-column fields of a Form line, when every one is blank or a
// number (blank reads as 0), as SES reads its numeric lines.
std::optional<std::array<double, 8>> numeric_fields(std::string_view line) {
    if (trim(line).empty()) return std::nullopt;
    std::array<double, 8> out{};
    for (size_t k = 0; k < 8; ++k) {
        const size_t at = k * 10;
        // A line shorter than 80 columns is accepted: fields past its end count as blank and stay
        // 0.
        const std::string_view field = at < line.size() ? trim(line.substr(at, 10)) : std::string_view();
        if (field.empty()) continue;
        std::string text(field);
        // The text is padded to digits on both sides of the point before parsing: "12." becomes
        // "12.0", ".5" becomes "0.5" and "-.5" becomes "-0.5".
        if (text.back() == '.') text += '0';
        if (text.front() == '.') text.insert(text.begin(), '0');
        if (text.size() > 1 && text.front() == '-' && text[1] == '.') text.insert(text.begin() + 1, '0');
        const auto v = parse_double(text);
        if (!v) return std::nullopt;
        out[k] = *v;
    }
    return out;
}

// The file name on a line that names a restart file ("NAME.RST"), if it is one.
std::optional<std::string> restart_name(std::string_view line) {
    const std::string_view t = trim(line);
    // Five characters are the least that leave a name before the extension, as in "A.RST"; a blank
    // inside means the line is ordinary text.
    if (t.size() < 5 || t.find_first_of(" \t") != std::string_view::npos) return std::nullopt;
    std::string tail(t.substr(t.size() - 4));
    for (char& c : tail) c = char(std::toupper(static_cast<unsigned char>(c)));
    if (tail != ".RST") return std::nullopt;
    return std::string(t);
}

// Paths are matched as strings, so both sides must go through here: "run/../a.RST" and "a.RST"
// then give the same key. Symbolic links are not resolved.
std::string normal(const fs::path& p) { return fs::absolute(p).lexically_normal().string(); }

}  // namespace

RestartUse restart_use(const std::string& input_file) {
    RestartUse use;
    std::ifstream in(input_file, std::ios::binary);
    if (!in) return use;
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(std::move(line));
    }
    size_t numeric = 0, i = 0;
    std::optional<std::array<double, 8>> form;
    // The loop's last `++i` leaves `i` just past the fourth numeric line, where the search for the
    // restart name goes on.
    for (; i < lines.size() && numeric < 4; ++i) {
        const auto fields = numeric_fields(lines[i]);
        if (!fields) {
            if (numeric > 0) return use;  // a damaged Form 1: SES stops there too
            continue;                     // a title line
        }
        if (++numeric == 4) form = fields;
    }
    if (!form) return use;
    const fs::path folder = fs::absolute(input_file).parent_path();
    if ((*form)[6] > 0) use.writes = normal(folder / (fs::path(input_file).stem().string() + ".RST"));
    if ((*form)[7] > 0) {
        for (; i < lines.size(); ++i) {
            if (const auto name = restart_name(lines[i])) {
                // An absolute name replaces `folder` in this join; a relative one is taken from
                // the input's folder. The first matching line wins.
                use.reads = normal(folder / *name);
                break;
            }
        }
    }
    return use;
}

bool RestartPlan::any() const {
    return std::any_of(writer_of.begin(), writer_of.end(), [](const auto& w) { return w.has_value(); });
}

RestartPlan plan_restarts(const RunRecord& record) {
    RestartPlan plan;
    const size_t n = record.files.size();
    // Both lists get their full size before the early return, so callers can index them by file
    // for any file type.
    plan.writer_of.assign(n, std::nullopt);
    plan.level.assign(n, 0);
    if (record.file_type != FileType::Input) return plan;
    std::vector<RestartUse> uses;
    std::map<std::string, std::vector<size_t>> writers;
    for (size_t i = 0; i < n; ++i) {
        uses.push_back(restart_use(record.files[i]));
        if (!uses.back().writes.empty()) writers[uses.back().writes].push_back(i);
    }
    const auto name = [&](size_t i) { return fs::path(record.files[i]).filename().string(); };
    for (const auto& [file, who] : writers) {
        if (who.size() < 2) continue;
        std::string line = "Two inputs of the batch write the restart file " + file + ":";
        for (size_t i : who) line += " " + name(i);
        plan.problems.push_back(line + ".\n");
    }
    for (size_t i = 0; i < n; ++i) {
        const auto w = writers.find(uses[i].reads);
        // With several writers no link is made, since none can be singled out; the loop above has
        // already reported them.
        if (uses[i].reads.empty() || w == writers.end() || w->second.size() != 1) continue;
        if (w->second.front() == i) continue;  // it reads what it writes itself: nothing to wait for
        plan.writer_of[i] = w->second.front();
    }
    // Depths along the chains of writers; a chain that comes back to a file is a cycle.
    for (size_t i = 0; i < n; ++i) {
        std::vector<size_t> chain{i};
        size_t at = i;
        bool cycle = false;
        while (plan.writer_of[at]) {
            at = *plan.writer_of[at];
            // The whole chain is searched, not just `i`, because a file may lead into a circle it
            // is not part of, and the walk would then never end.
            if (std::find(chain.begin(), chain.end(), at) != chain.end()) {
                cycle = true;
                break;
            }
            chain.push_back(at);
        }
        if (cycle) {
            // One circle is met again from each of its files: if A and B read each other's files,
            // A adds the line and B finds its own name there.
            if (std::find_if(plan.problems.begin(), plan.problems.end(), [&](const std::string& p) {
                    return p.find(" " + name(i) + " ") != std::string::npos ||
                           p.find(" " + name(i) + ".") != std::string::npos;
                }) == plan.problems.end()) {
                std::string line = "The inputs read each other's restart files in a circle:";
                for (size_t k : chain) line += " " + name(k);
                plan.problems.push_back(line + ".\n");
            }
            continue;
        }
        // If C reads from B and B from A, the chain of C is C, B, A and its level 2.
        plan.level[i] = chain.size() - 1;
    }
    return plan;
}

}  // namespace qv
