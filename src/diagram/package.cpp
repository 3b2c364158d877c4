#include "diagram/package.hpp"

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <vector>

#include <cerrno>

#include <unzip.h>
#include <zip.h>
#include <zlib.h>

#include "core/error.hpp"
#include "core/log.hpp"
#include "core/paths.hpp"
#include "core/platform.hpp"

namespace qv {
namespace {

// The marker, kept scrambled so that it does not show as plain text in the binary.
constexpr unsigned char kScrambledComment[10] = {0x7b, 0x5f, 0x4f, 0x44, 0x5c, 0x4b, 0x46, 0x4f, 0x1f, 0x6d};
constexpr unsigned char kScramble = 0x2a;

// `what`, with the system's reason when minizip failed on a file operation.
std::string zip_failure(int rc, const std::string& what) {
    const int err = errno;
    if (rc == ZIP_ERRNO && err != 0) return what + ": " + platform::error_text(err);
    return what;
}

struct UnzipHandle {
    unzFile f = nullptr;
    explicit UnzipHandle(const std::string& path) : f((require_input_file(path), unzOpen64(path.c_str()))) {
        if (!f) throw Error("Cannot read " + path + " as a ZIP package");
    }
    ~UnzipHandle() {
        if (f) unzClose(f);
    }
    UnzipHandle(const UnzipHandle&) = delete;
    UnzipHandle& operator=(const UnzipHandle&) = delete;
};

struct ZipHandle {
    zipFile f = nullptr;
    ZipHandle(const std::string& path, int mode) : f(zipOpen64(path.c_str(), mode)) {
        if (!f) throw Error("Cannot open " + path + " for writing");
    }
    // Closes with a comment (nullptr keeps the one the archive has); throws on failure.
    void close(const char* comment) {
        zipFile z = f;
        f = nullptr;
        errno = 0;
        const int rc = zipClose(z, comment);
        if (rc != ZIP_OK) throw Error(zip_failure(rc, "Cannot finish the ZIP archive"));
    }
    ~ZipHandle() {
        if (f) zipClose(f, nullptr);
    }
    ZipHandle(const ZipHandle&) = delete;
    ZipHandle& operator=(const ZipHandle&) = delete;
};

struct MemberInfo {
    std::string name;
    unz_file_info64 info{};
    std::string extra_global;
    std::string comment;
};

MemberInfo current_info(unzFile uf) {
    MemberInfo m;
    if (unzGetCurrentFileInfo64(uf, &m.info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK)
        throw Error("Cannot read a ZIP member record");
    m.name.resize(m.info.size_filename);
    m.extra_global.resize(m.info.size_file_extra);
    m.comment.resize(m.info.size_file_comment);
    if (unzGetCurrentFileInfo64(uf, &m.info, m.name.data(), m.name.size() + 1, m.extra_global.data(),
                                m.extra_global.size(), m.comment.data(), m.comment.size() + 1) != UNZ_OK)
        throw Error("Cannot read a ZIP member record");
    return m;
}

// A size in whole mebibytes: "512 MiB".
std::string mib(uint64_t bytes) { return std::to_string(bytes >> 20) + " MiB"; }

// Whether `inflated` bytes from `compressed` exceed the compression-ratio limit.
bool beyond_ratio(uint64_t inflated, uint64_t compressed) {
    return inflated > RATIO_CHECK_FROM && inflated / MAX_INFLATE_RATIO > compressed;
}

// " times <whose> compressed size, the limit beyond 16 MiB"
std::string ratio_limit(const char* whose) {
    return " more than " + std::to_string(MAX_INFLATE_RATIO) + " times " + whose + " compressed size, the limit beyond " +
           mib(RATIO_CHECK_FROM);
}

// Bytes inflated and read from one package so far, for its ratio limit.
struct ReadTotals {
    uint64_t inflated = 0;
    uint64_t compressed = 0;
};

// What reading one member hands on: its method, level and local extra field once
// it is open, then its bytes as stored in the package and its inflated bytes,
// chunk by chunk. Any of the three may be empty.
struct MemberSinks {
    std::function<void(int method, int level, const std::string& local_extra)> opened;
    std::function<void(const char*, size_t)> raw;
    std::function<void(const char*, size_t)> plain;
};

// Closes the member that minizip has open.
struct OpenMember {
    unzFile f;
    ~OpenMember() { unzCloseCurrentFile(f); }
};

// Reads the current member once, inflating it (stored and deflated members
// only) to check its size and CRC against its record and the inflation limits
// as it goes. Throws Error naming the member at the first fault.
void read_checked(unzFile uf, const MemberInfo& m, const std::string& package, ReadTotals& totals,
                  const MemberSinks& sinks) {
    const std::string what = "Member " + m.name + " of " + package;
    const uLong method = m.info.compression_method;
    if (m.info.flag & 1) throw Error(what + " is encrypted");
    if (method != 0 && method != Z_DEFLATED)
        throw Error(what + " uses compression method " + std::to_string(method) + ", which cannot be read");
    if (m.info.uncompressed_size > MAX_MEMBER_BYTES)
        throw Error(what + " inflates to more than " + mib(MAX_MEMBER_BYTES) + ", the limit for one member");
    int m_method = 0, m_level = 0;
    if (unzOpenCurrentFile2(uf, &m_method, &m_level, 1) != UNZ_OK) throw Error("Cannot open ZIP member " + m.name);
    OpenMember open{uf};
    if (sinks.opened) {
        const int size = unzGetLocalExtrafield(uf, nullptr, 0);
        std::string local(size > 0 ? static_cast<size_t>(size) : 0, '\0');
        if (size > 0) unzGetLocalExtrafield(uf, local.data(), static_cast<unsigned>(size));
        sinks.opened(m_method, m_level, local);
    }

    uint64_t compressed = 0, inflated = 0;
    uLong crc = crc32(0, nullptr, 0);
    auto take = [&](const char* p, size_t n) {
        inflated += n;
        totals.inflated += n;
        if (inflated > MAX_MEMBER_BYTES)
            throw Error(what + " inflates to more than " + mib(MAX_MEMBER_BYTES) + ", the limit for one member");
        if (inflated > m.info.uncompressed_size) {
            throw Error(what + " is damaged: it inflates to more than the " + std::to_string(m.info.uncompressed_size) +
                        " bytes its record gives");
        }
        if (beyond_ratio(inflated, compressed)) throw Error(what + " inflates" + ratio_limit("its"));
        crc = crc32(crc, reinterpret_cast<const Bytef*>(p), static_cast<uInt>(n));
        if (sinks.plain) sinks.plain(p, n);
    };

    z_stream z{};
    const bool deflated = method == Z_DEFLATED;
    if (deflated && inflateInit2(&z, -MAX_WBITS) != Z_OK) throw Error("Cannot start inflating " + m.name);
    struct EndInflate {
        z_stream* z;
        ~EndInflate() {
            if (z) inflateEnd(z);
        }
    } end_inflate{deflated ? &z : nullptr};
    bool ended = !deflated;
    std::vector<char> in(1 << 16), out(1 << 16);
    for (;;) {
        const int n = unzReadCurrentFile(uf, in.data(), static_cast<unsigned>(in.size()));
        if (n < 0) throw Error(what + " cannot be read");
        if (n == 0) break;
        compressed += static_cast<size_t>(n);
        totals.compressed += static_cast<size_t>(n);
        if (sinks.raw) sinks.raw(in.data(), static_cast<size_t>(n));
        if (!deflated) {
            take(in.data(), static_cast<size_t>(n));
            continue;
        }
        if (ended) continue;  // bytes after the end of the stream are copied, not inflated
        z.next_in = reinterpret_cast<Bytef*>(in.data());
        z.avail_in = static_cast<uInt>(n);
        do {
            z.next_out = reinterpret_cast<Bytef*>(out.data());
            z.avail_out = static_cast<uInt>(out.size());
            const int rc = inflate(&z, Z_NO_FLUSH);
            if (rc == Z_STREAM_END) ended = true;
            else if (rc != Z_OK && rc != Z_BUF_ERROR) throw Error(what + " is damaged: its data cannot be inflated");
            take(out.data(), out.size() - z.avail_out);
        } while (z.avail_out == 0 && !ended);
    }
    if (!ended) throw Error(what + " is damaged: its data ends early");
    if (compressed != m.info.compressed_size) throw Error(what + " is damaged: its size does not match its record");
    if (inflated != m.info.uncompressed_size) {
        throw Error(what + " is damaged: it inflates to " + std::to_string(inflated) + " bytes, not the " +
                    std::to_string(m.info.uncompressed_size) + " its record gives");
    }
    if (crc != m.info.crc) throw Error(what + " is damaged: its CRC does not match its record");
    // Checked between members: within one, its own limits stop it.
    if (beyond_ratio(totals.inflated, totals.compressed))
        throw Error("The members of " + package + " inflate" + ratio_limit("their"));
}

// The current member's inflated bytes, checked.
std::string read_plain(unzFile uf, const MemberInfo& m, const std::string& package, ReadTotals& totals) {
    std::string out;
    MemberSinks sinks;
    sinks.plain = [&](const char* p, size_t n) { out.append(p, n); };
    read_checked(uf, m, package, totals, sinks);
    return out;
}

// Drops ZIP64 blocks (header 0x0001) from an extra field: the writer adds its own when needed.
std::string without_zip64(const std::string& extra) {
    std::string out;
    size_t i = 0;
    while (i + 4 <= extra.size()) {
        const unsigned id = static_cast<unsigned char>(extra[i]) | (static_cast<unsigned char>(extra[i + 1]) << 8);
        const size_t len = static_cast<unsigned char>(extra[i + 2]) | (static_cast<unsigned char>(extra[i + 3]) << 8);
        if (i + 4 + len > extra.size()) return extra;  // not a block list: keep as is
        if (id != 0x0001) out.append(extra, i, 4 + len);
        i += 4 + len;
    }
    return i == extra.size() ? out : extra;
}

uLong dos_time_now() {
    std::time_t now = std::time(nullptr);
    std::tm t{};
#ifdef _WIN32
    localtime_s(&t, &now);
#else
    localtime_r(&now, &t);
#endif
    const int year = std::max(t.tm_year + 1900, 1980);
    return (static_cast<uLong>(year - 1980) << 25) | (static_cast<uLong>(t.tm_mon + 1) << 21) |
           (static_cast<uLong>(t.tm_mday) << 16) | (static_cast<uLong>(t.tm_hour) << 11) |
           (static_cast<uLong>(t.tm_min) << 5) | static_cast<uLong>(t.tm_sec / 2);
}

void check(int rc, const std::string& what) {
    if (rc != ZIP_OK) throw Error(zip_failure(rc, what));
}

// First pass: every member that is not an updated page, then the comment.
void copy_members(const std::string& template_path, const std::string& out_path, const std::set<std::string>& skip) {
    UnzipHandle in(template_path);
    ZipHandle out(out_path, APPEND_STATUS_CREATE);
    ReadTotals totals;
    int err = unzGoToFirstFile(in.f);
    while (err == UNZ_OK) {
        MemberInfo m = current_info(in.f);
        if (!skip.count(m.name)) {
            zip_fileinfo zi{};
            zi.dosDate = m.info.dosDate;
            zi.internal_fa = m.info.internal_fa;
            zi.external_fa = m.info.external_fa;
            const int zip64 = m.info.uncompressed_size >= 0xffffffffu || m.info.compressed_size >= 0xffffffffu;
            const uLong flag = m.info.flag & ~uLong{0x000F};  // encryption, level and descriptor bits are the writer's
            const std::string global = without_zip64(m.extra_global);
            const char* comment = m.comment.empty() ? nullptr : m.comment.c_str();
            // Compressed members keep their compressed bytes; stored ones are compressed here, bytes unchanged.
            // Either way the member is inflated once on the way to check it.
            const bool raw = m.info.compression_method != 0;
            MemberSinks sinks;
            sinks.opened = [&](int method, int level, const std::string& local_extra) {
                if (!raw) method = Z_DEFLATED, level = Z_DEFAULT_COMPRESSION;
                const std::string local = without_zip64(local_extra);
                check(zipOpenNewFileInZip4_64(out.f, m.name.c_str(), &zi, local.data(), static_cast<uInt>(local.size()),
                                              global.data(), static_cast<uInt>(global.size()), comment, method, level,
                                              raw ? 1 : 0, -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0,
                                              m.info.version, flag, zip64),
                      "Cannot add " + m.name);
            };
            auto write = [&](const char* p, size_t n) {
                check(zipWriteInFileInZip(out.f, p, static_cast<unsigned>(n)), "Cannot write " + m.name);
            };
            if (raw) sinks.raw = write;
            else sinks.plain = write;
            read_checked(in.f, m, template_path, totals, sinks);
            check(raw ? zipCloseFileInZipRaw64(out.f, m.info.uncompressed_size, m.info.crc) : zipCloseFileInZip(out.f),
                  "Cannot write " + m.name);
        }
        err = unzGoToNextFile(in.f);
    }
    if (err != UNZ_END_OF_LIST_OF_FILE) throw Error("Cannot read the members of " + template_path);
    const std::string comment = diagram_comment();
    out.close(comment.c_str());
}

// Second pass: the updated pages, appended in order; the comment stays.
void append_pages(const PageTrees& pages, const std::string& out_path) {
    ZipHandle out(out_path, APPEND_STATUS_ADDINZIP);
    const uLong now = dos_time_now();
    for (const auto& [name, tree] : pages) {
        const std::string bytes = serialise_page(*tree);
        zip_fileinfo zi{};
        zi.dosDate = now;
        bool ascii = true;
        for (unsigned char c : name) ascii = ascii && c < 0x80;
        check(zipOpenNewFileInZip4_64(out.f, name.c_str(), &zi, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                      Z_DEFAULT_COMPRESSION, 0, -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr,
                                      0, 20, ascii ? 0 : 0x800, bytes.size() >= 0xffffffffu),
              "Cannot add " + name);
        check(zipWriteInFileInZip(out.f, bytes.data(), static_cast<unsigned>(bytes.size())), "Cannot write " + name);
        check(zipCloseFileInZip(out.f), "Cannot write " + name);
    }
    out.close(nullptr);
}

// Whether `s` ends with `tail`.

// Whether a member is a relationships part: "<folder>/_rels/<part>.rels".
bool is_rels_member(std::string_view name) {
    return name.ends_with(".rels") && (name.substr(0, 6) == "_rels/" || name.find("/_rels/") != std::string_view::npos);
}

// The relationships member of a part: "visio/pages/pages.xml" -> "visio/pages/_rels/pages.xml.rels".
std::string rels_member(std::string_view part) {
    const size_t slash = part.rfind('/');
    const std::string_view folder = slash == std::string_view::npos ? std::string_view() : part.substr(0, slash + 1);
    const std::string_view file = slash == std::string_view::npos ? part : part.substr(slash + 1);
    return std::string(folder) + "_rels/" + std::string(file) + ".rels";
}

// A part name in ASCII lower case: part names compare without regard to case.
std::string folded(std::string_view name) {
    std::string out(name);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// The part whose relationships a relationships member holds ("" for the package itself).
std::string source_of_rels(std::string_view rels_name) {
    const size_t at = rels_name.rfind("_rels/");
    return std::string(rels_name.substr(0, at)) +
           std::string(rels_name.substr(at + 6, rels_name.size() - at - 6 - 5));
}

// A relationship target as a member name, resolved against the folder of its
// source part ("" for the package itself); empty when it leaves the package.
std::string resolve_target(std::string_view source_part, std::string_view target) {
    std::string path;
    if (target.substr(0, 1) != "/") {
        const size_t slash = source_part.rfind('/');
        if (slash != std::string_view::npos) path = source_part.substr(0, slash + 1);
    }
    path += target;
    std::vector<std::string_view> parts;
    const std::string_view all = path;
    for (size_t i = 0; i <= all.size();) {
        const size_t j = std::min(all.find('/', i), all.size());
        const std::string_view seg = all.substr(i, j - i);
        if (seg == "..") {
            if (parts.empty()) return {};
            parts.pop_back();
        } else if (!seg.empty() && seg != ".") {
            parts.push_back(seg);
        }
        i = j + 1;
    }
    std::string out;
    for (std::string_view p : parts) {
        if (!out.empty()) out += '/';
        out += p;
    }
    return out;
}

// One relationship of a relationships part.
struct Relationship {
    std::string id, type, target;
    bool external = false;
};

// The relationships held by the relationships member `name`.
std::vector<Relationship> parse_relationships(const std::string& name, const std::string& bytes,
                                              const std::string& package) {
    pugi::xml_document doc;
    if (!doc.load_buffer(bytes.data(), bytes.size())) {
        throw Error("Member " + name + " of " + package + " is not well-formed XML");
    }
    std::vector<Relationship> out;
    for (pugi::xml_node n : doc.document_element().children()) {
        const std::string_view el = n.name();
        if (el != "Relationship" && !el.ends_with(":Relationship")) continue;
        out.push_back({n.attribute("Id").value(), n.attribute("Type").value(), n.attribute("Target").value(),
                       std::string_view(n.attribute("TargetMode").value()) == "External"});
    }
    return out;
}

// The relationships of `part`; none when the package holds no relationships member for it.
std::vector<Relationship> relationships_of(std::string_view part, const std::map<std::string, std::string>& rels,
                                           const std::string& package) {
    const std::string name = rels_member(part);
    auto it = rels.find(name);
    return it == rels.end() ? std::vector<Relationship>() : parse_relationships(name, it->second, package);
}

// Checks that the package holds its content types and every part that its
// relationships name. Throws Error naming the first part missing.
void check_related_parts(const std::string& package, const std::set<std::string>& folded_names,
                         const std::map<std::string, std::string>& rels) {
    if (!folded_names.count(folded("[Content_Types].xml")))
        throw Error("The template " + package + " has no [Content_Types].xml");
    for (const auto& [name, bytes] : rels) {
        const std::string source = source_of_rels(name);
        for (const auto& r : parse_relationships(name, bytes, package)) {
            if (r.external) continue;
            const std::string target = resolve_target(source, r.target);
            if (target.empty() || !folded_names.count(folded(target))) {
                throw Error("Member " + name + " of " + package + " names the part " + r.target +
                            ", which the template does not hold");
            }
        }
    }
}

// The member that the first relationship of `part` whose type ends in `type` points at; empty when none.
std::string related_member(std::string_view part, std::string_view type,
                           const std::map<std::string, std::string>& rels, const std::string& package) {
    for (const auto& r : relationships_of(part, rels, package))
        if (!r.external && r.type.ends_with(type)) return resolve_target(part, r.target);
    return {};
}

// Follows the package's relationships to the pages part and checks that every
// page it lists is among the page members read. Throws Error naming what is missing.
void check_page_list(const std::string& package, const MemberBytes& pages,
                     const std::map<std::string, std::string>& rels) {
    std::map<std::string, const std::string*> by_name;
    for (const auto& [name, bytes] : pages) by_name.emplace(folded(name), &bytes);
    auto held = [&](const std::string& name) -> const std::string* {
        auto it = by_name.find(folded(name));
        return it == by_name.end() ? nullptr : it->second;
    };
    const std::string document = related_member("", "/relationships/document", rels, package);
    if (document.empty()) throw Error("The template " + package + " names no drawing in _rels/.rels");
    const std::string pages_part = related_member(document, "/relationships/pages", rels, package);
    if (pages_part.empty()) throw Error("The template " + package + " names no pages part in " + rels_member(document));
    const std::string* index = held(pages_part);
    if (!index) throw Error("The template " + package + " has no pages part " + pages_part);
    std::map<std::string, std::string> page_targets;  // relationship id -> member
    for (const auto& r : relationships_of(pages_part, rels, package))
        if (!r.external && r.type.ends_with("/relationships/page"))
            page_targets.emplace(r.id, resolve_target(pages_part, r.target));
    const PageTree tree = parse_page(*index, pages_part);
    for (pugi::xml_node page : tree->document_element().children("Page")) {
        auto it = page_targets.find(page.child("Rel").attribute("r:id").value());
        const std::string target = it == page_targets.end() ? std::string() : it->second;
        const std::string label = "Page '" + std::string(page.attribute("Name").value()) + "' of the template " + package;
        if (target.empty()) throw Error(label + " has no relationship in " + rels_member(pages_part));
        if (!held(target)) throw Error(label + " is the part " + target + ", which the template does not hold");
    }
}

}  // namespace

bool is_page_member(std::string_view name) {
    constexpr std::string_view prefix = "visio/pages/";
    if (name.substr(0, prefix.size()) != prefix) return false;
    const std::string_view rest = name.substr(prefix.size());
    return rest.size() > 4 && rest.find('/') == std::string_view::npos && rest.substr(rest.size() - 4) == ".xml";
}

MemberBytes get_visXML(const std::string& template_path) {
    UnzipHandle in(template_path);
    MemberBytes out;
    std::map<std::string, std::string> rels;
    std::set<std::string> names;
    ReadTotals totals;
    int err = unzGoToFirstFile(in.f);
    while (err == UNZ_OK) {
        MemberInfo m = current_info(in.f);
        names.insert(folded(m.name));
        if (is_page_member(m.name)) {
            out.emplace_back(m.name, read_plain(in.f, m, template_path, totals));
        } else if (is_rels_member(m.name)) {
            rels[m.name] = read_plain(in.f, m, template_path, totals);
        }
        err = unzGoToNextFile(in.f);
    }
    if (err != UNZ_END_OF_LIST_OF_FILE) throw Error("Cannot read the members of " + template_path);
    check_page_list(template_path, out, rels);
    check_related_parts(template_path, names, rels);
    return out;
}

std::string read_member(const std::string& package_path, const std::string& member) {
    UnzipHandle in(package_path);
    if (unzLocateFile(in.f, member.c_str(), 1) != UNZ_OK) throw Error(package_path + " has no member " + member);
    ReadTotals totals;
    return read_plain(in.f, current_info(in.f), package_path, totals);
}

std::string diagram_comment() {
    std::string s;
    for (unsigned char c : kScrambledComment) s += static_cast<char>(c ^ kScramble);
    return s;
}

bool write_visio(const PageTrees& pages, const std::string& template_path, const std::string& new_path,
                 StatusSink* gui, std::string* why) {
    const std::string failure = "Error writing " + new_path + ". Try closing the file and process again.";
    AtomicFile file(new_path);
    std::set<std::string> updated;
    for (const auto& p : pages) updated.insert(p.first);
    try {
        copy_members(template_path, file.temp_path(), updated);
    } catch (const std::exception& e) {
        log::warning(std::string("Writing the diagram's copied members failed: ") + e.what());
        if (why) *why = e.what();
        std::error_code ec;
        std::filesystem::remove(file.temp_path(), ec);  // a partial archive must not get the pages
        run_msg(gui, failure);
    }
    try {
        if (!std::filesystem::exists(file.temp_path())) throw Error("The first pass left no archive");
        append_pages(pages, file.temp_path());
        file.commit();
        run_msg(gui, "Created Visio diagram " + file_name(new_path) + ".");
        return true;
    } catch (const std::exception& e) {
        log::warning(std::string("Writing the diagram's pages failed: ") + e.what());
        if (why && why->empty()) *why = e.what();
        run_msg(gui, failure);
        return false;
    }
}

std::vector<DiagramPage> read_page_list(const std::string& package_path) {
    const std::string bytes = read_member(package_path, "visio/pages/pages.xml");
    PageTree doc = parse_page(bytes, "visio/pages/pages.xml");
    std::vector<DiagramPage> out;
    for (pugi::xml_node p : doc->document_element().children("Page")) {
        DiagramPage page;
        page.name = p.attribute("Name").value();
        if (page.name.empty()) page.name = p.attribute("NameU").value();
        const std::string_view bg = p.attribute("Background").value();
        page.background = bg == "1" || bg == "true";
        out.push_back(std::move(page));
    }
    return out;
}

}  // namespace qv
