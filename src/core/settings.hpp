// The run settings record: fixed key texts mapped to literal values, in insertion order.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/value.hpp"

namespace qv {

struct Settings {
    std::vector<std::pair<std::string, Value>> entries;

    bool has(std::string_view key) const;
    const Value* get(std::string_view key) const;
    Value* get(std::string_view key);
    void set(std::string_view key, Value v);

    // Text value, or `fallback` when absent or not a text.
    std::string text(std::string_view key, std::string fallback = {}) const;
    // List of texts (a single text counts as a one-item list); empty when absent.
    std::vector<std::string> texts(std::string_view key) const;
    // Whether the `output` list holds `option`.
    bool has_output(std::string_view option) const;
    // First entry of `ses_output_str`, or empty.
    std::string first_file() const;
};

}  // namespace qv
