// The members of a workbook package (a ZIP file in memory) and a writer that
// packs it again with some members replaced. Only what the .xlsx writer
// produces is read: no ZIP64, no encryption, members stored or deflated.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qv::xlsx {

// One member of a package.
struct ZipMember {
    std::string name;
    size_t central = 0, central_len = 0;  // its central directory record
    size_t local = 0, local_end = 0;      // its local header, data (and descriptor)
    size_t data = 0;                      // where its compressed data start
    uint16_t method = 0;                  // 0 stored, 8 deflated
    uint32_t csize = 0, usize = 0;
    int sheet = -1;  // zero-based worksheet number ("xl/worksheets/sheet<n+1>.xml"), or -1
};

// The members of `zip`, in central directory order. Throws Error on a damaged
// or unsupported package.
std::vector<ZipMember> read_zip_members(const std::string& zip);

// A member's new contents, deflated.
struct DeflatedMember {
    std::unique_ptr<char[]> data;
    size_t size = 0;
    uint32_t crc = 0, usize = 0;
};

// The unpacked bytes of a deflated member. Throws Error when they do not unpack.
std::string inflate_member(const std::string& zip, const ZipMember& m);

// Deflates `n` bytes at `level` (1 fastest .. 12). Throws Error on failure.
DeflatedMember deflate_member(const char* bytes, size_t n, int level);

// Writes the package again at `path`: every member of `zip` in its place and
// with its date, the worksheets whose `replaced` entry is set with those bytes.
// Throws Error when the file cannot be written or grows past 4 GiB.
void write_repacked(const std::string& path, const std::string& zip, const std::vector<ZipMember>& members,
                    const std::vector<DeflatedMember>& replaced);

}  // namespace qv::xlsx
