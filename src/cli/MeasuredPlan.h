#pragma once

#include <string>

#include "cue/AlbumPlan.h"
#include "loudness/LoudnessMap.h"
#include "split/Parts.h"
#include "split/SplitRunner.h"

namespace cli {

// Opens and scans `input` (shape) and measures its levels (measured), with
// a progress line on a terminal; a refused plan says why it could not, and
// one that stands has no tracks yet.
cue::AlbumPlan MeasuredPlan(const std::string& input, split::SourceShape& shape, loudness::MeasureResult& measured);

// `plan` with the parts' tracks, or refused with the reason they could not be.
cue::AlbumPlan FromParts(cue::AlbumPlan plan, split::PartsPlan parts);

// `plan` refused: no tracks, `why` as its error; its notes kept.
cue::AlbumPlan RefusedPlan(cue::AlbumPlan plan, std::string why);

}  // namespace cli
