#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "mp3/FrameHeader.h"

namespace mp3 {

// The frame a cut puts before the source's frames: silent granules and, at
// the end of its main-data area, the bit-reservoir bytes the next frames
// reach back for.
struct ReservoirFrameShape {
    // How many of the reservoir's last bytes it carries.
    std::size_t carry = 0;
    // When set: how many bytes ffmpeg's decoder is to hold after it. Its
    // granules then read the rest of its main data (at global gain 0, so
    // they stay silent), which lets the cut give ffmpeg the short reservoir
    // it had at that place in the source while libmpg123, which keeps every
    // byte, still finds the carried ones. At most `carry`.
    std::optional<std::size_t> leave;
    // MPEG-1: where the first source frame's granule 0 is silence in ffmpeg
    // and its granule 1 takes scale factors from it, ffmpeg gives granule 1
    // those of the last granule 0 it decoded. This frame's granule 0 then
    // decodes the same ones (again at global gain 0).
    struct ScaleFactors {
        // Per channel: the fields that lay them out, and their bits, first
        // bit first.
        std::uint8_t scalefacCompress = 0;
        bool windowSwitching = false;
        std::uint8_t blockType = 0;
        bool mixedBlock = false;
        std::vector<bool> bits;
    };
    std::vector<ScaleFactors> granule0;  // empty, or one per channel
};

// The frame, in the format of `next` (the first source frame after it) at
// the lowest bit rate that fits; `reservoir` holds the main-data bytes
// before `next`, the last ones last. Empty when `leave` cannot be met.
std::vector<unsigned char> MakeReservoirFrame(const FrameHeader& next, const std::vector<unsigned char>& reservoir,
                                              const ReservoirFrameShape& shape);

}  // namespace mp3
