// --split-silence [--threshold DB|auto] [--min-silence S] [--min-track S]
//                 [--lead-in S] [--dry-run] INPUT OUTDIR

#include "cli/AlbumOutput.h"
#include "cli/Interrupts.h"
#include "cli/MeasuredPlan.h"
#include "cli/Modes.h"
#include "cli/Output.h"
#include "cli/PauseModes.h"
#include "loudness/Pauses.h"
#include "split/Parts.h"
#include "split/PausePlan.h"

namespace cli {

const char kSilenceSplitHelp[] =
    "splits INPUT at its pauses: audio below the threshold for at\n"
    "least --min-silence. Each boundary lies in the middle of its\n"
    "pause (quiet at the very start or end splits nothing off); the\n"
    "parts are exact cuts as --split-at makes them, named\n"
    "\"NN - <INPUT's name>.mp3\", and tile INPUT gaplessly. Measuring\n"
    "shows its progress on a terminal; Ctrl-C stops it, writing\n"
    "nothing. Examples:\n"
    "  orvikta-cut --split-silence lecture.mp3 parts\n"
    "  orvikta-cut --split-silence --threshold -40 --min-silence 1.5\n"
    "              --min-track 60 tape.mp3 parts";

int RunSilenceSplit(const Call& call)
{
    // From the start: an interrupt while the source is still being scanned
    // ends the run as cleanly as one while it is measured.
    CatchInterrupts();
    PauseOptions options;
    std::string error;
    // Options are checked before INPUT is opened, so a bad value is refused without any measuring.
    if (!ReadPauseOptions(call.options.pauses, options, error))
        return Refuse(error);
    return WriteAlbum(PlanSilenceSplit(call.values[0], options), call.values[1], call, options.dryRun);
}

cue::AlbumPlan PlanSilenceSplit(const std::string& input, const PauseOptions& options)
{
    split::SourceShape shape;
    loudness::MeasureResult measured;
    // MeasuredPlan fills shape and measured. A plan without tracks already carries its refusal and
    // is returned as it is.
    cue::AlbumPlan plan = MeasuredPlan(input, shape, measured);
    if (!plan.tracks)
        return plan;
    const loudness::LoudnessMap& map = measured.map;
    const int rate = map.sampleRate;
    std::string note;
    // Only an automatic choice leaves a note, which is kept in the plan's notes.
    const float threshold = ThresholdFor(map, options, &note);
    if (!note.empty())
        plan.notes.push_back(note);
    const std::vector<loudness::Pause> pauses =
        loudness::FindPauses(map, threshold, options.minSilence.ToSample(rate));
    // The pauses become sample boundaries within map.samples; leadIn in samples places each
    // boundary inside its pause.
    std::vector<std::uint64_t> bounds = split::PauseBoundaries(pauses, map.samples, options.leadIn.ToSample(rate));
    // An empty boundary list means there is nothing to split, so the plan is refused, naming the
    // pause length and threshold used.
    if (bounds.empty())
        return RefusedPlan(std::move(plan), "no pause of at least " + SecondsText(options.minSilence) + " below " +
                                            ThresholdText(threshold, !options.thresholdDb) + " in " + input +
                                            "; try --threshold or --min-silence");
    // The exact cut needs 100 ms, whatever --min-track says.
    const std::uint64_t minPart = std::max<std::uint64_t>(options.minTrack.ToSample(rate), std::uint64_t(rate) / 10 + 1);
    // minPart is the larger of --min-track and rate/10+1 samples. At 44100 Hz the floor is 4411,
    // so --min-track 0 gives 4411 and --min-track 60 gives 2646000; shorter parts join a
    // neighbour.
    bounds = split::JoinShortParts(std::move(bounds), map.samples, minPart);
    // PlanParts turns the final boundaries into parts of INPUT, and FromParts builds the returned
    // plan from them.
    return FromParts(std::move(plan), split::PlanParts(input, shape, bounds));
}

}  // namespace cli
