/*
 * Decodes the four header bytes of an MPEG audio frame into FrameHeader and derives from its
 * fields the sample rate, samples per frame, side-information size and frame size. With rewrites
 * bit-rate, padding and protection in the raw word to rebuild a frame. The table lookups rely on
 * ParseFrameHeader having rejected bit-rate index 15 and sample-rate index 3.
 */
#include "mp3/FrameHeader.h"

#include "platform/BigEndian.h"

namespace mp3 {

namespace {

// Indexed by sampleRateIndex (0..2); MPEG-2 halves these and MPEG-2.5 quarters them, so index 1
// gives 24000 for MPEG-2.
constexpr int kRates[3] = {44100, 48000, 32000};
// Layer III bit rates in kbit/s by index, MPEG-1 and MPEG-2/2.5.
constexpr int kBitrates1[16] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0};
constexpr int kBitrates2[16] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0};
// Layers I and II only matter for telling them apart; their rates are never used.

}  // namespace

int FrameHeader::SampleRate() const
{
    const int base = kRates[sampleRateIndex];
    switch (version) {
    case MpegVersion::Mpeg1: return base;
    case MpegVersion::Mpeg2: return base / 2;
    case MpegVersion::Mpeg25: return base / 4;
    }
    return base;
}

int FrameHeader::SamplesPerFrame() const
{
    if (layer == 1)
        return 384;
    if (layer == 2 || version == MpegVersion::Mpeg1)
        return 1152;
    return 576;
}

int FrameHeader::BitrateKbps() const
{
    return version == MpegVersion::Mpeg1 ? kBitrates1[bitrateIndex] : kBitrates2[bitrateIndex];
}

std::size_t FrameHeader::SideInfoBytes() const
{
    if (version == MpegVersion::Mpeg1)
        return channelMode == 3 ? 17 : 32;
    return channelMode == 3 ? 9 : 17;
}

std::size_t FrameHeader::FrameBytesAt(int index, bool pad) const
{
    const int kbps = version == MpegVersion::Mpeg1 ? kBitrates1[index] : kBitrates2[index];
    if (kbps == 0)
        return 0;
    const std::size_t factor = version == MpegVersion::Mpeg1 ? 144 : 72;
    // Truncated, plus one padding byte: MPEG-1 at 128 kbit/s and 44100 Hz gives 144·128000/44100 =
    // 417, or 418 padded.
    return factor * std::size_t(kbps) * 1000 / std::size_t(SampleRate()) + (pad ? 1 : 0);
}

std::size_t FrameHeader::FrameBytes() const
{
    return FrameBytesAt(bitrateIndex, padding);
}

bool FrameHeader::SameStream(const FrameHeader& o) const
{
    return version == o.version && layer == o.layer && sampleRateIndex == o.sampleRateIndex &&
           Channels() == o.Channels();
}

std::uint32_t FrameHeader::With(int index, bool pad, bool withCrc) const
{
    std::uint32_t v = raw;
    // Bits 12-15 hold the bit-rate index, bit 9 the padding and bit 16 protection, which is set
    // when there is no CRC.
    v &= ~(0xFu << 12);
    v |= std::uint32_t(index) << 12;
    v &= ~(1u << 9);
    v |= pad ? (1u << 9) : 0u;
    v &= ~(1u << 16);
    v |= withCrc ? 0u : (1u << 16);
    return v;
}

std::optional<FrameHeader> ParseFrameHeader(const unsigned char* p)
{
    const std::uint32_t v = platform::GetBigEndian32(p);
    // The top eleven bits must all be set for a frame sync.
    if ((v & 0xFFE00000u) != 0xFFE00000u)
        return std::nullopt;
    FrameHeader h;
    h.raw = v;
    switch ((v >> 19) & 3) {
    case 0: h.version = MpegVersion::Mpeg25; break;
    case 2: h.version = MpegVersion::Mpeg2; break;
    case 3: h.version = MpegVersion::Mpeg1; break;
    // Version bits 01 are reserved.
    default: return std::nullopt;
    }
    const int layerBits = int((v >> 17) & 3);
    if (layerBits == 0)
        return std::nullopt;
    // Layer bits 11, 10 and 01 stand for layers 1, 2 and 3.
    h.layer = 4 - layerBits;
    h.crc = ((v >> 16) & 1) == 0;
    h.bitrateIndex = int((v >> 12) & 0xF);
    h.sampleRateIndex = int((v >> 10) & 3);
    if (h.bitrateIndex == 15 || h.sampleRateIndex == 3)
        return std::nullopt;
    h.padding = ((v >> 9) & 1) != 0;
    h.channelMode = int((v >> 6) & 3);
    h.modeExtension = int((v >> 4) & 3);
    return h;
}

}  // namespace mp3
