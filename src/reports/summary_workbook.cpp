#include "reports/summary_workbook.hpp"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "core/keys.hpp"
#include "core/numfmt.hpp"
#include "core/paths.hpp"
#include "core/utf8.hpp"
#include "reports/store_units.hpp"
#include "reports/xlsx_book.hpp"
#include "units/column_units.hpp"

namespace qv {

namespace {

constexpr char SUMMARY_FILE[] = "Summary.xlsx";
constexpr char HEADER_COLOUR[] = "#F07F09";

// The text form of a value as the width rule counts it; empty when missing.
std::string text_form(const Column& c, size_t i) {
    if (c.missing(i)) return {};
    switch (c.kind) {
        case Kind::Int: return format_int(c.int_at(i));
        case Kind::Double: return std::isnan(c.dbl_at(i)) ? std::string() : format_decimal(c.dbl_at(i));
        case Kind::Text: return c.text_at(i);
    }
    return {};
}

// A key value as it appears in the joined key column: whole numbers without a point.
std::string key_text(const Column& c, size_t i) {
    if (c.kind == Kind::Double && !c.missing(i) && std::trunc(c.dbl_at(i)) == c.dbl_at(i) &&
        std::fabs(c.dbl_at(i)) < 9e15)
        return format_int(int64_t(c.dbl_at(i)));
    return text_form(c, i);
}

// Names of the key columns of a summary sheet: "File_Name", then each level's
// own name or, when the sources disagreed on it, the sheet's fallback.
std::vector<std::string> key_names(const Table& t) {
    std::vector<std::string> names;
    for (size_t l = 0; l < t.index.size(); ++l) {
        const std::string& own = t.index[l].name;
        if (l == 0) names.push_back("File_Name");
        else if (!own.empty()) names.push_back(own);
        else if (l == 1) names.push_back(t.name == "Fire" ? "Fire_Segment" : "Segment");
        else names.push_back("Sub_Segment");
    }
    return names;
}

// Writes one sheet from row 1: header in the header format, then the rows;
// widths and an autofilter over the header.
void write_sheet(xlsx::Book& book, const std::string& name, const std::vector<std::string>& names,
                 const std::vector<const Column*>& columns, xlsx::Format header) {
    const size_t rows = columns.empty() ? 0 : columns.front()->size();
    if (rows >= size_t(xlsx::MAX_ROWS)) throw Error("Summary sheet " + name + " has too many rows: " + std::to_string(rows));
    if (columns.size() > xlsx::MAX_COLS || columns.empty())
        throw Error("Summary sheet " + name + " has " + std::to_string(columns.size()) + " columns");
    xlsx::Sheet ws = book.add_sheet(name);
    auto_adjust_column_widths(ws, names, columns);
    ws.autofilter(0, 0, uint32_t(columns.size() - 1));
    for (size_t j = 0; j < names.size(); ++j) ws.write_text(0, uint32_t(j), names[j], header);
    for (size_t r = 0; r < rows; ++r)
        for (size_t j = 0; j < columns.size(); ++j) ws.write_value(uint32_t(r + 1), uint32_t(j), *columns[j], r);
}

// A summary table's sheet: key columns, the joined key column, then the values.
void write_summary_table(xlsx::Book& book, const Table& t, xlsx::Format header) {
    std::vector<std::string> names = key_names(t);
    std::vector<const Column*> columns;
    for (const Column& lvl : t.index) columns.push_back(&lvl);

    std::string joined_name;
    for (const std::string& n : names) joined_name += (joined_name.empty() ? "" : "_") + n;
    Column joined(joined_name, Kind::Text);
    joined.reserve(t.rows());
    for (size_t r = 0; r < t.rows(); ++r) {
        std::string v;
        for (size_t l = 0; l < t.index.size(); ++l) v += (l ? "_" : "") + key_text(t.index[l], r);
        joined.push_text(std::move(v));
    }
    names.push_back(joined_name);
    columns.push_back(&joined);
    for (const Column& c : t.columns) {
        names.push_back(c.name);
        columns.push_back(&c);
    }
    write_sheet(book, t.name, names, columns, header);
}

// The Files_info sheet: one row per run that could be read.
void write_files_info(xlsx::Book& book, const std::vector<FilesInfoRow>& files, xlsx::Format header) {
    std::vector<Column> cols{Column("File_Name", Kind::Text), Column("File_Time", Kind::Text),
                             Column("File_Path", Kind::Text), Column("Conversion", Kind::Text)};
    // Runs that SES did not finish are marked in a column of their own.
    const bool partial = std::any_of(files.begin(), files.end(), [](const FilesInfoRow& f) { return !f.partial.empty(); });
    if (partial) cols.emplace_back("Partial", Kind::Text);
    for (const FilesInfoRow& f : files) {
        cols[0].push_text(f.file_name);
        cols[1].push_text(f.file_time);
        cols[2].push_text(f.file_path);
        cols[3].push_text(f.conversion);
        if (partial) cols[4].push_text(f.partial);
    }
    std::vector<std::string> names;
    std::vector<const Column*> columns;
    for (const Column& c : cols) {
        names.push_back(c.name);
        columns.push_back(&c);
    }
    write_sheet(book, "Files_info", names, columns, header);
}

// Why a summary is incomplete: the runs and tables it left out; empty when none.
std::string left_out_reason(const SummaryData& summary, size_t listed) {
    // The items joined by ", ".
    auto joined = [](const std::vector<std::string>& items) {
        std::string out;
        for (const std::string& i : items) out += (out.empty() ? "" : ", ") + i;
        return out;
    };
    std::string reason;
    if (!summary.failed_runs.empty())
        reason = "left out " + std::to_string(summary.failed_runs.size()) + " of " + std::to_string(listed) +
                 " runs whose store could not be used: " + joined(summary.failed_runs);
    if (!summary.unused_tables.empty())
        reason += (reason.empty() ? "" : "; ") + std::string("left out tables that could not be used: ") +
                  joined(summary.unused_tables);
    return reason;
}

}  // namespace

void auto_adjust_column_widths(xlsx::Sheet& sheet, const std::vector<std::string>& names,
                               const std::vector<const Column*>& columns) {
    for (size_t j = 0; j < columns.size(); ++j) {
        size_t longest = utf8_count(names[j]);
        const Column& c = *columns[j];
        for (size_t i = 0; i < c.size(); ++i) longest = std::max(longest, utf8_count(text_form(c, i)));
        sheet.set_column_width(uint32_t(j), double(longest + 2));
    }
}

void write_summary_workbook(const std::string& path, const SummaryData& summary) {
    AtomicFile out(path);
    {
        xlsx::Book book(out.temp_path());
        xlsx::FormatSpec spec;
        spec.bold = true;
        spec.background = xlsx::parse_colour(HEADER_COLOUR);
        const xlsx::Format header = book.format(spec);
        for (const Table& t : summary.tables) write_summary_table(book, t, header);
        write_files_info(book, summary.files, header);
        const std::string version(VERSION_NUMBER);
        book.set_properties({"Summary", "Summary of SES Outputs", "Quenvale " + version, "Created by Quenvale " + version});
        if (book.close() != xlsx::CloseResult::Written) throw Error("Cannot write " + path + ": " + book.close_error());
    }
    out.commit();
}

Outcome create_excel_summary(const RunRecord& record, StatusSink* gui) {
    const std::vector<std::string>& files = record.files;
    if (files.empty()) return Outcome::failed("No result stores listed in ses_output_str");
    const std::string path = (std::filesystem::path(files.front()).parent_path() / SUMMARY_FILE).string();
    if (!can_write_file(path, gui)) {
        run_msg(gui, "The file " + path + " cannot be written. Try closing the file.");
        return Outcome::failed("cannot write " + path);
    }
    if (!valid_summary_option(record)) {
        run_msg(gui, "No summary options provided.");
        return Outcome::skipped("no summary options");
    }
    // Runs side by side must show their values in one unit system; a store
    // that cannot be read is left to the gathering, which reports it.
    if (auto refused = refuse_mixed_units("summarize", read_store_units(files), gui)) return *refused;
    const SummaryData summary = summarize_segment_data(record, gui);
    // A run or table left out fails the summary, whatever else it holds: the
    // workbook alone would look complete.
    const std::string left_out = left_out_reason(summary, files.size());
    if (summary.tables.empty())
        return left_out.empty() ? Outcome::skipped("none of the requested data was found") : Outcome::failed(left_out);
    write_summary_workbook(path, summary);
    run_msg(gui, "Summary saved to " + path);
    return left_out.empty() ? Outcome::done() : Outcome::failed(left_out);
}

}  // namespace qv
