#pragma once

#include <cstdint>

#include "mp3/FrameHeader.h"

namespace gain {

// Every global_gain field of a stream, numbered in the order the stream
// holds them: frame by frame, granule by granule, channel by channel. The
// Xing/Info frame that opens a file holds no audio and no numbered field.
class FieldEdit {
public:
    virtual ~FieldEdit() = default;
    // The new value of field `index`, of channel `channel` (0 or 1), which
    // holds `value` now.
    virtual std::uint8_t Edit(std::uint64_t index, int channel, std::uint8_t value) = 0;
    // The pass starts again from the first field: forget what was seen.
    virtual void Restart() {}
};

// Runs every global_gain field of the layer III frame at `frame` (header
// `h`; at least h.MainDataOffset() bytes) through `edit`, the first as
// field `firstIndex`, writes back what it returns, and moves the frame's
// CRC, when it has one, by what the change does to it (a right CRC stays
// right). Returns the number of fields.
int EditFrameGains(unsigned char* frame, const mp3::FrameHeader& h, std::uint64_t firstIndex, FieldEdit& edit);

}  // namespace gain
