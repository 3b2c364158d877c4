// The unit system of the stores a multi-run analysis reads: the average, the
// comparison and the summary combine values of several runs, so every store
// must hold its values in one unit system.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/outcome.hpp"
#include "core/status.hpp"

namespace qv {

// One store as a refusal names it: its file name and its units label
// (`ses_version`; empty when the store holds none).
struct StoreUnits {
    std::string store;
    std::string label;
};

// The file name of the store that belongs to a listed path (the store itself,
// or the output file beside which it lies).
std::string store_name(const std::string& listed);

// The units label of each listed store, read from its metadata alone (no
// table is read). A store that cannot be read is left out: the analysis
// reports it when it reads the store for its data.
std::vector<StoreUnits> read_store_units(const std::vector<std::string>& listed);

// The line "Cannot <verb> stores in different units: a.h5 (IP), b.h5 (SI)"
// naming every store, when the stores are not all in one unit system (IP and
// "IP from SI" are IP; SI and "SI from IP" are SI; a store without either
// label is in neither); nothing when they are.
std::optional<std::string> mixed_units_line(std::string_view verb, const std::vector<StoreUnits>& stores);

// Refuses stores in different unit systems: reports the line above and
// returns the failed outcome; nothing when the stores share one system.
// Stores in different units are refused, never converted: a study that mixes
// unit systems is far more likely a mix-up of runs than an intent, and a
// silent conversion would hide it.
std::optional<Outcome> refuse_mixed_units(std::string_view verb, const std::vector<StoreUnits>& stores,
                                          StatusSink* gui);

}  // namespace qv
