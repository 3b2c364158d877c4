// Package writing on real diagram files: copied members keep their records and
// bytes, pages are equivalent XML, the comment is present, and the archive tests clean.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "core/error.hpp"
#include "core/paths.hpp"
#include "core/process.hpp"
#include "diagram/package.hpp"
#include "diagram_fixtures.hpp"
#include "support/scratch_dir.hpp"
#include "support/test_process.hpp"

namespace qv {
namespace {

namespace fs = std::filesystem;

// Returns an empty list when the folder is missing, which lets the fixture skip instead of fail.
// The result is sorted because directory iteration has no fixed order.
std::vector<std::string> real_diagrams() {
    std::vector<std::string> out;
    std::error_code ec;
    if (!fs::is_directory(QV_VSDX_DIR, ec)) return out;
    for (const auto& e : fs::recursive_directory_iterator(QV_VSDX_DIR, ec))
        if (e.path().extension() == ".vsdx") out.push_back(e.path().string());
    std::sort(out.begin(), out.end());
    return out;
}

// Compares a written diagram with its template using Python's zipfile and C14N.
constexpr const char* kCompareScript = R"PY(
import sys, zipfile, re
from xml.etree.ElementTree import canonicalize
marker = sys.argv[1].encode()
page = re.compile(r'^visio/pages/[^/]+\.xml$')
problems = []
def compare(src, out):
  a, b = zipfile.ZipFile(src), zipfile.ZipFile(out)
  ai, bi = a.infolist(), b.infolist()
  copied = [i for i in ai if not page.match(i.filename)]
  pages = [i for i in ai if page.match(i.filename)]
  names = [i.filename for i in bi]
  want = [i.filename for i in copied] + [i.filename for i in pages]
  if names != want: problems.append(out + ': ' + 'member order %r != %r' % (names, want))
  byname = {i.filename: i for i in bi}
  for i in copied:
      j = byname.get(i.filename)
      if j is None: continue
      for f in ('date_time', 'external_attr', 'internal_attr', 'create_system', 'create_version', 'CRC', 'file_size', 'extra', 'comment'):
          if getattr(i, f) != getattr(j, f): problems.append(out + ': ' + '%s: %s %r != %r' % (i.filename, f, getattr(i, f), getattr(j, f)))
      if a.read(i.filename) != b.read(j.filename): problems.append(out + ': ' + '%s: bytes differ' % i.filename)
      if j.compress_type != zipfile.ZIP_DEFLATED: problems.append(out + ': ' + '%s: not deflated' % i.filename)
  for i in pages:
      j = byname.get(i.filename)
      if j is None: continue
      data = b.read(j.filename)
      if not data.startswith(b"<?xml version='1.0' encoding='utf-8'?>\n"): problems.append(out + ': ' + '%s: declaration' % i.filename)
      if j.compress_type != zipfile.ZIP_DEFLATED: problems.append(out + ': ' + '%s: not deflated' % i.filename)
      if canonicalize(a.read(i.filename).decode('utf-8')) != canonicalize(data.decode('utf-8')):
          problems.append(out + ': ' + '%s: page content differs' % i.filename)
  if b.comment != marker: problems.append(out + ': ' + 'comment %r' % b.comment)
for k in range(2, len(sys.argv), 2):
  compare(sys.argv[k], sys.argv[k + 1])
print('\n'.join(problems))
sys.exit(1 if problems else 0)
)PY";

class RealDiagrams : public ::testing::Test {
protected:
    // A skip here also keeps the test body from running, so the tests below can count on at least
    // one file.
    void SetUp() override {
        files_ = real_diagrams();
        if (files_.empty()) GTEST_SKIP() << "no diagram files at " << QV_VSDX_DIR;
    }
    std::vector<std::string> files_;
    // GoogleTest builds a new fixture object for each test, so the tests do not share this folder.
    test::ScratchDir dir_;
};

TEST_F(RealDiagrams, CopiedMembersKeepRecordsAndPagesKeepContent) {
    const std::string script = dir_.file("compare.py");
    std::ofstream(script) << kCompareScript;
    std::string pairs;
    for (const auto& src : files_) {
        SCOPED_TRACE(src);
        const MemberBytes members = get_visXML(src);
        ASSERT_FALSE(members.empty());
        // The pages are parsed and handed back unchanged. Any difference the script finds in their
        // canonical XML therefore comes from reading or writing, not from an edit.
        PageTrees pages;
        for (const auto& [name, bytes] : members) pages.emplace_back(name, parse_page(bytes, name));
        const std::string out = dir_.file(fs::path(src).stem().string() + "-1.vsdx");
        CollectingSink sink;
        ASSERT_TRUE(write_visio(pages, src, out, &sink));
        // Exactly one line means that the first attempt worked; a failed pass would have added an
        // error line.
        EXPECT_EQ(sink.lines, std::vector<std::string>{"Created Visio diagram " + file_name(out) + "."});
        // Testing the archive makes unzip inflate the members and check their CRCs, a judgement
        // independent of the writer's own ZIP code.
        const ProcessResult unzip = run_process(tool_command({"unzip", "-t", "-qq", out}), Seconds(60));
        EXPECT_TRUE(unzip.succeeded()) << "unzip -t " << unzip.describe();
        // Collects source and output in turn, as the script takes them: the arguments from the
        // third on are read two at a time. The quotes keep paths with spaces whole.
        pairs += " '" + src + "' '" + out + "'";
    }
    // Nothing but the diagrams is left in the folder.
    for (const auto& e : fs::directory_iterator(dir_.root()))
        EXPECT_EQ(e.path().filename().string().find(".tmp-"), std::string::npos) << e.path();
    const std::string log = dir_.file("compare.log");
    // One Python run compares all the pairs and exits with 1 if it found any problem. Error output
    // goes to the same log, so a crash of the script also shows up in the failure message. The
    // diagram comment comes first because the script expects it as the ZIP comment of each output.
    const std::string cmd = "timeout 120 /usr/bin/python3 '" + script + "' '" + diagram_comment() + "'" + pairs +
                            " > '" + log + "' 2>&1";
    EXPECT_EQ(qv::test::run_shell(cmd), 0) << read_file(log);
}

TEST_F(RealDiagrams, PageListComesFromThePagesIndex) {
    for (const auto& src : files_) {
        if (fs::path(src).filename() != "Pages_Drawing1.vsdx") continue;
        const auto pages = read_page_list(src);
        ASSERT_EQ(pages.size(), 3u);
        // The background page is part of the list and only flagged, so the three pages are two in
        // the foreground and one behind them.
        EXPECT_EQ(std::count_if(pages.begin(), pages.end(), [](const DiagramPage& p) { return p.background; }), 1);
        return;
    }
    // Reached only when no file had that name, since a match returns from inside the loop.
    GTEST_SKIP() << "Pages_Drawing1.vsdx not found";
}

TEST(WritePackage, FailedPassesReportTwiceAndKeepTheOldDiagram) {
    test::ScratchDir dir;
    const std::string bad_template = dir.file("not-a-package.vsdx");
    // Lacks any ZIP structure, so opening the template has to fail.
    std::ofstream(bad_template) << "this is not a ZIP file";
    const std::string target = dir.file("tunnel-60.vsdx");
    // An existing diagram at the target shows whether a failed write destroys what was there.
    std::ofstream(target) << "earlier diagram";
    PageTrees pages;
    // The page itself is valid, which leaves the template as the only cause of failure.
    pages.emplace_back("visio/pages/page1.xml", parse_page(test::page_xml("")));
    CollectingSink sink;
    EXPECT_FALSE(write_visio(pages, bad_template, target, &sink));
    const std::string line = "Error writing " + target + ". Try closing the file and process again.";
    // The same line is expected twice, once for each failed pass.
    EXPECT_EQ(sink.lines, (std::vector<std::string>{line, line}));
    EXPECT_EQ(read_file(target), "earlier diagram");
    int files = 0;
    for (const auto& e : fs::directory_iterator(dir.root())) files += e.is_regular_file() ? 1 : 0;
    // The template and the old diagram make two. A temporary file left by either pass would raise
    // the count.
    EXPECT_EQ(files, 2);
}

TEST(WritePackage, PageMemberSelection) {
    // A page member lies directly in visio/pages, ends in .xml and has a name before that ending.
    // The index pages.xml qualifies too, while subfolders, the _rels part and a capital V in the
    // path do not. The match here is case-sensitive, unlike the lookup of parts through
    // relationships.
    const std::pair<const char*, bool> cases[] = {
        {"visio/pages/page1.xml", true},        {"visio/pages/pages.xml", true},
        {"visio/pages/_rels/pages.xml.rels", false}, {"visio/pages/sub/page1.xml", false},
        {"visio/masters/master1.xml", false},   {"visio/pages/page1.xml.bak", false},
        {"Visio/pages/page1.xml", false},       {"visio/pages/.xml", false},
    };
    for (const auto& [name, page] : cases) EXPECT_EQ(is_page_member(name), page) << name;
    test::ScratchDir dir;
    const std::string bad = dir.file("bad.vsdx");
    // Starts with the letters that open a ZIP signature, so a check of those two bytes alone would
    // accept it.
    std::ofstream(bad) << "PK but not really";
    EXPECT_THROW(get_visXML(bad), Error);
    EXPECT_THROW(get_visXML(dir.file("missing.vsdx")), Error);
    // The comment has a fixed length of ten characters.
    EXPECT_EQ(diagram_comment().size(), 10u);
}

}  // namespace
}  // namespace qv
