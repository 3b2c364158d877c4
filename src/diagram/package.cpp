#include "diagram/package.hpp"

#include <ctime>
#include <filesystem>
#include <set>

#include <unzip.h>
#include <zip.h>
#include <zlib.h>

#include "core/error.hpp"
#include "core/log.hpp"
#include "core/paths.hpp"

namespace qv {
namespace {

// The marker, kept scrambled so that it does not show as plain text in the binary.
constexpr unsigned char kScrambledComment[10] = {0x7b, 0x5f, 0x4f, 0x44, 0x5c, 0x4b, 0x46, 0x4f, 0x1f, 0x6d};
constexpr unsigned char kScramble = 0x2a;

struct UnzipHandle {
    unzFile f = nullptr;
    explicit UnzipHandle(const std::string& path) : f(unzOpen64(path.c_str())) {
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
        if (zipClose(z, comment) != ZIP_OK) throw Error("Cannot finish the ZIP archive");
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

// Reads the current member: uncompressed, or its raw compressed bytes.
std::string read_current(unzFile uf, const std::string& name, bool raw, int* method = nullptr, int* level = nullptr,
                         std::string* local_extra = nullptr) {
    int m = 0, l = 0;
    if (unzOpenCurrentFile2(uf, &m, &l, raw ? 1 : 0) != UNZ_OK) throw Error("Cannot open ZIP member " + name);
    std::string out;
    char buf[1 << 16];
    int n = 0;
    while ((n = unzReadCurrentFile(uf, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    if (local_extra) {
        const int size = unzGetLocalExtrafield(uf, nullptr, 0);
        local_extra->assign(size > 0 ? static_cast<size_t>(size) : 0, '\0');
        if (size > 0) unzGetLocalExtrafield(uf, local_extra->data(), static_cast<unsigned>(size));
    }
    const int close = unzCloseCurrentFile(uf);
    if (n < 0 || (!raw && close == UNZ_CRCERROR)) throw Error("Cannot read ZIP member " + name);
    if (method) *method = m;
    if (level) *level = l;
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
    if (rc != ZIP_OK) throw Error(what);
}

// First pass: every member that is not an updated page, then the comment.
void copy_members(const std::string& template_path, const std::string& out_path, const std::set<std::string>& skip) {
    UnzipHandle in(template_path);
    ZipHandle out(out_path, APPEND_STATUS_CREATE);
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
            const bool raw = m.info.compression_method != 0;
            int method = Z_DEFLATED, level = Z_DEFAULT_COMPRESSION;
            std::string local;
            const std::string data = raw ? read_current(in.f, m.name, true, &method, &level, &local)
                                         : read_current(in.f, m.name, false, nullptr, nullptr, &local);
            if (raw && data.size() != m.info.compressed_size) throw Error("Cannot read ZIP member " + m.name);
            local = without_zip64(local);
            check(zipOpenNewFileInZip4_64(out.f, m.name.c_str(), &zi, local.data(), static_cast<uInt>(local.size()),
                                          global.data(), static_cast<uInt>(global.size()), comment, method, level,
                                          raw ? 1 : 0, -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0,
                                          m.info.version, flag, zip64),
                  "Cannot add " + m.name);
            check(zipWriteInFileInZip(out.f, data.data(), static_cast<unsigned>(data.size())),
                  "Cannot write " + m.name);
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
    int err = unzGoToFirstFile(in.f);
    while (err == UNZ_OK) {
        MemberInfo m = current_info(in.f);
        if (is_page_member(m.name)) out.emplace_back(m.name, read_current(in.f, m.name, false));
        err = unzGoToNextFile(in.f);
    }
    if (err != UNZ_END_OF_LIST_OF_FILE) throw Error("Cannot read the members of " + template_path);
    return out;
}

std::string read_member(const std::string& package_path, const std::string& member) {
    UnzipHandle in(package_path);
    if (unzLocateFile(in.f, member.c_str(), 1) != UNZ_OK) throw Error(package_path + " has no member " + member);
    return read_current(in.f, member, false);
}

std::string diagram_comment() {
    std::string s;
    for (unsigned char c : kScrambledComment) s += static_cast<char>(c ^ kScramble);
    return s;
}

bool write_visio(const PageTrees& pages, const std::string& template_path, const std::string& new_path,
                 StatusSink* gui) {
    const std::string failure = "Error writing " + new_path + ". Try closing the file and process again.";
    AtomicFile file(new_path);
    std::set<std::string> updated;
    for (const auto& p : pages) updated.insert(p.first);
    try {
        copy_members(template_path, file.temp_path(), updated);
    } catch (const std::exception& e) {
        log::warning(std::string("Writing the diagram's copied members failed: ") + e.what());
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
