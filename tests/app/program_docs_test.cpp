// What the program tells its users about itself: --help, the manual page and the
// shell completion name every option the command-line parser knows, and the
// manual page every key of the settings record and every output name.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include "app/entry.hpp"
#include "app/record_reading.hpp"
#include "app/stages.hpp"
#include "core/paths.hpp"
#include "core/process.hpp"
#include "support/scratch_dir.hpp"

namespace {

const std::string kSource = QV_SOURCE_DIR;

// Options for the program's own use, which the completion does not offer.
const std::set<std::string> kInternal = {"--worker"};

// Whether `text` holds `word` with no name character on either side.
bool names(const std::string& text, const std::string& word) {
    const auto name_char = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-'; };
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
        const bool before = at == 0 || !name_char(text[at - 1]);
        const bool after = at + word.size() == text.size() || !name_char(text[at + word.size()]);
        if (before && after) return true;
    }
    return false;
}

// The manual page's text with roff's escaped hyphens ("\-") as plain ones and
// without its font changes ("\fB", "\fP", ...).
std::string manual_page() {
    std::string page = qv::read_file(kSource + "/docs/quenvale.1.in");
    for (size_t at = page.find('\\'); at != std::string::npos; at = page.find('\\', at)) {
        if (page.compare(at, 2, "\\-") == 0)
            page.erase(at, 1);
        else if (page.compare(at, 2, "\\f") == 0 && at + 2 < page.size())
            page.erase(at, 3);
        else
            ++at;
    }
    return page;
}

// What the bash completion offers after the words typed so far (the last one being completed).
std::set<std::string> completions(const std::string& typed) {
    qv::test::ScratchDir dir;
    const std::string out = (dir.path / "out.txt").string();
    qv::SpawnOptions options;
    options.argv = {"/bin/bash", "--norc", "--noprofile", "-c",
                    "source \"$1\"; read -ra COMP_WORDS <<< \"$2\"; [[ $2 == *' ' ]] && COMP_WORDS+=(''); "
                    "COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); _quenvale; printf '%s\\n' \"${COMPREPLY[@]}\"",
                    "bash", kSource + "/packaging/quenvale.bash-completion", "quenvale " + typed};
    options.std_out = qv::StdStream::to_file(out);
    options.std_err = qv::StdStream::null();
    const auto result = qv::run_process(options, qv::Seconds(30));
    EXPECT_TRUE(result.succeeded()) << result.describe();
    std::set<std::string> offered;
    const std::string text = qv::read_file(out);
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        if (end > start) offered.insert(text.substr(start, end - start));
    return offered;
}

}  // namespace

TEST(ProgramDocs, HelpManualPageAndCompletionNameEveryOption) {
    const std::string help = qv::help_text();
    const std::string page = manual_page();
    const auto options = qv::command_line_options();
    ASSERT_GT(options.size(), 10u);
    std::set<std::string> offered_to_users;
    for (const auto& option : options) {
        EXPECT_TRUE(names(help, option)) << option << " is not in --help";
        EXPECT_TRUE(names(page, option)) << option << " is not in the manual page";
        if (!kInternal.count(option)) offered_to_users.insert(option);
    }
    EXPECT_EQ(completions("-"), offered_to_users);
    EXPECT_EQ(completions("--submit "), std::set<std::string>{"slurm"});
    EXPECT_EQ(completions("--settings-file=x --console --ta"), std::set<std::string>{"--task"});
    // The modes, in the order of the manual page's sections.
    for (const char* mode : {"window", "headless", "input workbook", "benchmark", "job array"}) {
        EXPECT_TRUE(names(help, mode)) << mode;
        EXPECT_NE(page.find(std::string(".B ") + mode + "\n"), std::string::npos) << mode;
    }
    for (const char* section : {"modes:", "options:", "exit status:"}) EXPECT_TRUE(names(help, section)) << section;
}

TEST(ProgramDocs, ManualPageNamesEveryKeyOutputAndFileType) {
    const std::string page = manual_page();
    for (const auto& key : qv::settings_keys()) EXPECT_TRUE(names(page, key)) << "settings key " << key;
    for (const auto& output : qv::known_outputs()) EXPECT_TRUE(names(page, output)) << "output " << output;
    for (const auto& type : qv::file_type_names()) EXPECT_TRUE(names(page, type)) << "file type " << type;
    for (const char* section : {".SH EXIT STATUS", ".SH FILES", ".SH SETTINGS RECORD", ".SH OPTIONS"})
        EXPECT_NE(page.find(section), std::string::npos) << section;
}
