#pragma once

#include <optional>
#include <string>

#include "cli/OptionSets.h"
#include "loudness/LoudnessMap.h"
#include "mp3/CutTime.h"

namespace cli {

// The options that say what a pause is, and where a split or a trim goes
// around them; each mode takes the ones that mean something to it.
struct PauseOptions {
    std::optional<float> thresholdDb;  // nullopt: chosen from the recording (auto)
    mp3::CutTime minSilence{2, 1};     // a pause lasts at least this long
    mp3::CutTime minTrack{0, 1};       // shorter parts join a neighbour
    mp3::CutTime leadIn{0, 1};         // a boundary this long before its pause's end (0: the middle)
    std::optional<mp3::CutTime> nearPause;  // --split-every's reach (default: a tenth of DURATION)
    bool dryRun = false;
    bool trim = false;                 // --trim-silence
};

// The options as the command line gave them, read and checked: false with
// the one line saying why when a value is not a number or out of range.
bool ReadPauseOptions(const PauseTexts& given, PauseOptions& options, std::string& error);

// The threshold in use, for messages: "-45.2 dBFS (chosen automatically)" or
// "-40.0 dBFS (given)".
std::string ThresholdText(float thresholdDb, bool automatic);

// "2.0 s": seconds with at least one decimal, as written or finer.
std::string SecondsText(const mp3::CutTime& time);

// The threshold for a measured song: the given one, or one chosen from its
// levels (then `note` says how).
float ThresholdFor(const loudness::LoudnessMap& map, const PauseOptions& options, std::string* note);

}  // namespace cli
