#include "reports/store_units.hpp"

#include <array>
#include <exception>

#include "core/keys.hpp"
#include "core/paths.hpp"
#include "store/result_store.hpp"

namespace qv {

namespace {

enum class System { IP, SI, Unknown };

// The unit system a units label stands for.
System system_of(std::string_view label) {
    if (label == "IP" || label == "IP from SI") return System::IP;
    if (label == "SI" || label == "SI from IP") return System::SI;
    return System::Unknown;
}

// A label as a refusal shows it.
std::string shown(const std::string& label) { return label.empty() ? "no units label" : label; }

// A table key no store holds: reading it reads the metadata alone.
const std::vector<std::string> NO_TABLES{"/"};

}  // namespace

std::string store_name(const std::string& listed) { return file_name(store_path_for_report(listed)); }

std::vector<StoreUnits> read_store_units(const std::vector<std::string>& listed) {
    std::vector<StoreUnits> out;
    for (const std::string& path : listed) {
        try {
            const auto [data, meta] = read_h5_file(path, NO_TABLES, NO_TABLES);
            out.push_back({store_name(path), meta.text(meta_key::UNITS)});
        } catch (const std::exception&) {
            // Reported by the analysis when it reads the store's tables.
        }
    }
    return out;
}

std::optional<std::string> mixed_units_line(std::string_view verb, const std::vector<StoreUnits>& stores) {
    if (stores.empty()) return std::nullopt;
    const System first = system_of(stores.front().label);
    bool mixed = false;
    for (const StoreUnits& s : stores) mixed = mixed || system_of(s.label) != first;
    if (!mixed) return std::nullopt;
    std::string line = "Cannot " + std::string(verb) + " stores in different units: ";
    for (size_t i = 0; i < stores.size(); ++i)
        line += (i ? ", " : "") + stores[i].store + " (" + shown(stores[i].label) + ")";
    return line;
}

std::optional<Outcome> refuse_mixed_units(std::string_view verb, const std::vector<StoreUnits>& stores,
                                          StatusSink* gui) {
    const std::optional<std::string> line = mixed_units_line(verb, stores);
    if (!line) return std::nullopt;
    run_msg(gui, *line);
    // The reason counts the stores of each system; the line above names them.
    std::array<size_t, 3> counts{};
    for (const StoreUnits& s : stores) ++counts[size_t(system_of(s.label))];
    const char* names[] = {"in IP", "in SI", "without an IP or SI label"};
    std::string reason = "the stores are in different units:";
    bool first = true;
    for (size_t k = 0; k < counts.size(); ++k) {
        if (counts[k] == 0) continue;
        reason += std::string(first ? " " : ", ") + std::to_string(counts[k]) + " " + names[k];
        first = false;
    }
    return Outcome::failed(reason);
}

}  // namespace qv
