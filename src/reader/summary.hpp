// Summary blocks of an SES report (summary of simulation, percentage of time
// above six temperatures, train energy, heat sink analysis) and the derived
// columns Actual_Airflow_QV of SST and Average_Dry_Bulb_QV of ST.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/metadata.hpp"
#include "core/table.hpp"
#include "reader/tables.hpp"

namespace qv::reader {

// The record lists that the summary blocks of one report fill; one per parse.
struct SummaryCollector {
    Records segment;        // segment lines and heat lines -> SA
    Records subsegment;     // temperature and humidity lines -> ST
    Records percentage;     // percentage of time rows -> PER
    Records train_energy;   // energy sectors -> TES
    Records uncontrolled;   // heat sink analysis, uncontrolled zones -> HSA
    Records controlled;     // heat sink analysis, controlled zones -> ECS
    std::string file_name;  // tags failure messages; empty for none

    explicit SummaryCollector(std::string name = {}) : file_name(std::move(name)) {}

    // Reads one summary block (its heading first) into the record lists; `time`
    // is used only when the heading's end time does not read as a number.
    void sum_parser(std::span<const std::string_view> lines, double time);
    // Reads the summary-of-simulation part of a block (heading to form feed).
    void summary_of_simulation_parser(std::span<const std::string_view> p_lines, double time);
    // Reads a percentage table: threshold line first, rows from the fourth line on.
    void percentage_parser(std::span<const std::string_view> p_lines, double time);
    // Reads a train energy part (heading first, possibly over several pages).
    void te_parser(std::span<const std::string_view> p_lines, double time);
    // Reads a heat sink analysis part (heading first) into HSA and ECS records.
    void he_parser(std::span<const std::string_view> p_lines, double time);
    // True when at least one segment summary record was read.
    bool has_segment_records() const { return !segment.empty(); }
    // Empties every record list.
    void clear();
};

// Adds SA, ST (with Average_Dry_Bulb_QV), PER, TES, HSA and ECS, those with rows and
// in that order, when `summary_flag` is set and a segment summary record exists;
// `version` is the units label ("IP" divides SA airflows by 1000). Clears the collector.
void add_summary_tables(DataMap& data, SummaryCollector& collector, bool summary_flag, std::string_view version);

// Appends Average_Dry_Bulb_QV to ST from SA's air flow direction percentages.
void calculate_average_dry_bulb(Table& st, const Table& sa, std::string_view file_name = {});

// Appends Actual_Airflow_QV to SST: SSA airflow scaled by absolute air temperature
// over absolute ambient temperature (offset 459.69 for "IP", 273.15 otherwise).
void calculate_actual_airflow(Table& sst, const Table& ssa, std::optional<double> ambient_temperature,
                              std::string_view version, std::string_view file_name = {});

}  // namespace qv::reader
