/*
 * Runs --split-at: cue::PlanSplitAt turns INPUT and the comma-separated boundary list into an
 * album plan. WriteAlbum then takes it with OUTDIR and the --dry-run flag.
 */
#include "cli/AlbumOutput.h"
#include "cli/Modes.h"
#include "cue/AlbumPlan.h"

namespace cli {

const char kSplitAtHelp[] =
    "the same for a plain list of boundaries, in the --exact forms:\n"
    "tracks [0, T1), [T1, T2), ..., [Tn, end) of INPUT, named\n"
    "\"NN - <INPUT's name>.mp3\". Example:\n"
    "  orvikta-cut --split-at 3:10,7:45.5 live.mp3 parts\n"
    "Every track of either kind lasts at least 100 ms.";

// --split-at T1,T2,... INPUT OUTDIR
int RunSplitAt(const Call& call)
{
    return WriteAlbum(cue::PlanSplitAt(call.values[0], call.optionValue), call.values[1], call,
                      call.options.pauses.dryRun);
}

}  // namespace cli
