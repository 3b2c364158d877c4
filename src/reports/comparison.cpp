#include "reports/comparison.hpp"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "core/keys.hpp"
#include "core/platform.hpp"
#include "core/utf8.hpp"
#include "reports/store_units.hpp"
#include "reports/xlsx_book.hpp"
#include "store/result_store.hpp"

namespace qv {

namespace fs = std::filesystem;

namespace {

constexpr uint32_t TEXT_ROW = 2;     // row 3: the percent error and difference texts
constexpr uint32_t STATS_ROW = 3;    // row 4: header of the statistics
constexpr uint32_t LABEL_ROW = 13;   // row 14: the names over the data blocks
constexpr uint32_t HEADER_ROW = 14;  // row 15: headers of the data blocks
constexpr uint32_t DATA_ROW = 15;    // row 16: first data row
// The sheet naming the tables that one run lacks.
constexpr char NOT_COMPARED_SHEET[] = "Not compared";

// One sheet's sources: base and compared tables (text columns removed) and their comparison.
struct ComparedPair {
    const Table* base;
    const Table* compared;
    TableComparison result;
};

// The texts of every sheet.
struct SheetTexts {
    std::string percent_error;  // over the relative errors
    std::string difference;     // over the differences
    std::string base_result, compared_result;
    std::string partial;  // the partial-results notes of the runs, or empty
};

// The result name of a run read from a store: its file_path's name.
std::string result_name(const Metadata& meta) { return fs::path(meta.text(meta_key::FILE_PATH)).filename().string(); }

// The name without its last extension.
std::string without_extension(const std::string& name) { return fs::path(name).stem().string(); }

// The cell formats of a comparison workbook.
struct Looks {
    xlsx::Format bold, underlined, header;
};

// Writes row `r` of a block (index levels, then value columns) from column `col`;
// row `HEADER_ROW` writes the names instead.
void write_block_row(xlsx::Sheet& ws, uint32_t row, uint32_t col, const Table& t, size_t r, xlsx::Format header) {
    for (const Column& lvl : t.index) {
        if (row == HEADER_ROW) ws.write_text(row, col++, lvl.name, header);
        else ws.write_value(row, col++, lvl, r, header);
    }
    for (const Column& c : t.columns) {
        if (row == HEADER_ROW) ws.write_text(row, col++, c.name, header);
        else ws.write_value(row, col++, c, r);
    }
}

// Writes one statistics row (`r` < 0: the header row) with its label column at `col`.
void write_stats_row(xlsx::Sheet& ws, uint32_t row, uint32_t col, const Table& stats, long r, xlsx::Format header) {
    if (r >= 0) ws.write_value(row, col, stats.index[0], size_t(r), header);
    ++col;
    for (const Column& c : stats.columns) {
        if (r < 0) ws.write_text(row, col++, c.name, header);
        else ws.write_value(row, col++, c, size_t(r));
    }
}

// Width of a block: index levels and value columns.
uint32_t width(const Table& t) { return uint32_t(t.index.size() + t.columns.size()); }

// One sheet laid out as: title rows, statistics (rows 4 to 12), data labels and
// the blocks E, D, S, B side by side from row 15, each followed by an empty column.
void write_sheet(xlsx::Book& book, const ComparedPair& p, const SheetTexts& texts, const Looks& looks) {
    const Table& e = p.result.error;
    const Table& d = p.result.difference;
    const uint32_t n = uint32_t(d.index.size());
    const uint32_t w = width(d);
    const uint32_t d_col = w + 1, s_col = 2 * w + 2, b_col = s_col + width(*p.compared) + 1;  // 0-based
    const size_t widest = size_t(b_col) + width(*p.base);
    if (widest > xlsx::MAX_COLS) throw Error("Sheet " + p.base->name + " would need " + std::to_string(widest) + " columns");
    // Every block follows the rows of the difference, so that one sheet row
    // holds one index key; a run that lacks the key leaves its block empty.
    const size_t rows = e.rows();
    if (DATA_ROW + rows > xlsx::MAX_ROWS)
        throw Error("Sheet " + p.base->name + " would need " + std::to_string(DATA_ROW + rows) + " rows");

    xlsx::Sheet ws = book.add_sheet(p.base->name);
    ws.freeze_panes(DATA_ROW, n + 1);
    // Rows are streamed, so every row is written whole and in order.
    ws.write_text(0, 0, "Quenvale Sheet: " + p.base->name, looks.bold);
    if (!texts.partial.empty()) ws.write_text(0, 2, texts.partial, looks.bold);
    ws.write_text(1, 0, "Summary", looks.underlined);
    ws.write_text(TEXT_ROW, n - 1, texts.percent_error);
    ws.write_text(TEXT_ROW, w + 2, texts.difference);
    for (long r = -1; r < long(p.result.error_stats.rows()); ++r) {
        const uint32_t row = uint32_t(STATS_ROW + 1 + r);
        write_stats_row(ws, row, n - 1, p.result.error_stats, r, looks.header);
        write_stats_row(ws, row, w + n, p.result.difference_stats, r, looks.header);
    }
    ws.write_text(LABEL_ROW - 1, 0, "Data", looks.underlined);
    ws.write_text(LABEL_ROW, 0, texts.percent_error);
    ws.write_text(LABEL_ROW, w + 2, texts.difference);
    ws.write_text(LABEL_ROW, s_col + 1, texts.compared_result);
    ws.write_text(LABEL_ROW, b_col + 1, texts.base_result);
    for (size_t r = 0; r <= rows; ++r) {
        const uint32_t row = uint32_t(HEADER_ROW + r);
        const size_t i = r - 1;  // data row of the blocks (header when r == 0)
        write_block_row(ws, row, 0, e, i, looks.header);
        write_block_row(ws, row, d_col, d, i, looks.header);
        const size_t s_row = r == 0 ? 0 : p.result.compared_rows[i];
        const size_t b_row = r == 0 ? 0 : p.result.base_rows[i];
        if (s_row != NO_ROW) write_block_row(ws, row, s_col, *p.compared, s_row, looks.header);
        if (b_row != NO_ROW) write_block_row(ws, row, b_col, *p.base, b_row, looks.header);
    }
}

// A temporary file beside `target` with a short name (the target's own name may
// already be as long as a name can be); removed unless renamed over the target.
class ScratchBeside {
public:
    explicit ScratchBeside(const fs::path& target) : target_(target) {
        static std::atomic<unsigned> counter{0};
        path_ = target.parent_path() / (".qv-compare-" + std::to_string(platform::process_id()) + "-" +
                                        std::to_string(counter.fetch_add(1)) + ".tmp");
    }
    ~ScratchBeside() {
        std::error_code ec;
        if (!renamed_) fs::remove(path_, ec);
    }
    ScratchBeside(const ScratchBeside&) = delete;
    ScratchBeside& operator=(const ScratchBeside&) = delete;

    std::string path() const { return path_.string(); }
    // Renames the file over the target; false when that fails.
    bool commit() {
        std::error_code ec;
        fs::rename(path_, target_, ec);
        renamed_ = !ec;
        return renamed_;
    }

private:
    fs::path target_, path_;
    bool renamed_ = false;
};

// The tables of the base and the compared run, paired by key in the base's
// order, and the keys that only one of them holds (each in its store order).
struct TablePairs {
    std::vector<std::pair<const Table*, const Table*>> pairs;
    std::vector<std::string> only_base, only_compared;
};

TablePairs pair_by_key(const std::vector<Table>& base, const std::vector<Table>& compared) {
    TablePairs out;
    for (const Table& b : base) {
        const auto s = std::find_if(compared.begin(), compared.end(), [&](const Table& t) { return t.name == b.name; });
        if (s == compared.end()) out.only_base.push_back(b.name);
        else out.pairs.emplace_back(&b, &*s);
    }
    for (const Table& s : compared)
        if (std::none_of(base.begin(), base.end(), [&](const Table& t) { return t.name == s.name; }))
            out.only_compared.push_back(s.name);
    return out;
}

// "Tables only in A: x, y; only in B: none." for the keys that one run lacks.
std::string only_in_text(const TablePairs& t, const std::string& base_result, const std::string& compared_result) {
    // Lists keys, or "none".
    auto list = [](const std::vector<std::string>& keys) {
        std::string out;
        for (const std::string& k : keys) out += (out.empty() ? "" : ", ") + k;
        return out.empty() ? std::string("none") : out;
    };
    return "Tables only in " + base_result + ": " + list(t.only_base) + "; only in " + compared_result + ": " +
           list(t.only_compared) + ".";
}

// The last sheet when the runs hold different tables: which tables were not
// compared and which run holds each.
void write_not_compared_sheet(xlsx::Book& book, const TablePairs& t, const SheetTexts& texts, const Looks& looks) {
    xlsx::Sheet ws = book.add_sheet(NOT_COMPARED_SHEET);
    ws.write_text(0, 0, "Tables in one run only are not compared", looks.bold);
    ws.write_text(2, 0, "Table", looks.header);
    ws.write_text(2, 1, "Only in", looks.header);
    uint32_t row = 3;
    for (const std::string& k : t.only_base) {
        ws.write_text(row, 0, k);
        ws.write_text(row++, 1, texts.base_result);
    }
    for (const std::string& k : t.only_compared) {
        ws.write_text(row, 0, k);
        ws.write_text(row++, 1, texts.compared_result);
    }
}

}  // namespace

std::string comparison_name(const std::string& base_result, const std::string& compared_result) {
    const std::string name = without_extension(base_result) + "_to_" + without_extension(compared_result);
    size_t i = 0;
    for (size_t chars = 0; i < name.size() && chars < MAX_COMPARISON_NAME; ++chars)
        i += std::max<size_t>(1, utf8_sequence_length(name, i));
    return name.substr(0, i);
}

Outcome compare_outputs(const RunRecord& record, StatusSink* gui) {
    const std::vector<std::string>& files = record.files;
    if (files.size() != 2)
        return Outcome::failed("Comparing needs exactly 2 result stores, got " + std::to_string(files.size()));
    DataMap base_data, compared_data;
    Metadata base_meta, compared_meta;
    try {
        std::tie(base_data, base_meta) = read_h5_file(files[0]);
        std::tie(compared_data, compared_meta) = read_h5_file(files[1]);
    } catch (const Error& e) {
        return Outcome::failed(e.what());
    }
    const std::string base_result = result_name(base_meta), compared_result = result_name(compared_meta);

    if (auto refused = refuse_mixed_units(
            "compare", {{store_name(files[0]), base_meta.text(meta_key::UNITS)},
                        {store_name(files[1]), compared_meta.text(meta_key::UNITS)}},
            gui))
        return *refused;

    std::vector<Table> base = dictionary_to_list(base_data), compared = dictionary_to_list(compared_data);
    const TablePairs tables = pair_by_key(base, compared);
    const bool partial = !tables.only_base.empty() || !tables.only_compared.empty();
    if (tables.pairs.empty()) {
        run_msg(gui, "Error in Comparing two output files! " + base_result + " and " + compared_result +
                         " have different structures. " + only_in_text(tables, base_result, compared_result));
        return Outcome::failed("different structures: no table is in both runs");
    }
    run_msg(gui, "Comparing " + base_result + " and " + compared_result + ".");
    // The tables both runs hold are compared; the others are named here and
    // on a sheet of their own.
    if (partial)
        run_msg(gui, "Warning: only the tables of both runs are compared. " +
                         only_in_text(tables, base_result, compared_result));

    remove_columns(base);
    remove_columns(compared);
    std::vector<ComparedPair> pairs;
    for (const auto& [b, s] : tables.pairs) pairs.push_back({b, s, compare_tables(*b, *s)});

    const std::string name = comparison_name(base_result, compared_result);
    // Beside the first listed path, reported with its full path.
    fs::path target = fs::path(files[0]).parent_path() / (name + ".xlsx");
    std::error_code ec;
    if (const fs::path full = fs::absolute(target, ec); !ec) target = full.lexically_normal();
    const std::string path = target.string();
    const std::string percent_error = "Percent Error = Absolute value of [(Difference) / (" + base_result + ")]";
    // A run that SES did not finish is named with its note on every sheet.
    std::string partial_runs;
    for (const auto& [meta, result] : {std::pair{&base_meta, &base_result}, std::pair{&compared_meta, &compared_result}})
        if (const std::string note = partial_note(*meta); !note.empty())
            partial_runs += (partial_runs.empty() ? "" : "; ") + note + " in " + *result;
    const SheetTexts texts{percent_error, "Difference = (" + compared_result + ") - (" + base_result + ")", base_result,
                           compared_result, partial_runs};
    const std::string not_built =
        "CRITICAL ERROR! Constructing (not saving) Excel File " + name + ".xlsx. Close the file if opened.";
    const std::string not_written = "Error writing " + path + ". Try closing file and trying again.";

    ScratchBeside scratch(path);
    xlsx::CloseResult closed;
    try {
        xlsx::Book book(scratch.path());
        xlsx::FormatSpec bold, underlined, header;
        bold.bold = true;
        underlined.underline = true;
        header.bold = header.thin_border = true;
        header.halign = xlsx::FormatSpec::HAlign::Centre;
        header.valign = xlsx::FormatSpec::VAlign::Top;
        const Looks looks{book.format(bold), book.format(underlined), book.format(header)};
        for (const ComparedPair& p : pairs) write_sheet(book, p, texts, looks);
        if (partial) write_not_compared_sheet(book, tables, texts, looks);
        book.set_properties({name, {}, {}, {}});
        closed = book.close();
    } catch (const std::exception& err) {
        run_msg(gui, not_built);
        return Outcome::failed(err.what());
    }
    if (closed == xlsx::CloseResult::CannotCreate) {
        run_msg(gui, not_built);
        return Outcome::failed("cannot create " + path);
    }
    if (closed != xlsx::CloseResult::Written || !scratch.commit()) {
        run_msg(gui, not_written);
        return Outcome::failed("cannot write " + path);
    }
    run_msg(gui, "Created " + path);
    return Outcome::done();
}

}  // namespace qv
