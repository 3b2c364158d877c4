/*
 * Reads cell values out of an .xlsx workbook, which is a ZIP package of XML parts. Opening a
 * workbook follows the package relationships to the workbook part, then collects the sheet names
 * with their parts and the shared strings; the sheets themselves are parsed on request. Each part
 * is inflated by read_part, which enforces the size limits, and then parsed as XML. A requested
 * sheet becomes a Sheet, a sorted list of its non-empty cells that is searched by row and column.
 * Problems with the file are thrown as Error with the workbook path in the text.
 */
#include "inputgen/xlsx_reader.hpp"

#include <minizip/unzip.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <pugixml.hpp>
#include <system_error>

#include "core/error.hpp"
#include "core/numfmt.hpp"
#include "core/utf8.hpp"

namespace qv {

namespace {

// Local part of a possibly prefixed XML name ("x:row" -> "row").
std::string_view local_name(const char* name) {
    std::string_view n(name);
    auto colon = n.find(':');
    return colon == std::string_view::npos ? n : n.substr(colon + 1);
}

// The type test passes over text nodes and comments between the elements.
bool is_named(const pugi::xml_node& node, std::string_view local) {
    return node.type() == pugi::node_element && local_name(node.name()) == local;
}

// Gives a null node when nothing matches. pugixml treats a null node as one without children, so
// calls can be nested and only the last result needs a test.
pugi::xml_node child_named(const pugi::xml_node& parent, std::string_view local) {
    for (auto c : parent.children())
        if (is_named(c, local)) return c;
    return {};
}

// The attribute with this local name, whatever its prefix.
pugi::xml_attribute attr_named(const pugi::xml_node& node, std::string_view local) {
    for (auto a : node.attributes())
        if (local_name(a.name()) == local) return a;
    return {};
}

// Changes ASCII letters only; the bytes of other characters stay as they are and have to match
// exactly.
std::string lower(std::string s) {
    for (auto& ch : s)
        if (ch >= 'A' && ch <= 'Z') ch = char(ch - 'A' + 'a');
    return s;
}

// Resolves a relationship target against the folder of the part that holds it.
std::string resolve_target(const std::string& source_part, const std::string& target) {
    // From "xl/workbook.xml" the target "worksheets/sheet1.xml" gives "xl/worksheets/sheet1.xml",
    // and "../a.xml" gives "a.xml". A target with a leading slash starts at the package root.
    std::string joined;
    if (!target.empty() && target.front() == '/') {
        joined = target.substr(1);
    } else {
        auto slash = source_part.rfind('/');
        joined = (slash == std::string::npos ? std::string() : source_part.substr(0, slash + 1)) + target;
    }
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= joined.size()) {
        auto end = joined.find('/', start);
        if (end == std::string::npos) end = joined.size();
        std::string seg = joined.substr(start, end - start);
        if (seg == "..") {
            // A ".." above the package root is ignored.
            if (!parts.empty()) parts.pop_back();
        } else if (!seg.empty() && seg != ".") {
            parts.push_back(seg);
        }
        start = end + 1;
    }
    std::string out;
    for (const auto& p : parts) out += (out.empty() ? "" : "/") + p;
    return out;
}

// The relationships part of a part: "xl/workbook.xml" -> "xl/_rels/workbook.xml.rels".
std::string rels_part_of(const std::string& part) {
    auto slash = part.rfind('/');
    if (slash == std::string::npos) return "_rels/" + part + ".rels";
    return part.substr(0, slash + 1) + "_rels/" + part.substr(slash + 1) + ".rels";
}

// Undoes the _xHHHH_ escapes that spreadsheet files use for control characters.
std::string unescape_ooxml(std::string s) {
    if (s.find("_x") == std::string::npos) return s;
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        // The length is tested first so that the indexes stay inside the string. Scanning goes on
        // behind the decoded escape, so an escaped underscore protects what follows:
        // "_x005F_x000D_" becomes the literal text "_x000D_", not a carriage return.
        if (i + 7 <= s.size() && s[i] == '_' && s[i + 1] == 'x' && s[i + 6] == '_' &&
            std::all_of(s.begin() + long(i) + 2, s.begin() + long(i) + 6,
                        [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; })) {
            unsigned code = 0;
            std::from_chars(s.data() + i + 2, s.data() + i + 6, code, 16);
            append_utf8(out, char32_t(code));
            i += 7;
        } else {
            out += s[i++];
        }
    }
    return out;
}

// Text of a string item: a plain <t>, or the <t> of every rich-text run; phonetic runs are skipped.
std::string string_item_text(const pugi::xml_node& si) {
    // Phonetic runs drop out because their element is rPh, which matches neither name.
    std::string text;
    for (auto c : si.children()) {
        if (is_named(c, "t")) {
            text += c.text().get();
        } else if (is_named(c, "r")) {
            for (auto t : c.children())
                if (is_named(t, "t")) text += t.text().get();
        }
    }
    return unescape_ooxml(std::move(text));
}

// Parses an A1 reference's column and row ("AB12" -> 27, 11); false when malformed.
bool parse_cell_ref(std::string_view ref, long& column, long& row) {
    size_t i = 0;
    while (i < ref.size() && std::isalpha(static_cast<unsigned char>(ref[i]))) ++i;
    long col = column_index_from_letters(ref.substr(0, i));
    // The bounds are Excel's sheet size, 16384 columns and 1048576 rows. A reference that ends
    // after its letters has no row and is refused.
    if (col < 0 || col >= 16384 || i == ref.size()) return false;
    long r = 0;
    auto res = std::from_chars(ref.data() + i, ref.data() + ref.size(), r);
    // The whole rest must be digits, so "A1x" fails. from_chars also accepts a minus sign, which
    // the test r < 1 catches.
    if (res.ec != std::errc() || res.ptr != ref.data() + ref.size() || r < 1 || r > 1048576) return false;
    // The outputs are written after all checks, so a malformed reference leaves the caller's
    // values untouched.
    column = col;
    row = r - 1;
    return true;
}

// A size in bytes as "256 MiB", or as "1000 bytes" when it is no whole number of MiB.
std::string byte_size_text(uint64_t bytes) {
    // Zero is divisible too, so it is tested apart and reads "0 bytes".
    if (bytes != 0 && bytes % (1u << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
    return std::to_string(bytes) + " bytes";
}

// Why the workbook path cannot be read as a file; empty when it can.
std::string unreadable_reason(const std::string& path) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const auto status = fs::status(path, ec);
    // Tested before ec, because a missing file may set the error code as well and would then get
    // the vaguer message.
    if (status.type() == fs::file_type::not_found) return "the file does not exist";
    if (ec) return "the file cannot be reached (" + ec.message() + ")";
    if (fs::is_directory(status)) return "it is a folder, not a file";
    // Opening a pipe or a device could wait for ever.
    if (!fs::is_regular_file(status)) return "it is not a regular file";
    // A trial opening: it yields the system's reason in errno, whereas unzOpen64 reports failure
    // just by a null handle.
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return "the file cannot be read (" + std::generic_category().message(errno) + ")";
    std::fclose(f);
    return {};
}

pugi::xml_document parse_xml(const std::string& bytes, const std::string& what) {
    pugi::xml_document doc;
    // load_buffer copies the bytes, so the document may outlive them. The whitespace flag keeps a
    // text that consists of blanks alone, as in a <t> holding one space, which the default would
    // drop.
    auto res = doc.load_buffer(bytes.data(), bytes.size(), pugi::parse_default | pugi::parse_ws_pcdata_single);
    if (!res) throw Error(what + ": damaged XML (" + res.description() + " at offset " +
                          std::to_string(res.offset) + ")");
    return doc;
}

// Sort key of a cell: row first, then column.
uint64_t cell_key(uint64_t row, uint64_t column) { return row << 32 | column; }
// Row and column are widened to 64 bits by the call, so the shift loses nothing and comparing two
// keys compares rows first.
uint64_t cell_key(const Sheet::Entry& e) { return cell_key(e.row, e.column); }

}  // namespace

// Establishes the order by row and column that the binary searches in at and row_cells depend on.
// Cells usually arrive in order, and then the sorting is skipped.
Sheet::Sheet(std::string name_, std::vector<Entry> cells) : name(std::move(name_)), cells_(std::move(cells)) {
    auto by_place = [](const Entry& a, const Entry& b) { return cell_key(a) < cell_key(b); };
    if (!std::is_sorted(cells_.begin(), cells_.end(), by_place)) {
        // The sort has to be stable: cells of one place keep their reading order, on which the
        // loop below relies.
        std::stable_sort(cells_.begin(), cells_.end(), by_place);
        // Of the cells at one place the last one read counts.
        std::vector<Entry> unique;
        unique.reserve(cells_.size());
        for (auto& e : cells_) {
            if (!unique.empty() && cell_key(unique.back()) == cell_key(e)) {
                unique.back() = std::move(e);
            } else {
                unique.push_back(std::move(e));
            }
        }
        cells_ = std::move(unique);
    }
    // The widest column can be in any row, so all cells are looked at, while the last row is that
    // of the last cell. Both are counts: a sheet holding just B3 has 3 rows and 2 columns.
    for (const auto& e : cells_) columns_ = std::max(columns_, size_t(e.column) + 1);
    rows_ = cells_.empty() ? 0 : size_t(cells_.back().row) + 1;
}

// Places outside the sheet and gaps within it give one shared empty cell, so callers need no
// bounds check. A negative index cast to size_t is huge and ends there too. Other references point
// into this Sheet and last as long as it does.
const Cell& Sheet::at(size_t row, size_t column) const {
    static const Cell empty_cell;
    if (row >= rows_ || column >= columns_) return empty_cell;
    const uint64_t key = cell_key(row, column);
    auto it = std::lower_bound(cells_.begin(), cells_.end(), key,
                               [](const Entry& e, uint64_t k) { return cell_key(e) < k; });
    return it != cells_.end() && cell_key(*it) == key ? it->cell : empty_cell;
}

// The cells of a row lie side by side, from key (row, 0) up to but excluding (row + 1, 0). The
// span points into the Sheet and must not outlive it.
std::span<const Sheet::Entry> Sheet::row_cells(size_t row) const {
    if (row >= rows_) return {};
    auto first = std::lower_bound(cells_.begin(), cells_.end(), cell_key(row, 0),
                                  [](const Entry& e, uint64_t k) { return cell_key(e) < k; });
    auto last = std::lower_bound(first, cells_.end(), cell_key(row + 1, 0),
                                 [](const Entry& e, uint64_t k) { return cell_key(e) < k; });
    return {first, last};
}

// The steps build on each other: the package relationships name the workbook part, whose own
// relationships map ids to parts, and the sheet list refers to those ids. Shared strings are
// loaded here because cells of every sheet may point to them.
XlsxWorkbook::XlsxWorkbook(const std::string& path, const WorkbookLimits& limits) : path_(path), limits_(limits) {
    if (auto reason = unreadable_reason(path); !reason.empty())
        throw Error("Cannot open workbook " + path + ": " + reason);
    zip_ = unzOpen64(path.c_str());
    if (!zip_) throw Error("Cannot open workbook " + path + ": not a readable ZIP package");
    try {
        auto part_xml = [&](const std::string& part) {
            return parse_xml(read_part(part), "Workbook " + path + ", part " + part);
        };
        // The workbook part, found through the package relationships.
        std::string workbook_part = "xl/workbook.xml";
        {
            auto doc = part_xml("_rels/.rels");
            for (auto rel : child_named(doc, "Relationships").children()) {
                if (!is_named(rel, "Relationship")) continue;
                // Only the end of the type is compared, since the address before it differs
                // between the two variants of the format. Without a match the usual part name set
                // above stays.
                if (std::string_view(rel.attribute("Type").value()).ends_with("/officeDocument")) {
                    workbook_part = resolve_target("", rel.attribute("Target").value());
                    break;
                }
            }
        }
        std::map<std::string, std::string> targets;  // relationship id -> part
        std::string shared_part;
        {
            auto doc = part_xml(rels_part_of(workbook_part));
            for (auto rel : child_named(doc, "Relationships").children()) {
                if (!is_named(rel, "Relationship")) continue;
                std::string target = resolve_target(workbook_part, rel.attribute("Target").value());
                targets[rel.attribute("Id").value()] = target;
                // A workbook without shared strings may lack this part; the list then stays empty.
                if (std::string_view(rel.attribute("Type").value()).ends_with("/sharedStrings")) shared_part = target;
            }
        }
        {
            auto doc = part_xml(workbook_part);
            auto sheets = child_named(child_named(doc, "workbook"), "sheets");
            for (auto s : sheets.children()) {
                if (!is_named(s, "sheet")) continue;
                auto it = targets.find(attr_named(s, "id").value());
                // A sheet whose id leads nowhere is kept with an empty part name. read_sheet
                // reports it when asked for it, so the other sheets stay readable.
                sheets_.emplace_back(s.attribute("name").value(), it == targets.end() ? std::string() : it->second);
            }
        }
        if (!shared_part.empty()) {
            auto doc = part_xml(shared_part);
            // Cells refer to these texts by position, so an item with empty text must be added as
            // well.
            for (auto si : child_named(doc, "sst").children())
                if (is_named(si, "si")) shared_strings_.push_back(string_item_text(si));
        }
    } catch (...) {
        // The destructor does not run for an object whose constructor throws, so the archive has
        // to be closed here.
        unzClose(zip_);
        zip_ = nullptr;
        throw;
    }
}

XlsxWorkbook::~XlsxWorkbook() {
    if (zip_) unzClose(zip_);
}

std::string XlsxWorkbook::read_part(const std::string& part) const {
    // Part names compare without regard to case.
    if (unzLocateFile(zip_, part.c_str(), 2) != UNZ_OK)
        throw Error("Workbook " + path_ + " is damaged: part " + part + " is missing");
    // The archive handle has one current file, which this method moves although it is const. Two
    // threads must not read parts of the same workbook object at once.
    unz_file_info64 info{};
    if (unzGetCurrentFileInfo64(zip_, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK ||
        unzOpenCurrentFile(zip_) != UNZ_OK)
        throw Error("Workbook " + path_ + " is damaged: part " + part + " cannot be opened");
    // The sizes in the package's directory may lie: the limits are checked on the bytes
    // actually inflated and actually read.
    const uint64_t first_byte = unzGetCurrentFileZStreamPos64(zip_);
    // Closes the part and throws, so it does not return to the loop.
    auto refuse = [&](const std::string& why) {
        unzCloseCurrentFile(zip_);
        throw Error("Workbook " + path_ + ": part " + part + " " + why + "; it is refused as damaged or hostile");
    };
    std::string data;
    // The declared size serves as a hint for the first allocation, capped at 16 MiB; the string
    // grows beyond that as bytes really arrive.
    data.reserve(size_t(std::min<uint64_t>({info.uncompressed_size, limits_.max_part_bytes, 1u << 24})));
    char buf[65536];
    int n = 0;
    while ((n = unzReadCurrentFile(zip_, buf, sizeof buf)) > 0) {
        // Tested before appending, so data does not grow past the limit.
        if (data.size() + size_t(n) > limits_.max_part_bytes)
            refuse("inflates to more than " + byte_size_text(limits_.max_part_bytes) + ", the reader's limit for one part");
        data.append(buf, size_t(n));
        // At least 1, because the position may not have moved yet and the value is a divisor.
        const uint64_t compressed = std::max<uint64_t>(unzGetCurrentFileZStreamPos64(zip_) - first_byte, 1);
        // Small parts may compress very well, so the ratio counts only beyond the grace size. The
        // division drops the remainder: with a limit of 100, 1009 bytes out of 10 still pass.
        if (data.size() > limits_.ratio_grace_bytes && data.size() / compressed > limits_.max_ratio)
            refuse("inflates to more than " + std::to_string(limits_.max_ratio) +
                   " times its compressed size, the reader's limit");
    }
    // Closing also reports a checksum mismatch once the part has been read to its end, so its
    // result matters as much as that of the reads.
    int close = unzCloseCurrentFile(zip_);
    if (n < 0 || close != UNZ_OK)
        throw Error("Workbook " + path_ + " is damaged: part " + part + " cannot be read");
    return data;
}

std::vector<std::string> XlsxWorkbook::sheet_names() const {
    std::vector<std::string> out;
    for (const auto& s : sheets_) out.push_back(s.first);
    return out;
}

// Compares the exact name, while read_sheet also accepts another case: for a sheet "F03", asking
// for "f03" gives false here but can still be read.
bool XlsxWorkbook::has_sheet(const std::string& name) const {
    return std::any_of(sheets_.begin(), sheets_.end(), [&](const auto& s) { return s.first == name; });
}

// Parses the sheet anew at each call; Feldane::read_worksheet keeps the result. An exact match of
// the name goes before one that ignores case.
Sheet XlsxWorkbook::read_sheet(const std::string& name) const {
    auto it = std::find_if(sheets_.begin(), sheets_.end(), [&](const auto& s) { return s.first == name; });
    if (it == sheets_.end()) {
        // Excel itself treats sheet names without regard to case.
        it = std::find_if(sheets_.begin(), sheets_.end(),
                          [&](const auto& s) { return lower(s.first) == lower(name); });
    }
    const std::string where = "Workbook " + path_ + ", sheet \"" + name + "\"";
    if (it == sheets_.end()) throw Error(where + ": no worksheet of that name");
    if (it->second.empty()) throw Error(where + ": the sheet has no part in the package");

    std::string bytes;
    try {
        bytes = read_part(it->second);
    } catch (const Error& e) {
        // The part name alone would not tell the user which sheet is meant, so the name is added.
        throw Error(std::string(e.what()) + " (sheet \"" + name + "\")");
    }
    auto doc = parse_xml(bytes, where);
    auto data = child_named(child_named(doc, "worksheet"), "sheetData");
    if (!data) throw Error(where + ": damaged sheet part (no sheet data)");

    std::vector<Sheet::Entry> cells;
    uint64_t text_bytes = 0;
    // Row numbers and cell references are optional in the file. Without one, an element follows
    // its predecessor: after a row numbered 5, index 4, an unnumbered row gets index 5.
    long next_row = 0;
    for (auto row : data.children()) {
        if (!is_named(row, "row")) continue;
        long r = next_row;
        if (auto ra = row.attribute("r")) {
            // Text that is no number reads as 0, becomes -1 and is refused below.
            r = ra.as_int(0) - 1;
            if (r < 0 || r >= 1048576) throw Error(where + ": damaged row number \"" + ra.value() + "\"");
        }
        next_row = r + 1;
        long next_col = 0;
        for (auto c : row.children()) {
            if (!is_named(c, "c")) continue;
            // The cell's own reference, where present, replaces both values, even the row it is
            // nested in.
            long col = next_col, cr = r;
            if (auto ref = c.attribute("r")) {
                if (!parse_cell_ref(ref.value(), col, cr))
                    throw Error(where + ": damaged cell reference \"" + std::string(ref.value()) + "\"");
            }
            // Advanced before the value is looked at, so that an empty cell still takes up its
            // column.
            next_col = col + 1;
            std::string type = c.attribute("t").value();
            // Formulas are not calculated: a formula cell counts with the result stored in the
            // file.
            auto v = child_named(c, "v");
            Cell cell;
            // Inline text sits in <is> and not in <v>, so this case must come before the test for
            // a missing value.
            if (type == "inlineStr") {
                if (auto is = child_named(c, "is")) cell = Cell::make_text(string_item_text(is));
            } else if (!v) {
                // No stored value: an empty cell (possibly only styled).
            } else if (type == "s") {
                long idx = -1;
                std::string_view sv = v.text().get();
                auto res = std::from_chars(sv.data(), sv.data() + sv.size(), idx);
                // The index counts from 0. One outside the list is an error rather than an empty
                // cell, so that a lost text does not go unnoticed.
                if (res.ec != std::errc() || idx < 0 || size_t(idx) >= shared_strings_.size())
                    throw Error(where + ": cell " + c.attribute("r").value() + " refers to a missing shared string");
                cell = Cell::make_text(shared_strings_[size_t(idx)]);
            } else if (type == "str" || type == "d") {
                // Covers formula results that are text and dates stored in text form, which stay
                // text.
                cell = Cell::make_text(unescape_ooxml(v.text().get()));
            } else if (type == "b") {
                cell = Cell::make_bool(std::string_view(v.text().get()) == "1" ||
                                       std::string_view(v.text().get()) == "true");
            } else if (type == "e") {
                cell = Cell::make_error(v.text().get());
            } else {
                std::string_view sv = v.text().get();
                // A blank value counts as no value instead of a damaged number.
                if (sv.find_first_not_of(" \t\r\n") == std::string_view::npos) continue;
                auto num = parse_double(sv);
                if (!num)
                    throw Error(where + ": cell " + c.attribute("r").value() + " holds a damaged number \"" +
                                std::string(sv) + "\"");
                cell = Cell::make_number(*num);
            }
            // Empty cells are not stored, as Sheet::at answers the same for a missing entry, and
            // they do not count towards the limits.
            if (cell.empty()) continue;
            // Tested before the cell is added, so a sheet with exactly the permitted number still
            // passes.
            if (cells.size() >= limits_.max_sheet_cells)
                throw Error(where + ": the sheet holds more than " + std::to_string(limits_.max_sheet_cells) +
                            " cells with values, far more than an input workbook has");
            // Every cell holds its own copy of a shared string, so many cells can repeat a long one.
            text_bytes += cell.text.size();
            if (text_bytes > limits_.max_sheet_text_bytes)
                throw Error(where + ": the texts of the sheet's cells add up to more than " +
                            byte_size_text(limits_.max_sheet_text_bytes) + ", far more than an input workbook has");
            cells.push_back({uint32_t(cr), uint32_t(col), std::move(cell)});
        }
    }
    // The cells go over in file order; Sheet sorts them if needed.
    return Sheet(name, std::move(cells));
}

}  // namespace qv
