// --split-every DURATION [--near-pause S] [--threshold DB|auto] [--dry-run]
//               INPUT OUTDIR

#include "cli/AlbumOutput.h"
#include "cli/Interrupts.h"
#include "cli/MeasuredPlan.h"
#include "cli/Modes.h"
#include "cli/Output.h"
#include "cli/PauseModes.h"
#include "platform/Format.h"
#include "split/PausePlan.h"

namespace cli {

// The usage text of --split-every; the parts themselves are made the same way as for
// --split-silence.
const char kEverySplitHelp[] =
    "parts of about DURATION (in the --exact forms): each boundary\n"
    "DURATION after the one before, moved to the deepest pause (at\n"
    "least 200 ms below the threshold) within --near-pause of it, or\n"
    "left there when there is none; a last part under a second joins\n"
    "the one before. Parts as --split-silence makes them. Example:\n"
    "  orvikta-cut --split-every 10:00 --near-pause 30 book.mp3 parts";

int RunEverySplit(const Call& call)
{
    // From the start: an interrupt while the source is still being scanned
    // ends the run as cleanly as one while it is measured.
    CatchInterrupts();
    PauseOptions options;
    std::string error;
    // ReadPauseOptions fills `options` from the parsed pause group; its reason is refused before
    // anything is measured.
    if (!ReadPauseOptions(call.options.pauses, options, error))
        return Refuse(error);
    // INPUT is the first value and OUTDIR the second; a refused plan goes to WriteAlbum like any
    // other.
    return WriteAlbum(PlanEverySplit(call.values[0], call.optionValue, options), call.values[1], call, options.dryRun);
}

cue::AlbumPlan PlanEverySplit(const std::string& input, std::string_view duration, const PauseOptions& options)
{
    cue::AlbumPlan plan;
    const auto every = mp3::ParseCutTime(duration);
    // A CutTime is held as a fraction, and a numerator below its denominator is under one second,
    // e.g. a length held as 1/2 is refused.
    if (!every || every->numerator < every->denominator)
        return RefusedPlan(std::move(plan), "--split-every takes a length of at least 1 s in the --exact forms "
                                            "(such as 600, 10:00 or 1:00:00), not \"" +
                                                std::string(duration) + "\"");
    split::SourceShape shape;
    loudness::MeasureResult measured;
    // MeasuredPlan fills `shape` and `measured`. A plan without tracks already carries its refusal
    // and is returned as it is.
    plan = MeasuredPlan(input, shape, measured);
    if (!plan.tracks)
        return plan;
    const loudness::LoudnessMap& map = measured.map;
    const int rate = map.sampleRate;
    const std::uint64_t length = every->ToSample(rate);
    // The default window is a tenth of the length. 10:00 at 44100 Hz is 26,460,000 samples, so a
    // boundary may move up to 2,646,000 samples (60 s) either way.
    const std::uint64_t near = options.nearPause ? options.nearPause->ToSample(rate) : length / 10;
    // The window reaches `near` on both sides, 2 × near in all, and that span must stay shorter
    // than one part.
    if (near * 2 >= length)
        return RefusedPlan(std::move(plan), "--near-pause must be under half of --split-every's length");
    std::string note;
    // With no window (near 0) no pause can be searched for, so no threshold is derived and
    // loudness::kSilenceDb is passed instead.
    const float threshold = near > 0 ? ThresholdFor(map, options, &note) : loudness::kSilenceDb;
    if (!note.empty())
        plan.notes.push_back(note);
    const std::vector<std::uint64_t> bounds = split::EveryBoundaries(map, length, near, threshold);
    // No boundaries means the source is too short to split even once.
    if (bounds.empty())
        return RefusedPlan(std::move(plan), input + " lasts " + platform::ClockText(map.samples, rate) +
                                                ", not more than " + std::string(duration) +
                                                " and a second: nothing to split");
    return FromParts(std::move(plan), split::PlanParts(input, shape, bounds));
}

}  // namespace cli
