#include "core/settings.hpp"

#include <algorithm>

namespace qv {

const Value* Settings::get(std::string_view key) const {
    for (const auto& [k, v] : entries)
        if (k == key) return &v;
    return nullptr;
}

Value* Settings::get(std::string_view key) {
    for (auto& [k, v] : entries)
        if (k == key) return &v;
    return nullptr;
}

bool Settings::has(std::string_view key) const { return get(key) != nullptr; }

void Settings::set(std::string_view key, Value v) {
    if (Value* old = get(key)) {
        *old = std::move(v);
        return;
    }
    entries.emplace_back(std::string(key), std::move(v));
}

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
        for (const Value& item : v->list())
            if (item.is_text()) out.push_back(item.text());
    }
    return out;
}

bool Settings::has_output(std::string_view option) const {
    const auto outputs = texts("output");
    return std::find(outputs.begin(), outputs.end(), option) != outputs.end();
}

std::string Settings::first_file() const {
    const auto files = texts("ses_output_str");
    return files.empty() ? std::string() : files.front();
}

}  // namespace qv
