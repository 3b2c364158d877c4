// The run record: what one run is asked to do, read once from the settings
// literal (or built by a window) into typed fields. Stages take it as const;
// a mode that needs a different record (one file, fewer outputs) makes a copy.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/settings.hpp"

namespace qv {

// The kind of the listed files, or one of the two input-workbook conversions.
enum class FileType { Output, Input, Store, Feldane, Iteration };

// The unit conversion applied right after an SES report is read.
enum class Conversion { None, IpToSi, SiToIp };

// "output_file", "input_file", "H5_file", "feldane" or "iteration".
const char* file_type_text(FileType type);
// "", "IP_TO_SI" or "SI_TO_IP".
const char* conversion_text(Conversion conversion);

struct RunRecord {
    FileType file_type = FileType::Output;
    std::vector<std::string> files;
    // Known output names in the order first given, without repeats or empty
    // texts; "qv_file" is read as "H5_file".
    std::vector<std::string> outputs;
    Conversion conversion = Conversion::None;
    std::string ses_exe;
    std::string visio_template;
    // The diagram's (and the route charts') time in seconds; -1: the last time.
    double simtime = -1;
    // The summary's and the charts' segments as written (nothing when the key is absent).
    std::optional<std::vector<int64_t>> segments;
    bool lookup_fire_data = false;
    // The summary's time; -1: the last time of each table.
    double summary_time = -1;
    // Whether the report of an SES run that stopped at a simulation error is
    // still post-processed (its outputs marked partial).
    bool post_process_partial = false;
    // Worker processes of a pool run; nothing: the processor rule.
    std::optional<int64_t> workers;
    std::string feldane_path;
    std::string iteration_path;
    std::string ses_version;
    // Keys that no stage reads, carried along as given.
    Settings extra;

    bool has(std::string_view output) const;
    // The first listed file, or empty.
    std::string first_file() const;

    // A copy listing only `files`.
    RunRecord with_files(std::vector<std::string> files) const;
    // A copy with `output` among the outputs (at the end when new).
    RunRecord with_output(std::string_view output) const;
    // A copy without `output`.
    RunRecord without_output(std::string_view output) const;
};

}  // namespace qv
