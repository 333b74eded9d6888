// The LAME tag's music CRC (CRC-16/ARC: reflected, polynomial 0x8005, no
// final xor) runs over every byte a cut or a split copies, so it is folded
// sixteen bytes at a time with carry-less multiplication where the processor
// has it, and computed eight bytes at a time from tables elsewhere and for
// what is left over.
//
// Folding: a 128-bit block R of the message, `f` bits before the block it is
// folded onto, contributes R·x^f, and with R = Rhi·x^64 + Rlo that is
// congruent, modulo the polynomial, to Rhi·(x^(f+64) mod P) + Rlo·(x^f mod P),
// which has fewer than 80 bits. The blocks are folded onto one, which is then
// congruent to everything before it, so its sixteen bytes have the CRC of all
// of them. In the reflected layout the lowest bit is the highest power, and a
// carry-less product of two 64-bit halves comes out one place short, which
// the constants make up for by one power less.

#include "mp3/LameCrc.h"

#include <array>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace mp3 {

namespace {

struct LameCrcTables {
    std::uint16_t t[8][256];
    constexpr LameCrcTables() : t()
    {
        for (unsigned i = 0; i < 256; ++i) {
            unsigned crc = i;
            for (int b = 0; b < 8; ++b)
                crc = (crc & 1) ? (crc >> 1) ^ 0xA001u : crc >> 1;
            t[0][i] = static_cast<std::uint16_t>(crc);
        }
        for (unsigned i = 0; i < 256; ++i)
            for (int k = 1; k < 8; ++k)
                t[k][i] = static_cast<std::uint16_t>((t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF]);
    }
};
constexpr LameCrcTables kLameCrc;

std::uint16_t TableCrc(const unsigned char* bytes, std::size_t count, std::uint16_t crc)
{
    std::size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const unsigned a = (crc ^ bytes[i]) & 0xFFu;
        const unsigned b = ((crc >> 8) ^ bytes[i + 1]) & 0xFFu;
        crc = static_cast<std::uint16_t>(kLameCrc.t[7][a] ^ kLameCrc.t[6][b] ^ kLameCrc.t[5][bytes[i + 2]] ^
                                         kLameCrc.t[4][bytes[i + 3]] ^ kLameCrc.t[3][bytes[i + 4]] ^
                                         kLameCrc.t[2][bytes[i + 5]] ^ kLameCrc.t[1][bytes[i + 6]] ^
                                         kLameCrc.t[0][bytes[i + 7]]);
    }
    for (; i < count; ++i)
        crc = static_cast<std::uint16_t>((crc >> 8) ^ kLameCrc.t[0][(crc ^ bytes[i]) & 0xFF]);
    return crc;
}

#if defined(__x86_64__)

// x^n mod x^16 + x^15 + x^2 + 1, in the reflected layout of a 64-bit half:
// the power x^j at bit 63 - j.
constexpr std::uint64_t ReflectedPowerMod(unsigned n)
{
    std::uint32_t r = 1;
    for (unsigned i = 0; i < n; ++i) {
        r <<= 1;
        if (r & 0x10000u)
            r ^= 0x18005u;
    }
    std::uint64_t reflected = 0;
    for (int j = 0; j < 16; ++j)
        if (r >> j & 1u)
            reflected |= std::uint64_t(1) << (63 - j);
    return reflected;
}

// The pair that folds a block `f` bits forward: (x^(f+64-1), x^(f-1)), the
// first multiplying the block's low half (its higher powers).
struct Fold {
    std::uint64_t high, low;
};
constexpr Fold FoldBy(unsigned f)
{
    return {ReflectedPowerMod(f + 63), ReflectedPowerMod(f - 1)};
}
constexpr Fold kFold128 = FoldBy(128), kFold256 = FoldBy(256), kFold384 = FoldBy(384), kFold512 = FoldBy(512);

__attribute__((target("pclmul,sse2"))) inline __m128i FoldOnto(__m128i block, Fold k, __m128i onto)
{
    const __m128i constants = _mm_set_epi64x(static_cast<long long>(k.low), static_cast<long long>(k.high));
    const __m128i high = _mm_clmulepi64_si128(block, constants, 0x00);  // block's low half × k.high
    const __m128i low = _mm_clmulepi64_si128(block, constants, 0x11);   // block's high half × k.low
    return _mm_xor_si128(_mm_xor_si128(high, low), onto);
}

// At least 64 bytes.
__attribute__((target("pclmul,sse2"))) std::uint16_t FoldedCrc(const unsigned char* bytes, std::size_t count,
                                                               std::uint16_t crc)
{
    auto load = [&](std::size_t at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + at)); };
    // The register's value goes into the message's first two bytes.
    __m128i l0 = _mm_xor_si128(load(0), _mm_cvtsi32_si128(crc));
    __m128i l1 = load(16), l2 = load(32), l3 = load(48);
    std::size_t at = 64;
    for (; at + 64 <= count; at += 64) {
        l0 = FoldOnto(l0, kFold512, load(at));
        l1 = FoldOnto(l1, kFold512, load(at + 16));
        l2 = FoldOnto(l2, kFold512, load(at + 32));
        l3 = FoldOnto(l3, kFold512, load(at + 48));
    }
    __m128i folded = FoldOnto(l0, kFold384, FoldOnto(l1, kFold256, FoldOnto(l2, kFold128, l3)));
    for (; at + 16 <= count; at += 16)
        folded = FoldOnto(folded, kFold128, load(at));
    unsigned char last[16];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(last), folded);
    return TableCrc(bytes + at, count - at, TableCrc(last, sizeof last, 0));
}

bool HasCarrylessMultiply()
{
    static const bool has = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse2");
    return has;
}

#endif

}  // namespace

std::uint16_t LameCrc16(const unsigned char* bytes, std::size_t count, std::uint16_t crc)
{
#if defined(__x86_64__)
    if (count >= 64 && HasCarrylessMultiply())
        return FoldedCrc(bytes, count, crc);
#endif
    return TableCrc(bytes, count, crc);
}

std::uint16_t LameCrc16Portable(const unsigned char* bytes, std::size_t count, std::uint16_t crc)
{
    return TableCrc(bytes, count, crc);
}

namespace {

// 16×16 matrices over GF(2), one column per input bit, for CRC shifting.
using Gf2 = std::array<std::uint16_t, 16>;

std::uint16_t Times(const Gf2& m, std::uint16_t v)
{
    std::uint16_t sum = 0;
    for (int i = 0; v; ++i, v = static_cast<std::uint16_t>(v >> 1))
        if (v & 1)
            sum = static_cast<std::uint16_t>(sum ^ m[std::size_t(i)]);
    return sum;
}

Gf2 Square(const Gf2& m)
{
    Gf2 r{};
    for (std::size_t i = 0; i < 16; ++i)
        r[i] = Times(m, m[i]);
    return r;
}

}  // namespace

std::uint16_t CombineLameCrc16(std::uint16_t crcA, std::uint16_t crcB, std::uint64_t lengthB)
{
    // The CRC register is linear: A's CRC run through lengthB zero bytes,
    // plus B's CRC from zero. The shift is applied by squaring the one-bit
    // operator, as zlib combines CRC-32s.
    if (lengthB == 0)
        return crcA;
    Gf2 odd{};
    odd[0] = 0xA001;
    for (std::size_t i = 1; i < 16; ++i)
        odd[i] = static_cast<std::uint16_t>(1u << (i - 1));
    Gf2 even = Square(odd);  // two zero bits
    odd = Square(even);      // four
    std::uint64_t n = lengthB;
    do {
        even = Square(odd);
        if (n & 1)
            crcA = Times(even, crcA);
        n >>= 1;
        if (!n)
            break;
        odd = Square(even);
        if (n & 1)
            crcA = Times(odd, crcA);
        n >>= 1;
    } while (n);
    return static_cast<std::uint16_t>(crcA ^ crcB);
}

}  // namespace mp3
