#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace mp3 {

enum class MpegVersion : std::uint8_t { Mpeg1, Mpeg2, Mpeg25 };

// The 32-bit header that starts every MPEG audio frame, decoded. Only the
// fields a cutter needs; the raw bits are kept so that a frame can be rebuilt
// with one field changed.
struct FrameHeader {
    std::uint32_t raw = 0;
    MpegVersion version = MpegVersion::Mpeg1;
    int layer = 3;             // 1, 2 or 3
    bool crc = false;          // a 16-bit CRC follows the header
    int bitrateIndex = 0;      // 0: free format
    int sampleRateIndex = 0;   // 0..2
    bool padding = false;
    int channelMode = 0;       // 3: mono
    int modeExtension = 0;

    int SampleRate() const;
    int Channels() const { return channelMode == 3 ? 1 : 2; }
    // PCM samples per channel in one frame: 1152 (MPEG-1), 576 (MPEG-2/2.5) for layer III.
    int SamplesPerFrame() const;
    int Granules() const { return version == MpegVersion::Mpeg1 ? 2 : 1; }
    // kbit/s; 0 for free format.
    int BitrateKbps() const;
    // 17/32 (MPEG-1 mono/stereo), 9/17 (MPEG-2/2.5).
    std::size_t SideInfoBytes() const;
    std::size_t SideInfoOffset() const { return crc ? 6 : 4; }
    std::size_t MainDataOffset() const { return SideInfoOffset() + SideInfoBytes(); }
    // The whole frame's size in bytes from the bit rate; 0 for free format,
    // whose size only the distance to the next frame tells.
    std::size_t FrameBytes() const;
    // The same frame's size at another bit-rate index and padding (layer III).
    std::size_t FrameBytesAt(int bitrateIndex, bool padding) const;

    // True when `other` may follow this frame in one stream: same version,
    // layer, sample rate and channel count (the bit rate may change: VBR).
    bool SameStream(const FrameHeader& other) const;
    // This header with another bit-rate index, padding and protection, as bytes.
    std::uint32_t With(int bitrateIndex, bool padding, bool crc) const;
};

// Decodes the four header bytes at `p`. nullopt unless they hold a frame
// sync, a known version and layer, a bit-rate index other than 15 and a
// sample-rate index other than 3. Any layer is accepted so that a caller can
// name a layer I/II file as such.
std::optional<FrameHeader> ParseFrameHeader(const unsigned char* p);

}  // namespace mp3
