// Literal values: what a settings record holds (texts, numbers, booleans, lists).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace qv {

// Holds one setting as a variant whose alternatives may themselves be lists of settings. The
// forward declaration lets the list type be named first, since the variant contains a vector of
// the very type being defined.
struct Value;
using ValueList = std::vector<Value>;

struct Value {
    std::variant<std::monostate, std::string, int64_t, double, bool, ValueList> v;

    Value() = default;
    Value(std::string s) : v(std::move(s)) {}
    // Without this overload a string literal would turn into a bool, because pointer to bool is a
    // built-in conversion and wins over std::string.
    Value(const char* s) : v(std::string(s)) {}
    Value(int64_t i) : v(i) {}
    Value(int i) : v(int64_t{i}) {}
    Value(double d) : v(d) {}
    Value(bool b) : v(b) {}
    Value(ValueList l) : v(std::move(l)) {}

    bool is_none() const { return std::holds_alternative<std::monostate>(v); }
    bool is_text() const { return std::holds_alternative<std::string>(v); }
    bool is_int() const { return std::holds_alternative<int64_t>(v); }
    bool is_double() const { return std::holds_alternative<double>(v); }
    bool is_number() const { return is_int() || is_double(); }
    bool is_bool() const { return std::holds_alternative<bool>(v); }
    bool is_list() const { return std::holds_alternative<ValueList>(v); }

    const std::string& text() const { return std::get<std::string>(v); }
    // Throws std::bad_variant_access for anything but the two number types, bools included.
    double number() const { return is_int() ? double(std::get<int64_t>(v)) : std::get<double>(v); }
    const ValueList& list() const { return std::get<ValueList>(v); }
    ValueList& list() { return std::get<ValueList>(v); }
};

}  // namespace qv
