#pragma once

// Internal to the exact cut (ExactCut.h is its interface): the check of the
// written, not yet named output against the source, decoded by libmpg123.

#include <cstdint>

#include "mp3/CutAssembly.h"
#include "mp3/CutError.h"
#include "mp3/ExactCut.h"
#include "mp3/FramePlan.h"
#include "mp3/SourceScan.h"

namespace mp3 {

// Where the cut's frames stand in the written output (descriptor `fd`):
// the built frame at `framesAt`, as `assembly` describes them.
struct WrittenCut {
    int fd = -1;
    std::uint64_t framesAt = 0;
    const Assembly* assembly = nullptr;
};

// Checks the written output: its length as libmpg123 reads its Info frame,
// its samples against the source's (the first and last frames that no
// editor changed, or every sample with request.verifyAll), then the
// editor's own checks. CutFailure::Check names what differed.
CutOutcome<void> VerifyCut(SourceScan& scan, const ExactCutRequest& request, const CutPlan& plan,
                           const FramePlan& frames, const WrittenCut& written, std::uint64_t rawStart);

}  // namespace mp3
