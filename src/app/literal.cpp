/*
 * Converts settings between a Python-style map literal and a Settings object, in both directions.
 * Reading is a single pass of recursive descent: parse_map reads the keys and hands each value to
 * parse_value, which picks a reader by the first character. Writing walks the entries and escapes
 * texts so that the reader accepts them, so a change to the escapes on one side needs a matching
 * change on the other. Errors in either direction are thrown, so a caller gets no partial result.
 */
#include "app/literal.hpp"

#include <cctype>
#include <cmath>

#include "core/error.hpp"
#include "core/numfmt.hpp"
#include "core/utf8.hpp"

namespace qv {
namespace {

// The readers share one cursor, pos_. Each starts on the first character of its item and leaves
// the cursor just behind the last one, and the callers skip the white space between items.
class LiteralParser {
public:
    explicit LiteralParser(std::string_view text) : s_(text) {}

    Settings parse_map() {
        Settings out;
        // As in Python source, a NUL byte is refused (a text holding one would name another file).
        if (const size_t nul = s_.find('\0'); nul != std::string_view::npos) {
            // The cursor is moved so that the message names the NUL's place. Refusing it here also
            // lets peek use '\0' to mean the end of the text.
            pos_ = nul;
            fail("the settings text holds a NUL character");
        }
        skip_ws();
        expect('{', "the settings must be a map starting with '{'");
        parse_items('}', "expected ',' or '}'", [&] {
            skip_ws();
            // parse_text takes its first character as the quote without checking it, so the check
            // has to come before the call.
            if (peek() != '\'' && peek() != '"' && !is_prefixed_quote()) fail("a key must be a quoted text");
            std::string key = parse_text();
            skip_ws();
            expect(':', "expected ':' after the key '" + key + "'");
            out.set(key, parse_value(0));
        });
        skip_ws();
        // Only white space may follow the closing brace.
        if (pos_ != s_.size()) fail("unexpected text after the map");
        return out;
    }

private:
    // A view, not a copy: the text must outlive the parser.
    std::string_view s_;
    size_t pos_ = 0;

    [[noreturn]] void fail(const std::string& why) const {
        // Positions count from 1 and in bytes, so a letter of two UTF-8 bytes moves the later
        // positions by two.
        throw Error("Invalid settings record: " + why + " (at character " + std::to_string(pos_ + 1) + ")");
    }
    char peek() const { return pos_ < s_.size() ? s_[pos_] : '\0'; }
    bool at_end() const { return pos_ >= s_.size(); }
    void skip_ws() {
        while (!at_end() && (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r'))
            ++pos_;
    }
    void expect(char c, const std::string& why) {
        if (peek() != c) fail(why);
        ++pos_;
    }
    // Reads comma-separated items up to `close` (a trailing comma and no items allowed).
    template <class ParseItem>
    void parse_items(char close, const char* malformed, ParseItem&& parse_item) {
        // The caller has already consumed the opening bracket.
        skip_ws();
        if (peek() == close) {
            ++pos_;
            return;
        }
        for (;;) {
            parse_item();
            skip_ws();
            if (peek() == close) {
                ++pos_;
                return;
            }
            expect(',', malformed);
            skip_ws();
            // This second test for the closing bracket is what allows a trailing comma: "[1, 2,]"
            // has two items. "[,]" and "[1,,2]" still fail, because the item reader then meets a
            // comma.
            if (peek() == close) {
                ++pos_;
                return;
            }
        }
    }

    bool is_prefixed_quote() const {
        // Both characters are needed to tell a raw text from a word that begins with r. Other
        // Python prefixes are not known here, so b'x' ends as a word that is no literal.
        return (peek() == 'r' || peek() == 'R') && pos_ + 1 < s_.size() && (s_[pos_ + 1] == '\'' || s_[pos_ + 1] == '"');
    }

    Value parse_value(int depth) {
        // Limits the recursion, and so the stack that a hostile or broken text can use. A map
        // value has depth 0 and each list adds one, so a number inside 32 lists is read and one
        // inside 33 is refused.
        if (depth > 32) fail("lists are nested too deeply");
        skip_ws();
        const char c = peek();
        if (c == '\'' || c == '"' || is_prefixed_quote()) return Value(parse_text());
        if (c == '[') return parse_list(depth);
        // The cast matters: the character functions are undefined for negative values, which a
        // plain char can have for bytes above 127.
        if (c == '-' || c == '+' || c == '.' || std::isdigit(static_cast<unsigned char>(c))) return parse_number();
        if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
            const size_t start = pos_;
            while (!at_end() && (std::isalnum(static_cast<unsigned char>(peek())) || peek() == '_')) ++pos_;
            // The whole word is taken before comparing, so "Trueish" does not pass as True.
            const std::string_view word = s_.substr(start, pos_ - start);
            if (word == "True") return Value(true);
            if (word == "False") return Value(false);
            if (word == "None") return Value();
            // Goes back so that the error points at the start of the word.
            pos_ = start;
            fail("'" + std::string(word) + "' is not a literal (only quoted texts, numbers, True, False, None and lists are accepted)");
        }
        // At the end peek gives '\0', which matches no case above; this test keeps it out of the
        // next message.
        if (at_end()) fail("a value is missing");
        fail(std::string("'") + c + "' cannot start a value");
    }

    Value parse_list(int depth) {
        ++pos_;  // '['
        ValueList items;
        parse_items(']', "expected ',' or ']' in a list", [&] { items.push_back(parse_value(depth + 1)); });
        return Value(std::move(items));
    }

    Value parse_number() {
        const size_t start = pos_;
        bool negative = false;
        if (peek() == '+' || peek() == '-') {
            negative = peek() == '-';
            ++pos_;
            // White space after the sign is allowed, as in Python.
            skip_ws();
        }
        const size_t digits_start = pos_;
        bool is_decimal = false;
        // Digits on both sides of the point are counted together, so ".5" and "5." are numbers and
        // a lone "." is not.
        size_t ndigits = 0;
        while (std::isdigit(static_cast<unsigned char>(peek()))) ++pos_, ++ndigits;
        if (peek() == '.') {
            is_decimal = true;
            ++pos_;
            while (std::isdigit(static_cast<unsigned char>(peek()))) ++pos_, ++ndigits;
        }
        if (ndigits == 0) {
            pos_ = start;
            fail("a number is malformed");
        }
        if (peek() == 'e' || peek() == 'E') {
            // An exponent alone makes a decimal: 1e3 is read as 1000.0, not as a whole number.
            is_decimal = true;
            ++pos_;
            if (peek() == '+' || peek() == '-') ++pos_;
            if (!std::isdigit(static_cast<unsigned char>(peek()))) fail("a number has a malformed exponent");
            while (std::isdigit(static_cast<unsigned char>(peek()))) ++pos_;
        }
        // Without this check "0x10" would be read as 0 and fail later with a less fitting message;
        // "1_000" and "12abc" are refused here too.
        if (std::isalpha(static_cast<unsigned char>(peek())) || peek() == '_' || peek() == '(')
            fail("a number is followed by unexpected text");
        // The body starts behind the sign and its white space, and only a minus is put back: "- 5"
        // becomes "-5" and "+5" becomes "5".
        std::string body(s_.substr(digits_start, pos_ - digits_start));
        if (negative) body.insert(body.begin(), '-');
        if (!is_decimal) {
            if (auto v = parse_int(body)) return Value(*v);
            is_decimal = true;  // too large for a whole number: keep it as a decimal
        }
        auto d = parse_double(body);
        if (!d) fail("a number is malformed");
        return Value(*d);
    }

    // Reads `count` hex digits as a code point.
    uint32_t hex_digits(size_t count) {
        uint32_t v = 0;
        for (size_t i = 0; i < count; ++i) {
            const char h = peek();
            if (!std::isxdigit(static_cast<unsigned char>(h))) fail("a \\x, \\u or \\U escape needs hex digits");
            v = v * 16 + uint32_t(std::isdigit(static_cast<unsigned char>(h)) ? h - '0' : (std::tolower(h) - 'a' + 10));
            ++pos_;
        }
        return v;
    }

    std::string parse_text() {
        bool raw = false;
        if (peek() == 'r' || peek() == 'R') {
            raw = true;
            ++pos_;
        }
        const char quote = peek();
        ++pos_;
        bool triple = false;
        // Two more quotes right after the first open a triple-quoted text. An empty text such as
        // '' has only one more, so it stays single and is closed by the first pass of the loop.
        if (s_.substr(pos_, 2) == std::string(2, quote)) {
            triple = true;
            pos_ += 2;
        }
        std::string out;
        for (;;) {
            if (at_end()) fail("a quoted text is not closed");
            const char c = s_[pos_];
            // Within a triple-quoted text, a quote that does not begin a run of three falls
            // through and is kept as an ordinary character.
            if (c == quote) {
                if (!triple) {
                    ++pos_;
                    return out;
                }
                if (s_.substr(pos_, 3) == std::string(3, quote)) {
                    pos_ += 3;
                    return out;
                }
            }
            // Triple-quoted texts may span lines and keep their line breaks as they stand.
            if ((c == '\n' || c == '\r') && !triple) fail("a quoted text is not closed on its line");
            if (c != '\\') {
                out += c;
                ++pos_;
                continue;
            }
            // Backslash: in a raw text it stays, and it still keeps the next quote from closing.
            if (pos_ + 1 >= s_.size()) fail("a quoted text is not closed");
            const char e = s_[pos_ + 1];
            if (raw) {
                out += '\\';
                out += e;
                pos_ += 2;
                continue;
            }
            // Moves behind the escape letter first, because the hex and octal readers go on from
            // the cursor.
            pos_ += 2;
            switch (e) {
                case '\\': out += '\\'; break;
                case '\'': out += '\''; break;
                case '"': out += '"'; break;
                case 'n': out += '\n'; break;
                case 't': out += '\t'; break;
                case 'r': out += '\r'; break;
                case 'a': out += '\a'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'v': out += '\v'; break;
                case '\n': break;  // line continuation
                case 'x': append_utf8(out, hex_digits(2)); break;
                case 'u': append_utf8(out, hex_digits(4)); break;
                case 'N':
                    // A named character: without the name table it would be kept as a wrong text.
                    if (peek() == '{') fail("a \\N{...} named character is not supported");
                    out += "\\N";
                    break;
                case 'U': {
                    const uint32_t cp = hex_digits(8);
                    if (cp > 0x10FFFF) fail("a \\U escape is out of range");
                    append_utf8(out, cp);
                    break;
                }
                default:
                    // Takes up to three octal digits in all: \101 gives 1, then 8, then 65, the
                    // letter A.
                    if (e >= '0' && e <= '7') {
                        uint32_t v = uint32_t(e - '0');
                        for (int i = 0; i < 2 && peek() >= '0' && peek() <= '7'; ++i) v = v * 8 + uint32_t(s_[pos_++] - '0');
                        append_utf8(out, v);
                    } else {
                        // This keeps 'C:\data' intact, but 'C:\new' gets a line break from \n, so
                        // paths need a raw text or doubled backslashes.
                        out += '\\';  // unknown escapes keep their backslash
                        out += e;
                    }
            }
        }
    }
};

}  // namespace

Settings parse_settings_literal(std::string_view text) { return LiteralParser(text).parse_map(); }

namespace {

// A text in single quotes, with backslash escapes for quotes, backslashes and control characters.
void append_quoted(std::string& out, const std::string& text) {
    static const char hex[] = "0123456789abcdef";
    out += '\'';
    for (char c : text) {
        // Without the cast, bytes above 127 could be negative and would be taken for control
        // characters below.
        const auto u = static_cast<unsigned char>(c);
        if (c == '\\' || c == '\'') {
            out += '\\';
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (u < 0x20 || u == 0x7f) {
            // Writes two hex digits, high half first: 0x1f becomes \x1f. A NUL becomes \x00, so
            // the output never holds the raw NUL that parse_map refuses.
            out += "\\x";
            out += hex[u >> 4];
            out += hex[u & 15];
        } else {
            // Bytes above 127 go out unchanged. Written as \x escapes, they would be read back as
            // code points and the text would change.
            out += c;
        }
    }
    out += '\'';
}

void append_value(std::string& out, const Value& value) {
    if (value.is_none()) {
        out += "None";
    } else if (value.is_text()) {
        append_quoted(out, value.text());
    } else if (value.is_int()) {
        out += format_int(std::get<int64_t>(value.v));
    } else if (value.is_double()) {
        const double d = std::get<double>(value.v);
        // Infinity and NaN have no literal that parse_number accepts, so they are refused when
        // writing.
        if (!std::isfinite(d)) throw Error("a settings value is not a finite number");
        // The text needs a point or an exponent, otherwise parse_number would read the value back
        // as a whole number.
        out += format_decimal(d);
    } else if (value.is_bool()) {
        out += std::get<bool>(value.v) ? "True" : "False";
    } else {
        // What is none of the types above is taken to be a list; its items are written by
        // recursion, and an empty one gives "[]".
        out += '[';
        bool first = true;
        for (const Value& item : value.list()) {
            if (!first) out += ", ";
            first = false;
            append_value(out, item);
        }
        out += ']';
    }
}

}  // namespace

std::string format_settings_literal(const Settings& settings) {
    std::string out = "{";
    bool first = true;
    // Entries are written in their stored order; with none the result is "{}", which the reader
    // accepts.
    for (const auto& [key, value] : settings.entries) {
        if (!first) out += ", ";
        first = false;
        append_quoted(out, key);
        out += ": ";
        append_value(out, value);
    }
    return out + "}";
}

}  // namespace qv
