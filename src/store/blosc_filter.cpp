#include "store/blosc_filter.hpp"
#include "store/checksum.hpp"

#include <blosc.h>
#include <hdf5.h>

#include <cstdint>
#include <mutex>

#include "core/error.hpp"

namespace qv::store {
namespace {

// Parameter slots of the Blosc filter, shared with the common HDF5 Blosc plugin:
// 0 filter revision, 1 Blosc format version, 2 type size, 3 chunk size in bytes,
// 4 compression level, 5 shuffle, 6 compressor code.
constexpr unsigned kFilterRevision = 2;

// Blosc header: format version, codec version, flags, type size, then the
// plain size, block size and compressed size as 32-bit little-endian numbers;
// unless the buffer is a plain copy, one 32-bit offset per block follows.
constexpr size_t kHeaderBytes = BLOSC_MIN_HEADER_LENGTH;
constexpr unsigned char kFlagCopied = 0x2;

uint32_t u32_at(const char* p) {
    const auto* b = reinterpret_cast<const unsigned char*>(p);
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

// The HDF5 filter callback: compresses on write, decompresses on read. Returns
// the size of the new buffer, or 0 on failure (HDF5 then reports the error).
// On read the chunk must unpack to exactly the chunk size of the dataset
// (parameter 3): HDF5 copies that many bytes out of the result.
size_t blosc_h5_filter(unsigned int flags, size_t cd_nelmts, const unsigned int cd_values[], size_t nbytes,
                       size_t* buf_size, void** buf) {
    if (flags & H5Z_FLAG_REVERSE) {
        if (cd_nelmts <= kBloscChunkBytesSlot || cd_values[kBloscChunkBytesSlot] == 0) return 0;
        const size_t out_size = cd_values[kBloscChunkBytesSlot];
        if (!blosc_buffer_fault(static_cast<const char*>(*buf), nbytes, out_size).empty()) return 0;
        void* out = H5allocate_memory(out_size, false);
        if (!out) return 0;
        const int n = blosc_decompress_ctx(*buf, out, out_size, 1);
        if (n < 0 || size_t(n) != out_size) {
            H5free_memory(out);
            return 0;
        }
        H5free_memory(*buf);
        *buf = out;
        *buf_size = out_size;
        return out_size;
    }

    size_t typesize = cd_nelmts > 2 ? cd_values[2] : 1;
    if (typesize == 0 || typesize > BLOSC_MAX_TYPESIZE) typesize = 1;
    const int clevel = cd_nelmts > 4 ? int(cd_values[4]) : 5;
    const int shuffle = cd_nelmts > 5 ? int(cd_values[5]) : BLOSC_SHUFFLE;
    const char* compname = BLOSC_BLOSCLZ_COMPNAME;
    if (cd_nelmts > 6) {
        const char* named = nullptr;
        if (blosc_compcode_to_compname(int(cd_values[6]), &named) >= 0 && named) compname = named;
    }
    // With this much room Blosc always succeeds (it stores the bytes as they are
    // when they do not compress).
    const size_t out_size = nbytes + BLOSC_MAX_OVERHEAD;
    void* out = H5allocate_memory(out_size, false);
    if (!out) return 0;
    const int n = blosc_compress_ctx(clevel, shuffle, typesize, nbytes, *buf, out, out_size, compname, 0, 1);
    if (n <= 0) {
        H5free_memory(out);
        return 0;
    }
    H5free_memory(*buf);
    *buf = out;
    *buf_size = out_size;
    return size_t(n);
}

}  // namespace

void ensure_hdf5_ready() {
    static std::once_flag once;
    static bool ok = false;
    std::call_once(once, [] {
        // Errors are turned into messages by the store code; keep HDF5 from
        // printing its own error stack on standard error.
        H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
        static const H5Z_class2_t filter_class = {
            H5Z_CLASS_T_VERS, H5Z_filter_t(kBloscFilterId), 1, 1, "blosc", nullptr, nullptr, blosc_h5_filter,
        };
        ok = H5Zregister(&filter_class) >= 0;
    });
    if (!ok) throw Error("the Blosc compression filter could not be registered with HDF5");
}

std::vector<unsigned> blosc_filter_values(size_t record_size, size_t chunk_bytes, unsigned level) {
    return {kFilterRevision, unsigned(BLOSC_VERSION_FORMAT), unsigned(record_size), unsigned(chunk_bytes), level,
            unsigned(BLOSC_SHUFFLE), unsigned(BLOSC_BLOSCLZ)};
}

size_t blosc_compress_records(const char* src, size_t n, size_t record_size, unsigned level, std::vector<char>& out) {
    const size_t typesize = record_size == 0 || record_size > BLOSC_MAX_TYPESIZE ? 1 : record_size;
    const size_t room = n + BLOSC_MAX_OVERHEAD;
    if (out.size() < room + kFletcher32Bytes) out.resize(room + kFletcher32Bytes);
    const int c =
        blosc_compress_ctx(int(level), BLOSC_SHUFFLE, typesize, n, src, out.data(), room, BLOSC_BLOSCLZ_COMPNAME, 0, 1);
    if (c <= 0) throw Error("Blosc compression failed");
    return size_t(c);
}

std::string blosc_buffer_fault(const char* src, size_t n, size_t plain) {
    if (n < kHeaderBytes) return "a compressed block of " + std::to_string(n) + " bytes is shorter than its header";
    const auto version = static_cast<unsigned char>(src[0]);
    const auto flags = static_cast<unsigned char>(src[2]);
    const auto typesize = static_cast<unsigned char>(src[3]);
    const size_t nbytes = u32_at(src + 4), blocksize = u32_at(src + 8), cbytes = u32_at(src + 12);
    if (version == 0 || version > BLOSC_VERSION_FORMAT)
        return "unknown compressed block format " + std::to_string(version);
    if (cbytes != n)
        return "a compressed block names " + std::to_string(cbytes) + " bytes but holds " + std::to_string(n);
    if (nbytes != plain)
        return "a compressed block unpacks to " + std::to_string(nbytes) + " bytes, not the chunk's " +
               std::to_string(plain);
    if (typesize == 0 || blocksize == 0 || blocksize > nbytes) return "a compressed block has a damaged header";
    if (flags & kFlagCopied) {
        if (n != kHeaderBytes + nbytes) return "a stored block has the wrong size";
    } else {
        const size_t blocks = (nbytes + blocksize - 1) / blocksize;
        if (blocks > (n - kHeaderBytes) / 4) return "a compressed block is too short for its block list";
        const size_t first = kHeaderBytes + 4 * blocks;
        for (size_t j = 0; j < blocks; ++j) {
            const size_t start = u32_at(src + kHeaderBytes + 4 * j);
            if (start < first || start >= n) return "a compressed block has a block offset outside it";
        }
    }
    size_t validated = 0;
    if (blosc_cbuffer_validate(src, n, &validated) < 0 || validated != plain)
        return "Blosc refuses a compressed block";
    return {};
}

void blosc_decompress_buffer(const char* src, size_t n, size_t plain, std::vector<char>& out) {
    const std::string fault = blosc_buffer_fault(src, n, plain);
    if (!fault.empty()) throw Error(fault);
    out.resize(plain);
    if (blosc_decompress_ctx(src, out.data(), plain, 1) != int(plain)) throw Error("a compressed block is damaged");
}

}  // namespace qv::store
