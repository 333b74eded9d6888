#pragma once

#include <string>

#include "fade/FadeCut.h"

namespace CLI {
class App;
}

namespace cli {

// Options in sets that modes share: a mode's row names the sets it takes,
// and an option of a set the chosen mode does not take is refused ("works
// only with …"). A set declares each of its options once, with its help,
// and its values land in its member of Options.

// --verify, --fade-in, --fade-out: how an exact cut is checked and shaped.
struct ExactCutOptions {
    bool verifyAll = false;
    fade::FadeRequest fades;
};

// --source, --name: which audio a CUE sheet splits and how its tracks are
// named.
struct SheetOptions {
    std::string source;
    std::string nameFormat;
};

// --cue-encoding: how the text of a sheet or a list of chapters is read.
struct TextOptions {
    std::string encoding;
};

// The options of the modes that listen to the song, kept as given: each
// mode's run reads the ones it takes and refuses a wrong value in one line
// (PauseOptions.h).
struct PauseTexts {
    std::string threshold;   // --threshold DB|auto
    std::string minSilence;  // --min-silence SECONDS
    std::string minTrack;    // --min-track SECONDS
    std::string leadIn;      // --lead-in SECONDS
    std::string nearPause;   // --near-pause SECONDS
    bool dryRun = false;     // --dry-run
    bool trim = false;       // --trim-silence
    bool loudness = false;   // --loudness
};

// --in-place: a whole file's new version replaces it.
struct InPlaceOptions {
    bool inPlace = false;
};

// --allow-clip: a gain keeps its steps even where the peak would clip.
struct GainOptions {
    bool allowClip = false;
};

// --album: the inputs are one album, measured together.
struct AlbumOptions {
    bool album = false;
};

// --target, --true-peak-limit: where a normalisation aims, and its ceiling;
// read by the run (a value that is no number is refused there, exit 1).
struct NormalizeOptions {
    std::string target;
    std::string truePeakLimit;
};

struct Options {
    ExactCutOptions exactCut;
    SheetOptions sheet;
    TextOptions text;
    PauseTexts pauses;
    InPlaceOptions inPlace;
    GainOptions gain;
    AlbumOptions album;
    NormalizeOptions normalize;
};

struct OptionSet {
    const char* name;
    // Adds the set's options to `group`, bound to their member of `into`.
    void (*declare)(CLI::App& group, Options& into);
};

extern const OptionSet kExactCutOptions;
extern const OptionSet kSheetOptions;
// --cue-encoding (--cue, --set-chapters)
extern const OptionSet kTextOptions;
// --threshold (splits at pauses, trims, --info --loudness)
extern const OptionSet kThresholdOptions;
// --min-silence (--split-silence, --info --loudness)
extern const OptionSet kPauseLengthOptions;
// --min-track, --lead-in (--split-silence)
extern const OptionSet kPartOptions;
// --near-pause (--split-every)
extern const OptionSet kNearPauseOptions;
// --dry-run (every split)
extern const OptionSet kDryRunOptions;
// --trim-silence (the single cuts)
extern const OptionSet kTrimOptions;
// --loudness (--info)
extern const OptionSet kLoudnessOptions;
// --in-place (the whole-file loudness modes)
extern const OptionSet kInPlaceOptions;
// --allow-clip (--gain, and the cuts and splits it joins)
extern const OptionSet kGainOptions;
// --album (--normalize, --replaygain, the splits)
extern const OptionSet kAlbumOptions;
// --target, --true-peak-limit (--normalize, and the cuts and splits it joins)
extern const OptionSet kNormalizeOptions;

}  // namespace cli
