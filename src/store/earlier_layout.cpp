#include "store/earlier_layout.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "core/error.hpp"

namespace qv::store {
namespace {

// Signature and version of a collection, as HDF5 looks for them.
constexpr std::string_view kCollectionStart("GCOL\x01", 5);
// Object header message types.
constexpr unsigned kDataspaceMessage = 0x01;
constexpr unsigned kLinkInfoMessage = 0x02;
constexpr unsigned kDatatypeMessage = 0x03;
constexpr unsigned kFillValueMessage = 0x05;
constexpr unsigned kLayoutMessage = 0x08;
constexpr unsigned kFilterMessage = 0x0B;
constexpr unsigned kLinkMessage = 0x06;
constexpr unsigned kAttributeMessage = 0x0C;
constexpr unsigned kContinuationMessage = 0x10;
constexpr unsigned kSymbolTableMessage = 0x11;
constexpr unsigned kAttributeInfoMessage = 0x15;
// Continuation chunks followed at most in one header.
constexpr size_t kMaxHeaderChunks = 64;
// Types nested in types (compound members, array and sequence bases) at most.
constexpr int kMaxTypeDepth = 8;

uint64_t little_endian(std::string_view bytes, size_t at, unsigned width) {
    uint64_t v = 0;
    for (unsigned i = 0; i < width; ++i) v |= uint64_t(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
    return v;
}

size_t padded8(size_t n) { return (n + 7) & ~size_t(7); }

// HDF5's undefined address (all bits set) in addresses of `width` bytes.
uint64_t undefined_address(unsigned width) { return width == 8 ? UINT64_MAX : (uint64_t(1) << (8 * width)) - 1; }

[[noreturn]] void damaged(uint64_t at, const std::string& what) {
    throw Error("damaged variable-length text storage (global heap at byte " + std::to_string(at) + "): " + what);
}

[[noreturn]] void damaged_header(uint64_t at, const std::string& what) {
    throw Error("damaged object header at byte " + std::to_string(at) + ": " + what);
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
    // A zero-terminated name, padded to 8 bytes when `padded`; HDF5 copies it
    // up to its zero, which must therefore lie inside the message.
    void name(bool padded) {
        const size_t end = body.find('\0', at);
        if (end == std::string_view::npos) damaged_header(header, "a name runs past its message");
        const size_t n = end + 1 - at;
        skip(padded ? std::min(padded8(n), body.size() - at) : n);
    }
};

// Checks an encoded datatype the way HDF5 decodes it: its fields, member
// names and nested types lie inside the message. Returns the size it names.
uint64_t check_datatype(Fields& f, int depth) {
    if (depth > kMaxTypeDepth) damaged_header(f.header, "types nested too deep");
    const uint64_t first = f.take(1);
    const unsigned type_class = unsigned(first & 0x0F), version = unsigned(first >> 4);
    if (version < 1 || version > 3) damaged_header(f.header, "unknown datatype version");
    const uint64_t bits = f.take(3);
    const uint64_t size = f.take(4);
    const uint64_t members = bits & 0xFFFF;
    switch (type_class) {
        case 0: f.skip(4); break;                        // whole number: offset, precision
        case 1: f.skip(12); break;                       // decimal: bit layout
        case 2: f.skip(2); break;                        // time
        case 3: case 7: break;                           // text, reference
        case 4: f.skip(4); break;                        // bit field
        case 5: f.skip(size_t(bits & 0xFF)); break;      // opaque: its tag
        case 6:                                          // compound
            for (uint64_t i = 0; i < members; ++i) {
                f.name(version < 3);
                if (version < 3) f.skip(4);
                else f.skip(size < 0x100 ? 1 : size < 0x10000 ? 2 : size < 0x1000000 ? 3 : 4);
                if (version == 1) f.skip(28);  // dimensions of old array members
                check_datatype(f, depth + 1);
            }
            break;
        case 8: {                                        // enumeration
            const size_t base_at = f.at;
            check_datatype(f, depth + 1);
            const uint64_t base_size = little_endian(f.body, base_at + 4, 4);
            for (uint64_t i = 0; i < members; ++i) f.name(version < 3);
            if (base_size && members > (f.body.size() - f.at) / base_size) damaged_header(f.header, "a message is cut short");
            f.skip(size_t(members * base_size));
            break;
        }
        case 9: check_datatype(f, depth + 1); break;     // sequence or variable-length text
        case 10: {                                       // array
            const uint64_t rank = f.take(1);
            if (version < 3) f.skip(3);
            f.skip(size_t(rank) * 4);
            if (version < 3) f.skip(size_t(rank) * 4);
            check_datatype(f, depth + 1);
            break;
        }
        default: damaged_header(f.header, "unknown datatype class " + std::to_string(type_class));
    }
    return size;
}

// The class of the datatype encoded at `at` in `body` (16 when there is none).
unsigned type_class_at(std::string_view body, size_t at) {
    return at < body.size() ? unsigned(static_cast<unsigned char>(body[at]) & 0x0F) : 16;
}

// Checks an encoded dataspace: rank and sizes inside the message. Returns
// its number of elements (saturated), 0 for a null dataspace.
uint64_t check_dataspace(Fields& f, unsigned length_size) {
    const uint64_t version = f.take(1);
    if (version != 1 && version != 2) damaged_header(f.header, "unknown dataspace version");
    const uint64_t rank = f.take(1);
    if (rank > 32) damaged_header(f.header, "a dataspace of rank " + std::to_string(rank));
    const uint64_t flags = f.take(1);
    const uint64_t kind = version == 2 ? f.take(1) : 1;  // 0 scalar, 1 simple, 2 null
    f.skip(version == 1 ? 5 : 0);
    uint64_t elements = kind == 2 ? 0 : 1;
    for (uint64_t i = 0; i < rank; ++i) {
        const uint64_t n = f.take(length_size);
        elements = n && elements > UINT64_MAX / n ? UINT64_MAX : elements * n;
    }
    if (flags & 1) f.skip(size_t(rank) * length_size);
    if (version == 1 && (flags & 2)) f.skip(size_t(rank) * 4);
    return elements;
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

// The parts of an attribute message: where its name, type, shape and value begin.
struct AttributeParts {
    std::string_view name;
    size_t type, space, value;
};

// Splits attribute message `m`; throws on a message whose parts do not fit.
AttributeParts attribute_parts(std::string_view m, uint64_t at) {
    if (m.size() < 8) damaged_header(at, "an attribute message is cut short");
    const unsigned version = static_cast<unsigned char>(m[0]);
    const size_t name_size = size_t(little_endian(m, 2, 2)), type_size = size_t(little_endian(m, 4, 2)),
                 space_size = size_t(little_endian(m, 6, 2));
    size_t p = 8;
    if (version == 3) ++p;  // name encoding
    else if (version != 1 && version != 2) damaged_header(at, "unknown attribute message version");
    const auto part = [&](size_t n) { return version == 1 ? padded8(n) : n; };
    if (name_size == 0 || m.size() < p + part(name_size)) damaged_header(at, "an attribute name is cut short");
    AttributeParts parts{m.substr(p, name_size - 1), 0, 0, 0};
    // HDF5 copies the name up to its terminating zero, then compares lengths.
    if (m[p + name_size - 1] != '\0' || parts.name.find('\0') != std::string_view::npos)
        damaged_header(at, "an attribute name does not end where its length says");
    parts.type = p + part(name_size);
    parts.space = parts.type + part(type_size);
    parts.value = parts.space + part(space_size);
    if (m.size() < parts.value) damaged_header(at, "an attribute message is cut short");
    return parts;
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
            // Only these kinds of message may be stored elsewhere and shared.
            if (shared && type != kDataspaceMessage && type != kDatatypeMessage && type != kFillValueMessage &&
                type != kFilterMessage && type != kAttributeMessage)
                damaged_header(header, "a message of type " + std::to_string(type) + " is marked as shared");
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

// Fails unless `address` is undefined (all bits set) or holds a structure
// that begins with `signature` inside the file (any structure when empty).
void check_address(std::string_view file, uint64_t address, unsigned width, std::string_view signature,
                   uint64_t header, const char* what) {
    if (address == undefined_address(width)) return;
    if (address >= file.size() || file.size() - address < std::max<size_t>(signature.size(), 1))
        damaged_header(header, std::string(what) + " address " + std::to_string(address) + " lies outside the file");
    if (file.substr(size_t(address), signature.size()) != signature)
        damaged_header(header, std::string(what) + " address " + std::to_string(address) + " does not lead to one");
}

// Fails unless `target` holds the start of an object header whose chunks lie
// inside the file: HDF5 allocates them before it checks anything.
void check_header_start(std::string_view file, uint64_t target, uint64_t header, unsigned address_size,
                        unsigned length_size) {
    const auto fits = [&](uint64_t start, uint64_t size) { return start <= file.size() && size <= file.size() - start; };
    if (fits(target, 16) && file[size_t(target)] == 1) {
        if (fits(target + 16, little_endian(file, size_t(target) + 8, 4))) {
            walk_v1_header(file, target, address_size, length_size, [](unsigned, std::string_view) { return false; });
            return;
        }
    } else if (fits(target, 7) && file.substr(size_t(target), 4) == "OHDR") {
        const unsigned flags = static_cast<unsigned char>(file[size_t(target) + 5]);
        const uint64_t at = target + 6 + ((flags & 0x20) ? 16 : 0) + ((flags & 0x10) ? 4 : 0);
        const unsigned width = 1u << (flags & 3);
        if (fits(at, width) && fits(at + width, little_endian(file, size_t(at), width))) return;
    }
    damaged_header(header, "a link leads to " + std::to_string(target) + ", where no object header fits");
}

// Checks a group's local heap (names of its links) the way HDF5 loads it: the
// data segment lies inside the file, and its list of free blocks stays inside
// the segment and ends. HDF5 follows that list without looking for a loop, so a
// damaged list that comes back on itself makes it allocate until memory runs out.
void check_local_heap(std::string_view file, uint64_t heap, unsigned address_size, unsigned length_size,
                      uint64_t header) {
    if (heap == undefined_address(address_size)) return;
    const size_t fixed = 8 + 2 * size_t(length_size) + address_size;
    if (heap > file.size() || file.size() - heap < fixed) damaged_header(header, "the group name heap is cut short");
    if (file[size_t(heap) + 4] != 0) damaged_header(header, "unknown group name heap version");
    const uint64_t size = little_endian(file, size_t(heap) + 8, length_size);
    uint64_t free_block = little_endian(file, size_t(heap) + 8 + length_size, length_size);
    const uint64_t segment = little_endian(file, size_t(heap) + 8 + 2 * length_size, address_size);
    if (segment > file.size() || size > file.size() - segment)
        damaged_header(header, "the group name heap's data lie outside the file");
    constexpr uint64_t kNoFreeBlock = 1;  // HDF5's end of the free list
    const uint64_t entry = 2 * uint64_t(length_size);
    // Free blocks do not overlap and each holds at least its own entry.
    for (uint64_t count = 0; free_block != kNoFreeBlock; ++count) {
        if (count > size / entry || free_block > size || size - free_block < entry)
            damaged_header(header, "the group name heap's free list is damaged");
        const size_t at = size_t(segment + free_block);
        free_block = little_endian(file, at, length_size);
        const uint64_t block = little_endian(file, at + length_size, length_size);
        if (block > size - (at - segment)) damaged_header(header, "the group name heap's free list is damaged");
    }
}

// Checks one message of a version-1 header that HDF5 would decode and follow.
void check_message(unsigned type, std::string_view body, uint64_t header, std::string_view file, unsigned address_size,
                   unsigned length_size) {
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
            if (kind == 0) {
                const uint64_t target = f.take(address_size);
                check_address(file, target, address_size, {}, header, "link target");
                check_header_start(file, target, header, address_size, length_size);
            }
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
        case kSymbolTableMessage: {
            // Unlike the index addresses above, neither may be undefined: HDF5
            // reads both whenever it looks up a link of the group.
            const uint64_t index = f.take(address_size);
            if (index == undefined_address(address_size)) damaged_header(header, "a group has no index address");
            check_address(file, index, address_size, "TREE", header, "group index");
            const uint64_t heap = f.take(address_size);
            if (heap == undefined_address(address_size)) damaged_header(header, "a group has no name heap address");
            check_address(file, heap, address_size, "HEAP", header, "group name heap");
            check_local_heap(file, heap, address_size, length_size, header);
            break;
        }
        case kAttributeMessage: {
            const AttributeParts parts = attribute_parts(body, header);
            Fields value_type{body, header, parts.type};
            const uint64_t element = check_datatype(value_type, 0);
            // A variable-length value is stored as a heap reference, and HDF5
            // sizes its buffers by both the named size and the reference size.
            if (type_class_at(body, parts.type) == 9 && element != 4 + address_size + 4)
                damaged_header(header, "a variable-length attribute names the size " + std::to_string(element));
            Fields space{body, header, parts.space};
            const uint64_t elements = check_dataspace(space, length_size);
            // HDF5 copies the whole value out of the message.
            if (element && elements > (body.size() - parts.value) / element)
                damaged_header(header, "an attribute value is shorter than its shape and type");
            break;
        }
        case kDatatypeMessage:
            check_datatype(f, 0);
            break;
        case kDataspaceMessage:
            check_dataspace(f, length_size);
            break;
        case kLayoutMessage: {
            const uint64_t version = f.take(1);
            if (version < 1 || version > 3) damaged_header(header, "unknown layout version");
            uint64_t rank = 0, layout = 0;
            if (version < 3) {
                rank = f.take(1);
                layout = f.take(1);
                f.skip(5);
                if (layout != 0) address(layout == 2 ? "chunk index" : "rows", layout == 2 ? "TREE" : "");
            } else {
                layout = f.take(1);
                if (layout == 0) f.skip(size_t(f.take(2)));  // rows kept in the header: they must fit there
                if (layout == 1) address("rows", {});
                if (layout == 2) {
                    rank = f.take(1);
                    address("chunk index", "TREE");
                }
            }
            if (layout > 2) damaged_header(header, "unknown layout class");
            // HDF5 divides by each chunk dimension.
            if (layout == 2)
                for (uint64_t i = 0; i < rank; ++i)
                    if (f.take(4) == 0) damaged_header(header, "a chunk dimension is zero");
            break;
        }
        case kFilterMessage: {
            const uint64_t version = f.take(1);
            const uint64_t filters = f.take(1);
            if (version != 1) break;
            f.skip(6);
            for (uint64_t i = 0; i < filters; ++i) {
                f.skip(2);
                const uint64_t name = f.take(2);
                f.skip(2);
                const uint64_t values = f.take(2);
                if (name) {
                    Fields n{f.body.substr(0, std::min(f.body.size(), f.at + size_t(name))), header, f.at};
                    n.name(false);
                    f.skip(padded8(size_t(name)));
                }
                f.skip(size_t(values) * 4 + ((values % 2) ? 4 : 0));
            }
            break;
        }
        default:
            break;
    }
}

}  // namespace

void check_object_header(std::string_view file, uint64_t header, unsigned address_size, unsigned length_size) {
    if ((address_size != 4 && address_size != 8) || (length_size != 4 && length_size != 8))
        throw Error("unsupported HDF5 address or length size");
    walk_v1_header(file, header, address_size, length_size, [&](unsigned type, std::string_view body) {
        check_message(type, body, header, file, address_size, length_size);
        return false;
    });
}

void check_header_before_open(std::string_view file, uint64_t header, unsigned address_size, unsigned length_size) {
    if ((address_size != 4 && address_size != 8) || (length_size != 4 && length_size != 8))
        throw Error("unsupported HDF5 address or length size");
    check_header_start(file, header, header, address_size, length_size);
    check_object_header(file, header, address_size, length_size);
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
                           unsigned address_size, unsigned length_size) {
    if (address_size != 4 && address_size != 8) throw Error("unsupported HDF5 address size");
    const size_t reference = 4 + address_size + 4;
    walk_v1_header(file, header, address_size, length_size, [&](unsigned type, std::string_view body) {
        if (type != kAttributeMessage) return false;
        const AttributeParts parts = attribute_parts(body, header);
        if (parts.name != name || type_class_at(body, parts.type) != 9) return false;
        // The element size of the sequence: HDF5 sizes its buffer by it.
        Fields type_fields{body, header, parts.type + 8};
        check_datatype(type_fields, 1);
        const uint64_t element = little_endian(body, parts.type + 12, 4);
        Fields space{body, header, parts.space};
        const uint64_t count = check_dataspace(space, length_size);
        const std::string_view value = body.substr(parts.value);
        if (element == 0 || count > value.size() / reference)
            damaged_header(header, "attribute " + std::string(name) + " is shorter than its " + std::to_string(count) +
                                       " texts");
        for (size_t i = 0; i < count; ++i) {
            const uint64_t length = little_endian(value, i * reference, 4);
            const uint64_t address = little_endian(value, i * reference + 4, address_size);
            const uint64_t index = little_endian(value, i * reference + 4 + address_size, 4);
            if (address == 0) continue;  // no text stored
            const auto collection = heap.find(address);
            if (collection == heap.end())
                damaged(address, "attribute " + std::string(name) + " names no collection there");
            const auto object = collection->second.find(index);
            if (object == collection->second.end())
                damaged(address, "attribute " + std::string(name) + " names object " + std::to_string(index) +
                                     ", which the collection lacks");
            // HDF5 copies the object's whole size into a buffer of the named length.
            if (length > UINT32_MAX / element || object->second != length * element)
                damaged(address, "attribute " + std::string(name) + " names " + std::to_string(length) +
                                     " elements of object " +
                                     std::to_string(index) + ", which holds " + std::to_string(object->second) +
                                     " bytes");
        }
        return false;
    });
}

}  // namespace qv::store
