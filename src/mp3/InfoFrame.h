#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "mp3/FrameHeader.h"

namespace mp3 {

// The "Xing"/"Info" frame that may open a layer III stream, with the LAME
// tag after it. Both decoders take the stream's sample count from it: the
// frame count (not counting this frame) times the samples per frame, less
// the encoder delay and the padding.
struct InfoTag {
    bool vbr = false;              // "Xing" rather than "Info"
    std::optional<std::uint32_t> frames;
    std::optional<std::uint32_t> bytes;
    std::optional<std::array<unsigned char, 100>> toc;
    std::uint32_t quality = 0;
    // The 36 bytes of the LAME tag as they stood, when there is one.
    bool hasLame = false;
    std::array<unsigned char, 36> lame{};
    std::size_t lameOffset = 0;      // where those bytes start in the frame
    std::uint32_t encoderDelay = 0;  // from the LAME tag
    std::uint32_t padding = 0;
    std::uint16_t lameCrc = 0;       // the tag's own CRC as stored
    std::uint16_t lameCrcComputed = 0;  // over the frame before that CRC
    std::uint32_t musicLength = 0;
    std::uint16_t musicCrc = 0;
};

// Reads the tag of the frame at `frame` (`size` bytes, header `h`); nullopt
// when the frame carries none.
std::optional<InfoTag> ParseInfoFrame(const FrameHeader& h, const unsigned char* frame, std::size_t size);

// True when ffmpeg applies the delay and padding of a tag with this version
// string: it does so only for "LAME", "Lavf" and "Lavc".
bool GaplessVersionString(const unsigned char* version9);

struct InfoFrameFields {
    bool vbr = false;
    std::uint32_t frames = 0;      // audio frames after the Info frame
    std::uint32_t bytes = 0;       // the Info frame and every audio frame
    std::array<unsigned char, 100> toc{};
    std::uint32_t encoderDelay = 0;   // 0..4095
    std::uint32_t padding = 0;        // 0..4095
    std::uint16_t musicCrc = 0;       // LameCrc16 over the audio frames
    // The source's LAME tag, whose version string and encoder settings are
    // kept; nullptr for a source without one.
    const std::array<unsigned char, 36>* sourceLame = nullptr;
};

// Builds an Info frame for a stream of `audio` frames: no CRC, the smallest
// bit-rate index not below the audio's that holds the tag, every Xing field
// present, and a LAME tag whose CRC covers the frame before it.
std::vector<unsigned char> BuildInfoFrame(const FrameHeader& audio, const InfoFrameFields& fields);


}  // namespace mp3
