#pragma once

#include <string>
#include <vector>

namespace gain {

// The whole-file modes of the command line: each reads one MP3 file and
// writes its new version, never re-encoding, either as a new file (which
// must not exist) or over the file itself (in place: written beside it,
// checked, synced and renamed over it, so that the path holds the old file
// or the new one, whole, whatever happens).

struct Destination {
    std::string output;  // the new file; unused in place
    bool inPlace = false;
};

struct ModeResult {
    bool ok = false;
    std::string error;               // on failure, one line; nothing was written or replaced
    std::vector<std::string> notes;  // what was done, one line each, for standard error
    std::string written;             // the path written
};

// --gain DB: every global_gain raised by DB ÷ 1.505 steps (rounded), as
// far as the decoded peak stays at or below full scale (unless allowClip).
struct GainRequest {
    std::string input;
    Destination to;
    int steps = 0;
    bool allowClip = false;
};
ModeResult ApplyGain(const GainRequest& request);

// --undo-gain: the change recorded in the file's tag taken back: this
// program's own record (exact), else the older tool's MP3GAIN_UNDO.
struct UndoRequest {
    std::string input;
    Destination to;
};
ModeResult UndoGain(const UndoRequest& request);

}  // namespace gain
