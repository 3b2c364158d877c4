// Reading a settings literal into the typed run record, once, and the checks
// each way of starting a run makes on it. Nothing here changes the record:
// every check returns what it found.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/run_record.hpp"
#include "core/settings.hpp"

namespace qv {

// What reading a settings literal found.
struct RecordReading {
    RunRecord record;
    // Names the program does not know (an output, a file type, a conversion),
    // each with the nearest known one: nothing may run.
    std::vector<std::string> unknown;
    // Keys no stage reads, each named with the nearest known key; they are
    // carried along and the run goes on.
    std::vector<std::string> warnings;
    // Keys the checks need that the literal lacks, and values of the wrong kind.
    std::vector<std::string> malformed;
    // Keys the literal holds.
    std::vector<std::string> present;
    // Whether `simtime` was written as a number.
    bool simtime_is_number = false;

    bool has_key(const std::string& key) const;
};

// Every key a stage or a mode reads; other keys are carried along with a warning.
const std::vector<std::string>& settings_keys();

// The values of `file_type` the program knows.
const std::vector<std::string>& file_type_names();

// Reads the literal's keys into typed fields.
RecordReading read_run_record(const Settings& literal);

// The record as a settings literal that read_run_record reads back to the same record.
Settings record_literal(const RunRecord& record);

// The known name nearest to `name` (by edit distance, ignoring case), when one is close enough.
std::optional<std::string> nearest_known(const std::string& name, const std::vector<std::string>& known);

// The problems of a record started from the command line (one line each, in
// the order checked): the Visio template, the simulation time, the files, the
// SES executable and the number of workers.
std::vector<std::string> command_line_problems(const RecordReading& reading);

// What the start screen's check found: the problem lines (in the order
// checked), the files whose extension does not fit the file type, and the
// record to run (the typed simulation time; the stores the analyses read).
struct StartScreenCheck {
    std::vector<std::string> problems;
    std::vector<std::string> invalid_files;
    RunRecord record;
};

// Checks a record built by the start screen; `user_time` is the typed time when
// the user chose one for the diagram.
StartScreenCheck start_screen_check(const RunRecord& record, const std::optional<std::string>& user_time);

// The file type a `file_type` text names, or nothing.
std::optional<FileType> file_type_named(const std::string& text);

// The file name extensions of a file type, upper case.
std::vector<std::string> suffixes_of(FileType type);

// Whether a file name ends, in any case, in one of the file type's extensions.
bool has_suffix_of(const std::string& name, FileType type);

// The regular files directly in `folder` whose names fit `file_type` (a text;
// an unknown type fits nothing), in the order the folder lists them. Throws
// when the folder cannot be listed.
std::vector<std::string> files_in_folder(const std::string& folder, const std::string& file_type);

}  // namespace qv
