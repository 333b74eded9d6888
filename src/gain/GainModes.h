#pragma once

#include <optional>
#include <string>
#include <vector>

#include "gain/SongLoudness.h"
#include "gain/WholeFile.h"

namespace gain {

// The whole-file modes of the command line: each reads one MP3 file, opened
// once (OpenSource; in place, never through a link) and measured through
// the same descriptor, and writes its new version, never re-encoding,
// either as a new file (which must not exist) or over the file itself (in
// place: written beside it, checked, synced and renamed over it, so that
// the path holds the old file or the new one, whole, whatever happens).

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

// Every global_gain raised by `steps` (lowered, when negative); the undo
// record kept. The ReplayGain tags are made true for the new level: from
// `track` and `album` when measured (on the source), else the source's own
// moved by the change.
struct StepsRequest {
    Destination to;
    int steps = 0;
    std::optional<MeasuredLoudness> track, album;
};
ModeResult ApplySteps(OpenedSource& source, const StepsRequest& request);

// --gain DB: every global_gain raised by DB ÷ 1.505 steps (rounded), as
// far as the decoded peak stays at or below full scale (unless allowClip).
struct GainRequest {
    Destination to;
    int steps = 0;
    bool allowClip = false;
};
ModeResult ApplyGain(OpenedSource& source, const GainRequest& request);

// --undo-gain: the change recorded in the file's tag taken back: this
// program's own record (exact), else the older tool's MP3GAIN_UNDO.
struct UndoRequest {
    Destination to;
};
ModeResult UndoGain(OpenedSource& source, const UndoRequest& request);

// --replaygain: the ReplayGain 2.0 tags alone (TXXX REPLAYGAIN_TRACK_GAIN
// and _PEAK, and _ALBUM_ ones with `album`); the audio stays byte for byte.
struct ReplayGainRequest {
    Destination to;
    MeasuredLoudness track;
    std::optional<MeasuredLoudness> album;
};
ModeResult WriteReplayGain(OpenedSource& source, const ReplayGainRequest& request);

// The clip guard: the most of `steps` that keep a decoded peak of `peak`
// (linear) at or below full scale; never below 0 when raising. A note says
// so when it lowers them.
int GuardedSteps(int steps, double peak, std::vector<std::string>& notes);
// "+3 steps (+4.52 dB)".
std::string StepsText(int steps);

// "-6.48 dB" and "0.988127", as ReplayGain tags hold them.
std::string GainText(double db);
std::string PeakText(double linear);

}  // namespace gain
