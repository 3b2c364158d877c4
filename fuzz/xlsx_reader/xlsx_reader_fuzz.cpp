// Feeds arbitrary bytes to the input-workbook reader as a package file and reads every sheet:
// it may fail with qv::Error, never crash or hang.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/error.hpp"
#include "inputgen/xlsx_reader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path =
        (std::filesystem::temp_directory_path() / ("qv-xlsx-fuzz-" + std::to_string(getpid()) + ".xlsx")).string();
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data), std::streamsize(size));
    try {
        qv::XlsxWorkbook workbook(path);
        for (const auto& name : workbook.sheet_names()) workbook.read_sheet(name);
    } catch (const qv::Error&) {
    }
    return 0;
}
