// Reading workbooks back through openpyxl, an independent reader, with the
// dump scripts of the report tests (each takes OUT.json WORKBOOK...).
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>
#include "support/test_process.hpp"

namespace qv::test {

// Runs the report tests' dump `script` on `files` with the system Python under a
// time limit, writing to `out`; returns the dump keyed by path and removes `out`.
inline nlohmann::json dump_workbooks(const std::string& script, const std::string& out,
                                     const std::vector<std::string>& files) {
    std::string cmd =
        "timeout 120 /usr/bin/python3 '" + std::string(QV_SOURCE_DIR) + "/tests/reports/" + script + "' '" + out + "'";
    for (const auto& f : files) cmd += " '" + f + "'";
    EXPECT_EQ(qv::test::run_shell(cmd), 0) << cmd;
    std::ifstream in(out);
    nlohmann::json j = nlohmann::json::parse(in);
    std::filesystem::remove(out);
    return j;
}

}  // namespace qv::test
