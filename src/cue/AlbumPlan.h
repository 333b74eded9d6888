#pragma once

#include <string>
#include <vector>

#include "platform/Outcome.h"
#include "split/SplitRunner.h"

namespace cue {

// Everything decided before a split writes anything: the tracks' sources,
// samples, names and tags, checked against the sources themselves.

struct AlbumRequest {
    std::string sheetPath;
    std::string source;      // overrides a single-FILE sheet's FILE; empty: the sheet's
    std::string encoding;    // an iconv name that overrides the sheet's BOM and the guess
    std::string nameFormat;  // empty: "{n} - {title}"
};

// The tracks a split writes, or why it writes none (one line).
using AlbumTracks = platform::Outcome<std::vector<split::TrackCut>, std::string>;

// A plan: its tracks, or its refusal, and its notes either way.
struct AlbumPlan {
    // What the user should know: a guessed encoding, a stand-in source, a
    // skipped data track. Kept with a refusal too, which they may explain.
    std::vector<std::string> notes;
    AlbumTracks tracks = std::vector<split::TrackCut>{};
};

// Reads the sheet (any encoding), finds its sources (the FILE relative to the
// sheet's folder; an .mp3 of the same stem when the FILE is not there) and
// lays the tracks out: track n runs from its INDEX 01 to the next track's in
// the same file, the first track of a file from the file's start (audio
// before INDEX 01 stays in the album), the last to the file's end.
AlbumPlan PlanAlbum(const AlbumRequest& request);

// Tracks [0, T1), [T1, T2), …, [Tn, end) of `input`, named
// "NN - <input stem>.mp3"; `times` is "T1,T2,…" in the exact cut's forms.
AlbumPlan PlanSplitAt(const std::string& input, const std::string& times);

}  // namespace cue
