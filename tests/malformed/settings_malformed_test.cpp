// Every text of settings/ goes through the settings literal parser: each must be
// refused with qv::Error or read, never crash. Texts that once misled the parser
// into a wrong value must now be refused.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "app/literal.hpp"
#include "core/error.hpp"

namespace fs = std::filesystem;

namespace {

std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

TEST(SettingsMalformed, EveryTextFailsCleanlyOrReads) {
    // File name -> part of the message it must be refused with.
    const std::map<std::string, std::string> refused = {
        {"named-character-escape.txt", "named character is not supported"},
        {"nul-byte-in-key.txt", "holds a NUL character"},
        {"nul-byte-in-text.txt", "holds a NUL character"},
        {"carriage-return-in-text.txt", "not closed on its line"},
        {"deep-list-nesting.txt", "nested too deeply"},
    };
    size_t seen = 0;
    for (const auto& entry : fs::directory_iterator(fs::path(QV_MALFORMED_DIR) / "settings")) {
        const std::string name = entry.path().filename().string();
        ++seen;
        const auto expected = refused.find(name);
        try {
            qv::parse_settings_literal(read_all(entry.path()));
            EXPECT_EQ(expected, refused.end()) << name << " was read";
        } catch (const qv::Error& e) {
            if (expected != refused.end()) {
                EXPECT_NE(std::string(e.what()).find(expected->second), std::string::npos) << name << ": " << e.what();
            }
        }
    }
    EXPECT_GE(seen, refused.size());
}
