#include "core/metadata.hpp"

namespace qv {

std::string Metadata::text(std::string_view key, std::string fallback) const {
    const MetaValue* v = get(key);
    if (v && v->text()) return *v->text();
    return fallback;
}

const Table* Metadata::table(std::string_view key) const {
    const MetaValue* v = get(key);
    return v ? v->table() : nullptr;
}

Table* DataMap::find(std::string_view key) {
    for (auto& t : tables)
        if (t.name == key) return &t;
    return nullptr;
}

const Table* DataMap::find(std::string_view key) const {
    for (const auto& t : tables)
        if (t.name == key) return &t;
    return nullptr;
}

void DataMap::put(std::string_view key, Table t) {
    t.name = std::string(key);
    if (Table* old = find(key)) {
        *old = std::move(t);
        return;
    }
    tables.push_back(std::move(t));
}

void DataMap::erase(std::string_view key) {
    std::erase_if(tables, [&](const Table& t) { return t.name == key; });
}

}  // namespace qv
