// Train supplementary lines of IP reports and their join into TRA.
#pragma once

#include <string_view>

#include "core/metadata.hpp"
#include "core/table.hpp"
#include "reader/tables.hpp"

namespace qv::reader {

// Reads one train supplementary line printed at `time`: appends its record
// (Train_Number, Route_Number, Train_Type_Number, Mode ... Aux_Latent, Time) to
// `out` and returns true; returns false and appends nothing when it does not match.
bool read_train_sup(std::string_view line, double time, Records& out);

// TRA joined (outer, on Time and Train_Number) with the supplementary records, IP
// powers divided by 1000, then Train_Length_QV from the metadata's form9_df, the
// three *_per_Train_QV heats and Calculated_Energy_QV. No records: TRA unchanged.
// Throws qv::Error (tagged with `file_name`) when the metadata has no Form 9 table.
Table add_train_sup(const Table& df_train, const Records& data_train_sup, const Metadata& output_meta_data,
                    std::string_view file_name = {});

}  // namespace qv::reader
