// A small map from key texts to values that keeps the order keys were first set
// in: the run settings record and the run metadata are both written out in that
// order. Lookups are linear; these records hold a few dozen keys.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qv {

template <class V>
struct OrderedMap {
    std::vector<std::pair<std::string, V>> entries;

    const V* get(std::string_view key) const {
        for (const auto& [k, v] : entries)
            if (k == key) return &v;
        return nullptr;
    }
    V* get(std::string_view key) {
        for (auto& [k, v] : entries)
            if (k == key) return &v;
        return nullptr;
    }
    bool has(std::string_view key) const { return get(key) != nullptr; }
    // Replaces the value of a known key in place, or adds the key at the end.
    void set(std::string_view key, V v) {
        if (V* old = get(key)) {
            *old = std::move(v);
            return;
        }
        entries.emplace_back(std::string(key), std::move(v));
    }
    void erase(std::string_view key) {
        std::erase_if(entries, [&](const auto& e) { return e.first == key; });
    }
};

}  // namespace qv
