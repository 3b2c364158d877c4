// The one-file pipeline: simulate, read, then write every chosen output.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "core/metadata.hpp"
#include "core/settings.hpp"
#include "core/status.hpp"

namespace qv {

// Takes the first file of the settings through every stage the settings ask for.
// Failures of reading propagate; every output stage reports its own failure.
void single_sim(Settings& settings, StatusSink* gui = nullptr);

// The stages the pipeline calls, replaceable for tests.
struct PipelineStages {
    std::function<bool(const std::string&, const std::string&, StatusSink*)> run_ses;
    std::function<std::pair<DataMap, Metadata>(const std::string&, StatusSink*, const std::string&)> parse;
    std::function<std::pair<DataMap, Metadata>(const std::string&)> read_store;
    std::function<bool(const DataMap&, const Metadata&, const Settings*, StatusSink*)> save_store;
    std::function<void(Settings&, const DataMap&, const Metadata&, StatusSink*)> visio;
    std::function<void(Settings&, const DataMap&, const Metadata&, StatusSink*)> excel;
    std::function<void(Settings&, const DataMap&, const Metadata&, StatusSink*)> route;
    std::function<std::optional<std::string>(Settings&, StatusSink*)> summary;

    // The program's real stages.
    static PipelineStages real();
};

void single_sim(const PipelineStages& stages, Settings& settings, StatusSink* gui);

}  // namespace qv
