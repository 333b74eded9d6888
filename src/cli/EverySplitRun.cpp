// --split-every DURATION [--near-pause S] [--threshold DB|auto] [--dry-run]
//               INPUT OUTDIR

#include "cli/MeasuredPlan.h"
#include "cli/PauseModes.h"
#include "split/PausePlan.h"

namespace cli {

cue::AlbumPlan PlanEverySplit(const std::string& input, std::string_view duration, const PauseOptions& options)
{
    cue::AlbumPlan plan;
    const auto every = mp3::ParseCutTime(duration);
    if (!every || every->numerator < every->denominator) {
        plan.error = "--split-every takes a length of at least 1 s in the --exact forms (such as 600, 10:00 or "
                     "1:00:00), not \"" + std::string(duration) + "\"";
        return plan;
    }
    split::SourceShape shape;
    loudness::MeasureResult measured;
    plan = MeasuredPlan(input, shape, measured);
    if (!plan.ok)
        return plan;
    const loudness::LoudnessMap& map = measured.map;
    const int rate = map.sampleRate;
    const std::uint64_t length = every->ToSample(rate);
    const std::uint64_t near = options.nearPause ? options.nearPause->ToSample(rate) : length / 10;
    if (near * 2 >= length)
        return RefusedPlan(std::move(plan), "--near-pause must be under half of --split-every's length");
    std::string note;
    const float threshold = near > 0 ? ThresholdFor(map, options, &note) : loudness::kSilenceDb;
    if (!note.empty())
        plan.notes.push_back(note);
    const std::vector<std::uint64_t> bounds = split::EveryBoundaries(map, length, near, threshold);
    if (bounds.empty())
        return RefusedPlan(std::move(plan), input + " lasts " + split::ClockText(map.samples, rate) +
                                                ", not more than " + std::string(duration) +
                                                " and a second: nothing to split");
    return FromParts(std::move(plan), split::PlanParts(input, shape, bounds));
}

}  // namespace cli
