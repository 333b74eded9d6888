#include "mp3/ReservoirFrame.h"

#include <algorithm>
#include <cstdint>

#include "mp3/SideInfo.h"
#include "platform/BigEndian.h"

namespace mp3 {

namespace {

void PutBits(unsigned char* p, std::uint32_t bit, int n, std::uint32_t value)
{
    for (int i = n - 1; i >= 0; --i, ++bit) {
        const unsigned char mask = static_cast<unsigned char>(0x80u >> (bit & 7));
        if ((value >> i) & 1u)
            p[bit >> 3] = static_cast<unsigned char>(p[bit >> 3] | mask);
        else
            p[bit >> 3] = static_cast<unsigned char>(p[bit >> 3] & ~mask);
    }
}

constexpr std::uint32_t kMaxGranuleBits = 4095;  // part2_3_length is 12 bits

}  // namespace

std::vector<unsigned char> MakeReservoirFrame(const FrameHeader& next, const std::vector<unsigned char>& reservoir,
                                              const ReservoirFrameSpec& spec)
{
    const FrameHeader& h = next;
    // Four bytes more than it carries: never an accidental "Info" after the side information.
    const std::size_t room = spec.carry + 4;
    int index = 1;
    while (index < 14 && h.FrameBytesAt(index, false) < h.MainDataOffset() + room)
        ++index;
    std::vector<unsigned char> built(h.FrameBytesAt(index, false), 0);
    platform::PutBigEndian32(built.data(), h.With(index, false, h.crc));
    const std::size_t have = std::min(spec.carry, reservoir.size());
    std::copy(reservoir.end() - std::ptrdiff_t(have), reservoir.end(), built.end() - std::ptrdiff_t(have));

    if (spec.leave) {
        const std::size_t own = built.size() - h.MainDataOffset();
        if (*spec.leave > spec.carry || *spec.leave > own)
            return {};
        // main_data_begin 0: the granules read this frame's main data from
        // its first byte, and what they leave is what ffmpeg holds.
        const FrameHeader builtHeader = *ParseFrameHeader(built.data());
        const SideInfo side = ParseSideInfo(builtHeader, built.data());
        std::uint64_t bits = 8 * std::uint64_t(own - *spec.leave);
        if (bits > std::uint64_t(side.granules * side.channels) * kMaxGranuleBits)
            return {};
        for (int g = 0; g < side.granules; ++g) {
            for (int c = 0; c < side.channels; ++c) {
                const std::uint32_t length = std::uint32_t(std::min<std::uint64_t>(bits, kMaxGranuleBits));
                // part2_3_length stands 21 bits before global_gain, which stays 0.
                PutBits(built.data(), side.gr[g][c].globalGainBit - 21, 12, length);
                bits -= length;
            }
        }
    }
    UpdateFrameCrc(h, built.data());
    return built;
}

}  // namespace mp3
