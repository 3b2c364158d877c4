// The JSON text of the metadata attribute: exact form and decoding rules.
#include "store/meta_json.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "core/error.hpp"
#include "store_fixture.hpp"

namespace qv::store {
namespace {

// The whole text is compared, so entry order, the separators and the number forms all count. A map
// is written as JSON text inside a JSON string, which is why its quotes are escaped and its
// whole-number keys are quoted; an entry without a value becomes null.
TEST(MetaJson, AttributeTextHasTheUsualSeparatorsAndTextKeys) {
    const Metadata meta = test::sample_meta("C:\\runs\\tunnel.OUT");
    EXPECT_EQ(attribute_map_json(meta),
              R"({"file_path": "C:\\runs\\tunnel.OUT", "file_time": "2024-03-05, 14:07:09", )"
              R"("ses_version": "SI from IP", "form3_pressure": "{\"-2\": 0.5, \"5\": 120.0}", )"
              R"("damper_position": "{\"3\": \"OPEN\", \"7\": \"CLOSED\"}", "form5_fan_data": null, )"
              R"("form9_df": null, "run_count": -42, "scale": 0.1})");
    EXPECT_TRUE(has_attribute_entries(meta));
    // A table is no part of the attribute text, so a record holding just form4_df counts as having
    // no attribute entries and gives an empty object.
    Metadata tables_only;
    tables_only.set("form4_df", *meta.get("form4_df"));
    EXPECT_FALSE(has_attribute_entries(tables_only));
    EXPECT_EQ(attribute_map_json(tables_only), "{}");
}

TEST(MetaJson, TextsAreAlwaysValidJson) {
    struct Case {
        std::string in, want;
    };
    const Case cases[] = {
        {"plain", R"("plain")"},
        {"tab\tquote\"back\\", R"("tab\tquote\"back\\")"},
        {std::string("nul\0x", 5), R"("nul\u0000x")"},
        {"deg \xC2\xB0", "\"deg \xC2\xB0\""},
        {"latin1 \xB0 end", R"("latin1 \u00b0 end")"},
        {"cut \xE2\x82", R"("cut \u00e2\u0082")"},
    };
    for (const auto& c : cases) EXPECT_EQ(json_quote(c.in), c.want);
    // The ".0" keeps the kind of the number: the decoding cases below read 7 as a whole number and
    // 7.0 as a double.
    EXPECT_EQ(json_decimal(60.0), "60.0");
    EXPECT_EQ(json_decimal(NaN), "NaN");
    EXPECT_EQ(json_decimal(-HUGE_VAL), "-Infinity");
}

TEST(MetaJson, DecodingRules) {
    struct Case {
        std::string text;
        MetaValue want;
    };
    // The key picks the kind of map, which is how "{}" gives a number map for form3_pressure and a
    // text map for damper_position. An inner text that does not fit that kind, through broken
    // JSON, a key such as "x" or one value of the wrong type, stays a plain text as a whole.
    const Case cases[] = {
        {R"({"damper_position": "{\"3\": \"OPEN\", \"7\": \"CLOSED\"}"})",
         MetaValue{IntTextMap{{3, "OPEN"}, {7, "CLOSED"}}}},
        {R"({"form3_pressure": "{\"5\": 120.0, \"-1\": 2}"})", MetaValue{IntNumMap{{5, 120.0}, {-1, 2.0}}}},
        {R"({"form3_pressure": "{}"})", MetaValue{IntNumMap{}}},
        {R"({"damper_position": "{}"})", MetaValue{IntTextMap{}}},
        {R"({"damper_position": "{broken"})", MetaValue{std::string("{broken")}},
        {R"({"damper_position": "{\"x\": \"OPEN\"}"})", MetaValue{std::string(R"({"x": "OPEN"})")}},
        {R"({"damper_position": "{\"1\": \"OPEN\", \"2\": 3}"})", MetaValue{std::string(R"({"1": "OPEN", "2": 3})")}},
        {R"({"file_time": "[2024, 3]"})", MetaValue{std::string("[2024, 3]")}},
        {R"({"x": 7})", MetaValue{int64_t{7}}},
        {R"({"x": 7.0})", MetaValue{7.0}},
        {R"({"x": null})", MetaValue{}},
        {R"({"x": -Infinity})", MetaValue{-HUGE_VAL}},
        {R"({"x": "NaN"})", MetaValue{std::string("NaN")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto got = parse_attribute_map(c.text);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_TRUE(test::same_value(got[0].second, c.want)) << "kind " << got[0].second.v.index();
    }
    // NaN inside a map and at the top level.
    const auto nan = parse_attribute_map(R"({"form3_pressure": "{\"5\": NaN}", "y": NaN})");
    // NaN is unequal to itself, hence isnan. std::get and at(5) throw on a wrong kind or a missing
    // key, so these lines check those too.
    EXPECT_TRUE(std::isnan(std::get<IntNumMap>(nan[0].second.v).at(5)));
    EXPECT_TRUE(std::isnan(std::get<double>(nan[1].second.v)));

    // Damage to the outer text is an error, unlike a broken inner map, which falls back to text.
    for (const char* bad : {"not json", "[1, 2]", "", R"({"a": )"})
        EXPECT_THROW(parse_attribute_map(bad), Error) << bad;
}

// Whatever the record holds comes back from its own text.
TEST(MetaJson, WrittenTextReadsBack) {
    Metadata meta = test::sample_meta("/runs/a b/\xC3\xA9t\xC3\xA9.OUT");
    meta.set("form3_pressure", MetaValue{IntNumMap{{1, -HUGE_VAL}, {2, 1e-07}}});
    // This text is itself a JSON object and must still come back as text.
    meta.set("odd", MetaValue{std::string("{\"not\": \"a map\"}")});
    const auto got = parse_attribute_map(attribute_map_json(meta));
    std::vector<std::pair<std::string, MetaValue>> want;
    // Tables are left out of what is expected because the attribute text omits them; the rest is
    // compared by position, so order must survive too.
    for (const auto& e : meta.entries)
        if (!e.second.is_table()) want.push_back(e);
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].first, want[i].first);
        EXPECT_TRUE(test::same_value(got[i].second, want[i].second)) << want[i].first;
    }
}

}  // namespace
}  // namespace qv::store
