// The data rows a results workbook gets past each table's first row are
// written as sheet XML of our own: every part of the package must be what the
// .xlsx writer alone makes, byte for byte, on tables of awkward values, with
// one thread or several; what the direct rows do not take goes to the writer.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "core/paths.hpp"
#include "core/status.hpp"
#include "reports/results_workbook.hpp"
#include "reports/xlsx_sheet_rows.hpp"
#include "reports/xlsx_zip.hpp"
#include "support/scratch_dir.hpp"

namespace qv {
namespace {

constexpr double INF = std::numeric_limits<double>::infinity();

// The document properties without the time the package was written (to the
// second): two workbooks written a moment apart may differ there and nowhere else.
std::string without_write_time(std::string xml) {
    for (const char* tag : {"<dcterms:created", "<dcterms:modified"}) {
        const size_t open = xml.find(tag);
        if (open == std::string::npos) continue;
        const size_t from = xml.find('>', open) + 1;
        const size_t to = xml.find('<', from);
        if (from == 0 || to == std::string::npos) continue;
        xml.replace(from, to - from, "(time)");
    }
    return xml;
}

// Every part of a package, unpacked, by name (the document properties without their write time).
std::map<std::string, std::string> parts_of(const std::string& path) {
    const std::string zip = read_file(path);
    std::map<std::string, std::string> out;
    for (const xlsx::ZipMember& m : xlsx::read_zip_members(zip)) out[m.name] = xlsx::inflate_member(zip, m);
    if (auto core = out.find("docProps/core.xml"); core != out.end()) core->second = without_write_time(core->second);
    return out;
}

// Tables of awkward values: missing, infinite and extreme numbers, texts that
// need escaping or keep their spaces, no rows, one row, rows with no value at
// all, a missing first index value, and a wide table.
DataMap awkward_tables() {
    DataMap d;
    const std::vector<double> nums{0.0, -0.0, 0.1 + 0.2, 1e-5, 1e20, -1e-300, 5e-324, 1.7976931348623157e308,
                                   123456789012345678.0, NaN, INF, -INF, 1e15, 9999999999999998.0, 2.5, -220.6333};
    const std::vector<std::string> texts{"plain", "", " lead", "trail ", "a&b<c>d", "ctl\x01x", "cr\r", "tab\t",
                                         "\tstart", "_x0041_", "\xC2\xB5m \xC2\xB0" "F", "\"q\" 'a'", "x\ny", "\x0Bv",
                                         "last", "\x1F"};
    {
        Table t;
        t.name = "SSA";
        Column time("Time", Kind::Double), seg("Segment", Kind::Int), id("ID", Kind::Text);
        Column a("Airflow", Kind::Double), b("Note", Kind::Text), c("Count", Kind::Int);
        for (size_t i = 0; i < nums.size() * 3; ++i) {
            const size_t j = i % nums.size();
            time.push_double(i == 0 ? NaN : nums[(j + 3) % nums.size()]);
            if (i % 5 == 1) seg.push_missing();
            else seg.push_int(int64_t(i) * 1000003 - 7);
            if (i % 4 == 2) id.push_missing();
            else id.push_text(texts[j]);
            a.push_double(nums[j]);
            b.push_text(texts[(j + 5) % texts.size()]);
            if (i % 3 == 0) c.push_missing();
            else c.push_int(int64_t(i) << (i % 60));
        }
        t.index = {time, seg};
        t.columns = {id, a, b, c};
        d.tables.push_back(std::move(t));
    }
    {
        Table t;  // no rows
        t.name = "SST";
        t.index = {Column("Time", Kind::Double)};
        t.columns = {Column("Air_Temp", Kind::Double)};
        d.tables.push_back(std::move(t));
    }
    {
        Table t;  // one row
        t.name = "TES";
        Column k("Train", Kind::Text), v("Energy", Kind::Double);
        k.push_text("1");
        v.push_double(3.25);
        t.index = {k};
        t.columns = {v};
        d.tables.push_back(std::move(t));
    }
    {
        Table t;  // rows whose values are all missing, and a row past column Z
        t.name = "SA-1";
        Column k("Segment", Kind::Int);
        std::vector<Column> cols;
        for (int c = 0; c < 30; ++c) cols.emplace_back("V" + std::to_string(c), Kind::Double);
        for (int r = 0; r < 6; ++r) {
            if (r == 3) k.push_missing();
            else k.push_int(r);
            for (int c = 0; c < 30; ++c) cols[size_t(c)].push_double(r % 2 ? NaN : r * 30 + c + 0.5);
        }
        t.index = {k};
        t.columns = cols;
        d.tables.push_back(std::move(t));
    }
    {
        Table t;  // no index, values missing at the end of the table
        t.name = "PER";
        Column v("Share", Kind::Double);
        for (double x : {1.5, 2.5, NaN, NaN}) v.push_double(x);
        t.columns = {v};
        d.tables.push_back(std::move(t));
    }
    return d;
}

namespace fs = std::filesystem;

const TitleBlock TITLE{"edge.OUT", "2026-01-01, 00:00:00", "SI from IP", "Partial results to 120 s"};

struct Written {
    Outcome outcome;
    std::vector<std::string> lines;
};

Written write(const std::string& path, const DataMap& data, WorkbookOptions options) {
    CollectingSink sink;
    Outcome o = write_results_workbook(path, data, TITLE, &sink, options);
    return {o, sink.lines};
}

TEST(WorkbookRows, EveryPartIsTheWritersByteForByte) {
    test::ScratchDir dir;
    const DataMap data = awkward_tables();
    ASSERT_TRUE(write(dir / "writer.xlsx", data, {SheetRows::Writer, 1}).outcome.is_done());
    const auto expected = parts_of(dir / "writer.xlsx");
    for (unsigned threads : {1u, 3u}) {
        SCOPED_TRACE("threads " + std::to_string(threads));
        const std::string path = dir / ("direct" + std::to_string(threads) + ".xlsx");
        const Written w = write(path, data, {SheetRows::DirectOnly, threads});
        ASSERT_TRUE(w.outcome.is_done()) << w.outcome.reason;
        EXPECT_EQ(w.lines, (std::vector<std::string>{"Creating Excel file " + file_name(path),
                                                     "Created Excel file " + file_name(path)}));
        const auto got = parts_of(path);
        ASSERT_EQ(got.size(), expected.size());
        for (const auto& [name, bytes] : expected) {
            ASSERT_TRUE(got.count(name)) << name;
            EXPECT_TRUE(got.at(name) == bytes) << name << " differs";
        }
    }
}

// A text longer than a cell holds (in the second row, which only the direct
// rows would see) leaves the workbook to the writer: the same failure, the
// same sheets before it, the same lines.
TEST(WorkbookRows, WhatTheWriterRefusesGoesToTheWriter) {
    test::ScratchDir dir;
    DataMap data = awkward_tables();
    Table& t = data.tables[3];
    t.columns[0] = Column("Long", Kind::Text);
    for (size_t r = 0; r < t.rows(); ++r) t.columns[0].push_text(r == 1 ? std::string(32768, 'x') : "short");
    // The same file name in two folders, as the lines name the file.
    fs::create_directories(dir / "writer");
    fs::create_directories(dir / "direct");
    const Written writer = write(dir / "writer/book.xlsx", data, {SheetRows::Writer, 1});
    ASSERT_TRUE(writer.outcome.is_failed());
    const Written direct = write(dir / "direct/book.xlsx", data, {SheetRows::Direct, 2});
    EXPECT_TRUE(direct.outcome.is_failed());
    EXPECT_EQ(direct.outcome.reason, writer.outcome.reason);
    EXPECT_EQ(direct.lines, writer.lines);
    EXPECT_EQ(parts_of(dir / "direct/book.xlsx"), parts_of(dir / "writer/book.xlsx"));
    const Written only = write(dir / "only.xlsx", data, {SheetRows::DirectOnly, 1});
    EXPECT_TRUE(only.outcome.is_failed());
    EXPECT_NE(only.outcome.reason.find("rows not written directly"), std::string::npos) << only.outcome.reason;

    // 32767 characters of two bytes each still fit a cell.
    std::string two_byte;
    for (int i = 0; i < 32767; ++i) two_byte += "\xC2\xB5";
    t.columns[0].texts[1] = two_byte;
    EXPECT_TRUE(write(dir / "fits.xlsx", data, {SheetRows::DirectOnly, 1}).outcome.is_done());
}

// Number text: printf "%.16G" under the C locale, which the writer uses.
TEST(WorkbookRows, NumberTextIsPrintfs) {
    std::vector<double> values{0.0, -0.0, 0.1, 0.3, 0.1 + 0.2, 1e-5, 1e15, -1e15, 1e16, 1e17, 999999999999999.0,
                               9999999999999998.0, 5e-324, 1.7976931348623157e308, -2.5e-7, 123456789012345678.0,
                               0.000123456789012345678, 1234567.125, -220.6333};
    std::mt19937_64 rng(27);
    for (int i = 0; i < 20000; ++i) {
        uint64_t bits = rng();
        double v;
        std::memcpy(&v, &bits, sizeof v);
        if (std::isfinite(v)) values.push_back(v);
        values.push_back(double(int64_t(rng() % 2000000) - 1000000) / std::pow(10.0, double(rng() % 9)));
    }
    for (double v : values) {
        char a[64], b[64];
        std::snprintf(a, sizeof a, "%.16G", v);
        b[xlsx::number_text(v, b)] = '\0';
        ASSERT_STREQ(b, a) << "bits of the value: " << std::hexfloat << v;
    }
}

}  // namespace
}  // namespace qv
