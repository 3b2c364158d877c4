// Result stores of real SES reports, parsed into a scratch folder, for the
// corpus groups of the report tests.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "reader/parse_file.hpp"
#include "store/result_store.hpp"
#include "support/scratch_dir.hpp"

namespace qv::test {

// Parses each of `reports` (paths under `corpus`) and saves its store as
// <stem>.h5 in `dir`, with file_path a notional <stem>.OUT beside it, `stem`
// naming the store of report i; adds the store paths to `stores` in order.
inline void save_report_stores(const std::filesystem::path& corpus, const std::vector<std::string>& reports,
                               const ScratchDir& dir, const std::function<std::string(size_t)>& stem,
                               std::vector<std::string>& stores) {
    for (size_t i = 0; i < reports.size(); ++i) {
        CollectingSink sink;
        auto [data, meta] = parse_file((corpus / reports[i]).string(), &sink);
        const std::string name = stem(i);
        const std::string report_path = dir / (name + ".OUT");
        meta.set("file_path", MetaValue{report_path});
        ASSERT_TRUE(save_h5_file(data, meta));
        stores.emplace_back(dir / (name + ".h5"));
    }
}

}  // namespace qv::test
