// Damaged input workbooks: the workbook reader and the translator fail with the program's error
// or succeed, and never crash, hang or run out of memory.
#include <gtest/gtest.h>

#include <filesystem>
#include <typeinfo>

#include "core/error.hpp"
#include "inputgen/feldane_translator.hpp"
#include "inputgen/xlsx_reader.hpp"
#include "support/scratch_dir.hpp"

namespace qv {
namespace {

namespace fs = std::filesystem;

// Runs `step`; a qv::Error counts as a clean failure, any other exception as a fault.
void expect_clean(const char* what, const std::function<void()>& step) {
    try {
        step();
    } catch (const Error&) {
    } catch (const std::exception& e) {
        ADD_FAILURE() << what << " threw " << typeid(e).name() << ": " << e.what();
    }
}

TEST(WorkbookMalformed, EveryFileFailsCleanlyOrReads) {
    const fs::path folder = fs::path(QV_MALFORMED_DIR) / "workbook";
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.is_regular_file()) files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    ASSERT_FALSE(files.empty());
    for (const auto& file : files) {
        SCOPED_TRACE(file.filename().string());
        expect_clean("the reader", [&] {
            XlsxWorkbook workbook(file.string());
            for (const auto& name : workbook.sheet_names()) workbook.read_sheet(name);
        });
        test::ScratchDir scratch;
        expect_clean("the translator", [&] {
            Feldane translator(file.string(), scratch.root(), "SI_TO_IP");
            translator.save_base_file_as_input(scratch.root() + "/out.inp");
            translator.create_iterations("Iteration");
        });
    }
}

}  // namespace
}  // namespace qv
