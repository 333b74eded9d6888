#pragma once

#include <cstdint>
#include <memory>

#include "mp3/ExactCut.h"

namespace gain {

// A gain on a cut, made in the cut's own pass: every frame the cut writes
// (its lead-in too, whose sound reaches into the first samples) has `steps`
// added to each global_gain as --gain adds them to a whole file.

// What the cut's frames went through.
struct CutGainTally {
    std::uint64_t clamped = 0;  // fields a clamp at 0 or 255 took
};

// Wraps `inner` (the fades' editor, or an empty one) so that the frames are
// gained first and `inner` then shapes the gained frames. The cut's check
// compares its output with the source scaled by the steps: the first and
// the last frames' worth, or every sample with `verifyAll`, outside what
// `inner` leaves out of the comparison; `inner`'s own check of the samples
// sees the source scaled the same way.
mp3::FrameEditor WithGain(mp3::FrameEditor inner, int steps, bool verifyAll, std::shared_ptr<CutGainTally> tally);

}  // namespace gain
