#pragma once

#include <string>

#include "cli/CommandLine.h"
#include "cue/AlbumPlan.h"

namespace cli {

// Writes a planned split into `outDir` as every splitting mode does: the
// plan's notes and its refusal on standard error, one line per finished
// track there too, then the tracks' paths on standard output once all are
// named. SIGINT, SIGTERM and SIGHUP undo the split rather than cut it short.
// With `dryRun` the plan is printed as a CUE sheet instead, and nothing is
// written. `call` may join a level change (--gain, --normalize) to every
// track. 0, or 1 when the plan or the split is refused.
int WriteAlbum(const cue::AlbumPlan& plan, const std::string& outDir, const Call& call, bool dryRun = false);

}  // namespace cli
