#include "gain/FrameGains.h"

#include "mp3/SideInfo.h"

namespace gain {

namespace {

// Every granule's record in the side information has a fixed length,
// whichever of its two layouts it takes (window switching or not: 22 bits
// either way): part2_3_length (12), big_values (9), global_gain (8),
// scalefac_compress (4; 9 in MPEG-2/2.5), window_switching_flag (1), 22
// bits, then preflag, scalefac_scale and count1table_select (3; no preflag
// in MPEG-2/2.5). So the gain fields stand at fixed places, read without
// parsing the rest.
constexpr std::uint32_t kGainInRecord = 12 + 9;

struct GainLayout {
    std::uint32_t firstRecord;  // bit offset from the side information's start
    std::uint32_t recordBits;
};

GainLayout LayoutOf(const mp3::FrameHeader& h)
{
    const bool mpeg1 = h.version == mp3::MpegVersion::Mpeg1;
    const std::uint32_t channels = std::uint32_t(h.Channels());
    // main_data_begin, private bits, and (MPEG-1) scfsi.
    const std::uint32_t head = mpeg1 ? 9 + (channels == 1 ? 5 : 3) + 4 * channels : 8 + (channels == 1 ? 1 : 2);
    return {head, mpeg1 ? 59u : 63u};
}

std::uint8_t ReadByteAt(const unsigned char* p, std::uint32_t bit)
{
    const unsigned window = unsigned(p[bit >> 3]) << 8 | p[(bit >> 3) + 1];
    return static_cast<std::uint8_t>(window >> (8 - (bit & 7)));
}

void WriteByteAt(unsigned char* p, std::uint32_t bit, std::uint8_t value)
{
    const unsigned shift = 8 - (bit & 7);
    unsigned window = unsigned(p[bit >> 3]) << 8 | p[(bit >> 3) + 1];
    window = (window & ~(0xFFu << shift)) | (unsigned(value) << shift);
    p[bit >> 3] = static_cast<unsigned char>(window >> 8);
    p[(bit >> 3) + 1] = static_cast<unsigned char>(window);
}

}  // namespace

int EditFrameGains(unsigned char* frame, const mp3::FrameHeader& h, std::uint64_t firstIndex, FieldEdit& edit)
{
    const GainLayout layout = LayoutOf(h);
    unsigned char* side = frame + h.SideInfoOffset();
    const int channels = h.Channels();
    const int fields = h.Granules() * channels;
    // A CRC moves by what the change does to it, so that a frame whose CRC
    // was right stays right, and one whose CRC was wrong (a damaged file)
    // stays wrong by the same bits and comes back exactly on undo.
    const std::uint16_t before = h.crc ? mp3::FrameCrc(h, frame) : 0;
    bool changed = false;
    for (int i = 0; i < fields; ++i) {
        const std::uint32_t bit = layout.firstRecord + std::uint32_t(i) * layout.recordBits + kGainInRecord;
        const std::uint8_t value = ReadByteAt(side, bit);
        const std::uint8_t now = edit.Edit(firstIndex + std::uint64_t(i), i % channels, value);
        if (now != value) {
            WriteByteAt(side, bit, now);
            changed = true;
        }
    }
    if (changed && h.crc) {
        const std::uint16_t stored = static_cast<std::uint16_t>(frame[4] << 8 | frame[5]);
        const std::uint16_t now = static_cast<std::uint16_t>(stored ^ before ^ mp3::FrameCrc(h, frame));
        frame[4] = static_cast<unsigned char>(now >> 8);
        frame[5] = static_cast<unsigned char>(now);
    }
    return fields;
}

}  // namespace gain
