// Key texts that more than one module reads: settings record keys and output
// options, run metadata keys and result-table keys. The texts themselves are
// part of the program's interfaces (command line, stored files).
#pragma once

namespace qv {

// Keys of the run settings record.
namespace setting {
inline constexpr char FILE_TYPE[] = "file_type";
inline constexpr char FILES[] = "ses_output_str";
inline constexpr char OUTPUT[] = "output";
inline constexpr char CONVERSION[] = "output_conversion";
inline constexpr char SES_EXE[] = "path_exe";
inline constexpr char VISIO_TEMPLATE[] = "visio_template";
inline constexpr char SIMTIME[] = "simtime";
inline constexpr char NEW_VISIO[] = "new_visio";
inline constexpr char FELDANE_PATH[] = "feldane_path";
inline constexpr char ITERATION_PATH[] = "iteration_path";
inline constexpr char SES_VERSION[] = "ses_version";
// The summary workbook: segments to look up, the fire segment, the time
// (-1 for the last time of each table).
inline constexpr char SUMMARY_SEGMENTS[] = "segments_2_lookup";
inline constexpr char SUMMARY_FIRE[] = "lookup_fire_data";
inline constexpr char SUMMARY_TIME[] = "sim_time";
// The number of worker processes of a run over several files (optional).
inline constexpr char WORKERS[] = "workers";
// Whether the report of an SES run stopped by a simulation error is post-processed.
inline constexpr char POST_PROCESS_PARTIAL[] = "post_process_partial";
}  // namespace setting

// Values of `file_type` and of the `output` list.
namespace file_kind {
inline constexpr char INPUT[] = "input_file";
inline constexpr char OUTPUT[] = "output_file";
inline constexpr char STORE[] = "H5_file";
}  // namespace file_kind

namespace output_option {
inline constexpr char VISIO[] = "Visio";
inline constexpr char EXCEL[] = "Excel";
inline constexpr char ROUTE[] = "Route";
inline constexpr char SUMMARY[] = "Summary";
inline constexpr char COMPARE[] = "Compare";
inline constexpr char AVERAGE[] = "Average";
inline constexpr char STORE[] = "H5_file";
inline constexpr char QV_FILE[] = "qv_file";
inline constexpr char VISIO_OPEN[] = "visio_open";
inline constexpr char BENCHMARK[] = "test_output_files";
// The chart workbook and its exports.
inline constexpr char CHARTS[] = "Charts";
inline constexpr char CHARTS_PDF[] = "charts_2_pdf";
inline constexpr char CHARTS_PNG[] = "charts_2_png";
}  // namespace output_option

// Keys of the run metadata that the reader fills and the writers read.
namespace meta_key {
inline constexpr char FILE_PATH[] = "file_path";
inline constexpr char FILE_TIME[] = "file_time";
inline constexpr char UNITS[] = "ses_version";
inline constexpr char DAMPER_POSITION[] = "damper_position";
inline constexpr char FORM3_PRESSURE[] = "form3_pressure";
inline constexpr char FORM4[] = "form4_df";
inline constexpr char FORM5_FANS[] = "form5_fan_data";
inline constexpr char FORM8F_SEGMENTS[] = "form_8f_segment";
inline constexpr char FORM8F_SECTIONS[] = "form_8f_section";
inline constexpr char FORM9[] = "form9_df";
inline constexpr char JET_FANS[] = "jet_fan_data";
// The last time printed (s) by a report that ends before SES's normal end: its
// results are partial. Absent for a complete run.
inline constexpr char STOPPED_AT_TIME[] = "stopped_at_time";
}  // namespace meta_key

// Keys of the result tables.
namespace table_key {
inline constexpr char SSA[] = "SSA";
inline constexpr char SST[] = "SST";
inline constexpr char SSP[] = "SSP";
inline constexpr char TRA[] = "TRA";
inline constexpr char SA[] = "SA";
inline constexpr char ST[] = "ST";
inline constexpr char PER[] = "PER";
inline constexpr char TES[] = "TES";
inline constexpr char HSA[] = "HSA";
inline constexpr char ECS[] = "ECS";
}  // namespace table_key

}  // namespace qv
