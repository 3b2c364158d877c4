// Every damaged diagram template of template/ through the diagram writer: it
// fails cleanly (an error, or a failed outcome without "Created Visio diagram"
// and without a diagram file) or succeeds, and never crashes.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "core/error.hpp"
#include "core/table.hpp"
#include "diagram/create_visio.hpp"
#include "support/scratch_dir.hpp"

namespace qv {
namespace {

namespace fs = std::filesystem;

// Results at time 60 for segment 1.
DataMap small_results() {
    // One record is enough for a single print time; the 60 in it returns as the number in the
    // diagram name tunnel-60.vsdx that the test looks for.
    Record row{Field::number("Time", 60), Field::integer("Segment", 1), Field::number("Airflow", -12.34),
               Field::number("Air_Velocity", 1.5)};
    DataMap data;
    // Time and Segment become the index of the table, which leaves Airflow and Air_Velocity as its
    // value columns.
    data.put("SSA", table_from_records("SSA", {row}, {"Time", "Segment"}));
    return data;
}

// What each file written by template_cases.py must fail with.
const std::map<std::string, std::string> kExpected{
    {"copied-member-bad-crc.vsdx", "Member docProps/app.xml of "},
    {"copied-member-bomb-32mib.vsdx", "Member docProps/thumbnail.emf of "},
    {"damaged-content-types-name.vsdx", "has no [Content_Types].xml"},
    {"damaged-document-part-name.vsdx", "names the part visio/document.xml, which the template does not hold"},
    {"damaged-page-name.vsdx", "is the part visio/pages/page1.xml, which the template does not hold"},
    {"damaged-pages-part-name.vsdx", "has no pages part visio/pages/pages.xml"},
    {"damaged-pages-relationships-name.vsdx", "has no relationship in visio/pages/_rels/pages.xml.rels"},
    {"deep-page-1000000-shapes.vsdx", "nests elements deeper than 100 levels"},
    {"deep-page-30000-shapes.vsdx", "nests elements deeper than 100 levels"},
    {"many-small-bombs.vsdx", "inflate more than 256 times their compressed size"},
    {"page-bad-crc.vsdx", "its CRC does not match its record"},
    {"page-bomb-32mib.vsdx", "inflates more than 256 times its compressed size"},
    {"page-outside-pages-folder.vsdx", "is the part visio/pages/page1.xml, which the template does not hold"},
    {"page-record-beyond-member-limit.vsdx", "inflates to more than 512 MiB, the limit for one member"},
    {"page-record-smaller-than-page.vsdx", "bytes its record gives"},
};

// A qv::Error and a failed outcome are both accepted. An exception of another type is not caught
// here, so it ends the test as a failure.
TEST(TemplateMalformed, EveryFileFailsCleanlyOrSucceeds) {
    const fs::path folder = fs::path(QV_MALFORMED_DIR) / "template";
    std::vector<fs::path> files;
    // The extension filter keeps anything else stored in the folder from being opened as a
    // template.
    for (const auto& e : fs::directory_iterator(folder))
        if (e.path().extension() == ".vsdx") files.push_back(e.path());
    // A directory iterator gives no fixed order; sorting makes runs repeatable.
    std::sort(files.begin(), files.end());
    // The main loop walks only the files it finds, so without this check a missing case would drop
    // out unnoticed.
    for (const auto& [name, message] : kExpected)
        EXPECT_TRUE(fs::exists(folder / name)) << name << " is missing: run template_cases.py";

    const DataMap data = small_results();
    for (const auto& file : files) {
        const std::string name = file.filename().string();
        SCOPED_TRACE(name);
        // Each template gets a new folder, so a diagram written for an earlier one cannot satisfy
        // the file check below.
        test::ScratchDir dir;
        Metadata meta;
        // No such report is created: the path only gives the folder and the stem of the expected
        // diagram.
        meta.set("file_path", MetaValue{dir.file("tunnel.OUT")});
        meta.set("ses_version", MetaValue{std::string("SI")});
        RunRecord s;
        s.visio_template = file.string();
        s.outputs = {"Visio"};
        CollectingSink sink;
        // Stays false when create_visio throws, so both ways of failing meet the same checks
        // below.
        bool done = false;
        std::string error;
        try {
            const Outcome outcome = create_visio(s, data, meta, &sink).outcome;
            done = outcome.is_done();
            error = outcome.reason;
        } catch (const Error& e) {
            error = e.what();
        }
        // rfind with position 0 tests for a prefix: the message must start the line, not merely
        // occur in it.
        const bool created = std::any_of(sink.lines.begin(), sink.lines.end(), [](const std::string& l) {
            return l.rfind("Created Visio diagram", 0) == 0;
        });
        // The message, the outcome and the file on disk must agree, whether the template worked or
        // not.
        EXPECT_EQ(created, done) << error;
        EXPECT_EQ(fs::exists(dir.file("tunnel-60.vsdx")), done) << error;
        // A template without an entry in kExpected may succeed or fail; for it only the agreement
        // above is checked.
        if (auto it = kExpected.find(name); it != kExpected.end()) {
            EXPECT_FALSE(done);
            EXPECT_NE(error.find(it->second), std::string::npos) << error;
        }
    }
}

}  // namespace
}  // namespace qv
