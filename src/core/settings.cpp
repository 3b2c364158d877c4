/*
 * Reads typed answers out of loosely typed settings values: a missing key or a value of the wrong
 * type gives the fallback or an empty result, never an exception of its own.
 */
#include "core/settings.hpp"

#include <algorithm>
#include "core/keys.hpp"

namespace qv {

std::string Settings::text(std::string_view key, std::string fallback) const {
    const Value* v = get(key);
    return v && v->is_text() ? v->text() : fallback;
}

std::vector<std::string> Settings::texts(std::string_view key) const {
    std::vector<std::string> out;
    const Value* v = get(key);
    if (!v) return out;
    if (v->is_text()) {
        out.push_back(v->text());
    } else if (v->is_list()) {
        // Items that are not texts are skipped, so the result can be shorter than the list.
        for (const Value& item : v->list())
            if (item.is_text()) out.push_back(item.text());
    }
    return out;
}

bool Settings::has_output(std::string_view option) const {
    const auto outputs = texts(setting::OUTPUT);
    return std::find(outputs.begin(), outputs.end(), option) != outputs.end();
}

void Settings::remove_output(std::string_view option) {
    Value* out = get(setting::OUTPUT);
    // Only a list is edited; a single text stays as it is.
    if (!out || !out->is_list()) return;
    std::erase_if(out->list(), [&](const Value& v) { return v.is_text() && v.text() == option; });
}

std::string Settings::first_file() const {
    const auto files = texts(setting::FILES);
    return files.empty() ? std::string() : files.front();
}

}  // namespace qv
