#pragma once

// What the modes that listen to the song share: the plans of the splits at
// pauses or every so long, the printed plan, the loudness lines and the trim
// of a single cut (their runs are declared in Modes.h).

#include <string>
#include <string_view>

#include "cli/CommandLine.h"
#include <vector>

#include "cli/PauseOptions.h"
#include "cue/AlbumPlan.h"
#include "mp3/ExactCut.h"

namespace cli {

// --split-silence: parts between the pauses of INPUT, each boundary inside
// its pause. The plan's notes say the threshold when it was chosen.
cue::AlbumPlan PlanSilenceSplit(const std::string& input, const PauseOptions& options);

// --split-every DURATION: parts of about DURATION, each boundary moved to
// the deepest pause near it.
cue::AlbumPlan PlanEverySplit(const std::string& input, std::string_view duration, const PauseOptions& options);

// --dry-run: the plan as a CUE sheet on standard output; nothing written.
int PrintPlan(const cue::AlbumPlan& plan);

// --info --loudness: the EBU R128 figures and the pauses, one per line.
int LoudnessInfo(const std::string& input, const PauseOptions& options);

// --trim-silence: narrows request.start/end to the audible part of the cut
// (measuring `source`); "" on success, else the one line saying why not.
// `note` tells what was kept.
std::string TrimToAudible(mp3::ExactSource& source, mp3::ExactCutRequest& request, const PauseOptions& options,
                          std::string& note);

// How much quiet a trimmed cut keeps before its first and after its last
// audible 10 ms: enough for a soft attack and a decay to fade out by.
inline constexpr double kTrimMarginSeconds = 0.2;

}  // namespace cli
