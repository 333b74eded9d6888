#pragma once

#include <string>

#include "cue/AlbumPlan.h"

namespace cue {

// A split of one file by the chapters in its tag (chapters::ReadChapters:
// the order of its top-level ordered table, else by start time): part n
// runs from chapter n's start to chapter n + 1's, the last to the file's
// end, each boundary at MsToSample(start) on the timeline a listener hears,
// so the parts tile the file. Audio before the first chapter stays in part
// 1. Parts are named "NN - Title.mp3" as --cue names tracks ("Chapter NN"
// for an untitled chapter) and tagged with the title and "n/N".
// Refused, in one line: a file without chapters, malformed chapter frames,
// a chapter that starts at or past the end, one that does not start after
// the one before it, a part shorter than 100 ms.
AlbumPlan PlanChapterSplit(const std::string& input);

}  // namespace cue
