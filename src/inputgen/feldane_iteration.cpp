// Iterations: one input file per row of the iteration sheet, and the notice that they were written.
#include "inputgen/feldane_translator.hpp"

#include <cctype>
#include <iostream>

#include "core/cell_names.hpp"
#include "core/error.hpp"
#include "core/log.hpp"
#include "core/paths.hpp"
#include "core/utf8.hpp"
#include "inputgen/feldane_detail.hpp"

namespace qv {

using namespace feldane_detail;

namespace {
// The notifier that set_iteration_notifier installed; empty for the console.
IterationNotifier& notifier_slot() {
    static IterationNotifier slot;
    return slot;
}
}  // namespace

void set_iteration_notifier(IterationNotifier notifier) { notifier_slot() = std::move(notifier); }

// Tells the user how many iteration files were written.
void notify_iterations_created(size_t count) {
    std::string text = std::to_string(count) + " iterations are created";
    if (notifier_slot()) {
        notifier_slot()("Iterations Created", text);
    } else {
        std::cout << text << std::endl;
    }
}

// Writes one input file per row of the iteration sheet and returns their paths.
std::vector<std::string> Feldane::create_iterations(const std::string& sheet_name) {
    create_map_df();
    read_iteration(sheet_name);
    if (convert && !iteration_columns_.empty()) {
        const char* target = ses_version == "SI_TO_IP" ? "IP" : "SI";
        log::warning(std::string("Iteration values are written unconverted: give them in the units of the input file (") +
                     target + "), not in those of the workbook");
    }
    return create_input_from_iteration();
}

std::optional<std::tuple<std::string, long, long>> parse_iteration_reference(const std::string& ref) {
    auto bang = ref.find('!');
    if (bang == std::string::npos) return std::nullopt;
    std::string sheet = ref.substr(0, bang);
    auto strip = [](char ch) { return ch == '=' || ch == '\''; };
    while (!sheet.empty() && strip(sheet.front())) sheet.erase(sheet.begin());
    while (!sheet.empty() && strip(sheet.back())) sheet.pop_back();
    std::string cell;
    for (char ch : ref.substr(bang + 1))
        if (ch != '$') cell += ch;
    size_t i = 0;
    while (i < cell.size() && std::isalpha(static_cast<unsigned char>(cell[i]))) ++i;
    long column = column_index_from_letters(cell.substr(0, i));
    long row = -1;
    size_t digits_start = cell.find_first_of("0123456789");
    if (digits_start != std::string::npos) {
        size_t digits_end = cell.find_first_not_of("0123456789", digits_start);
        std::string digits = cell.substr(digits_start, digits_end - digits_start);
        if (digits.size() < 8) row = std::stol(digits) - 1;
    }
    if (column < 0 || row < 0) return std::nullopt;
    return std::make_tuple(sheet, row, column);
}

// Reads the iteration sheet: the varied cells named in row 3 and the rows that hold anything.
void Feldane::read_iteration(const std::string& sheet_name) {
    const Sheet& s = read_worksheet(sheet_name);
    iteration_columns_.clear();
    iteration_rows_.clear();
    iteration_sheet_ = &s;
    const size_t title_row = size_t(kRow(3));
    long last_column = -1;
    for (const auto& e : s.row_cells(title_row)) last_column = long(e.column);
    long last_row = -1;
    for (const auto& e : s.cells())
        if (e.column == 1 && e.row >= kRow(6)) last_row = long(e.row);

    for (long c = 2; c <= last_column; ++c) {
        const Cell& head = s.at(title_row, size_t(c));
        if (!head.is_text() || head.text.empty() || head.text.front() != '=') continue;
        const std::string& ref = head.text;
        const std::string where = "Sheet " + sheet_name + ", cell " + cell_name(long(title_row), c) +
                                  ": the reference \"" + ref + "\"";
        auto target = parse_iteration_reference(ref);
        if (!target) throw Error(where + " does not name a sheet and a cell (for example ='F03'!$J$5)");
        auto it = map_df.find(*target);
        if (it == map_df.end() && !workbook_->has_sheet(std::get<0>(*target)))
            throw Error(where + " names a sheet that the workbook does not have");
        if (it == map_df.end())
            throw Error(where + " names a cell that no line of the input file is built from");
        iteration_columns_.push_back({ref, c, it->second});
    }
    // Rows that hold nothing at all are passed over without a word.
    for (long r = kRow(6); r <= last_row; ++r)
        if (!s.row_cells(size_t(r)).empty()) iteration_rows_.push_back(r);
}

// Writes the base text with each row's values in place of the varied cells, one file per named row.
std::vector<std::string> Feldane::create_input_from_iteration() {
    std::vector<std::u32string> base_lines;
    {
        size_t start = 0;
        while (start < base_string.size()) {
            size_t end = base_string.find('\n', start);
            if (end == std::string::npos) end = base_string.size();
            base_lines.push_back(utf8_decode(base_string.substr(start, end - start)));
            start = end + 1;
        }
    }
    // File names first, so that a bad name stops the run before any file is written.
    const Sheet& sheet = *iteration_sheet_;
    std::vector<std::string> names(iteration_rows_.size());
    for (size_t i = 0; i < iteration_rows_.size(); ++i) {
        const size_t row = size_t(iteration_rows_[i]);
        std::string name = cell_as_text(sheet.at(row, 1));
        if (name.empty()) {
            log::warning("Iteration row " + std::to_string(row + 1) + " has no file name; no file is written for it");
            continue;
        }
        if (name.find_first_of("/\\") != std::string::npos || name == "." || name == "..")
            throw Error("Iteration row " + std::to_string(row + 1) + ": the file name \"" + name +
                        "\" must not hold a folder");
        names[i] = name;
    }
    std::vector<std::string> written;
    for (size_t i = 0; i < iteration_rows_.size(); ++i) {
        if (names[i].empty()) continue;
        auto lines = base_lines;
        for (const auto& column : iteration_columns_) {
            const Cell& value = sheet.at(size_t(iteration_rows_[i]), size_t(column.column));
            const long w = column.target.number_of_entries;
            std::string rendered;
            if (w == 1) {
                rendered = format_entry(value);
            } else {
                for (auto& piece : split_text_to_list(value, int(w))) rendered += format_entry(Cell::make_text(piece));
            }
            auto& line = lines[size_t(column.target.input_line)];
            const size_t from = size_t(column.target.input_entry) * 10;
            const size_t to = std::min(line.size(), size_t(column.target.input_entry + w) * 10);
            if (line.size() < from) line.resize(from, U' ');
            line.replace(from, std::max(from, to) - from, utf8_decode(rendered));
        }
        // Every line ends with a line end, the last one too: SES reads each with a Fortran READ.
        std::string text;
        for (const auto& line : lines) {
            text += utf8_encode(line);
            text += '\n';
        }
        auto path = (fs::path(save_path) / (names[i] + ".inp")).string();
        save_string_as_input(text, path);
        written.push_back(path);
    }
    return written;
}

}  // namespace qv
