#pragma once

#include <cstddef>
#include <cstdint>

#include "mp3/FrameHeader.h"

namespace mp3 {

// One granule of one channel, as its side information describes it.
struct GranuleChannel {
    std::uint16_t part2_3_length = 0;  // bits of main data (scale factors + Huffman codes)
    std::uint16_t bigValues = 0;
    std::uint8_t globalGain = 0;       // 1.5 dB per step; lowering it changes no other bit
    // Where the 8 bits of global_gain lie: bit offset from the first bit of
    // the frame (its header's first byte), most significant bit first.
    std::uint32_t globalGainBit = 0;
    std::uint16_t scalefacCompress = 0;  // 4 bits (MPEG-1), 9 (MPEG-2/2.5)
    bool windowSwitching = false;
    std::uint8_t blockType = 0;        // 2: short blocks
    bool mixedBlock = false;
};

// A layer III frame's side information.
struct SideInfo {
    // Bytes before this frame's main-data area where its main data starts,
    // counted over earlier frames' main-data areas only.
    std::uint16_t mainDataBegin = 0;
    int granules = 0;  // 2 (MPEG-1) or 1 (MPEG-2/2.5)
    int channels = 0;
    // MPEG-1: per channel, which groups of scale factors granule 1 takes
    // from granule 0 instead of its own main data.
    std::uint8_t scfsi[2] = {0, 0};
    GranuleChannel gr[2][2];
    // The main data this frame's granules use, in bits.
    std::uint32_t MainDataBits() const;
};

// Reads the side information of the layer III frame whose header is `h` and
// whose first byte is `frame`; `frame` must hold at least h.MainDataOffset() bytes.
SideInfo ParseSideInfo(const FrameHeader& h, const unsigned char* frame);

// Writes `gain` into the global_gain field that `gc` describes (from
// ParseSideInfo of the same frame). Touches those 8 bits only: the frame's
// CRC, when it has one, must be renewed afterwards (UpdateFrameCrc).
void SetGlobalGain(unsigned char* frame, const GranuleChannel& gc, std::uint8_t gain);

// Writes main_data_begin (9 bits MPEG-1, 8 bits MPEG-2/2.5).
void SetMainDataBegin(const FrameHeader& h, unsigned char* frame, std::uint16_t value);

// CRC-16 (polynomial 0x8005, MSB first) over `bytes`, continuing from `crc`.
std::uint16_t Crc16(const unsigned char* bytes, std::size_t count, std::uint16_t crc = 0xFFFF);
// The frame CRC: over the header's last two bytes and the side information.
std::uint16_t FrameCrc(const FrameHeader& h, const unsigned char* frame);
// Stores FrameCrc in the two bytes after the header; does nothing for a frame without CRC.
void UpdateFrameCrc(const FrameHeader& h, unsigned char* frame);

}  // namespace mp3
