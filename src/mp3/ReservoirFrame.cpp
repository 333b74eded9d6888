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
                                              const ReservoirFrameShape& shape)
{
    const FrameHeader& h = next;
    std::size_t scaleFactorBits = 0;
    for (const ReservoirFrameShape::ScaleFactors& sf : shape.granule0)
        scaleFactorBits += sf.bits.size();
    // Four bytes more than it carries: never an accidental "Info" after the
    // side information. Scale factors go before the carried bytes.
    const std::size_t room = shape.carry + 4 + (scaleFactorBits + 7) / 8;
    int index = 1;
    while (index < 14 && h.FrameBytesAt(index, false) < h.MainDataOffset() + room)
        ++index;
    std::vector<unsigned char> built(h.FrameBytesAt(index, false), 0);
    platform::PutBigEndian32(built.data(), h.With(index, false, h.crc));
    const std::size_t have = std::min(shape.carry, reservoir.size());
    std::copy(reservoir.end() - std::ptrdiff_t(have), reservoir.end(), built.end() - std::ptrdiff_t(have));

    const std::size_t own = built.size() - h.MainDataOffset();
    const FrameHeader builtHeader = *ParseFrameHeader(built.data());
    const SideInfo side = ParseSideInfo(builtHeader, built.data());
    if (!shape.granule0.empty() && (side.granules != 2 || int(shape.granule0.size()) != side.channels))
        return {};
    // Bits of main data per granule and channel, in the order they are read
    // (main_data_begin 0: from this frame's first byte on).
    std::uint32_t lengths[2][2] = {};
    for (std::size_t c = 0; c < shape.granule0.size(); ++c)
        lengths[0][c] = std::uint32_t(shape.granule0[c].bits.size());
    if (shape.leave) {
        if (*shape.leave > shape.carry || *shape.leave > own)
            return {};
        // What ffmpeg holds is what the granules leave unread.
        std::uint64_t bits = 8 * std::uint64_t(own - *shape.leave);
        if (bits < scaleFactorBits)
            return {};
        bits -= scaleFactorBits;
        // From the last granule back, so that the scale factors, read first,
        // stay clear of the carried bytes.
        for (int g = side.granules - 1; g >= 0; --g) {
            for (int c = side.channels - 1; c >= 0; --c) {
                const std::uint64_t more = std::min<std::uint64_t>(bits, kMaxGranuleBits - lengths[g][c]);
                lengths[g][c] += std::uint32_t(more);
                bits -= more;
            }
        }
        if (bits > 0)
            return {};
    }
    std::uint32_t at = std::uint32_t(h.MainDataOffset()) * 8;
    for (int g = 0; g < side.granules; ++g) {
        for (int c = 0; c < side.channels; ++c) {
            const std::uint32_t gain = side.gr[g][c].globalGainBit;  // global_gain itself stays 0
            PutBits(built.data(), gain - 21, 12, lengths[g][c]);  // part2_3_length
            if (g == 0 && std::size_t(c) < shape.granule0.size()) {
                const ReservoirFrameShape::ScaleFactors& sf = shape.granule0[std::size_t(c)];
                PutBits(built.data(), gain + 8, 4, sf.scalefacCompress);
                PutBits(built.data(), gain + 12, 1, sf.windowSwitching ? 1 : 0);
                if (sf.windowSwitching) {
                    PutBits(built.data(), gain + 13, 2, sf.blockType);
                    PutBits(built.data(), gain + 15, 1, sf.mixedBlock ? 1 : 0);
                }
                if (at + sf.bits.size() > (built.size() - have) * 8)
                    return {};  // they would overwrite carried bytes
                for (std::size_t i = 0; i < sf.bits.size(); ++i)
                    PutBits(built.data(), at + std::uint32_t(i), 1, sf.bits[i] ? 1 : 0);
            }
            at += lengths[g][c];
        }
    }
    UpdateFrameCrc(h, built.data());
    return built;
}

}  // namespace mp3
