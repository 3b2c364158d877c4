// Small diagram packages written by tests: a minimal template around one page,
// and members whose records or bytes are damaged on purpose.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <zip.h>
#include <zlib.h>

#include "core/error.hpp"

namespace qv::test {

// One member as the test wants it written: its content, deflated here, or a
// ready deflate stream; the record's CRC, size and flags may be set to lie.
struct ZipMember {
    std::string name;
    std::string bytes;
    std::optional<std::string> deflated;  // written instead of deflating `bytes`
    std::optional<uint32_t> crc;          // record CRC (default: of `bytes`)
    std::optional<uint64_t> size;         // record inflated size (default: of `bytes`)
    int method = Z_DEFLATED;              // record method (8 deflate, 0 stored, others as given)
    unsigned long flag = 0;               // record flag bits
};

// The raw deflate stream of `bytes`.
inline std::string deflate_raw(std::string_view bytes) {
    z_stream z{};
    if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY) != Z_OK)
        throw Error("deflateInit2 failed");
    std::string out(deflateBound(&z, bytes.size()), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    z.avail_in = static_cast<uInt>(bytes.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    const int rc = deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    if (rc != Z_STREAM_END) throw Error("deflate failed");
    return out;
}

// A member of `n` zero bytes, deflated in chunks (a decompression bomb for large n).
inline ZipMember zeros_member(const std::string& name, uint64_t n) {
    z_stream z{};
    if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY) != Z_OK)
        throw Error("deflateInit2 failed");
    const std::string zeros(1 << 20, '\0');
    std::string out;
    char buf[1 << 16];
    uLong crc = crc32(0, nullptr, 0);
    for (uint64_t left = n;;) {
        const uInt chunk = static_cast<uInt>(std::min<uint64_t>(left, zeros.size()));
        crc = crc32(crc, reinterpret_cast<const Bytef*>(zeros.data()), chunk);
        left -= chunk;
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
        z.avail_in = chunk;
        do {
            z.next_out = reinterpret_cast<Bytef*>(buf);
            z.avail_out = sizeof buf;
            deflate(&z, left ? Z_NO_FLUSH : Z_FINISH);
            out.append(buf, sizeof buf - z.avail_out);
        } while (z.avail_out == 0);
        if (!left) break;
    }
    deflateEnd(&z);
    ZipMember m;
    m.name = name;
    m.deflated = std::move(out);
    m.crc = static_cast<uint32_t>(crc);
    m.size = n;
    return m;
}

// Writes the members into a new ZIP file; throws Error when minizip refuses.
inline void write_zip(const std::string& path, const std::vector<ZipMember>& members) {
    zipFile z = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
    if (!z) throw Error("cannot create " + path);
    for (const auto& m : members) {
        const std::string data = m.deflated ? *m.deflated : m.method == 0 ? m.bytes : deflate_raw(m.bytes);
        const uint32_t crc = m.crc ? *m.crc : static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(m.bytes.data()),
                                                                        static_cast<uInt>(m.bytes.size())));
        const uint64_t size = m.size ? *m.size : m.bytes.size();
        zip_fileinfo zi{};
        zi.dosDate = (1u << 21) | (1u << 16);  // 1980-01-01
        const bool ok = zipOpenNewFileInZip4_64(z, m.name.c_str(), &zi, nullptr, 0, nullptr, 0, nullptr, m.method,
                                                Z_DEFAULT_COMPRESSION, 1, -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY,
                                                nullptr, 0, 20, m.flag, size >= 0xffffffffu) == ZIP_OK &&
                        zipWriteInFileInZip(z, data.data(), static_cast<unsigned>(data.size())) == ZIP_OK &&
                        zipCloseFileInZipRaw64(z, size, crc) == ZIP_OK;
        if (!ok) {
            zipClose(z, nullptr);
            throw Error("cannot write member " + m.name + " to " + path);
        }
    }
    if (zipClose(z, nullptr) != ZIP_OK) throw Error("cannot finish " + path);
}

// A member holding `bytes`, deflated, with a true record.
inline ZipMember plain_member(std::string name, std::string bytes) {
    ZipMember m;
    m.name = std::move(name);
    m.bytes = std::move(bytes);
    return m;
}

// The members of a minimal template whose one page, "Plan", holds `page`.
inline std::vector<ZipMember> template_members(const std::string& page) {
    const std::string rels_ns = "http://schemas.openxmlformats.org/package/2006/relationships";
    const std::string visio_rel = "http://schemas.microsoft.com/visio/2010/relationships/";
    auto rels = [&](const std::string& type, const std::string& target) {
        return "<?xml version='1.0' encoding='UTF-8'?><Relationships xmlns='" + rels_ns +
               "'><Relationship Id='rId1' Type='" + visio_rel + type + "' Target='" + target + "'/></Relationships>";
    };
    return {
        plain_member("[Content_Types].xml",
                     "<?xml version='1.0'?><Types xmlns='http://schemas.openxmlformats.org/package/2006/content-types'>"
                     "<Default Extension='xml' ContentType='application/xml'/></Types>"),
        plain_member("_rels/.rels", rels("document", "visio/document.xml")),
        plain_member("docProps/app.xml", "<?xml version='1.0'?><Properties><Application>test</Application></Properties>"),
        plain_member("visio/document.xml",
                     "<?xml version='1.0'?><VisioDocument xmlns='http://schemas.microsoft.com/office/visio/2012/main'/>"),
        plain_member("visio/_rels/document.xml.rels", rels("pages", "pages/pages.xml")),
        plain_member("visio/pages/pages.xml",
                     "<?xml version='1.0'?><Pages xmlns='http://schemas.microsoft.com/office/visio/2012/main' "
                     "xmlns:r='http://schemas.openxmlformats.org/officeDocument/2006/relationships'>"
                     "<Page ID='0' Name='Plan'><Rel r:id='rId1'/></Page></Pages>"),
        plain_member("visio/pages/_rels/pages.xml.rels", rels("page", "page1.xml")),
        plain_member("visio/pages/page1.xml", page),
    };
}

// The member named `name`; throws Error when there is none.
inline ZipMember& member(std::vector<ZipMember>& members, const std::string& name) {
    for (auto& m : members)
        if (m.name == name) return m;
    throw Error("no member " + name);
}

}  // namespace qv::test
