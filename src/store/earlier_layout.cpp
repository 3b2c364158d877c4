#include "store/earlier_layout.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"

namespace qv::store {
namespace {

// Signature and version of a collection, as HDF5 looks for them.
constexpr std::string_view kCollectionStart("GCOL\x01", 5);
// Object header message types.
constexpr unsigned kLinkInfoMessage = 0x02;
constexpr unsigned kLinkMessage = 0x06;
constexpr unsigned kAttributeMessage = 0x0C;
constexpr unsigned kContinuationMessage = 0x10;
constexpr unsigned kSymbolTableMessage = 0x11;
constexpr unsigned kAttributeInfoMessage = 0x15;
// Continuation chunks followed at most in one header.
constexpr size_t kMaxHeaderChunks = 64;

uint64_t little_endian(std::string_view bytes, size_t at, unsigned width) {
    uint64_t v = 0;
    for (unsigned i = 0; i < width; ++i) v |= uint64_t(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
    return v;
}

size_t padded8(size_t n) { return (n + 7) & ~size_t(7); }

[[noreturn]] void damaged(uint64_t at, const std::string& what) {
    throw Error("damaged variable-length text storage (global heap at byte " + std::to_string(at) + "): " + what);
}

[[noreturn]] void damaged_header(uint64_t at, const std::string& what) {
    throw Error("damaged object header at byte " + std::to_string(at) + ": " + what);
}

// Walks the objects of the collection at `at`; returns the size of each object by index.
std::map<uint64_t, uint64_t> check_collection(std::string_view file, size_t at, unsigned length_size) {
    const size_t header = 8 + length_size;         // signature, version, reserved, size
    const size_t object_header = 8 + length_size;  // index, references, reserved, size
    if (file.size() - at < header) damaged(at, "the collection is cut short");
    const uint64_t size = little_endian(file, at + 8, length_size);
    if (size < header || size > file.size() - at)
        damaged(at, "the collection size " + std::to_string(size) + " does not fit the file");
    std::map<uint64_t, uint64_t> objects;
    const size_t end = at + size_t(size);
    for (size_t p = at + header; p < end;) {
        const size_t room = end - p;
        if (room < object_header) break;  // a tail too small for an object is free space
        const uint64_t index = little_endian(file, p, 2);
        const uint64_t object = little_endian(file, p + 8, length_size);
        if (index == 0) {
            // The free-space object's size counts its own header; HDF5 would
            // loop for ever on a smaller one.
            if (object < object_header || object > room)
                damaged(at, "the free space size " + std::to_string(object) + " does not fit the collection");
            p += size_t(object);
        } else {
            if (object > room - object_header)
                damaged(at, "object " + std::to_string(index) + " of " + std::to_string(object) +
                                " bytes does not fit the collection");
            objects[index] = object;
            p += object_header + padded8(size_t(object));
        }
    }
    return objects;
}

// The raw value of attribute message `m` (its message body) when it is named
// `name`; nullopt for another attribute. Throws on a message that does not add up.
std::optional<std::string_view> attribute_value(std::string_view m, std::string_view name, uint64_t at) {
    if (m.size() < 8) damaged_header(at, "an attribute message is cut short");
    const unsigned version = static_cast<unsigned char>(m[0]);
    const size_t name_size = size_t(little_endian(m, 2, 2)), type_size = size_t(little_endian(m, 4, 2)),
                 space_size = size_t(little_endian(m, 6, 2));
    size_t p = 8;
    if (version == 3) ++p;  // name encoding
    else if (version != 1 && version != 2) damaged_header(at, "unknown attribute message version");
    const auto part = [&](size_t n) { return version == 1 ? padded8(n) : n; };
    if (name_size == 0 || m.size() < p + part(name_size)) damaged_header(at, "an attribute name is cut short");
    const std::string_view stored = m.substr(p, name_size - 1);
    p += part(name_size);
    if (m.size() < p + part(type_size) + part(space_size)) damaged_header(at, "an attribute message is cut short");
    if (stored != name) return std::nullopt;
    return m.substr(p + part(type_size) + part(space_size));
}

// Calls `visit(type, body)` for each message of the version-1 object header at
// `header`, continuation chunks included, until it returns true; false when
// the header has another version. Throws where the header does not add up.
template <class Visit>
bool walk_v1_header(std::string_view file, uint64_t header, unsigned address_size, unsigned length_size,
                    Visit&& visit) {
    if (header >= file.size() || file.size() - header < 16 || file[size_t(header)] != 1) return false;
    std::vector<std::pair<uint64_t, uint64_t>> chunks{{header + 16, little_endian(file, size_t(header) + 8, 4)}};
    for (size_t c = 0; c < chunks.size(); ++c) {
        const auto [start, length] = chunks[c];
        if (start > file.size() || length > file.size() - start) damaged_header(header, "a chunk lies outside the file");
        const std::string_view chunk = file.substr(size_t(start), size_t(length));
        for (size_t p = 0; p + 8 <= chunk.size();) {
            const unsigned type = unsigned(little_endian(chunk, p, 2));
            const size_t size = size_t(little_endian(chunk, p + 2, 2));
            const bool shared = static_cast<unsigned char>(chunk[p + 4]) & 0x2;
            if (size > chunk.size() - p - 8) damaged_header(header, "a message runs past its chunk");
            const std::string_view body = chunk.substr(p + 8, size);
            if (type == kContinuationMessage) {
                if (body.size() < address_size + length_size) damaged_header(header, "a continuation is cut short");
                if (chunks.size() == kMaxHeaderChunks) damaged_header(header, "too many continuation chunks");
                chunks.emplace_back(little_endian(body, 0, address_size), little_endian(body, address_size, length_size));
            } else if (!shared && visit(type, body)) {
                return true;
            }
            p += 8 + size;
        }
    }
    return true;
}

// Reads a message body field by field, failing on anything past its end.
struct Fields {
    std::string_view body;
    uint64_t header;
    size_t at = 0;

    uint64_t take(size_t width) {
        if (width > body.size() - at) damaged_header(header, "a message is cut short");
        const uint64_t v = little_endian(body, at, unsigned(width));
        at += width;
        return v;
    }
    void skip(size_t n) {
        if (n > body.size() - at) damaged_header(header, "a message is cut short");
        at += n;
    }
};

// Fails unless `address` is undefined (all bits set) or holds a structure
// that begins with `signature` inside the file (any structure when empty).
void check_address(std::string_view file, uint64_t address, unsigned width, std::string_view signature,
                   uint64_t header, const char* what) {
    const uint64_t undefined = width == 8 ? UINT64_MAX : (uint64_t(1) << (8 * width)) - 1;
    if (address == undefined) return;
    if (address >= file.size() || file.size() - address < std::max<size_t>(signature.size(), 1))
        damaged_header(header, std::string(what) + " address " + std::to_string(address) + " lies outside the file");
    if (file.substr(size_t(address), signature.size()) != signature)
        damaged_header(header, std::string(what) + " address " + std::to_string(address) + " does not lead to one");
}

// Checks one message of a version-1 header that HDF5 would decode and follow.
void check_message(unsigned type, std::string_view body, uint64_t header, std::string_view file, unsigned address_size) {
    Fields f{body, header};
    const auto address = [&](const char* what, std::string_view signature) {
        check_address(file, f.take(address_size), address_size, signature, header, what);
    };
    switch (type) {
        case kLinkInfoMessage: {
            if (f.take(1) != 0) damaged_header(header, "unknown link info version");
            const uint64_t flags = f.take(1);
            if (flags & ~uint64_t(3)) damaged_header(header, "unknown link info flags");
            if (flags & 1) f.skip(8);
            address("link heap", "FRHP");
            address("link name index", "BTHD");
            if (flags & 2) address("link order index", "BTHD");
            break;
        }
        case kLinkMessage: {
            if (f.take(1) != 1) damaged_header(header, "unknown link version");
            const uint64_t flags = f.take(1);
            if (flags & ~uint64_t(0x1F)) damaged_header(header, "unknown link flags");
            const uint64_t kind = (flags & 0x8) ? f.take(1) : 0;
            if (flags & 0x4) f.skip(8);
            if (flags & 0x10) f.skip(1);
            const uint64_t name = f.take(size_t(1) << (flags & 3));
            if (name == 0) damaged_header(header, "a link has no name");
            f.skip(size_t(std::min<uint64_t>(name, body.size())));
            if (kind == 0) address("link target", {});
            else if (kind == 1 || kind >= 64) f.skip(size_t(f.take(2)));
            else damaged_header(header, "unknown link type " + std::to_string(kind));
            break;
        }
        case kAttributeInfoMessage: {
            if (f.take(1) != 0) damaged_header(header, "unknown attribute info version");
            const uint64_t flags = f.take(1);
            if (flags & ~uint64_t(3)) damaged_header(header, "unknown attribute info flags");
            if (flags & 1) f.skip(2);
            address("attribute heap", "FRHP");
            address("attribute name index", "BTHD");
            if (flags & 2) address("attribute order index", "BTHD");
            break;
        }
        case kSymbolTableMessage:
            address("group index", "TREE");
            address("group name heap", "HEAP");
            break;
        case kAttributeMessage:
            attribute_value(body, {}, header);  // fails when its parts do not fit
            break;
        default:
            break;
    }
}

// The value of attribute `name` in the version-1 object header at `header`;
// nullopt when the header has another version or does not hold the attribute.
std::optional<std::string_view> v1_attribute(std::string_view file, uint64_t header, std::string_view name,
                                             unsigned address_size, unsigned length_size) {
    std::optional<std::string_view> value;
    walk_v1_header(file, header, address_size, length_size, [&](unsigned type, std::string_view body) {
        if (type == kAttributeMessage) value = attribute_value(body, name, header);
        return value.has_value();
    });
    return value;
}

}  // namespace

void check_object_header(std::string_view file, uint64_t header, unsigned address_size, unsigned length_size) {
    if ((address_size != 4 && address_size != 8) || (length_size != 4 && length_size != 8))
        throw Error("unsupported HDF5 address or length size");
    walk_v1_header(file, header, address_size, length_size, [&](unsigned type, std::string_view body) {
        check_message(type, body, header, file, address_size);
        return false;
    });
}

GlobalHeap check_global_heap(std::string_view file, unsigned length_size) {
    if (length_size != 4 && length_size != 8) throw Error("unsupported HDF5 length size");
    GlobalHeap heap;
    for (size_t at = file.find(kCollectionStart); at != std::string_view::npos;
         at = file.find(kCollectionStart, at + 1))
        heap[at] = check_collection(file, at, length_size);
    return heap;
}

void check_heap_references(std::string_view file, const GlobalHeap& heap, uint64_t header, std::string_view name,
                           size_t count, unsigned address_size, unsigned length_size) {
    if (address_size != 4 && address_size != 8) throw Error("unsupported HDF5 address size");
    const auto value = v1_attribute(file, header, name, address_size, length_size);
    if (!value) return;
    const size_t reference = 4 + address_size + 4;
    if (count > value->size() / reference)
        damaged_header(header, "attribute " + std::string(name) + " is shorter than its " + std::to_string(count) + " texts");
    for (size_t i = 0; i < count; ++i) {
        const uint64_t length = little_endian(*value, i * reference, 4);
        const uint64_t address = little_endian(*value, i * reference + 4, address_size);
        const uint64_t index = little_endian(*value, i * reference + 4 + address_size, 4);
        if (address == 0) continue;  // no text stored
        const auto collection = heap.find(address);
        if (collection == heap.end()) damaged(address, "attribute " + std::string(name) + " names no collection there");
        const auto object = collection->second.find(index);
        if (object == collection->second.end())
            damaged(address, "attribute " + std::string(name) + " names object " + std::to_string(index) +
                                 ", which the collection lacks");
        // HDF5 copies the object's whole size into a buffer of the named length.
        if (object->second != length)
            damaged(address, "attribute " + std::string(name) + " names " + std::to_string(length) + " bytes of object " +
                                 std::to_string(index) + ", which holds " + std::to_string(object->second));
    }
}

}  // namespace qv::store
