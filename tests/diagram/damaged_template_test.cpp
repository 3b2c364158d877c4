// Damaged and hostile templates through the diagram writer: each fails with an
// error that names what is wrong, and no diagram is reported or left behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "core/error.hpp"
#include "diagram/create_visio.hpp"
#include "diagram/package.hpp"
#include "diagram_fixtures.hpp"
#include "package_fixtures.hpp"
#include "support/scratch_dir.hpp"

namespace qv {
namespace {

namespace fs = std::filesystem;
using namespace test;

// The template's one page has a time shape and a group whose User row Airflow_GL02 holds 1, the
// segment number of the single result row in run_writer. The "?" in airflow_text_GL02 is a
// placeholder: after a good run the text there reads 12.3, which shows that the page was filled in
// and not just copied.
const std::string kPage = page_xml(shape("GL01_SimTime", "<Text>t</Text>") +
                                   group("Label", marker("Airflow_GL02", "1"), shape("airflow_text_GL02", "<Text>?</Text>")));

// How one run of the diagram writer ended.
struct WriterRun {
    // Tells the two ways of failing apart, since error is filled in both.
    bool threw = false;
    std::string error;  // the thrown message, or the failed outcome's reason
    // Keeps its default value when the writer throws, so it says something about the run only
    // while threw is false.
    Outcome outcome;
    std::vector<std::string> lines;
};

// Runs the diagram writer on a template made of `members`, for results at time 60.
WriterRun run_writer(const ScratchDir& dir, const std::vector<ZipMember>& members) {
    const std::string tpl = dir.file("template.vsdx");
    write_zip(tpl, members);
    DataMap data;
    // The row is time, segment, airflow, velocity. One time gives one diagram, named
    // tunnel-60.vsdx after the results file and the time.
    data.put("SSA", ssa({{60, 1, -12.34, 1.5}}));
    Metadata meta;
    meta.set("file_path", MetaValue{dir.file("tunnel.OUT")});
    meta.set("ses_version", MetaValue{std::string("SI")});
    RunRecord s;
    s.visio_template = tpl;
    s.outputs = {"Visio"};
    WriterRun run;
    // Declared outside the try so that lines reported before a throw can still be copied into the
    // run.
    CollectingSink sink;
    try {
        run.outcome = create_visio(s, data, meta, &sink).outcome;
        run.error = run.outcome.reason;
    } catch (const Error& e) {
        // Only Error counts as an expected failure. An exception of another type leaves this
        // function and fails the test.
        run.threw = true;
        run.error = e.what();
    }
    run.lines = sink.lines;
    return run;
}

struct DamageCase {
    const char* what;
    // Edits a fresh member list in place before the ZIP is written, so a case can rename, replace
    // or add members as well as change their records.
    std::function<void(std::vector<ZipMember>&)> damage;
    bool throws;          // a thrown error (reading the pages), else a failed outcome (copying)
    const char* message;  // text the error must hold
};

TEST(DamagedTemplate, FailsNamingTheDamageAndWritesNoDiagram) {
    // The returned lambda copies the two pointers, which is enough because they point at string
    // literals. A name that is not in the template makes member() throw, so a misspelt case cannot
    // pass as undamaged.
    auto rename = [](const char* from, const char* to) {
        return [=](std::vector<ZipMember>& m) { member(m, from).name = to; };
    };
    auto flip_byte = [](const char* name) {
        return [=](std::vector<ZipMember>& m) {
            ZipMember& x = member(m, name);
            // Setting the ready stream makes write_zip store it as it is, while CRC and size still
            // come from the untouched bytes. The record therefore stays true and only the stream
            // is wrong. XOR with a nonzero value is certain to change the byte.
            x.deflated = deflate_raw(x.bytes);
            (*x.deflated)[x.deflated->size() / 2] ^= 0x55;
        };
    };
    // Damage to pages or to the parts that lead to them is expected as a throw, and damage met
    // while copying other members as a failed outcome. In the damaged page name the literal is
    // split after \x01 because a hex escape would otherwise take in the following 1 as another
    // digit.
    const DamageCase cases[] = {
        {"wrong CRC on a copied member", [](auto& m) { member(m, "docProps/app.xml").crc = 12345; }, false,
         "Member docProps/app.xml of "},
        {"changed byte in a copied member", flip_byte("visio/document.xml"), false, "Member visio/document.xml of "},
        {"wrong CRC on a page", [](auto& m) { member(m, "visio/pages/page1.xml").crc = 1; }, true,
         "is damaged: its CRC does not match its record"},
        {"record smaller than the page", [](auto& m) { member(m, "visio/pages/page1.xml").size = 100; }, true,
         "is damaged: it inflates to more than the 100 bytes its record gives"},
        {"record larger than the page", [](auto& m) { member(m, "visio/pages/page1.xml").size = 100000; }, true,
         "bytes, not the 100000 its record gives"},
        {"page name damaged", rename("visio/pages/page1.xml", "visio/pages/pag\x01" "1.xml"), true,
         "Page 'Plan' of the template "},
        {"page moved out of the pages folder", rename("visio/pages/page1.xml", "visio/pXges/page1.xml"), true,
         "is the part visio/pages/page1.xml, which the template does not hold"},
        {"pages part name damaged", rename("visio/pages/pages.xml", "visio/pages/pagez.xml"), true,
         "has no pages part visio/pages/pages.xml"},
        {"page relationships name damaged", rename("visio/pages/_rels/pages.xml.rels", "visio/pages/_rels/pagex.xml.rels"),
         true, "has no relationship in visio/pages/_rels/pages.xml.rels"},
        {"document relationships name damaged", rename("visio/_rels/document.xml.rels", "visio/_rels/documenv.xml.rels"),
         true, "names no pages part in visio/_rels/document.xml.rels"},
        {"package relationships name damaged", rename("_rels/.rels", "_rels/.relz"), true, "names no drawing in _rels/.rels"},
        {"document part name damaged", rename("visio/document.xml", "visio/documenv.xml"), true,
         "Member _rels/.rels of "},
        {"content types name damaged", rename("[Content_Types].xml", "[Content_Types].xmk"), true,
         "has no [Content_Types].xml"},
        {"encrypted copied member", [](auto& m) { member(m, "docProps/app.xml").flag = 1; }, false, "is encrypted"},
        {"page bomb", [](auto& m) { member(m, "visio/pages/page1.xml") = zeros_member("visio/pages/page1.xml", 64 << 20); },
         true, "Member visio/pages/page1.xml of "},
        {"copied member bomb", [](auto& m) { m.push_back(zeros_member("docProps/thumbnail.emf", 64 << 20)); }, false,
         "inflates more than 256 times its compressed size, the limit beyond 16 MiB"},
        {"many small bombs",
         [](auto& m) {
             // Each member is 1 MiB, below the 16 MiB named in the case above, but together they
             // reach 24 MiB. The error must therefore speak of the members as a whole, not of one
             // of them.
             for (int i = 0; i < 24; ++i) m.push_back(zeros_member("visio/pages/b" + std::to_string(i) + ".xml", 1 << 20));
         },
         true, "The members of "},
        {"record beyond the member limit",
         [](auto& m) {
             ZipMember& p = member(m, "visio/pages/page1.xml");
             // Only the record claims one byte more than the limit. The content stays the small
             // page, so the claim alone must be enough to refuse it.
             p.size = MAX_MEMBER_BYTES + 1;
         },
         true, "inflates to more than 512 MiB, the limit for one member"},
        {"30,000 nested shapes",
         [](auto& m) {
             // The tags balance, so the page is well-formed and depth is its only trouble. CRC and
             // size are left unset and follow the new bytes.
             std::string deep;
             for (int i = 0; i < 30'000; ++i) deep += "<Shape>";
             for (int i = 0; i < 30'000; ++i) deep += "</Shape>";
             member(m, "visio/pages/page1.xml").bytes = page_xml(deep);
         },
         true, "Page visio/pages/page1.xml nests elements deeper than 100 levels"},
        {"1,000,000 nested shapes",
         [](auto& m) {
             // An opening and a closing tag take 15 bytes, so this page is about 15,000,000 bytes,
             // still under 16 MiB, and the depth limit is what has to stop it.
             std::string deep;
             for (int i = 0; i < 1'000'000; ++i) deep += "<Shape>";
             for (int i = 0; i < 1'000'000; ++i) deep += "</Shape>";
             member(m, "visio/pages/page1.xml").bytes = page_xml(deep);
         },
         true, "Page visio/pages/page1.xml nests elements deeper than 100 levels"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new folder for each case keeps the file count below from seeing leftovers of an
        // earlier one.
        ScratchDir dir;
        std::vector<ZipMember> members = template_members(kPage);
        c.damage(members);
        const WriterRun run = run_writer(dir, members);
        EXPECT_EQ(run.threw, c.throws) << run.error;
        // After a throw the outcome is only a default value, so it is checked just for runs that
        // returned.
        if (!run.threw) {
            EXPECT_TRUE(run.outcome.is_failed());
        }
        EXPECT_NE(run.error.find(c.message), std::string::npos) << run.error;
        for (const auto& line : run.lines) EXPECT_EQ(line.find("Created Visio diagram"), std::string::npos) << line;
        EXPECT_FALSE(fs::exists(dir.file("tunnel-60.vsdx")));
        // The template itself is the one expected file. A partial or temporary diagram left in the
        // folder would make the count 2.
        size_t files = 0;
        for (const auto& e : fs::directory_iterator(dir.root())) files += e.is_regular_file() ? 1 : 0;
        EXPECT_EQ(files, 1u) << "only the template is left";
    }
}

TEST(DamagedTemplate, SoundTemplateIsWrittenAndCopiedMembersKeepTheirBytes) {
    ScratchDir dir;
    std::vector<ZipMember> members = template_members(kPage);
    // Part names compare without regard to case.
    std::string& page_rels = member(members, "visio/pages/_rels/pages.xml.rels").bytes;
    // The 9 is the length of "page1.xml". The relationship now says Page1.XML while the member
    // keeps its lower-case name, so the page is found only if case is ignored.
    page_rels.replace(page_rels.find("page1.xml"), 9, "Page1.XML");
    // The visible text and the two control bytes make 15, so a length of 16 takes in the literal's
    // closing zero byte too. The member thus also shows that binary content survives copying.
    ZipMember stored = plain_member("docProps/stored.bin", std::string("stored \x01\x02 bytes", 16));
    // Method 0 makes write_zip store the bytes without deflating them.
    stored.method = 0;
    // This may move the vector's elements and leave page_rels dangling, so the relationship has to
    // be edited before it.
    members.push_back(stored);
    const WriterRun run = run_writer(dir, members);
    ASSERT_TRUE(run.outcome.is_done()) << run.error;
    EXPECT_EQ(run.lines.back(), "Created Visio diagram tunnel-60.vsdx.");
    const std::string out = dir.file("tunnel-60.vsdx");
    EXPECT_EQ(read_member(out, "docProps/app.xml"), member(members, "docProps/app.xml").bytes);
    EXPECT_EQ(read_member(out, "docProps/stored.bin"), std::string("stored \x01\x02 bytes", 16));
    PageTree page = parse_page(read_member(out, "visio/pages/page1.xml"));
    // Airflow -12.34 is shown without its sign and with one decimal.
    EXPECT_EQ(text(*page, "airflow_text_GL02"), "12.3");
}

}  // namespace
}  // namespace qv
