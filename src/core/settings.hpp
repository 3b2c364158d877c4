// The run settings record: fixed key texts mapped to literal values, in insertion order.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/ordered_map.hpp"
#include "core/value.hpp"

namespace qv {

struct Settings : OrderedMap<Value> {
    // Text value, or `fallback` when absent or not a text.
    std::string text(std::string_view key, std::string fallback = {}) const;
    // List of texts (a single text counts as a one-item list); empty when absent.
    std::vector<std::string> texts(std::string_view key) const;
    // Whether the `output` list holds `option`.
    bool has_output(std::string_view option) const;
    // Takes every `option` out of the `output` list.
    void remove_output(std::string_view option);
    // First entry of `ses_output_str`, or empty.
    std::string first_file() const;
};

}  // namespace qv
