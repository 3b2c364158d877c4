/*
 * Runs parse_settings_literal over two tables of texts, one that must parse and one that must
 * throw Error. Each accepted text is parsed afresh, the value under its key is fetched, and its
 * type is compared before its content. The tables together mark out the grammar: a dictionary with
 * quoted keys whose values are texts, numbers, booleans or lists, and no expressions. The last
 * test shows that a key the parser has no special use for is still kept.
 */
#include <gtest/gtest.h>

#include "app/literal.hpp"
#include "core/error.hpp"

using namespace qv;

TEST(SettingsLiteral, AcceptedTexts) {
    struct Case {
        const char* text;
        const char* key;
        Value expected;
    };
    // In the raw strings a backslash reaches the parser as written, while the expected texts are
    // ordinary C++ strings. So 'C:\\SES\\t.inp' arrives with doubled backslashes and must come out
    // with single ones, the same value as the r'' form gives.
    const std::vector<Case> cases = {
        {R"({'a': 'x'})", "a", Value("x")},
        {R"({"a": "it's"})", "a", Value("it's")},
        {R"({'a': 'say \'hi\''})", "a", Value("say 'hi'")},
        {R"({'a': 'C:\\SES\\t.inp'})", "a", Value("C:\\SES\\t.inp")},
        {R"({'a': r'C:\SES\t.inp'})", "a", Value("C:\\SES\\t.inp")},
        {R"({'a': 'line\nnext\ttab'})", "a", Value("line\nnext\ttab")},
        {R"({'a': 'C:\SES\ses.exe'})", "a", Value("C:\\SES\\ses.exe")},  // unknown escape keeps its backslash
        {R"({'a': '\x41\u00e9'})", "a", Value("A\xc3\xa9")},
        {R"({'a': -1})", "a", Value(int64_t{-1})},
        {R"({'a': +7})", "a", Value(int64_t{7})},
        {R"({'a': + 7})", "a", Value(int64_t{7})},  // a blank may follow the sign
        {R"({'a': - 7})", "a", Value(int64_t{-7})},
        {R"({'a': +2.5})", "a", Value(2.5)},
        {R"({'a': 600.5})", "a", Value(600.5)},
        {R"({'a': -.5})", "a", Value(-0.5)},
        {R"({'a': 1e3})", "a", Value(1000.0)},
        {R"({'a': True})", "a", Value(true)},
        {R"({'a': False})", "a", Value(false)},
        {"{ 'a' :\n [ 'x' , 'y' , ] , }", "a", Value(ValueList{Value("x"), Value("y")})},
        {R"({'a': [101, [1, 2], "q\"uote"]})", "a",
         Value(ValueList{Value(int64_t{101}), Value(ValueList{Value(int64_t{1}), Value(int64_t{2})}), Value("q\"uote")})},
        {R"({'a': []})", "a", Value(ValueList{})},
    };
    for (const auto& c : cases) {
        Settings s = parse_settings_literal(c.text);
        const Value* v = s.get(c.key);
        // A missing key gives a null pointer, so the test has to end here before v is dereferenced
        // below.
        ASSERT_NE(v, nullptr) << c.text;
        // The index tells which alternative the value holds, so 1e3 must be the floating kind and
        // +7 the integer kind, which comparing the numbers alone could miss.
        EXPECT_EQ(v->v.index(), c.expected.v.index()) << c.text;
        if (v->is_list()) {
            // Lists are compared by length: a nested list counts as one element, so [101, [1, 2],
            // "q\"uote"] has 3.
            EXPECT_EQ(v->list().size(), c.expected.list().size()) << c.text;
        } else if (v->is_text()) {
            EXPECT_EQ(v->text(), c.expected.text()) << c.text;
        } else if (v->is_number()) {
            EXPECT_EQ(v->number(), c.expected.number()) << c.text;
        } else if (v->is_bool()) {
            EXPECT_EQ(std::get<bool>(v->v), std::get<bool>(c.expected.v)) << c.text;
        }
    }
    // Empty braces are a valid dictionary without entries, whereas the empty text is among the
    // rejected ones.
    EXPECT_TRUE(parse_settings_literal("{}").entries.empty());
}

TEST(SettingsLiteral, RejectedTexts) {
    // A sign is taken only before a number, so -1 parses while -x and 1 + 2 do not. Lists may
    // nest, but a dictionary as a value is refused.
    const std::vector<const char*> rejected = {
        R"({'a': __import__('os').system('touch x')})",
        R"({'a': open('f')})",
        R"({'a': os.path})",
        R"({'a': 1 + 2})",
        R"({'a': -x})",
        R"({'a': f'{x}'})",
        R"({'a': 'x'.upper()})",
        R"({'a': [1, 2})",
        R"({'a': 1)",
        R"({'a': 'unclosed})",
        R"({'a': 1} trailing)",
        R"({'a': 1}})",
        R"({a: 1})",
        R"(['a', 1])",
        R"('just text')",
        R"({'a' 1})",
        R"({'a': {'b': 1}})",
        R"({'a': 1.2.3})",
        "",
    };
    for (const char* text : rejected) {
        EXPECT_THROW(parse_settings_literal(text), Error) << text;
    }
    // EXPECT_THROW discards the exception, so it is caught by hand here to check that the message
    // names the offending word.
    try {
        parse_settings_literal(R"({'a': __import__('os')})");
    } catch (const Error& e) {
        EXPECT_NE(std::string(e.what()).find("'__import__' is not a literal"), std::string::npos) << e.what();
    }
}

TEST(SettingsLiteral, UnknownKeysAreCarriedAlong) {
    Settings s = parse_settings_literal(R"({'file_type': 'output_file', 'my_own_key': [1, 'x']})");
    EXPECT_EQ(s.text("file_type"), "output_file");
    EXPECT_TRUE(s.has("my_own_key"));
}
