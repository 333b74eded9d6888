#pragma once

#include <string>
#include <vector>

#include "split/SplitRunner.h"

namespace split {

// A split's plan as a CUE sheet, for --dry-run: what would be written, in a
// form a person can read and edit, and `orvikta-cut --cue` can split by.
// One FILE line per source (its file name: the sheet is meant to lie beside
// it), and per track its TITLE, a "REM START_SAMPLE n" line with the exact
// first sample, and INDEX 01 on CD frames (1/75 s, the nearest one). A
// sheet read back with --cue starts each track at its START_SAMPLE where
// that lies within a CD frame of its INDEX 01 (so an edited INDEX wins),
// and the split gives the same tracks.
std::string PlanSheet(const std::vector<TrackCut>& tracks);

// The nearest CD frame (1/75 s) to a sample, half up.
std::uint64_t SampleToCdFrames(std::uint64_t sample, int sampleRate);

}  // namespace split
