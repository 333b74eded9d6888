#pragma once

#include <cstdint>
#include <string>

#include "gain/FrameGains.h"
#include "gain/SourceLayout.h"

namespace gain {

// One streaming pass over a file's audio, [layout.tagEnd, layout.audioEnd):
// every frame's global_gain fields go through `edit` and the bytes, junk
// and tags between frames included, are written to `out` at its offset as
// they are read, through one buffer of fixed size. Junk before the first
// frame and the Xing/Info frame are written as they stand (the LAME tag is
// the caller's to renew), and so is a frame cut short by the end of the
// audio, as no decoder plays it. A change that would make junk between
// frames read as a frame or a tag is refused, as its undo could not find
// the frames it changed.
struct PassResult {
    bool ok = false;
    std::string error;      // on failure, the reason (a read or a write)
    int writeError = 0;     // the errno of a failed write
    std::uint64_t frames = 0;
    std::uint64_t fields = 0;
    // LameCrc16 of [framesStart, audioEnd) as read (when asked for) and as
    // written: the undo record's check, and the LAME tag's music CRC.
    std::uint16_t inputCrc = 0;
    std::uint16_t outputCrc = 0;
    // Where the Info frame went in the output.
    std::uint64_t infoOutputOffset = 0;
};

// `outStart` is `out`'s offset when the pass begins (what the caller wrote
// before: the tag).
PassResult RewriteAudio(int in, const SourceLayout& layout, int out, std::uint64_t outStart, FieldEdit& edit,
                        bool inputCrc, const std::string& inputName, const std::string& outputName);

}  // namespace gain
