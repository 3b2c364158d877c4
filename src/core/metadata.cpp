/*
 * Looks up metadata values and result tables by key. A missing key gives a fallback or a null
 * pointer, not an exception.
 */
#include "core/metadata.hpp"

#include <cmath>

#include "core/keys.hpp"
#include "core/numfmt.hpp"

namespace qv {

std::string Metadata::text(std::string_view key, std::string fallback) const {
    const MetaValue* v = get(key);
    // A value of another type also gives the fallback.
    if (v && v->text()) return *v->text();
    return fallback;
}

std::string partial_note(const Metadata& meta) {
    const MetaValue* v = meta.get(meta_key::STOPPED_AT_TIME);
    if (!v) return {};
    // NaN stays when the value is neither a number nor text that parses; the note then leaves out
    // the time.
    double t = NaN;
    if (const double* d = std::get_if<double>(&v->v)) t = *d;
    if (const int64_t* i = std::get_if<int64_t>(&v->v)) t = double(*i);
    if (const std::string* s = v->text()) t = parse_double(*s).value_or(NaN);
    if (std::isnan(t)) return "Partial: SES stopped early";
    return "Partial: SES stopped at t = " + format_shortest(t) + " s";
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
    // Set before the search, because find goes by the name stored in each table.
    t.name = std::string(key);
    // A replaced table keeps its place in the order.
    if (Table* old = find(key)) {
        *old = std::move(t);
        return;
    }
    // Growing the vector can invalidate pointers that find gave out earlier.
    tables.push_back(std::move(t));
}

void DataMap::erase(std::string_view key) {
    std::erase_if(tables, [&](const Table& t) { return t.name == key; });
}

}  // namespace qv
