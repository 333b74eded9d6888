#pragma once

#include <cstdint>

namespace mp3 {

// Which source frames a cut keeps and how the new LAME tag trims them: the
// arithmetic alone, from positions in the source's decoded stream ("raw"
// samples: frame f decodes to raw samples [f·spf, (f+1)·spf), counted from
// the first audio frame, the decoder's own delay included).
struct FramePlan {
    std::uint64_t firstWanted = 0;  // holds raw sample `rawStart`
    std::uint64_t lastWanted = 0;   // holds raw sample `rawEnd` - 1
    std::uint64_t firstKept = 0;    // the first source frame written (lead-in included)
    std::uint64_t leadIn = 0;       // output frames before firstWanted: the built one and the real ones
    std::uint64_t audioFrames = 0;  // output frames after the Info frame
    std::uint64_t encoderDelay = 0;
    std::uint64_t padding = 0;
};

// The decoder's own delay, which a gapless decoder trims with the encoder's.
inline constexpr std::uint64_t kDecoderDelay = 529;

// The frames and trims for raw samples [rawStart, rawEnd) of a stream of
// `samplesPerFrame` (1152: MPEG-1, one frame of lead-in; 576: MPEG-2/2.5,
// two). The output starts with one built frame that carries the reservoir,
// then the lead-in frames whose decode primes the overlap and the synthesis
// filter. rawEnd must be above rawStart.
constexpr FramePlan PlanFrames(std::uint64_t rawStart, std::uint64_t rawEnd, std::uint64_t samplesPerFrame)
{
    FramePlan plan;
    plan.firstWanted = rawStart / samplesPerFrame;
    plan.lastWanted = (rawEnd - 1) / samplesPerFrame;
    const std::uint64_t realLeadIn = samplesPerFrame == 1152 ? 1 : 2;
    plan.firstKept = plan.firstWanted >= realLeadIn ? plan.firstWanted - realLeadIn : 0;
    plan.leadIn = 1 + (plan.firstWanted - plan.firstKept);
    // At most 3 lead-in frames of 1152 (or 4 of 576): the delay stays below
    // 4095, and libmpg123 (which decodes 4 frames ahead of its first output
    // sample) decodes every lead-in frame.
    plan.encoderDelay = plan.leadIn * samplesPerFrame + rawStart % samplesPerFrame - kDecoderDelay;
    plan.audioFrames = plan.leadIn + (plan.lastWanted - plan.firstWanted + 1);
    plan.padding = plan.audioFrames * samplesPerFrame - plan.encoderDelay - (rawEnd - rawStart);
    return plan;
}

}  // namespace mp3
