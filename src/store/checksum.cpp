/*
 * Computes and checks the checksums of stored bytes. Appending and matching both go through the
 * same Fletcher32 sum, so a buffer written here verifies here, while the CRC-32 is left to
 * libdeflate and can be carried across pieces.
 */
#include "store/checksum.hpp"

#include <libdeflate.h>

namespace qv::store {

uint32_t fletcher32(const char* data, size_t n) {
    const auto* p = reinterpret_cast<const unsigned char*>(data);
    uint32_t sum1 = 0, sum2 = 0;
    // Sums are folded every 360 words, before they can overflow.
    for (size_t words = n / 2; words > 0;) {
        size_t block = words > 360 ? 360 : words;
        words -= block;
        for (; block > 0; --block, p += 2) {
            sum1 += (uint32_t(p[0]) << 8) | p[1];
            sum2 += sum1;
        }
        sum1 = (sum1 & 0xffff) + (sum1 >> 16);
        sum2 = (sum2 & 0xffff) + (sum2 >> 16);
    }
    // An odd last byte counts as the high half of a word padded with zero: 0xAB adds 0xAB00.
    if (n % 2) {
        sum1 += uint32_t(*p) << 8;
        sum2 += sum1;
        sum1 = (sum1 & 0xffff) + (sum1 >> 16);
        sum2 = (sum2 & 0xffff) + (sum2 >> 16);
    }
    // One fold can leave a carry (0x1ffff becomes 0x10000, then 1), which would spill into the
    // other half of the result.
    sum1 = (sum1 & 0xffff) + (sum1 >> 16);
    sum2 = (sum2 & 0xffff) + (sum2 >> 16);
    return (sum2 << 16) | sum1;
}

// The caller must own `n` + 4 bytes at `buf`.
void put_fletcher32(char* buf, size_t n) {
    const uint32_t sum = fletcher32(buf, n);
    for (size_t i = 0; i < kFletcher32Bytes; ++i) buf[n + i] = char((sum >> (8 * i)) & 0xff);
}

void append_fletcher32(std::vector<char>& buf) {
    const size_t n = buf.size();
    buf.resize(n + kFletcher32Bytes);
    put_fletcher32(buf.data(), n);
}

bool fletcher32_matches(const char* buf, size_t n) {
    // Keeps the unsigned subtractions below from wrapping.
    if (n < kFletcher32Bytes) return false;
    const auto* tail = reinterpret_cast<const unsigned char*>(buf + n - kFletcher32Bytes);
    const uint32_t stored = uint32_t(tail[0]) | uint32_t(tail[1]) << 8 | uint32_t(tail[2]) << 16 |
                            uint32_t(tail[3]) << 24;
    const uint32_t sum = fletcher32(buf, n - kFletcher32Bytes);
    // Files of HDF5 before 1.6.3 hold the sum with the bytes of each half swapped.
    const uint32_t swapped = ((sum & 0x00ff00ffu) << 8) | ((sum & 0xff00ff00u) >> 8);
    // For a sum of 0x11223344, the swapped form is 0x22114433.
    return stored == sum || stored == swapped;
}

uint32_t crc32_of(std::string_view text) { return crc32_update(0, text); }

// zlib's CRC-32, computed with the carry-less multiply of the processor where it has one.
uint32_t crc32_update(uint32_t crc_so_far, std::string_view text) {
    return libdeflate_crc32(crc_so_far, text.data(), text.size());
}

}  // namespace qv::store
