// Field texts of input lines, the rendered input file and its writing.
#include "inputgen/feldane_translator.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "core/error.hpp"
#include "core/paths.hpp"
#include "core/utf8.hpp"
#include "inputgen/feldane_detail.hpp"

namespace qv {

using namespace feldane_detail;

namespace {

// Fields are counted in characters, not bytes (see core/utf8.hpp).
std::string pad10(std::string s) {
    size_t n = utf8_count(s);
    if (n < 10) s.append(10 - n, ' ');
    return s;
}

}  // namespace

std::vector<std::string> split_text_to_list(const Cell& value, int pieces) {
    std::vector<std::string> out;
    out.reserve(size_t(std::max(pieces, 0)));
    if (!value.is_text()) {
        out.assign(size_t(std::max(pieces, 0)), std::string(10, ' '));
        return out;
    }
    auto cps = utf8_decode(value.text);
    for (int k = 0; k < pieces; ++k) {
        size_t start = size_t(k) * 10;
        out.push_back(start >= cps.size() ? std::string() : utf8_encode(cps.substr(start, 10)));
    }
    return out;
}

std::string format_numeric_entry(double v, size_t field_width) {
    if (v == 0) return "0.";
    if (!std::isfinite(v)) return "";
    // One column of the field stays blank, so that the number never runs into the next field.
    const size_t limit = std::max<size_t>(field_width, 2) - 1;
    char buf[400];
    // Fixed form from 0.0001 on, with as many decimals as fit (a whole number ends with a point);
    // large numbers keep it as long as their whole digits fit, so that no digit is lost.
    if (std::fabs(v) >= 0.0001) {
        for (int d = int(limit) - 2; d >= 0; --d) {
            auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, d);
            std::string s(buf, res.ptr);
            if (s.find('.') != std::string::npos) {
                while (s.back() == '0') s.pop_back();
                if (s.back() == '.') s.pop_back();
            }
            if (s.find('.') == std::string::npos) s += '.';
            if (s.size() <= limit) return s;
        }
    }
    // Exponent form with as many mantissa digits as fit: 1.2346E+8.
    std::string s;
    for (int d = int(limit); d >= 0; --d) {
        auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific, d);
        std::string t(buf, res.ptr);
        auto e = t.find('e');
        std::string mantissa = t.substr(0, e);
        char sign = t[e + 1];
        std::string exponent = t.substr(e + 2);
        exponent.erase(0, std::min(exponent.find_first_not_of('0'), exponent.size() - 1));
        s = mantissa + "E" + sign + exponent;
        if (s.size() <= limit) return s;
    }
    return s;
}

std::string format_entry(const Cell& value) {
    switch (value.kind) {
        case Cell::Kind::Empty: return std::string(10, ' ');
        case Cell::Kind::Number:
            if (!std::isfinite(value.number)) return std::string(10, ' ');
            return pad10(format_numeric_entry(value.number));
        default: return pad10(cell_as_text(value));
    }
}

std::string with_platform_line_ends(const std::string& text) {
#ifdef _WIN32
    std::string out;
    out.reserve(text.size() + text.size() / 40);
    for (char ch : text) {
        if (ch == '\n') out += '\r';
        out += ch;
    }
    return out;
#else
    return text;
#endif
}

// Renders every input line as ten-column fields, without trailing blanks.
void Feldane::create_base_string() {
    std::string text;
    for (const auto& line : input_df) {
        std::string rendered;
        for (const auto& e : line) rendered += format_entry(e);
        auto end = rendered.find_last_not_of(' ');
        rendered.erase(end == std::string::npos ? 0 : end + 1);
        text += rendered;
        text += '\n';
    }
    base_string = std::move(text);
}

// Writes `text` to `path` with the platform's line ends, through a temporary file.
void Feldane::save_string_as_input(const std::string& text, const std::string& path) {
    if (!can_write_file(path, nullptr)) throw Error("The input file " + path + " cannot be written");
    write_file_atomically(path, with_platform_line_ends(text));
}

// Writes the base text as the input file `path` and returns the path.
std::string Feldane::save_base_file_as_input(const std::string& path) const {
    save_string_as_input(base_string, path);
    return path;
}

}  // namespace qv
