// --split-silence [--threshold DB|auto] [--min-silence S] [--min-track S]
//                 [--lead-in S] [--dry-run] INPUT OUTDIR

#include "cli/MeasuredPlan.h"
#include "cli/PauseModes.h"
#include "loudness/Pauses.h"
#include "split/Parts.h"
#include "split/PausePlan.h"

namespace cli {

cue::AlbumPlan PlanSilenceSplit(const std::string& input, const PauseOptions& options)
{
    split::SourceShape shape;
    loudness::MeasureResult measured;
    cue::AlbumPlan plan = MeasuredPlan(input, shape, measured);
    if (!plan.ok)
        return plan;
    const loudness::LoudnessMap& map = measured.map;
    const int rate = map.sampleRate;
    std::string note;
    const float threshold = ThresholdFor(map, options, &note);
    if (!note.empty())
        plan.notes.push_back(note);
    const std::vector<loudness::Pause> pauses =
        loudness::FindPauses(map, threshold, options.minSilence.ToSample(rate));
    std::vector<std::uint64_t> bounds = split::PauseBoundaries(pauses, map.samples, options.leadIn.ToSample(rate));
    if (bounds.empty())
        return RefusedPlan(std::move(plan), "no pause of at least " + SecondsText(options.minSilence) + " below " +
                                            ThresholdText(threshold, !options.thresholdDb) + " in " + input +
                                            "; try --threshold or --min-silence");
    // The exact cut needs 100 ms, whatever --min-track says.
    const std::uint64_t minPart = std::max<std::uint64_t>(options.minTrack.ToSample(rate), std::uint64_t(rate) / 10 + 1);
    bounds = split::JoinShortParts(std::move(bounds), map.samples, minPart);
    return FromParts(std::move(plan), split::PlanParts(input, shape, bounds));
}

}  // namespace cli
