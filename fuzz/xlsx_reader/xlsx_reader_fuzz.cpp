// Feeds arbitrary bytes to the input-workbook reader and reads every sheet: it may fail with
// qv::Error, never crash or hang. An input starting with '<' is the XML of one sheet and, after
// the first NUL, of the shared strings, packed here into a sound package so that mutations
// reach the XML handling past the package's checksums; any other input is the package itself.
#include <minizip/zip.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <utility>

#include "core/error.hpp"
#include "inputgen/xlsx_reader.hpp"

namespace {

// Writes a package of one sheet "F01" with the given sheet and shared-strings parts.
void write_package(const std::string& path, std::string_view sheet, std::string_view strings) {
    const std::string rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
    const std::pair<std::string, std::string> parts[] = {
        {"_rels/.rels", "<Relationships><Relationship Type=\"" + rel + "/officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>"},
        {"xl/workbook.xml", "<workbook><sheets><sheet name=\"F01\" r:id=\"rId1\"/></sheets></workbook>"},
        {"xl/_rels/workbook.xml.rels", "<Relationships><Relationship Id=\"rId1\" Target=\"worksheets/sheet1.xml\"/><Relationship Id=\"rId2\" Type=\"" +
                                           rel + "/sharedStrings\" Target=\"sharedStrings.xml\"/></Relationships>"},
        {"xl/worksheets/sheet1.xml", std::string(sheet)},
        {"xl/sharedStrings.xml", std::string(strings)},
    };
    zipFile zip = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
    for (const auto& [name, content] : parts) {
        zip_fileinfo info{};
        zipOpenNewFileInZip64(zip, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, 0, 0, 0);
        zipWriteInFileInZip(zip, content.data(), unsigned(content.size()));
        zipCloseFileInZip(zip);
    }
    zipClose(zip, nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path =
        (std::filesystem::temp_directory_path() / ("qv-xlsx-fuzz-" + std::to_string(getpid()) + ".xlsx")).string();
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    if (!bytes.empty() && bytes.front() == '<') {
        const size_t nul = bytes.find('\0');
        write_package(path, bytes.substr(0, nul), nul == std::string_view::npos ? "" : bytes.substr(nul + 1));
    } else {
        std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), std::streamsize(bytes.size()));
    }
    try {
        qv::XlsxWorkbook workbook(path);
        for (const auto& name : workbook.sheet_names()) workbook.read_sheet(name);
    } catch (const qv::Error&) {
    }
    return 0;
}
