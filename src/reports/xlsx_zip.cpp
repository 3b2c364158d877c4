/*
 * Rewrites a finished .xlsx package with some worksheets exchanged, without recompressing the
 * other members. read_zip_members turns the ZIP directory into a list of members with their
 * offsets, inflate_member unpacks one of them, and deflate_member packs new bytes. write_repacked
 * then copies or replaces each member in directory order and writes a new directory. The offsets
 * in a ZipMember refer to the package string it was read from, so that same string must be passed
 * to the later calls.
 */
#include "reports/xlsx_zip.hpp"

#include <libdeflate.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <string_view>

#include "core/error.hpp"

namespace qv::xlsx {

namespace {

// ZIP stores its numbers low byte first; these helpers work byte by byte, so neither the machine's
// byte order nor the alignment matters.
uint16_t get16(const unsigned char* p) { return uint16_t(p[0] | (p[1] << 8)); }
uint32_t get32(const unsigned char* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
void put16(std::string& s, uint16_t v) {
    s.push_back(char(v & 0xFF));
    s.push_back(char(v >> 8));
}
void put32(std::string& s, uint32_t v) {
    for (int i = 0; i < 4; ++i) s.push_back(char((v >> (8 * i)) & 0xFF));
}
void set32(std::string& s, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) s[at + size_t(i)] = char((v >> (8 * i)) & 0xFF);
}

constexpr uint32_t LOCAL_HEADER = 0x04034b50, CENTRAL_RECORD = 0x02014b50, DIRECTORY_END = 0x06054b50;

// The zero-based number of a worksheet member, or -1.
int sheet_number(const std::string& name) {
    // "xl/worksheets/sheet12.xml" gives 11. "sheet.xml" in that folder has no digits and fails the
    // length test, while "sheet0.xml" and "sheet1a.xml" fail the final one.
    constexpr std::string_view prefix = "xl/worksheets/sheet";
    if (name.size() <= prefix.size() + 4 || name.compare(0, prefix.size(), prefix) != 0 ||
        name.compare(name.size() - 4, 4, ".xml") != 0)
        return -1;
    int n = 0;
    const char* b = name.data() + prefix.size();
    const char* e = name.data() + name.size() - 4;
    return std::from_chars(b, e, n).ptr == e && n >= 1 ? n - 1 : -1;
}

// Frees a libdeflate (de)compressor at the end of a scope.
struct Compressor {
    explicit Compressor(int level) : c(libdeflate_alloc_compressor(level)) {}
    ~Compressor() { libdeflate_free_compressor(c); }
    libdeflate_compressor* c;
};
struct Decompressor {
    Decompressor() : d(libdeflate_alloc_decompressor()) {}
    ~Decompressor() { libdeflate_free_decompressor(d); }
    libdeflate_decompressor* d;
};

}  // namespace

std::vector<ZipMember> read_zip_members(const std::string& zip) {
    const auto* z = reinterpret_cast<const unsigned char*>(zip.data());
    if (zip.size() < 22) throw Error("The workbook package is not a ZIP file");
    // The end record is 22 bytes and may be followed by a comment of up to 65535, so the search
    // goes backwards from the last possible place and gives up after about 65557 bytes.
    size_t eocd = zip.size() - 22;
    while (get32(z + eocd) != DIRECTORY_END) {
        if (eocd == 0 || zip.size() - eocd > 65557) throw Error("The workbook package has no ZIP directory");
        --eocd;
    }
    const uint16_t count = get16(z + eocd + 10);
    const uint32_t cd_size = get32(z + eocd + 12), cd_off = get32(z + eocd + 16);
    // All-ones values are the marks ZIP64 uses for numbers held elsewhere. The sum is made in
    // size_t so that it cannot wrap at 32 bits where size_t is wider.
    if (cd_off == 0xFFFFFFFFu || count == 0xFFFF || size_t(cd_off) + cd_size > eocd)
        throw Error("The workbook package's ZIP directory is not supported");
    std::vector<ZipMember> out;
    size_t p = cd_off;
    for (uint16_t i = 0; i < count; ++i) {
        // 46 is the fixed part of a directory record; the bounds test comes first so that the
        // signature is read inside the package.
        if (p + 46 > eocd || get32(z + p) != CENTRAL_RECORD) throw Error("Damaged ZIP directory in the workbook package");
        ZipMember m;
        m.method = get16(z + p + 10);
        // Sizes come from the directory, because a local header may hold zeros when the sizes
        // follow the data in a descriptor.
        m.csize = get32(z + p + 20);
        m.usize = get32(z + p + 24);
        const uint16_t nlen = get16(z + p + 28), xlen = get16(z + p + 30), clen = get16(z + p + 32);
        m.local = get32(z + p + 42);
        if (m.csize == 0xFFFFFFFFu || m.usize == 0xFFFFFFFFu || m.local == 0xFFFFFFFFu)
            throw Error("ZIP64 members in the workbook package are not supported");
        if (p + 46 + nlen > eocd) throw Error("Damaged ZIP directory in the workbook package");
        m.name.assign(zip.data() + p + 46, nlen);
        m.central = p;
        m.central_len = 46 + size_t(nlen) + xlen + clen;
        p += m.central_len;
        if (size_t(m.local) + 30 > cd_off || get32(z + m.local) != LOCAL_HEADER)
            throw Error("Damaged ZIP member " + m.name);
        // The name and extra lengths are read again from the local header, whose extra field may
        // differ in length from the one in the directory.
        m.data = m.local + 30 + get16(z + m.local + 26) + get16(z + m.local + 28);
        m.sheet = sheet_number(m.name);
        out.push_back(std::move(m));
    }
    if (p > eocd) throw Error("Damaged ZIP directory in the workbook package");
    // Each member's bytes run to the next member's local header (or the directory).
    std::vector<size_t> starts;
    // Sorted separately because the directory need not list members in file order. With headers at
    // 0, 500 and 900 and the directory at 1400, the member at 500 ends at 900 and the last one at
    // 1400. A trailing data descriptor is thus part of the member's range.
    for (const ZipMember& m : out) starts.push_back(m.local);
    std::sort(starts.begin(), starts.end());
    for (ZipMember& m : out) {
        auto it = std::upper_bound(starts.begin(), starts.end(), m.local);
        m.local_end = it == starts.end() ? size_t(cd_off) : *it;
        if (m.data + m.csize > m.local_end) throw Error("Damaged ZIP member " + m.name);
    }
    return out;
}

std::string inflate_member(const std::string& zip, const ZipMember& m) {
    if (m.method != 8) throw Error("ZIP member " + m.name + " is not deflated");
    Decompressor d;
    if (!d.d) throw Error("Cannot start a deflate stream");
    // The output has exactly the size the directory states, so a longer stream fails to unpack and
    // a shorter one is caught by comparing got.
    std::string out(m.usize, '\0');
    size_t got = 0;
    const auto r = libdeflate_deflate_decompress(d.d, zip.data() + m.data, m.csize, out.data(), out.size(), &got);
    if (r != LIBDEFLATE_SUCCESS || got != m.usize) throw Error("Cannot unpack " + m.name + " of the workbook package");
    // The stored checksum is checked too: a member that unpacks is not yet a sound one.
    const auto* z = reinterpret_cast<const unsigned char*>(zip.data());
    if (libdeflate_crc32(0, out.data(), out.size()) != get32(z + m.central + 16))
        throw Error("ZIP member " + m.name + " fails its checksum");
    return out;
}

DeflatedMember deflate_member(const char* bytes, size_t n, int level) {
    // Sizes are 32-bit fields here, and the all-ones value is reserved as the ZIP64 mark, so it is
    // refused too.
    if (n >= 0xFFFFFFFFu) throw Error("A workbook part of 4 GiB or more cannot be packed");
    Compressor c(level);
    if (!c.c) throw Error("Cannot start a deflate stream");
    DeflatedMember p;
    p.usize = uint32_t(n);
    p.crc = libdeflate_crc32(0, bytes, n);
    // The bound is the worst case for n bytes, so even data that does not compress fits.
    const size_t bound = libdeflate_deflate_compress_bound(c.c, n);
    // Left uninitialised: only the pages the packed bytes fill count as used memory.
    p.data.reset(new char[bound]);
    p.size = libdeflate_deflate_compress(c.c, bytes, n, p.data.get(), bound);
    if (p.size == 0) throw Error("Cannot pack a workbook part");
    return p;
}

void write_repacked(const std::string& path, const std::string& zip, const std::vector<ZipMember>& members,
                    const std::vector<DeflatedMember>& replaced) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) throw Error("Cannot create " + path);
    bool ok = true;
    // After the first failed write the later ones are skipped, and the failure is reported once at
    // the end.
    auto write = [&](const char* p, size_t n) { ok = ok && std::fwrite(p, 1, n, f) == n; };
    const auto* z = reinterpret_cast<const unsigned char*>(zip.data());
    std::string central, header;
    size_t offset = 0;
    for (const ZipMember& m : members) {
        const size_t here = offset;
        // A header offset must fit 32 bits. Leaving the loop here leads to the size error below,
        // as offset is already past the limit.
        if (here >= 0xFFFFFFFFu) break;
        std::string rec = zip.substr(m.central, m.central_len);
        // A sheet is replaced only when its entry in replaced exists and holds data. An empty
        // entry, a list that is too short or a member that is no worksheet means the original
        // bytes are copied.
        const DeflatedMember* r =
            m.sheet >= 0 && size_t(m.sheet) < replaced.size() && replaced[size_t(m.sheet)].data
                ? &replaced[size_t(m.sheet)]
                : nullptr;
        if (!r) {
            // Copies header, packed data and any descriptor unchanged, so the directory record
            // needs nothing but a new offset.
            write(zip.data() + m.local, m.local_end - m.local);
            offset += m.local_end - m.local;
        } else {
            header.clear();
            put32(header, LOCAL_HEADER);
            put16(header, 20);                         // version needed
            put16(header, 0);                          // flags: sizes in the header, no descriptor
            put16(header, 8);                          // deflated
            put16(header, get16(z + m.central + 12));  // time
            put16(header, get16(z + m.central + 14));  // date
            put32(header, r->crc);
            put32(header, uint32_t(r->size));
            put32(header, r->usize);
            put16(header, uint16_t(m.name.size()));
            // No extra field is written, so the data starts 30 bytes plus the name length after
            // the header's start.
            put16(header, 0);
            header += m.name;
            write(header.data(), header.size());
            write(r->data.get(), r->size);
            offset += header.size() + r->size;
            rec[6] = 20;  // version needed
            rec[7] = 0;
            rec[8] = 0;  // flags
            rec[9] = 0;
            // The directory record must agree with the new local header, so checksum, packed size
            // and unpacked size are overwritten in place; name, times and attributes stay.
            set32(rec, 16, r->crc);
            set32(rec, 20, uint32_t(r->size));
            set32(rec, 24, r->usize);
        }
        // Needed for copied members too, since a replaced one before them may have changed length.
        // If the first member takes 500 bytes, the second record gets offset 500.
        set32(rec, 42, uint32_t(here));
        central += rec;
    }
    if (offset >= 0xFFFFFFFFu) {
        std::fclose(f);
        throw Error("The workbook grows past 4 GiB, more than this writer packs");
    }
    std::string end;
    put32(end, DIRECTORY_END);
    put16(end, 0);
    put16(end, 0);
    put16(end, uint16_t(members.size()));
    put16(end, uint16_t(members.size()));
    put32(end, uint32_t(central.size()));
    // The directory starts right after the last member, so the running offset is its position. It
    // must be written before the end record that points to it.
    put32(end, uint32_t(offset));
    put16(end, 0);
    write(central.data(), central.size());
    write(end.data(), end.size());
    // The call stands before "&& ok" so that it runs even after an earlier failure. Buffered bytes
    // may fail only at flush or close, so both results count.
    ok = std::fflush(f) == 0 && ok;
    ok = std::fclose(f) == 0 && ok;
    if (!ok) throw Error("Cannot write " + path);
}

}  // namespace qv::xlsx
