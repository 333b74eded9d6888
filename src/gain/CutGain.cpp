/*
 * Wraps a frame editor so that each frame the cut hands over is first moved by a fixed number of
 * global_gain steps and then passed to the wrapped editor. One shared State ties the callbacks
 * together: ranges stores the inner editor's ranges for edit to test frames against, so ranges
 * must run before any edit. checkSamples compares the decoded cut with the source scaled by the
 * same steps, then runs the inner check through a reader that scales the source the same way.
 */
#include "gain/CutGain.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "gain/GainSteps.h"
#include "mp3/SideInfo.h"

namespace gain {

namespace {

using mp3::SampleRange;

// The cut's whole output, lead-in included.
constexpr SampleRange kEverything{std::numeric_limits<std::int64_t>::min() / 4,
                                  std::numeric_limits<std::int64_t>::max() / 4};

// As the exact cut hands frames to an editor: the frame's sound meets a range.
bool Meets(const mp3::EditableFrame& frame, const std::vector<SampleRange>& ranges)
{
    // A frame's sound spans from its first granule's slot to its last granule's slot plus the
    // reach. Lead-in frames also meet any range that starts at or before 0.
    const int granules = frame.header.Granules();
    const std::int64_t from = frame.granuleOutputStart[0];
    const std::int64_t to = frame.granuleOutputStart[granules - 1] + mp3::kGranuleReach;
    return std::any_of(ranges.begin(), ranges.end(), [&](const SampleRange& r) {
        return (frame.leadIn && r.from <= 0) || (r.from < to && from < r.to);
    });
}

// [from, to) less the ranges in `skip`.
std::vector<SampleRange> Without(SampleRange whole, std::vector<SampleRange> skip)
{
    // Sorting by start lets one forward walk cut out each skipped span, and overlapping skips just
    // move `at` further on. For example, whole [0,100) with skips [15,30) and [10,20) leaves
    // [0,10) and [30,100).
    std::sort(skip.begin(), skip.end(), [](const SampleRange& a, const SampleRange& b) { return a.from < b.from; });
    std::vector<SampleRange> left;
    std::int64_t at = whole.from;
    for (const SampleRange& s : skip) {
        if (s.from > at)
            left.push_back({at, std::min(s.from, whole.to)});
        at = std::max(at, s.to);
        if (at >= whole.to)
            break;
    }
    if (at < whole.to)
        left.push_back({at, whole.to});
    // Drops pieces that hold no samples, which arise when `whole` itself is empty.
    left.erase(std::remove_if(left.begin(), left.end(), [](const SampleRange& r) { return r.to <= r.from; }),
               left.end());
    return left;
}

struct State {
    mp3::FrameEditor inner;
    int steps = 0;
    double scale = 1;
    bool verifyAll = false;
    std::shared_ptr<CutGainTally> tally;
    std::vector<SampleRange> innerRanges;
};

// The source's samples as the gained output should decode to them: scaled,
// rounded and clipped as the decoder clips.
void Scale(std::vector<std::int16_t>& samples, double scale)
{
    for (std::int16_t& s : samples)
        s = static_cast<std::int16_t>(std::clamp(std::lround(s * scale), -32768L, 32767L));
}

}  // namespace

mp3::FrameEditor WithGain(mp3::FrameEditor inner, int steps, bool verifyAll, std::shared_ptr<CutGainTally> tally)
{
    auto state = std::make_shared<State>();
    state->inner = std::move(inner);
    state->steps = steps;
    state->scale = ScaleForSteps(steps);
    state->verifyAll = verifyAll;
    // When the caller passes no tally, a private one is made, so the clamp count always has
    // somewhere to go.
    state->tally = tally ? std::move(tally) : std::make_shared<CutGainTally>();

    mp3::FrameEditor editor;
    // The inner editor's ranges are kept for Meets. The cut itself is told the whole output so the
    // gain reaches every frame, the lead-in included.
    editor.ranges = [state](const mp3::CutPlan& plan) {
        if (state->inner.ranges)
            state->innerRanges = state->inner.ranges(plan);
        return std::vector<SampleRange>{kEverything};
    };
    editor.edit = [state](mp3::EditableFrame& frame) {
        // Frames marked built skip the gain step but still go on to the inner editor.
        if (!frame.built) {
            for (int g = 0; g < frame.side.granules; ++g) {
                for (int c = 0; c < frame.side.channels; ++c) {
                    const mp3::GranuleChannel& gc = frame.side.gr[g][c];
                    const int sum = int(gc.globalGain) + state->steps;
                    // A sum outside 0…255 counts as a clamp, except for a field at 0 raised by
                    // positive steps.
                    if ((sum < 0 || sum > 255) && !(gc.globalGain == 0 && state->steps > 0))
                        ++state->tally->clamped;
                    mp3::SetGlobalGain(frame.bytes, gc, AddSteps(gc.globalGain, state->steps));
                }
            }
            // The inner editor shapes what the gain left.
            frame.side = mp3::ParseSideInfo(frame.header, frame.bytes);
        }
        // Only frames whose sound meets one of the inner editor's own ranges are passed on to it.
        if (state->inner.edit && Meets(frame, state->innerRanges))
            state->inner.edit(frame);
    };
    // The comparison with the unscaled source is this editor's to make.
    editor.unverified = [](const mp3::CutPlan&) { return std::vector<SampleRange>{kEverything}; };
    editor.check = state->inner.check;
    editor.checkSamples = [state](const mp3::FrameEditor::ReadDecodes& read, const mp3::CutPlan& plan) -> std::string {
        const auto length = static_cast<std::int64_t>(plan.OutputSamples());
        // Without verifyAll, two frames' worth at each end are compared, minus what the inner
        // editor leaves unverified. For example, 10,000 samples at 1,152 per frame gives edge
        // 2,304, so the ranges are [0,2304) and [7696,10000). In a short cut the second range
        // starts no earlier than edge, so no sample is compared twice.
        const std::int64_t edge = std::min<std::int64_t>(length, 2 * plan.samplesPerFrame);
        std::vector<SampleRange> ranges;
        std::vector<SampleRange> skip;
        if (state->inner.unverified)
            skip = state->inner.unverified(plan);
        if (state->verifyAll) {
            ranges = Without({0, length}, skip);
        } else {
            for (const SampleRange& r : Without({0, edge}, skip))
                ranges.push_back(r);
            for (const SampleRange& r : Without({std::max(edge, length - edge), length}, skip))
                ranges.push_back(r);
        }
        // Rounding before and after the scale, and the decoder's own 1.
        const double tolerance = 1.5 + 0.5 * state->scale;
        std::vector<std::int16_t> output, source;
        // Each range is read in pieces of 65,536 positions, which bounds the buffers.
        constexpr std::int64_t kRead = 1 << 16;
        for (const SampleRange& r : ranges) {
            for (std::int64_t at = r.from; at < r.to; at += kRead) {
                const auto n = static_cast<std::size_t>(std::min(kRead, r.to - at));
                if (!read(static_cast<std::uint64_t>(at), n, output, source))
                    return "the cut did not decode in full";
                Scale(source, state->scale);
                // Only samples that both decodes returned are compared.
                for (std::size_t i = 0; i < output.size() && i < source.size(); ++i) {
                    if (std::abs(int(output[i]) - int(source[i])) > tolerance) {
                        char why[160];
                        // Output and source hold interleaved channels, so the reported position
                        // divides the sample index by the channel count.
                        std::snprintf(why, sizeof why,
                                      "the cut's sample %lld is %d where the source scaled by %+d steps gives %d",
                                      static_cast<long long>(at) + static_cast<long long>(i / std::size_t(plan.channels)),
                                      output[i], state->steps, source[i]);
                        return why;
                    }
                }
            }
        }
        // With no inner sample check, passing the scaled comparison is the whole result.
        if (!state->inner.checkSamples)
            return "";
        // The inner check (a fade's level curve) measures against the source
        // at the gained level.
        const mp3::FrameEditor::ReadDecodes scaled = [&read, state](std::uint64_t from, std::size_t n,
                                                                    std::vector<std::int16_t>& out,
                                                                    std::vector<std::int16_t>& src) {
            const bool ok = read(from, n, out, src);
            Scale(src, state->scale);
            return ok;
        };
        return state->inner.checkSamples(scaled, plan);
    };
    return editor;
}

}  // namespace gain
