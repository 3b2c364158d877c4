// A settings record run as a cluster job array: each task takes one file of the
// record through the stages a pool worker runs and keeps its status record; a
// finishing job runs the analyses over the stores the tasks wrote.
#pragma once

#include <string>

#include "app/record_reading.hpp"
#include "core/status.hpp"

namespace qv {

// Exit status for a command line that cannot be carried out as given
// (a bad task index, a scheduler that is missing or refuses the jobs).
inline constexpr int EXIT_USAGE = 2;

// Takes file number `index` (counted from 0, as text from the command line) of the
// record's files through the stages a pool worker runs, keeping its status
// record in `job_folder`'s "status" folder (or beside the file when there is no
// job folder): 0 when it went through, 1 when validation or a stage failed, 2
// for an index that names no file.
int run_task(const RecordReading& reading, const std::string& index, const std::string& job_folder,
             StatusSink* gui = nullptr);

// The finishing analyses of the record over the stores its tasks wrote, as
// their status records (in `job_folder`, or beside the files) vouch for them,
// in the order and with the lines of a run over several files. Every file
// without a usable store is named (task number, why, log). 0 when every file
// left its store and no analysis failed, else 1.
int run_finish(const RecordReading& reading, const std::string& job_folder, StatusSink* gui = nullptr);

}  // namespace qv
