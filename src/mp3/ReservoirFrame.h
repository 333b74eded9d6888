#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "mp3/FrameHeader.h"

namespace mp3 {

// The frame a cut puts before the source's frames: silent granules and, at
// the end of its main-data area, the bit-reservoir bytes the next frames
// reach back for.
struct ReservoirFrameSpec {
    // How many of the reservoir's last bytes it carries.
    std::size_t carry = 0;
    // When set: how many bytes ffmpeg's decoder is to hold after it. Its
    // granules then read the rest of its main data (at global gain 0, so
    // they stay silent), which lets the cut give ffmpeg the short reservoir
    // it had at that place in the source while libmpg123, which keeps every
    // byte, still finds the carried ones. At most `carry`.
    std::optional<std::size_t> leave;
};

// The frame, in the format of `next` (the first source frame after it) at
// the lowest bit rate that fits; `reservoir` holds the main-data bytes
// before `next`, the last ones last. Empty when `leave` cannot be met.
std::vector<unsigned char> MakeReservoirFrame(const FrameHeader& next, const std::vector<unsigned char>& reservoir,
                                              const ReservoirFrameSpec& spec);

}  // namespace mp3
